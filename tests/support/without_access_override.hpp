// Drops the administrator's access override from the calling thread, so that a test
// run as root meets files and folders as any other user does.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zuv::testing {

// This thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for the scope, so that
// a test run as root meets folders as any other user does (another user's folder of
// mode 0700 cannot be opened then). Does nothing for a test not run as root.
class WithoutAccessOverride {
 public:
  WithoutAccessOverride() {
    if (::geteuid() != 0) return;
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    // The raw calls change this thread alone.
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    EXPECT_TRUE(active_);
  }
  ~WithoutAccessOverride() {
    if (active_) EXPECT_EQ(::syscall(SYS_capset, &header_, saved_), 0);
  }
  WithoutAccessOverride(const WithoutAccessOverride&) = delete;
  WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;

  // False where a test run as root could not lower the capabilities.
  bool active() const { return ::geteuid() != 0 || active_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace zuv::testing
