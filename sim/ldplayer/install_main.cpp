// sim-ldplayer-install ROOT COUNT [--configured] [--owner PID]: builds a simulated LDPlayer
// folder with COUNT stopped instances under ROOT, owned by process PID (by default the caller),
// and prints its paths as shell assignments.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "sim_host.hpp"
#include "sim_install.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sim-ldplayer-install ROOT COUNT [--configured] [--owner PID]\n";
    return 2;
  }
  try {
    fs::path here = self_executable().parent_path();
    SimPrograms programs{
        here / "ldconsole.exe", here / "powershell.exe",
        env_value("ZUV_SIM_DEVICE")
            .value_or((here.parent_path() / "device" / "sim-android-device").string()),
        env_value("ZUV_SIM_HOST_ADB").value_or("")};
    bool configured = false;
    long owner = ::getppid();
    for (int i = 3; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--configured") {
        configured = true;
      } else if (arg == "--owner" && i + 1 < argc) {
        owner = std::stol(argv[++i]);
      } else {
        throw std::runtime_error("unknown argument " + arg);
      }
    }
    auto install = install_sim_ldplayer(argv[1], programs, std::stoi(argv[2]), configured, owner);
    std::cout << "ld_folder=" << install.ld_folder.string() << "\n"
              << "system_root=" << install.system_root.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "sim-ldplayer-install: " << e.what() << "\n";
    return 1;
  }
}
