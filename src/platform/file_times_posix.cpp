/*
 * Moves a file's modification time strictly forward through one open descriptor: it sets a time,
 * reads back what was stored and retries with larger steps until the change shows.
 */
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "core/exceptions.hpp"
#include "platform/file_times.hpp"
#include "platform/files.hpp"

namespace zuv::platform {
namespace {

constexpr std::int64_t kNano = 1'000'000'000;

std::int64_t mtime_ns(const FileHandle& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) raise_os_error(errno, file.path().string());
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec;
}

void set_times(const FileHandle& file, std::int64_t ns) {
  const timespec when{static_cast<time_t>(ns / kNano), static_cast<long>(ns % kNano)};
  const timespec both[2] = {when, when};
  if (::futimens(file.fd(), both) != 0) raise_os_error(errno, file.path().string());
}

}  // namespace

std::int64_t touch_forward(const std::filesystem::path& path) {
  // Append mode keeps an existing file's content; without it the open would empty the file.
  const FileHandle file = open_for_writing(path, 0600, /*append=*/true);
  const std::int64_t before = mtime_ns(file);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t wanted = static_cast<std::int64_t>(now.tv_sec) * kNano + now.tv_nsec;
  set_times(file, wanted > before ? wanted : before + 1);
  // A file system that stores coarser times rounds a step of one nanosecond away:
  // grow the step until the stored time has moved.
  for (std::int64_t step = 1000; mtime_ns(file) <= before && step <= 10 * kNano; step *= 10) {
    // Counted from `before`, not from the last try: where only whole seconds are kept, rounded
    // down, steps of 1000 ns to 100 ms vanish and the 1 s step is the first to show.
    set_times(file, before + step);
  }
  // Read back because the stored time may be coarser than the one set.
  const std::int64_t after = mtime_ns(file);
  if (after <= before) {
    throw OSError("Cannot move the modification time forward: " + path.string());
  }
  return after;
}

}  // namespace zuv::platform
