// The text of the value error a call raises, for tables of refusals.
#pragma once

#include <functional>
#include <string>

#include "core/exceptions.hpp"

namespace zuv::testing_support {

inline constexpr const char* kAccepted = "<accepted>";

// what() of the E the call raises; kAccepted when it returns. Any other
// error kind leaves the call and fails the test.
template <class E, class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return kAccepted;
}

// what() of the ValueError the call raises; kAccepted when it returns.
inline std::string value_error_text(const std::function<void()>& call) {
  return error_text<ValueError>(call);
}

}  // namespace zuv::testing_support
