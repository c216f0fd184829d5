// A second process for the file tests:
//   file_test_helper rewrite TARGET      rewrites TARGET with growing generations
//                                        until killed; prints "ready" after the first
//   file_test_helper hold-lock PATH MODE takes the lock (MODE shared, exclusive or
//                                        crt) with a time-out of 0, prints "locked",
//                                        holds it until its input ends, then prints
//                                        "released"; prints "error: ..." on failure
//   file_test_helper hold-own-lock NAME  the same for the lock file NAME in this
//                                        process's own lock folder (MODE crt, as a
//                                        target lock), after printing that folder
#include <iostream>
#include <optional>
#include <string>

#include "core/atomic_write.hpp"
#include "core/file_lock.hpp"
#include "generation_content.hpp"

namespace {

int rewrite(const std::string& target) {
  for (long generation = 1;; ++generation) {
    zuv::atomic_write(target, zuv::testing::generation_content(generation));
    if (generation == 1) std::cout << "ready" << std::endl;
  }
}

int hold_lock(const std::string& path, const std::string& mode) {
  std::optional<bool> shared;
  if (mode == "shared") shared = true;
  if (mode == "exclusive") shared = false;
  zuv::file_lock(path, 0.0, {.shared = shared}, [] {
    std::cout << "locked" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
  });
  std::cout << "released" << std::endl;
  return 0;
}

int hold_own_lock(const std::string& name) {
  const auto folder = zuv::lock_dir();
  std::cout << folder.string() << std::endl;
  return hold_lock((folder / name).string(), "crt");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "rewrite" && argc == 3) return rewrite(argv[2]);
    if (command == "hold-lock" && argc == 4) return hold_lock(argv[2], argv[3]);
    if (command == "hold-own-lock" && argc == 3) return hold_own_lock(argv[2]);
    std::cerr << "usage: file_test_helper rewrite TARGET | hold-lock PATH MODE | hold-own-lock "
                 "NAME\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
}
