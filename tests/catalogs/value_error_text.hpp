// The text of the value error a call raises, for tables of refusals.
#pragma once

#include <functional>
#include <string>

#include "core/exceptions.hpp"

namespace zuv::testing_support {

inline constexpr const char* kAccepted = "<accepted>";

// what() of the ValueError the call raises; kAccepted when it returns.
inline std::string value_error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const ValueError& e) {
    return e.what();
  }
  return kAccepted;
}

}  // namespace zuv::testing_support
