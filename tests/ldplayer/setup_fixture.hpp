// A private per-user data folder, temporary folder and SystemRoot whose PowerShell is a
// scripted stand-in for the lifecycle helper: it records its arguments, appends the
// prepared lines to the setup log, prints the prepared output and exits with the
// prepared status; with "wait" prepared it waits for the cancel file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace zuv::testing {

// Tests and script talk through files in dir(): log, out, err, rc and wait are prepared by the
// test, argv and started are written by the script. Build it before the code under test reads the
// environment, and keep it alive while the helper runs.
class FakeHelper {
 public:
  FakeHelper() {
    std::filesystem::create_directories(dir());
    std::filesystem::create_directories(local());
    std::filesystem::create_directories(temp());
    std::filesystem::create_directories(powershell().parent_path());
    std::ofstream script(powershell());
    // The script records its own path and arguments, then copies the prepared log and output. With
    // wait present it polls up to 3000 times at 0.01 s, so at least 30 s without a cancel file,
    // and then exits 1 whatever rc says. Without rc the status is 0.
    script << "#!/bin/sh\n"
              "d='"
           << dir().string()
           << "'\n"
              "printf '%s\\n' \"$0\" > \"$d/argv\"; for a in \"$@\"; do printf '%s\\n' \"$a\" >> "
              "\"$d/argv\"; done\n"
              "log=; cancel=\n"
              "while [ $# -gt 0 ]; do case \"$1\" in -LogPath) log=$2; shift;; "
              "-CancelPath) cancel=$2; shift;; esac; shift; done\n"
              "[ -n \"$log\" ] && [ -e \"$d/log\" ] && cat \"$d/log\" >> \"$log\"\n"
              "[ -e \"$d/out\" ] && cat \"$d/out\"\n"
              "[ -e \"$d/err\" ] && cat \"$d/err\" >&2\n"
              "if [ -e \"$d/wait\" ]; then touch \"$d/started\"; i=0\n"
              "  while [ ! -e \"$cancel\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
              "  [ -e \"$cancel\" ] && printf 'Cancelled: by request\\r\\n' >> \"$log\"; exit 1\n"
              "fi\n"
              "exit $(cat \"$d/rc\" 2>/dev/null || echo 0)\n";
    // The file must be closed before it is run: the text has to be flushed, and Linux refuses to
    // execute a file open for writing.
    script.close();
    std::filesystem::permissions(powershell(), std::filesystem::perms::owner_all);
  }

  std::filesystem::path root() const { return tmp_.path(); }
  std::filesystem::path dir() const { return root() / "helper"; }
  std::filesystem::path local() const { return root() / "local"; }
  std::filesystem::path temp() const { return root() / "tmp"; }
  std::filesystem::path user_temp() const { return user_temp_in(temp()); }
  std::filesystem::path diagnostics() const { return local() / "ZuvBot" / "diagnostics"; }
  std::filesystem::path powershell() const {
    return root() / "Windows" / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
  }

  // Lines the helper appends to the setup log (CR LF ends each), its output, status.
  void log_lines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\r\n";
    write("log", text);
  }
  void output(const std::string& out, const std::string& err = "") const {
    // Both files are replaced on each call, so leaving out err clears an earlier one.
    write("out", out);
    write("err", err);
  }
  void status(int rc) const { write("rc", std::to_string(rc)); }
  // Only the file's existence counts, and it stays for later runs of the same fixture.
  void wait_for_cancel() const { write("wait", ""); }
  // Turns true after the log and output have been copied, so a test can wait for it before
  // cancelling.
  bool started() const { return std::filesystem::exists(dir() / "started"); }

  // The first entry is the script's path, and each run overwrites the last. Before any run the
  // result is empty.
  std::vector<std::string> argv() const {
    std::ifstream in(dir() / "argv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // The setup logs written so far.
  std::vector<std::filesystem::path> setup_logs() const {
    std::vector<std::filesystem::path> logs;
    // Iterating a folder that does not exist would throw.
    if (!std::filesystem::exists(diagnostics())) return logs;
    for (const auto& entry : std::filesystem::directory_iterator(diagnostics())) {
      if (entry.path().filename().string().rfind("ldplayer-setup-", 0) == 0)
        logs.push_back(entry.path());
    }
    return logs;
  }

  static std::string read(const std::filesystem::path& path) {
    // Binary mode keeps the CR LF endings for exact comparison.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir() / name, std::ios::binary) << text;
  }

  // Must stay the first member: the three variables below take their values from its path, and
  // members are destroyed in reverse, so the folder outlives them.
  TempDir tmp_;
  ScopedEnv local_env_{"LOCALAPPDATA", local().string()};
  ScopedEnv tmp_env_{"TMPDIR", temp().string()};
  ScopedEnv root_env_{"SystemRoot", (root() / "Windows").string()};
};

}  // namespace zuv::testing
