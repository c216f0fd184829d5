#include "shared_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace zuv::sim {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Writes every byte, retrying short writes and EINTR; the errno of a failure, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Closes the descriptor on every way out.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  // The errno of a failed close, else 0; the descriptor is gone either way.
  int close() {
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

// A name beside `path` that this process has not used yet; the pid keeps other
// processes' names apart.
fs::path temporary_name(const fs::path& path) {
  static std::atomic<unsigned long> next{0};
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
  return temp;
}

}  // namespace

std::vector<std::string> whole_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

// The whole content of the file at `path`; none when it is missing.
std::optional<std::string> read_content(const fs::path& path) {
  OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read", path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

std::vector<std::string> read_whole_lines(const fs::path& path) {
  const std::optional<std::string> text = read_content(path);
  return text ? whole_lines(*text) : std::vector<std::string>{};
}

void append_lines(const fs::path& path, std::string_view lines, unsigned mode) {
  OpenFile file{::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode)};
  if (file.fd < 0) fail("cannot open", path, errno);
  if (const int error = write_all(file.fd, lines)) fail("cannot write", path, error);
  if (const int error = file.close()) fail("cannot write", path, error);
}

void write_file_atomic(const fs::path& path, std::string_view content) {
  fs::path temp;
  OpenFile file{-1};
  do {
    temp = temporary_name(path);
    file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (file.fd < 0 && errno == EEXIST);  // left by an ended process of the same pid
  if (file.fd < 0) fail("cannot create", temp, errno);
  int error = write_all(file.fd, content);
  if (const int closed = file.close(); error == 0) error = closed;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    fail("cannot replace", path, error);
  }
}

void with_file_locked(const fs::path& path, const std::function<void()>& action) {
  fs::path lock_path = path;
  lock_path += ".lock";
  // flock belongs to the open file description: two opens exclude each other even
  // within one process, so threads need no lock of their own.
  OpenFile lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)};
  if (lock.fd < 0) fail("cannot open", lock_path, errno);
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) fail("cannot lock", lock_path, errno);
  }
  // Closing the descriptor on the way out ends the lock.
  action();
}

void change_file_locked(
    const fs::path& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  with_file_locked(path, [&] {
    if (const std::optional<std::string> changed = change(read_content(path))) {
      write_file_atomic(path, *changed);
    }
  });
}

}  // namespace zuv::sim
