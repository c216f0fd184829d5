// Building a simulated LDPlayer folder and a stand-in SystemRoot for tests and the demo run.
#pragma once

#include <filesystem>
#include <string>

namespace zuv::sim {

struct SimPrograms {
  std::filesystem::path console;     // built ldconsole.exe
  std::filesystem::path powershell;  // built powershell.exe
  std::filesystem::path device;      // built sim-android-device
  std::filesystem::path adb;         // host adb that adb.exe links to
  std::filesystem::path owned;       // built sim-owned; beside the console when empty
};

struct SimInstall {
  std::filesystem::path ld_folder;    // root/LDPlayer
  std::filesystem::path system_root;  // root/Windows
  std::filesystem::path console() const { return ld_folder / "ldconsole.exe"; }
  std::filesystem::path adb() const { return ld_folder / "adb.exe"; }
  std::filesystem::path owned() const { return ld_folder / "sim-owned"; }
  std::filesystem::path powershell() const;
};

// Creates root/LDPlayer with copies of the console and device programs (copies, so that the
// console's resolved path is the LDPlayer folder), adb.exe linking to the host adb and
// `instances` stopped instances (root and local ADB enabled when `configured`), and
// root/Windows with the PowerShell stand-in and the registration of the LDPlayer folder.
// The folder belongs to process `owner_pid` (0: this process): its devices, and an adb server
// started through start_adb_server, end once that process is gone.
// Raises std::filesystem::filesystem_error or std::runtime_error.
SimInstall install_sim_ldplayer(const std::filesystem::path& root, const SimPrograms& programs,
                                int instances, bool configured, long owner_pid = 0);

// `adb.exe start-server` for the adb server port of the environment, through sim-owned, so
// that the server ends with the folder's owner. Returns the exit status; the output goes to
// `output` when given.
int start_adb_server(const SimInstall& install, std::string* output = nullptr);

// The first `name` on PATH, or nothing.
std::filesystem::path find_on_path(const std::string& name);

}  // namespace zuv::sim
