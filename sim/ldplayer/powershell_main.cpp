// Stand-in for Windows PowerShell (powershell.exe under $SystemRoot/System32/WindowsPowerShell/
// v1.0): answers the running-player query and interprets the LDPlayer lifecycle helper script.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lifecycle_helper.hpp"
#include "sim_host.hpp"
#include "sim_state.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

namespace {

// Compared as a whole with the argument of -Command, so a caller whose query differs by a single
// character or space is refused.
constexpr const char* kProcessQuery =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding; Get-CimInstance "
    "Win32_Process | Where-Object { $_.Name -in @('dnplayer.exe','ldplayer.exe') } | "
    "Select-Object -ExpandProperty ExecutablePath | ConvertTo-Json -Compress";

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// above 127 can be in a plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// <SystemRoot>/System32/WindowsPowerShell/v1.0/powershell.exe
fs::path system_root() {
  // Four steps up: v1.0, WindowsPowerShell, System32, then the root. The path has its links
  // resolved, so this program must lie there as a real file, not as a link.
  return self_executable().parent_path().parent_path().parent_path().parent_path();
}

// One player process per running instance, as Get-CimInstance lists them; ConvertTo-Json
// prints a lone value without its array.
int process_query() {
  // Without a registry file no folder is known, and the query answers as if no player were
  // running.
  Json folders = Json::array();
  auto registry = system_root() / kRegisteredFoldersFile;
  if (fs::is_regular_file(registry)) folders = Json::parse(read_file(registry))["ldplayer_folders"];
  Json paths = Json::array();
  for (const auto& folder : folders) {
    LdFolder ld(folder.get<std::string>());
    for (int index : ld.indexes()) {
      if (ld.running_pid(index)) paths.push_back((ld.folder() / "dnplayer.exe").string());
    }
  }
  // With no player there is no output at all, not an empty array, and the status is still 0.
  if (paths.empty()) return 0;
  // One running instance prints a bare JSON string; two in the same folder print an array holding
  // the same path twice, as there is one entry per instance, not per folder.
  std::cout << (paths.size() == 1 ? paths[0] : paths).dump() << "\r\n";
  return 0;
}

// `at` is the position of the script path; everything after it is read as a parameter of the
// script, with names compared without regard to case.
int run_script(const std::vector<std::string>& args, size_t at) {
  fs::path script = args.at(at);
  if (!fs::is_regular_file(script)) {
    std::cerr << "The argument '" << script.string()
              << "' to the -File parameter does not exist.\r\n";
    return 1;
  }
  if (lower(script.filename().string()) != "configure-ldplayer.ps1") {
    std::cerr << "This PowerShell stand-in only interprets configure-ldplayer.ps1\r\n";
    return 1;
  }
  HelperRequest request;
  for (size_t i = at + 1; i < args.size(); ++i) {
    std::string name = lower(args[i]);
    // Moves i onto the value, so the loop's own step then passes it. The check comes before the
    // move, so the error still names the parameter.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::runtime_error("Missing an argument for " + args[i]);
      return args[++i];
    };
    if (name == "-lddirectory") {
      request.ld_directory = value();
    } else if (name == "-instanceindex") {
      request.index = std::stoi(value());
    } else if (name == "-cancelpath") {
      request.cancel_path = value();
    } else if (name == "-logpath") {
      request.log_path = fs::path(value());
    } else if (name == "-startinstance") {
      request.start = true;
    } else if (name == "-stopinstance") {
      request.stop = true;
    } else if (name == "-inspectadb") {
      request.inspect = true;
    } else if (name == "-recoverinstance") {
      request.recover = true;
    } else {
      throw std::runtime_error("A parameter cannot be found that matches parameter name '" +
                               args[i].substr(1) + "'.");
    }
  }
  return run_lifecycle_helper(request);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // Leading switches are skipped until -Command or -File, which decides the result at once;
    // arguments after a command string are not looked at.
    for (size_t i = 0; i < args.size(); ++i) {
      std::string name = lower(args[i]);
      if (name == "-noprofile" || name == "-noninteractive") continue;
      if (name == "-executionpolicy") {
        // The policy name is skipped unread, as it has no effect here.
        ++i;
        continue;
      }
      // As the very last argument, -Command or -File has no value and falls through to the
      // unexpected argument error.
      if (name == "-command" && i + 1 < args.size()) {
        if (args[i + 1] == kProcessQuery) return process_query();
        std::cerr << "This PowerShell stand-in does not interpret that command.\r\n";
        return 1;
      }
      if (name == "-file" && i + 1 < args.size()) return run_script(args, i + 1);
      std::cerr << "Unexpected argument " << args[i] << "\r\n";
      return 1;
    }
    std::cerr << "This PowerShell stand-in has no interactive mode.\r\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\r\n";
    return 1;
  }
}
