// A thread without the administrator's access override, so that a test run as root
// meets a read-only folder as any other user does.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zuv::testing {

// For the scope, this thread lacks CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; the
// raw calls change this thread alone. Does nothing for a test not run as root.
// active() is false when the capabilities could not be lowered.
class WithoutAccessOverride {
 public:
  WithoutAccessOverride() {
    if (::geteuid() != 0) return;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~WithoutAccessOverride() {
    if (lowered_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  WithoutAccessOverride(const WithoutAccessOverride&) = delete;
  WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;

  bool active() const { return ::geteuid() != 0 || lowered_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

}  // namespace zuv::testing
