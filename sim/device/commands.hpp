// The commands the device's shell knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zuv::sim {

class Shell;

// Where a command's output goes (after the shell applied its redirections).
class CommandIo {
 public:
  virtual ~CommandIo() = default;
  virtual void write(int fd, std::string_view data) = 0;
  void out(std::string_view data) { write(1, data); }
  void err(std::string_view data) { write(2, data); }
};

// args[0] is the command's name. Returns the exit status.
using Builtin = int (*)(Shell& shell, CommandIo& io, const std::vector<std::string>& args);

// No value for a command the device does not have.
[[nodiscard]] Builtin find_builtin(std::string_view name);

}  // namespace zuv::sim
