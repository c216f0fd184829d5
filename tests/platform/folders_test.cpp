#include "platform/folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace zuv::platform::folders_test {
namespace {

// Sets or clears an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDataDir, FollowsLocalAppDataOrFallsBackToHome) {
  struct Case {
    std::optional<std::string> local_app_data;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/appdata", "/srv/appdata/ZuvBot"},
      {std::nullopt, "/home/tester/ZuvBot"},
      {"", "/home/tester/ZuvBot"},              // empty counts as missing
      {"relative/dir", "/home/tester/ZuvBot"},  // never relative to the working folder
  };
  ScopedEnv home("HOME", "/home/tester");
  for (const auto& c : cases) {
    ScopedEnv lad("LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(user_data_dir(), c.expected) << c.local_app_data.value_or("<unset>");
  }
}

TEST(SystemTempDir, UsesAbsoluteTmpdirElseTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(system_temp_dir(), "/var/tmp/x");
  }
  for (std::optional<std::string> v : {std::optional<std::string>{}, std::optional<std::string>{""},
                                       std::optional<std::string>{"rel"}}) {
    ScopedEnv tmp("TMPDIR", v);
    EXPECT_EQ(system_temp_dir(), "/tmp");
  }
}

}  // namespace
}  // namespace zuv::platform::folders_test
