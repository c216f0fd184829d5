// sim-ldplayer-install ROOT COUNT [--configured]: builds a simulated LDPlayer folder with COUNT
// stopped instances under ROOT and prints its paths as shell assignments.
#include <filesystem>
#include <iostream>
#include <string>

#include "sim_host.hpp"
#include "sim_install.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: sim-ldplayer-install ROOT COUNT [--configured]\n";
    return 2;
  }
  try {
    fs::path here = self_executable().parent_path();
    SimPrograms programs{
        here / "ldconsole.exe", here / "powershell.exe",
        env_value("ZUV_SIM_DEVICE")
            .value_or((here.parent_path() / "device" / "sim-android-device").string()),
        env_value("ZUV_SIM_HOST_ADB").value_or("")};
    bool configured = argc > 3 && std::string(argv[3]) == "--configured";
    auto install = install_sim_ldplayer(argv[1], programs, std::stoi(argv[2]), configured);
    std::cout << "ld_folder=" << install.ld_folder.string() << "\n"
              << "system_root=" << install.system_root.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "sim-ldplayer-install: " << e.what() << "\n";
    return 1;
  }
}
