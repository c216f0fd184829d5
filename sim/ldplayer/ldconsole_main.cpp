// Stand-in for the LDPlayer console (ldconsole.exe): answers the verbs that Ferolin sends from
// the state folder of the LDPlayer folder it lies in.
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "sim_host.hpp"
#include "sim_state.hpp"

namespace fs = std::filesystem;
using namespace zuv::sim;

namespace {

// A failure the console reports as "Error: ..." on standard output with exit status 1.
struct ConsoleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char* kHelp =
    "LDPlayer console (Ferolin stand-in) 9.0\r\n"
    "usage: ldconsole.exe <command> [--option value]...\r\n"
    "  list2\r\n"
    "  launch --index N | quit --index N | quitall | reboot --index N\r\n"
    "  runapp --index N --packagename P | killapp --index N --packagename P\r\n"
    "  adb --index N --command \"...\"\r\n"
    "  push --index N --remote R --local L | pull --index N --remote R --local L\r\n"
    "  getprop --index N [--key K]\r\n"
    "  add [--name NAME]\r\n";

std::map<std::string, std::string> read_options(const std::vector<std::string>& args) {
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (args[i].rfind("--", 0) != 0 || i + 1 >= args.size()) {
      throw ConsoleError("bad argument " + args[i]);
    }
    options[args[i].substr(2)] = args[i + 1];
  }
  return options;
}

std::string required(const std::map<std::string, std::string>& options, const std::string& key) {
  auto it = options.find(key);
  if (it == options.end()) throw ConsoleError("missing --" + key);
  return it->second;
}

int index_option(const LdFolder& ld, const std::map<std::string, std::string>& options) {
  std::string text = required(options, "index");
  int index = -1;
  try {
    size_t used = 0;
    index = std::stoi(text, &used);
    if (used != text.size()) index = -1;
  } catch (const std::exception&) {
    index = -1;
  }
  if (!ld.has(index)) throw ConsoleError("no LDPlayer instance with index " + text);
  return index;
}

fs::path device_program() {
  if (auto explicit_path = env_value("ZUV_SIM_DEVICE")) return *explicit_path;
  return self_executable().parent_path() / kDeviceProgram;
}

void launch(const LdFolder& ld, int index) {
  if (ld.running_pid(index)) return;
  if (port_listening(device_port(index))) {
    throw ConsoleError("LDPlayer " + std::to_string(index) + " cannot start: port " +
                       std::to_string(device_port(index)) + " is in use by another program");
  }
  auto dir = ld.device_dir(index);
  fs::create_directories(dir);
  fs::remove(dir / "pid");
  // The device daemonizes once it listens; its own output goes to a log, never to our caller.
  std::vector<std::string> argv{device_program().string(), "--state", dir.string(), "--port",
                                std::to_string(device_port(index))};
  // The instance ends with the folder's owner, so that a test that dies leaves none running.
  if (auto owner = ld.owner()) argv.insert(argv.end(), {"--owner", owner_text(*owner)});
  int status = run_program(argv, nullptr, ld.instance_dir(index) / "device.log");
  if (status != 0 || !ld.running_pid(index)) {
    throw ConsoleError("LDPlayer " + std::to_string(index) + " did not start (status " +
                       std::to_string(status) + ")");
  }
  bool rooted = ld.instance(index)["root_enabled"].get<bool>();
  ld.edit_device_config(index, [&](Json& config) {
    config["rooted"] = rooted;
    config["running_packages"] = Json::array();
  });
}

void quit(const LdFolder& ld, int index) {
  if (auto pid = ld.running_pid(index)) terminate_process(*pid, 10.0);
  std::error_code ec;
  fs::remove(ld.device_dir(index) / "pid", ec);
  // Apps do not outlive the emulator.
  ld.edit_device_config(index, [](Json& config) { config["running_packages"] = Json::array(); });
}

// runapp/killapp: LDPlayer answers a stopped instance with an error line, not an exit status.
int app_verb(const LdFolder& ld, int index, const std::string& package, bool run,
             std::string& out) {
  if (!ld.running_pid(index)) {
    out += "Error: LDPlayer " + std::to_string(index) + " is not running\r\n";
    return 0;
  }
  ld.edit_device_config(index, [&](Json& config) {
    Json packages = config.contains("running_packages") && config["running_packages"].is_array()
                        ? config["running_packages"]
                        : Json::array();
    Json kept = Json::array();
    for (const auto& p : packages) {
      if (p != package) kept.push_back(p);
    }
    if (run) kept.push_back(package);
    config["running_packages"] = kept;
  });
  // Beside the device's own app lines, so that one file tells what the instance ran.
  append_lines(ld.device_dir(index) / "app.log", (run ? "runapp " : "killapp ") + package + "\n");
  return 0;
}

int run_adb(const LdFolder& ld, int index, std::vector<std::string> args) {
  std::vector<std::string> argv = {ld.adb_program().string(), "-s", device_serial(index)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

// Runs one verb; the console's own text goes to `out`, adb's output straight to ours.
int run_verb(const LdFolder& ld, const std::vector<std::string>& args, std::string& out) {
  const std::string verb = args.empty() ? "help" : args[0];
  // A verb configured to fail answers as configured and does nothing else.
  auto faults = ld.console_settings().value("faults", Json::object());
  if (faults.contains(verb)) {
    out += faults[verb].value("output", "");
    return faults[verb].value("status", 0);
  }
  if (verb == "help" || verb == "version") {
    out += kHelp;
    return 0;
  }
  auto options = read_options(args);
  if (verb == "list2") {
    out += ld.list2();
    return 0;
  }
  if (verb == "add") {
    auto name = options.count("name") ? options["name"] : std::string();
    ld.add_instance(name, false);
    return 0;
  }
  if (verb == "quitall") {
    for (int index : ld.indexes())
      quit(ld, index);
    return 0;
  }
  int index = index_option(ld, options);
  if (verb == "launch") {
    launch(ld, index);
  } else if (verb == "quit") {
    quit(ld, index);
  } else if (verb == "reboot") {
    quit(ld, index);
    launch(ld, index);
  } else if (verb == "runapp" || verb == "killapp") {
    return app_verb(ld, index, required(options, "packagename"), verb == "runapp", out);
  } else if (verb == "adb") {
    return run_adb(ld, index, split_command_line(required(options, "command")));
  } else if (verb == "push") {
    return run_adb(ld, index, {"push", required(options, "local"), required(options, "remote")});
  } else if (verb == "pull") {
    return run_adb(ld, index, {"pull", required(options, "remote"), required(options, "local")});
  } else if (verb == "getprop") {
    std::vector<std::string> command = {"shell", "getprop"};
    if (options.count("key")) command.push_back(options["key"]);
    return run_adb(ld, index, command);
  } else {
    throw ConsoleError("unknown command " + verb);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out;
  int status = 1;
  std::string encoding = "UTF-8";
  try {
    LdFolder ld(self_executable().parent_path());
    encoding = ld.console_settings().value("output_encoding", encoding);
    status = run_verb(ld, args, out);
  } catch (const std::exception& e) {
    out += std::string("Error: ") + e.what() + "\r\n";
    status = 1;
  }
  // LDPlayer writes in the system's code page; a test may choose another one.
  try {
    std::cout << encode_text(out, encoding);
  } catch (const std::exception& e) {
    std::cout << "Error: " << e.what() << "\r\n";
    return 1;
  }
  return status;
}
