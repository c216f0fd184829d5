// A second process of the program for the target lock tests:
//   target_lock_helper DIR   holds the target lock of index 4 (lock files in
//                            DIR/locks), prints "held", waits until its input
//                            ends, writes DIR/released and releases the lock
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "targets/emulator_manager.hpp"
#include "targets/target_fakes.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: target_lock_helper DIR\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    zuv::testing::World world;
    zuv::EmulatorManagerOptions options;
    options.lock_dir = dir / "locks";
    zuv::EmulatorManager manager(std::make_shared<zuv::testing::FakeConsole>(world),
                                 std::make_shared<zuv::testing::FakeAdb>(world), options);
    manager.target_lock(4, [&] {
      std::cout << "held" << std::endl;
      std::string ignored;
      while (std::getline(std::cin, ignored)) {
      }
      std::ofstream(dir / "released") << "1";
    });
    return 0;
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
}
