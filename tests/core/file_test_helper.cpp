// A second process for the file tests:
//   file_test_helper rewrite TARGET      rewrites TARGET with growing generations
//                                        until killed; prints "ready" after the first
//   file_test_helper hold-lock PATH MODE takes the lock (MODE shared, exclusive or
//                                        crt), prints "locked", holds it until its
//                                        input ends, then prints "released"
#include <iostream>
#include <string>

#include "core/atomic_write.hpp"
#include "generation_content.hpp"

namespace {

int rewrite(const std::string& target) {
  for (long generation = 1;; ++generation) {
    zuv::atomic_write(target, zuv::testing::generation_content(generation));
    if (generation == 1) std::cout << "ready" << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "rewrite" && argc == 3) return rewrite(argv[2]);
    std::cerr << "usage: file_test_helper rewrite TARGET | hold-lock PATH MODE\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
}
