// The message of the error a call raises, for tables of expected failures.
#pragma once

#include <string>

namespace zuv::testing {

// The what() of the `E` that `f` raises, or "<no error>" when it returns.
template <typename E, typename F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace zuv::testing
