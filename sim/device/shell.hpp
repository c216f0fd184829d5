// The device's shell: a small subset of sh (words, quotes, ";", "&&", "||",
// "> FILE", ">> FILE", "N>&M") over the commands of commands.hpp.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "device_state.hpp"

namespace zuv::sim {

inline constexpr int kShellUid = 2000;

// What a command line printed, in order, each piece tagged 1 (stdout) or 2 (stderr).
struct ShellOutput {
  std::vector<std::pair<int, std::string>> chunks;

  void write(int fd, std::string_view data);
  // stdout and stderr interleaved as a terminal would show them.
  [[nodiscard]] std::string merged() const;
  [[nodiscard]] std::string of(int fd) const;
};

struct Redirect {
  int fd = 1;
  enum class Kind { kWrite, kAppend, kDuplicate } kind = Kind::kWrite;
  std::string target;  // the file for kWrite/kAppend
  int to_fd = 1;       // the descriptor copied for kDuplicate
  bool operator==(const Redirect&) const = default;
};

struct SimpleCommand {
  std::vector<std::string> words;
  std::vector<Redirect> redirects;
  bool operator==(const SimpleCommand&) const = default;
};

enum class Connector { kFirst, kSequence, kAnd, kOr };

struct ListItem {
  Connector connector = Connector::kFirst;
  SimpleCommand command;
  bool operator==(const ListItem&) const = default;
};

struct SyntaxError {
  std::string message;
};

// Splits a command line into commands; a syntax error names what went wrong.
[[nodiscard]] std::variant<std::vector<ListItem>, SyntaxError> parse_command_line(
    std::string_view line);

class Shell {
 public:
  explicit Shell(DeviceState& state, int uid = kShellUid) : state_(state), uid_(uid) {}

  // Runs one command line and returns its exit status.
  int run(std::string_view line, ShellOutput& out);

  // True after the "exit" command ran.
  [[nodiscard]] bool exited() const { return exited_; }
  [[nodiscard]] int uid() const { return uid_; }
  [[nodiscard]] DeviceState& state() { return state_; }

 private:
  int run_command(const SimpleCommand& command, ShellOutput& out);

  DeviceState& state_;
  int uid_;
  bool exited_ = false;
  int last_status_ = 0;
};

}  // namespace zuv::sim
