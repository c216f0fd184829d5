/*
 * Keeps a simulated device's settings and logs as plain files in one folder, where other processes
 * can read and change them while it runs. Reading parses the JSON afresh on each call and lays it
 * over the built-in defaults; editing goes through a locked read, edit and replace of the same
 * file. The mutex protects the remembered last good configuration between threads and has no part
 * in that file lock. Device paths are mapped to host paths by text alone, and only direct children
 * of the temporary folder get a file.
 */
#include "device_state.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "shared_files.hpp"

namespace zuv::sim {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  // An empty file sets failbit on buffer, not on in, so the result is an empty string rather than
  // no value.
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

Json DeviceState::default_config() {
  Json config = Json::object();
  config["boot_completed"] = true;
  config["rooted"] = false;
  config["physical_size"] = Json::array({720, 1280});
  config["override_size"] = nullptr;
  config["screencap_size"] = nullptr;
  config["props"] = Json{{"ro.product.model", "SM-G9880"},       {"ro.product.brand", "samsung"},
                         {"ro.product.manufacturer", "samsung"}, {"ro.product.name", "SM-G9880"},
                         {"ro.product.device", "star2qltechn"},  {"ro.build.version.release", "9"},
                         {"ro.build.version.sdk", "28"}};
  config["ui_fixture"] = nullptr;
  config["packages"] =
      Json{{std::string(kGamePackage), std::string(kGamePackage) + "/.MainActivity"}};
  config["running_packages"] = Json::array();
  config["faults"] = Json{{"delay_ms", 0}, {"drop_connection", false}, {"offline", false}};
  return config;
}

DeviceState::DeviceState(fs::path dir) : dir_(std::move(dir)), last_good_(default_config()) {
  // Creates dir_ as well, as the parent, which the write below needs.
  fs::create_directories(files_dir());
  const fs::path path = dir_ / "config.json";
  // An existing file stays as it is, so settings survive a restart.
  if (!fs::exists(path)) write_file_atomic(path, default_config().dump(2) + "\n");
}

Json DeviceState::config() const {
  const std::lock_guard lock(mutex_);
  const auto text = read_file(dir_ / "config.json");
  // Until a first read succeeds this is the defaults, set by the constructor.
  if (!text) return last_good_;
  // The false turns parse errors into a discarded value instead of an exception.
  Json on_disk = Json::parse(*text, nullptr, false);
  if (on_disk.is_discarded() || !on_disk.is_object()) return last_good_;
  Json merged = default_config();
  for (const auto& [key, value] : on_disk.items()) {
    // Tables merge key by key, so that a partial "props" or "faults" keeps the rest.
    if ((key == "props" || key == "faults" || key == "packages") && value.is_object()) {
      // With {"faults": {"offline": true}} on disk, delay_ms stays 0 and drop_connection stays
      // false. Leaving a default entry out on disk therefore does not remove it.
      for (const auto& [inner, inner_value] : value.items())
        merged[key][inner] = inner_value;
    } else {
      merged[key] = value;
    }
  }
  last_good_ = merged;
  return merged;
}

Faults DeviceState::faults() const {
  // One snapshot, so that the three fields come from the same read of the file.
  const Json all = config()["faults"];
  Faults faults;
  if (all.contains("delay_ms") && all["delay_ms"].is_number()) {
    faults.delay_ms = all["delay_ms"].get<int>();
  }
  faults.drop_connection = all.value("drop_connection", false);
  faults.offline = all.value("offline", false);
  return faults;
}

void DeviceState::update_config(const std::function<void(Json&)>& edit) {
  // Locked across processes: the console changes the same file.
  change_file_locked(dir_ / "config.json", [&](const std::optional<std::string>& text) {
    // The edit sees what is on disk without the defaults, and starts from an empty object when the
    // text does not parse.
    Json on_disk = Json::object();
    if (text) {
      Json parsed = Json::parse(*text, nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) on_disk = std::move(parsed);
    }
    edit(on_disk);
    return std::optional<std::string>(on_disk.dump(2) + "\n");
  });
}

DevicePath DeviceState::resolve(std::string_view device_path) const {
  // Collapse repeated and trailing slashes as the kernel does.
  std::string path;
  for (const char c : device_path) {
    if (c == '/' && !path.empty() && path.back() == '/') continue;
    path.push_back(c);
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/dev/null") return {DevicePath::Kind::kDevNull, {}};
  if (path == kTmpPath) return {DevicePath::Kind::kTmpDir, files_dir()};
  const std::string prefix = std::string(kTmpPath) + "/";
  if (path.starts_with(prefix)) {
    const std::string name = path.substr(prefix.size());
    // "/data/local/tmp//a.txt" leads to files/a.txt, while "/data/local/tmp/../x" still holds a
    // slash after the prefix and ends as kOther.
    if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) {
      return {DevicePath::Kind::kTmpFile, files_dir() / name};
    }
  }
  return {DevicePath::Kind::kOther, {}};
}

void DeviceState::append_input(std::string_view line) {
  append_lines(dir_ / "input.log", std::string(line) + "\n");
}

void DeviceState::append_app(std::string_view line) {
  append_lines(dir_ / "app.log", std::string(line) + "\n");
}

}  // namespace zuv::sim
