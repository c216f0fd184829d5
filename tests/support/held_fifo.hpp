// A FIFO the test makes and holds open for reading and writing until destroyed: an
// open of it never waits, a line written before a reader opens it is still there for
// that reader, and a reader sees its end once every holder is gone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zuv::testing {

class HeldFifo {
 public:
  // Makes the FIFO at `path`, which must not exist yet.
  explicit HeldFifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) == 0) fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~HeldFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;

  // Whether the FIFO was made and is held.
  bool ready() const { return fd_ >= 0; }
  // Writes the line "go"; false when it could not.
  bool release() const { return ::write(fd_, "go\n", 3) == 3; }
  // The test's descriptor, for a child of the test to close its copy.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace zuv::testing
