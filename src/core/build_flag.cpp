/*
 * Turns the build's ZUV_IS_RELEASE setting into the constant the program reads.
 */
#include "core/build_flag.hpp"

#ifndef ZUV_IS_RELEASE
#error "ZUV_IS_RELEASE must be defined by the build"
#endif

namespace zuv {

extern const bool IS_RELEASE = ZUV_IS_RELEASE != 0;

}  // namespace zuv
