// Runs the calling thread as other users, so that a test run as root meets files
// with a real and an effective user id of its choosing.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zuv::testing {

// For the scope, this thread's real and effective user ids are `real` and
// `effective` (the saved one stays root, to come back), and of the administrator's
// rights it keeps only the right to search any folder, so that it still reaches a
// temporary folder that only root may enter. Writing, and removing another's file
// from a sticky folder, it may only as those users may. Only for a test run as
// root; the raw calls change this thread alone.
class AsOtherUsers {
 public:
  AsOtherUsers(uid_t real, uid_t effective) {
    if (::geteuid() != 0) return;
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, saved_caps_) != 0) return;
    saved_bits_ = ::prctl(PR_GET_SECUREBITS);
    // Without the fix-up, the capabilities stay through the change of ids, and
    // this thread keeps the one it needs.
    if (saved_bits_ < 0 || ::prctl(PR_SET_SECUREBITS, saved_bits_ | SECBIT_NO_SETUID_FIXUP) != 0) {
      return;
    }
    if (::syscall(SYS_setresuid, real, effective, 0) != 0) {
      (void)::prctl(PR_SET_SECUREBITS, saved_bits_);
      return;
    }
    __user_cap_data_struct lowered[2] = {saved_caps_[0], saved_caps_[1]};
    lowered[0].effective = 1u << CAP_DAC_READ_SEARCH;
    lowered[1].effective = 0;
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    EXPECT_TRUE(active_);
    switched_ = true;
  }
  ~AsOtherUsers() {
    if (!switched_) return;
    EXPECT_EQ(::syscall(SYS_setresuid, 0, 0, 0), 0);
    EXPECT_EQ(::syscall(SYS_capset, &header_, saved_caps_), 0);
    EXPECT_EQ(::prctl(PR_SET_SECUREBITS, saved_bits_), 0);
  }
  AsOtherUsers(const AsOtherUsers&) = delete;
  AsOtherUsers& operator=(const AsOtherUsers&) = delete;

  // True once the thread runs as those users.
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_caps_[2]{};
  int saved_bits_ = -1;
  bool switched_ = false;
  bool active_ = false;
};

}  // namespace zuv::testing
