/*
 * Builds an LDPlayer folder and a Windows folder under one root from given programs, then records
 * the owner, the instances and the folder's registration. Repeating it on the same root overwrites
 * the programs, replaces the adb link and keeps the folder registered once, but asks for the
 * instances to be added again. The adb server is started separately, through the installed owned
 * program.
 */
#include "sim_install.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "sim_host.hpp"
#include "sim_state.hpp"

namespace zuv::sim {
namespace fs = std::filesystem;

fs::path SimInstall::powershell() const {
  return system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

// Returns an empty path when no entry holds the file. Empty entries are passed over instead of
// meaning the current directory: "/a::/b" tries only /a and /b.
fs::path find_on_path(const std::string& name) {
  std::string path = env_value("PATH").value_or("/usr/bin:/bin");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    std::error_code ec;
    if (end > start && fs::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return {};
}

namespace {

void copy_program(const fs::path& from, const fs::path& to) {
  if (!fs::is_regular_file(from)) throw std::runtime_error("missing program " + from.string());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

SimInstall install_sim_ldplayer(const fs::path& root, const SimPrograms& programs, int instances,
                                bool configured, long owner_pid) {
  // An owner_pid of 0 means this process. The lookup comes before anything is written, so an
  // unknown pid leaves the disk untouched.
  const auto owner = running_process(owner_pid != 0 ? owner_pid : ::getpid());
  if (!owner) throw std::runtime_error("no process " + std::to_string(owner_pid) + " to own it");
  fs::create_directories(root);
  // canonical() needs an existing path, hence the order. The resolved form also gives one spelling
  // of the folder for the registry comparison below.
  auto base = fs::canonical(root);
  SimInstall install{base / "LDPlayer", base / "Windows"};
  fs::create_directories(install.ld_folder / "sim-state");
  copy_program(programs.console, install.console());
  if (!programs.device.empty()) copy_program(programs.device, install.ld_folder / kDeviceProgram);
  copy_program(
      programs.owned.empty() ? programs.console.parent_path() / "sim-owned" : programs.owned,
      install.owned());
  // Creating a link fails when the name exists; removing it deletes only the old link, not the adb
  // it points to.
  fs::remove(install.adb());
  fs::create_symlink(programs.adb.empty() ? find_on_path("adb") : programs.adb, install.adb());
  LdFolder ld(install.ld_folder);
  ld.set_owner(*owner);
  for (int i = 0; i < instances; ++i)
    ld.add_instance("", configured);

  fs::create_directories(install.powershell().parent_path());
  // Copied, not linked, since the program finds the Windows folder from its own resolved path.
  copy_program(programs.powershell, install.powershell());
  auto registry = install.system_root / kRegisteredFoldersFile;
  Json record = {{"ldplayer_folders", Json::array()}};
  if (fs::is_regular_file(registry)) record = Json::parse(read_file(registry));
  if (std::find(record["ldplayer_folders"].begin(), record["ldplayer_folders"].end(),
                install.ld_folder.string()) == record["ldplayer_folders"].end()) {
    record["ldplayer_folders"].push_back(install.ld_folder.string());
  }
  write_file_atomic(registry, record.dump(2) + "\n");
  return install;
}

int start_adb_server(const SimInstall& install, std::string* output) {
  return run_program({install.owned().string(), install.adb().string(), "start-server"}, output);
}

}  // namespace zuv::sim
