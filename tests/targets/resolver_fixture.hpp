// A resolver over the scripted world, on a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "targets/target_fakes.hpp"
#include "targets/target_resolver.hpp"

namespace zuv::testing {

class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest() {
    world.add_pair(0);
    world.add_pair(1);
  }
  // The ZuvError text `call` raises, or "<no error>".
  static std::string zuv_error(const std::function<void()>& call) {
    return error_text<ZuvError>(call);
  }

  TempDir temp;
  ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
  World world;
  FakeConsole console{world};
  FakeAdb adb{world};
  double now = 100.0;
  TargetResolver resolver{console, adb, 2.0, [this] { return now; }};
};

}  // namespace zuv::testing
