// Host services of the LDPlayer and PowerShell stand-ins: processes, files, loopback sockets.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared_files.hpp"

namespace zuv::sim {

// Runs argv[0] (a path) with the given arguments and waits for it. Standard input is /dev/null.
// With `output`, standard output and standard error are captured together into it; otherwise
// they are inherited, or sent to `log_file` (appended) when that is given. Returns the exit
// status, or 128 + the signal number. Raises std::runtime_error when the program cannot start.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                const std::optional<std::filesystem::path>& log_file = std::nullopt);

// True when process `pid` exists and one of its arguments equals `argument`, so that a
// reused pid is not taken for ours.
bool process_alive(long pid, const std::string& argument);

// Sends SIGTERM, waits up to `grace_seconds` for the process to end, then SIGKILL and waits
// again. Returns once the process is gone (or could not be watched).
void terminate_process(long pid, double grace_seconds);

// The running program's own path, links resolved.
std::filesystem::path self_executable();

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool port_listening(int port);

// A TCP port on the loopback interface that was free a moment ago.
int free_loopback_port();

// Whole file as bytes; raises std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// UTF-8 text converted to `encoding` (an iconv name such as "GBK" or "UTF-16LE"). Raises
// std::runtime_error for an unknown encoding or a character it cannot hold.
std::string encode_text(const std::string& utf8, const std::string& encoding);

// An environment variable's value when set and not empty.
std::optional<std::string> env_value(const char* name);

void sleep_ms(int milliseconds);

}  // namespace zuv::sim
