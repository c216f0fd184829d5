// Sets a flag for the length of a block and clears it on every way out, so that a
// callback run meanwhile (a trace, a redraw) can tell it came from that block.
#pragma once

namespace zuv {

class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace zuv
