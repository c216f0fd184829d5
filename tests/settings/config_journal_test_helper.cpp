// A second process for the configuration journal tests:
//   config_journal_test_helper stop-at SETTINGS ACCOUNTS GENERATION STEP
//       commits that generation of both files; before file step STEP (1 journal
//       write, 2 and 3 the replayed files, 4 journal removal; 5: after the
//       commit) prints "at STEP" and waits to be killed
//   config_journal_test_helper loop SETTINGS ACCOUNTS
//       commits generations 1, 2, ... until killed, printing "committed N"
//       after each
#include <unistd.h>

#include <iostream>
#include <string>

#include "settings/config_journal.hpp"
#include "settings/config_pair.hpp"

namespace {

const zuv::ConfigPayloadChecks kAcceptAll{[](const zuv::Json&) {}, [](const zuv::Json&) {}};

[[noreturn]] void wait_to_be_killed(int step) {
  std::cout << "at " << step << std::endl;
  for (;;)
    ::pause();
}

int stop_at(const std::string& settings, const std::string& accounts, long generation,
            int stop_step) {
  int step = 0;
  const auto& durable = zuv::durable_config_file_ops();
  const zuv::ConfigFileOps ops{[&](const std::filesystem::path& target, std::string_view data) {
                                 if (++step == stop_step) wait_to_be_killed(step);
                                 durable.write(target, data);
                               },
                               [&](const std::filesystem::path& path) {
                                 if (++step == stop_step) wait_to_be_killed(step);
                                 durable.remove(path);
                               },
                               durable.sync_folder};
  zuv::commit_config_files(settings, accounts, zuv::testing::pair_content("settings", generation),
                           zuv::testing::pair_content("accounts", generation), kAcceptAll, ops);
  wait_to_be_killed(step + 1);
}

int loop(const std::string& settings, const std::string& accounts) {
  for (long generation = 1;; ++generation) {
    zuv::commit_config_files(settings, accounts, zuv::testing::pair_content("settings", generation),
                             zuv::testing::pair_content("accounts", generation), kAcceptAll);
    std::cout << "committed " << generation << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "stop-at" && argc == 6) {
      return stop_at(argv[2], argv[3], std::stol(argv[4]), std::stoi(argv[5]));
    }
    if (command == "loop" && argc == 4) return loop(argv[2], argv[3]);
    std::cerr << "usage: config_journal_test_helper stop-at SETTINGS ACCOUNTS GEN STEP"
                 " | loop SETTINGS ACCOUNTS\n";
    return 2;
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << std::endl;
    return 1;
  }
}
