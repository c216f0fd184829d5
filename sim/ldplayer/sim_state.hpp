// The simulated LDPlayer folder: its instances, their device state and the console's settings.
//
// Layout of an LDPlayer folder:
//   ldconsole.exe, adb.exe (link to the host adb), sim-android-device, sim-owned
//   sim-state/owner                   "PID:START" of the process the stand-ins belong to
//   sim-state/console.json            {"list2_layout": "extended10" | "legacy7" | "status6",
//                                      "output_encoding": "UTF-8" (an iconv name),
//                                      "faults": {"<verb>": {"output": "...", "status": 0}}}
//   sim-state/<index>/instance.json   {"name", "root_enabled", "local_adb_enabled", "dpi",
//                                      "config_edit_denied"}
//   sim-state/<index>/device/         state folder of the device stand-in (pid, config.json, ...)
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "owner.hpp"

namespace zuv::sim {

using Json = nlohmann::ordered_json;

// Device port of instance `index` (5555, 5557, ...) and its adb serial (emulator-5554, ...).
int device_port(int index);
std::string device_serial(int index);

// Program name of the device stand-in.
inline constexpr const char* kDeviceProgram = "sim-android-device";

// File in the stand-in SystemRoot that lists the simulated LDPlayer folders, whose running
// instances the PowerShell stand-in reports as player processes.
inline constexpr const char* kRegisteredFoldersFile = "sim-ldplayer.json";

class LdFolder {
 public:
  explicit LdFolder(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path state_dir() const;
  std::filesystem::path instance_dir(int index) const;
  std::filesystem::path device_dir(int index) const;

  // The console program of this folder: ldconsole.exe, else dnconsole.exe.
  std::filesystem::path console_program() const;
  std::filesystem::path adb_program() const;

  // Indexes of the instances, ascending.
  std::vector<int> indexes() const;
  bool has(int index) const;

  // instance.json with defaults for missing members. Raises std::runtime_error for an unknown
  // index.
  Json instance(int index) const;
  void save_instance(int index, const Json& record) const;
  // Creates the next free index with the given name (LDPlayer's default names when empty),
  // root and local ADB enabled when `configured`. Returns the index.
  int add_instance(const std::string& name, bool configured) const;

  // The device's pid while its process runs.
  std::optional<long> running_pid(int index) const;
  // The device's config.json, or an empty object when the device has not written one.
  Json device_config(int index) const;
  // Reads config.json, lets `edit` change it and writes it back atomically. Does nothing when
  // the device has not written one yet.
  void edit_device_config(int index, const std::function<void(Json&)>& edit) const;
  // Android finished booting: running and config.json's "boot_completed" (true when missing).
  bool booted(int index) const;

  // The process this folder's stand-ins belong to, when one is recorded.
  std::optional<Owner> owner() const;
  void set_owner(const Owner& owner) const;

  // console.json, an empty object when missing.
  Json console_settings() const;

  // The console's answer to list2, one line per instance with CR LF, in the configured layout.
  std::string list2() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zuv::sim
