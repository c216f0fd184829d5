// The device's state folder: configuration, the files of /data/local/tmp and
// the input log.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zuv::sim {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kTmpPath = "/data/local/tmp";
inline constexpr std::string_view kGamePackage = "com.camelgames.superking";

struct Faults {
  int delay_ms = 0;
  bool drop_connection = false;
  bool offline = false;
};

// Where a device path leads: the temporary folder, one file in it, or elsewhere.
struct DevicePath {
  enum class Kind { kTmpDir, kTmpFile, kDevNull, kOther };
  Kind kind = Kind::kOther;
  std::filesystem::path host;  // the backing file for kTmpFile
};

class DeviceState {
 public:
  // Creates DIR, DIR/files and DIR/config.json (defaults) when missing.
  explicit DeviceState(std::filesystem::path dir);

  [[nodiscard]] static Json default_config();

  // The configuration as now on disk, over the defaults. A file that cannot be
  // read or parsed (a writer that did not rename) gives the last good one.
  [[nodiscard]] Json config() const;
  [[nodiscard]] Faults faults() const;

  // Reads, edits and replaces the configuration atomically.
  void update_config(const std::function<void(Json&)>& edit);

  [[nodiscard]] DevicePath resolve(std::string_view device_path) const;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path files_dir() const { return dir_ / "files"; }

  // Appends one line to DIR/input.log.
  void append_input(std::string_view line);
  // Appends one line to DIR/app.log (apps started and stopped on the device).
  void append_app(std::string_view line);

 private:
  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  mutable Json last_good_;
};

// Reads a whole host file; no value when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace zuv::sim
