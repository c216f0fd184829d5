// File transfer: STAT, LIST, SEND (push) and RECV (pull) on /data/local/tmp.
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "services.hpp"
#include "shared_files.hpp"
#include "wire.hpp"

namespace zuv::sim {

namespace fs = std::filesystem;

namespace {

// Octal st_mode values: the file type in the high bits (0100000 regular, 040000 directory), the
// permissions in the low nine.
constexpr std::uint32_t kFileMode = 0100666;
constexpr std::uint32_t kDirMode = 040771;
// Limits a DATA piece in both directions: longer ones are refused in receive_file, and send_file
// cuts its pieces to this size.
constexpr std::size_t kMaxSyncData = 64 * 1024;

// The host's requests as one byte stream, whatever WRTE pieces they came in.
class Reader {
 public:
  explicit Reader(Stream& stream) : stream_(stream) {}

  // Blocks until n bytes are buffered. Bytes beyond n stay in buffer_ for the next request, and
  // false means that the stream closed first.
  bool need(std::size_t n) {
    while (buffer_.size() < n) {
      auto data = stream_.read();
      if (!data) return false;
      buffer_ += *data;
    }
    return true;
  }

  // Call need(n) first: with fewer bytes buffered this returns a short string instead of waiting.
  std::string take(std::size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  // One request header: its id and its length field.
  bool header(std::string& id, std::uint32_t& length) {
    if (!need(8)) return false;
    const std::string bytes = take(8);
    id = bytes.substr(0, 4);
    length = read_le32(bytes, 4);
    return true;
  }

 private:
  Stream& stream_;
  std::string buffer_;
};

// Builds the four-character id followed by each value in little-endian order, the layout that
// header() reads back when there is one value.
std::string record(std::string_view id, std::initializer_list<std::uint32_t> values) {
  std::string out(id);
  for (const auto value : values)
    append_le32(out, value);
  return out;
}

// The length counts only the text: "path too long" gives FAIL, 13 as four bytes, then the 13
// characters.
std::string fail(std::string_view message) {
  return record("FAIL", {static_cast<std::uint32_t>(message.size())}) + std::string(message);
}

std::uint32_t mtime_of(const fs::path& path) {
  std::error_code error;
  const auto stamp = fs::last_write_time(path, error);
  if (error) return 0;
  // The file clock may count from another epoch than Unix time, so the stamp is converted before
  // its seconds are taken.
  const auto system = std::chrono::file_clock::to_sys(stamp);
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count());
}

// The values are mode, size and modification time. Anything that is neither the directory nor a
// regular file in it gets all zeros, and mode 0 is how the host sees that a path does not exist.
std::string stat_reply(const DeviceState& state, const std::string& path) {
  const DevicePath where = state.resolve(path);
  std::error_code error;
  if (where.kind == DevicePath::Kind::kTmpDir) return record("STAT", {kDirMode, 4096, 0});
  if (where.kind == DevicePath::Kind::kTmpFile && fs::is_regular_file(where.host, error)) {
    const auto size = fs::file_size(where.host, error);
    return record("STAT", {kFileMode, static_cast<std::uint32_t>(size), mtime_of(where.host)});
  }
  return record("STAT", {0, 0, 0});
}

std::string list_reply(const DeviceState& state, const std::string& path) {
  std::string out;
  const DevicePath where = state.resolve(path);
  if (where.kind == DevicePath::Kind::kTmpDir) {
    // The set sorts the names, so the listing does not depend on the order in which the file
    // system returns them.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(where.host)) {
      names.insert(entry.path().filename().string());
    }
    for (const auto& name : names) {
      std::error_code error;
      const auto size = fs::file_size(where.host / name, error);
      // A file that vanished after its name was collected is still listed, with size 0.
      out += record("DENT", {kFileMode, static_cast<std::uint32_t>(error ? 0 : size),
                             mtime_of(where.host / name), static_cast<std::uint32_t>(name.size())});
      out += name;
    }
  }
  // DONE carries four values so that it is as long as the fixed part of a DENT, 20 bytes.
  return out + record("DONE", {0, 0, 0, 0});
}

// SEND: the path and mode, then DATA pieces up to DONE.
bool receive_file(Reader& reader, Stream& stream, const DeviceState& state,
                  const std::string& path_and_mode) {
  // Cuts at the last comma, so a path may contain commas itself: "/data/local/tmp/a,b,33206" gives
  // "/data/local/tmp/a,b". The mode is dropped, and without a comma the whole text is the path.
  const std::string path = path_and_mode.substr(0, path_and_mode.rfind(','));
  std::string content;
  for (;;) {
    std::string id;
    std::uint32_t length = 0;
    if (!reader.header(id, length)) return false;
    // Tested before the length, because the number in a DONE header is not a payload size and no
    // bytes follow it.
    if (id == "DONE") break;
    // The limit is checked before need(), so an oversized length is refused without waiting for
    // its bytes.
    if (id != "DATA" || length > kMaxSyncData || !reader.need(length)) {
      stream.write(fail("invalid data message"));
      return false;
    }
    content += reader.take(length);
  }
  // The target is judged only after DONE, when the whole upload has been consumed. A refusal
  // therefore leaves the reader at the next request header, and the session goes on if the FAIL
  // could be written.
  DevicePath where = state.resolve(path);
  if (where.kind == DevicePath::Kind::kTmpDir) {
    return stream.write(fail("couldn't create file: Is a directory"));
  }
  if (where.kind != DevicePath::Kind::kTmpFile) {
    return stream.write(fail("couldn't create file: Permission denied"));
  }
  write_file_atomic(where.host, content);
  return stream.write(record("OKAY", {0}));
}

// RECV: the file's bytes in DATA pieces, then DONE.
bool send_file(Stream& stream, const DeviceState& state, const std::string& path) {
  const DevicePath where = state.resolve(path);
  std::optional<std::string> content;
  if (where.kind == DevicePath::Kind::kTmpFile) content = read_file(where.host);
  if (!content) return stream.write(fail("No such file or directory"));
  std::string out;
  // 150000 bytes go out as pieces of 65536, 65536 and 18928; an empty file sends DONE alone.
  for (std::size_t at = 0; at < content->size(); at += kMaxSyncData) {
    const std::string piece = content->substr(at, kMaxSyncData);
    out += record("DATA", {static_cast<std::uint32_t>(piece.size())}) + piece;
  }
  return stream.write(out + record("DONE", {0}));
}

}  // namespace

// Serves requests one after another until QUIT, a closed stream or a malformed request. A
// malformed one ends the session because the start of the next header is no longer known, while a
// path that is merely refused does not.
void run_sync(Stream& stream, DeviceState& state) {
  Reader reader(stream);
  for (;;) {
    std::string id;
    std::uint32_t length = 0;
    if (!reader.header(id, length)) return;
    if (id == "QUIT") return;
    if (length > 1024 || !reader.need(length)) {
      stream.write(fail("path too long"));
      return;
    }
    const std::string path = reader.take(length);
    bool ok = true;
    if (id == "STAT") {
      ok = stream.write(stat_reply(state, path));
    } else if (id == "LIST") {
      ok = stream.write(list_reply(state, path));
    } else if (id == "SEND") {
      ok = receive_file(reader, stream, state, path);
    } else if (id == "RECV") {
      ok = send_file(stream, state, path);
    } else {
      stream.write(fail("unknown sync request " + id));
      return;
    }
    if (!ok) return;
  }
}

}  // namespace zuv::sim
