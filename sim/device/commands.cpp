/*
 * Implements the commands of a simulated Android device's shell as plain functions that write to a
 * CommandIo and return an exit status. find_builtin at the end turns a command name into one of
 * them. They keep nothing between calls: what must last goes through shell.state(), which gives
 * the config to read, update_config to change it, and logs for input and app starts. The package
 * commands meet in the config's "running_packages" list, which am and monkey change and pidof and
 * dumpsys read. File commands first resolve a device path, then act on the host path it maps to.
 */
#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "png_image.hpp"
#include "shared_files.hpp"
#include "shell.hpp"

namespace zuv::sim {

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// The range is half open, and an empty one gives an empty string, so callers need no special case
// for a command without operands.
std::string join(Args::const_iterator first, Args::const_iterator last) {
  std::string text;
  for (auto it = first; it != last; ++it) {
    if (it != first) text += ' ';
    text += *it;
  }
  return text;
}

// Anything but an array of exactly two integers counts as no size, null included. Callers chain
// their fallbacks on that empty result.
std::optional<std::pair<int, int>> size_of(const Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_integer() ||
      !value[1].is_number_integer()) {
    return std::nullopt;
  }
  return std::make_pair(value[0].get<int>(), value[1].get<int>());
}

std::string size_text(std::pair<int, int> size) {
  return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// The size the window manager reports as effective: the override, else the physical size.
std::pair<int, int> screen_size(const Json& config) {
  // After "wm size reset" the override is null, so size_of yields nothing and the physical size is
  // used, or 720x1280 if that is malformed too.
  if (const auto override_size = size_of(config["override_size"])) return *override_size;
  return size_of(config["physical_size"]).value_or(std::make_pair(720, 1280));
}

// The whole text must be consumed: "12" and "-3.5" pass, while "12px" stops at the p and fails.
// Empty text, a leading space and a leading plus sign fail as well.
bool is_number(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// ---- properties and screen ----

std::map<std::string, std::string> properties(const Json& config) {
  std::map<std::string, std::string> props;
  for (const auto& [key, value] : config["props"].items()) {
    // Values that are not strings appear as their JSON text, so a configured 29 reads as "29" and
    // true as "true".
    props[key] = value.is_string() ? value.get<std::string>() : value.dump();
  }
  const bool booted = config.value("boot_completed", true);
  // Set after the configured props are copied, so these three entries override anything "props"
  // says about them. Boot state is controlled by "boot_completed" alone, and a config without that
  // key counts as booted.
  props["sys.boot_completed"] = booted ? "1" : "";
  props["dev.bootcomplete"] = booted ? "1" : "";
  props["init.svc.bootanim"] = booted ? "stopped" : "running";
  return props;
}

int cmd_getprop(Shell& shell, CommandIo& io, const Args& args) {
  const auto props = properties(shell.state().config());
  if (args.size() == 1) {
    // The map is ordered by key, so the full listing comes out sorted whatever order the config
    // has.
    for (const auto& [key, value] : props)
      io.out("[" + key + "]: [" + value + "]\n");
    return 0;
  }
  const auto found = props.find(args[1]);
  std::string value = found == props.end() ? "" : found->second;
  // The second operand is a default for a property that is missing or empty. While booting,
  // "getprop sys.boot_completed 0" therefore prints 0. Without a default an unknown name prints an
  // empty line, still with status 0.
  if (value.empty() && args.size() > 2) value = args[2];
  io.out(value + "\n");
  return 0;
}

int cmd_wm(Shell& shell, CommandIo& io, const Args& args) {
  if (args.size() >= 2 && args[1] == "size") {
    if (args.size() == 2) {
      const Json config = shell.state().config();
      const auto physical = size_of(config["physical_size"]).value_or(std::make_pair(720, 1280));
      io.out("Physical size: " + size_text(physical) + "\n");
      if (const auto override_size = size_of(config["override_size"])) {
        io.out("Override size: " + size_text(*override_size) + "\n");
      }
      return 0;
    }
    if (args[2] == "reset") {
      // Stores null instead of erasing the key, which size_of reads as no override.
      shell.state().update_config([](Json& config) { config["override_size"] = nullptr; });
      return 0;
    }
    // Splits at the first x, and both halves must be numbers: "1080x1920" gives 1080 and 1920,
    // while "1080x" is refused because its second half is empty.
    const auto x = args[2].find('x');
    if (x != std::string::npos && is_number(args[2].substr(0, x)) &&
        is_number(args[2].substr(x + 1))) {
      const int width = std::stoi(args[2].substr(0, x));
      const int height = std::stoi(args[2].substr(x + 1));
      shell.state().update_config([&](Json& config) {
        config["override_size"] = Json::array({width, height});
      });
      return 0;
    }
    io.err("Error: bad size " + args[2] + "\n");
    return 1;
  }
  // The density is fixed and does not come from the config; passing a value to set it ends in the
  // unknown command error below.
  if (args.size() == 2 && args[1] == "density") {
    io.out("Physical density: 320\n");
    return 0;
  }
  io.err("Error: unknown command '" + (args.size() > 1 ? args[1] : std::string()) + "'\n");
  return 1;
}

// Writes bytes to a device file; false (with the message printed) when it cannot.
bool write_device_file(Shell& shell, CommandIo& io, const std::string& who, const std::string& path,
                       const std::string& bytes) {
  const DevicePath where = shell.state().resolve(path);
  // Output to the null device counts as written, so the caller goes on to report success though
  // nothing is stored.
  if (where.kind == DevicePath::Kind::kDevNull) return true;
  // Only files in the device's temporary area can be written. A path that names the area's
  // directory itself is refused here too.
  if (where.kind != DevicePath::Kind::kTmpFile) {
    io.err(who + ": " + path + ": Permission denied\n");
    return false;
  }
  write_file_atomic(where.host, bytes);
  return true;
}

int cmd_screencap(Shell& shell, CommandIo& io, const Args& args) {
  bool png = false;
  std::optional<std::string> file;
  // The first word without a dash is the file name. A second such word, or an option other than
  // -p, prints the usage and fails.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-p") {
      png = true;
    } else if (!args[i].starts_with("-") && !file) {
      file = args[i];
    } else {
      io.err("usage: screencap [-hp] [-d display-id] [FILENAME]\n");
      return 1;
    }
  }
  // A .png name selects PNG by itself, so "screencap /sdcard/a.png" works without -p. Any other
  // file name needs the option.
  if (file && file->ends_with(".png")) png = true;
  if (!png) {
    io.err("screencap: only PNG output (-p) is available on this device\n");
    return 1;
  }
  const Json config = shell.state().config();
  // "screencap_size" lets the picture differ from the size wm reports. Without it the picture
  // follows the override, then the physical size.
  const auto size = size_of(config["screencap_size"]).value_or(screen_size(config));
  const std::string image = screen_png(size.first, size.second);
  if (!file) {
    // The image bytes go out as they are, with no newline after them, since an extra byte would
    // become part of the file the host saves.
    io.out(image);
    return 0;
  }
  return write_device_file(shell, io, "screencap", *file, image) ? 0 : 1;
}

// A minimal window tree for when no fixture is configured: one node that fills the screen. For
// 720x1280 its bounds read [0,0][720,1280].
std::string default_hierarchy(std::pair<int, int> size) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
         "<node index=\"0\" text=\"\" resource-id=\"\" class=\"android.widget.FrameLayout\" "
         "package=\"com.android.launcher3\" content-desc=\"\" checkable=\"false\" "
         "checked=\"false\" clickable=\"false\" enabled=\"true\" focusable=\"false\" "
         "focused=\"false\" scrollable=\"false\" long-clickable=\"false\" password=\"false\" "
         "selected=\"false\" bounds=\"[0,0][" +
         std::to_string(size.first) + "," + std::to_string(size.second) + "]\" /></hierarchy>";
}

int cmd_uiautomator(Shell& shell, CommandIo& io, const Args& args) {
  if (args.size() < 2 || args[1] != "dump") {
    io.err("Usage: uiautomator <subcommand> [options]\n");
    return 1;
  }
  std::string file = "/sdcard/window_dump.xml";
  // The last word that does not start with two dashes names the output file; options are skipped
  // without being checked.
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (!args[i].starts_with("--")) file = args[i];
  }
  const Json config = shell.state().config();
  std::string xml;
  if (config["ui_fixture"].is_string()) {
    fs::path fixture = config["ui_fixture"].get<std::string>();
    // A relative fixture path is taken from the state directory, not from the directory the
    // simulator was started in.
    if (fixture.is_relative()) fixture = shell.state().dir() / fixture;
    const auto text = read_file(fixture);
    if (!text) {
      // What Android prints when no window can be read yet.
      io.err("ERROR: null root node returned by UiTestAutomationBridge.\n");
      // Status 0 although nothing was dumped, so a caller has to look at the error text or at the
      // missing file to notice it.
      return 0;
    }
    xml = *text;
  } else {
    xml = default_hierarchy(screen_size(config));
  }
  // The success line must come after the write: callers take it as proof that the file is there to
  // be read.
  if (!write_device_file(shell, io, "uiautomator", file, xml)) return 1;
  // The misspelled word is how Android's own tool prints it. Keep it, as clients may match the
  // text.
  io.out("UI hierchary dumped to: " + file + "\n");
  return 0;
}

// ---- files ----

int cmd_cat(Shell& shell, CommandIo& io, const Args& args) {
  // One bad operand does not stop the rest: the readable files are still printed, and the status
  // is 1 if at least one failed.
  int status = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const DevicePath where = shell.state().resolve(args[i]);
    // The null device reads as an empty file, so it adds no output and no error.
    if (where.kind == DevicePath::Kind::kDevNull) continue;
    if (where.kind == DevicePath::Kind::kTmpDir) {
      io.err("cat: " + args[i] + ": Is a directory\n");
      status = 1;
      continue;
    }
    std::optional<std::string> content;
    // Other kinds of path leave content empty and so share the message for a file that cannot be
    // read.
    if (where.kind == DevicePath::Kind::kTmpFile) content = read_file(where.host);
    if (!content) {
      io.err("cat: " + args[i] + ": No such file or directory\n");
      status = 1;
      continue;
    }
    io.out(*content);
  }
  return status;
}

int cmd_rm(Shell& shell, CommandIo& io, const Args& args) {
  bool force = false;
  int status = 0;
  std::size_t i = 1;
  // A lone "-" is an operand, not an option. "--" is stepped over and ends the options, so a file
  // whose name starts with a dash can be given after it.
  for (; i < args.size() && args[i].starts_with("-") && args[i] != "-"; ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    // Looks for the letter anywhere in the word, so "-rf" and "-fr" both set force.
    if (args[i].find('f') != std::string::npos) force = true;
  }
  // With -f an empty operand list is fine and ends with status 0, which suits scripts whose list
  // of files may be empty.
  if (i == args.size() && !force) {
    io.err("rm: Needs 1 argument\n");
    return 1;
  }
  for (; i < args.size(); ++i) {
    const DevicePath where = shell.state().resolve(args[i]);
    std::error_code error;
    // remove returns false both when the file is absent and when removal fails. Both cases go on
    // to the branches below, where they are reported alike.
    if (where.kind == DevicePath::Kind::kTmpFile && fs::remove(where.host, error)) continue;
    // Tested before force, so the directory is refused even with -f. That option silences only the
    // message for names that were not removed.
    if (where.kind == DevicePath::Kind::kTmpDir) {
      io.err("rm: " + args[i] + ": Permission denied\n");
      status = 1;
    } else if (!force) {
      io.err("rm: " + args[i] + ": No such file or directory\n");
      status = 1;
    }
  }
  return status;
}

int cmd_echo(Shell&, CommandIo& io, const Args& args) {
  std::size_t first = 1;
  bool newline = true;
  // Only a first operand of exactly "-n" drops the newline; in a later place it is printed like
  // other text.
  if (args.size() > 1 && args[1] == "-n") {
    newline = false;
    first = 2;
  }
  // For a bare "echo" the range is empty, so just the newline is written.
  io.out(
      join(args.begin() + static_cast<std::ptrdiff_t>(std::min(first, args.size())), args.end()) +
      (newline ? "\n" : ""));
  return 0;
}

int cmd_ls(Shell& shell, CommandIo& io, const Args& args) {
  bool long_form = false;
  Args paths;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with("-") && args[i].size() > 1) {
      // Only the letter l has an effect; other options are accepted and ignored.
      if (args[i].find('l') != std::string::npos) long_form = true;
    } else {
      paths.push_back(args[i]);
    }
  }
  // Without a path the answer is a fixed listing of the device's root, in short form even when -l
  // was given.
  if (paths.empty()) {
    io.out("acct\ncache\nconfig\nd\ndata\ndev\netc\nproc\nsdcard\nsys\nsystem\nvendor\n");
    return 0;
  }
  // Formats one name for both the directory and the single file case. In the long form only the
  // size and the name vary, and a size that cannot be read is shown as 0.
  auto entry = [&](const fs::path& host, const std::string& name) {
    if (!long_form) return name + "\n";
    std::error_code error;
    const auto size = fs::file_size(host, error);
    return "-rw-rw-rw- 1 shell shell " + std::to_string(error ? 0 : size) + " 2026-01-01 00:00 " +
           name + "\n";
  };
  int status = 0;
  for (const std::string& path : paths) {
    const DevicePath where = shell.state().resolve(path);
    if (where.kind == DevicePath::Kind::kTmpDir) {
      // directory_iterator gives no particular order, so the names are collected in a set to make
      // the listing sorted and repeatable.
      std::set<std::string> names;
      for (const auto& file : fs::directory_iterator(where.host)) {
        names.insert(file.path().filename().string());
      }
      for (const auto& name : names)
        io.out(entry(where.host / name, name));
    } else if (where.kind == DevicePath::Kind::kTmpFile && fs::is_regular_file(where.host)) {
      // A file is listed under the path as the caller typed it, whereas entries of a directory
      // show the bare name.
      io.out(entry(where.host, path));
    } else {
      io.err("ls: " + path + ": No such file or directory\n");
      status = 1;
    }
  }
  return status;
}

// ---- input ----

int input_usage(CommandIo& io) {
  io.err(
      "Usage: input [<source>] <command> [<arg>...]\n\n"
      "The commands and default sources are:\n"
      "      text <string> (Default: touchscreen)\n"
      "      keyevent [--longpress] <key code number or name> ... (Default: keyboard)\n"
      "      tap <x> <y> (Default: touchscreen)\n"
      "      swipe <x1> <y1> <x2> <y2> [duration(ms)] (Default: touchscreen)\n");
  // Returns the failure status so that cmd_input can print the usage and leave in one statement.
  return 1;
}

int cmd_input(Shell& shell, CommandIo& io, const Args& args) {
  static const std::set<std::string> sources = {"touchscreen", "keyboard", "mouse",  "touchpad",
                                                "gamepad",     "dpad",     "stylus", "trackball"};
  std::size_t i = 1;
  // The optional source word is skipped and not recorded, so it cannot be found again in the input
  // log.
  if (i < args.size() && sources.contains(args[i])) ++i;
  if (i >= args.size()) return input_usage(io);
  const std::string& verb = args[i];
  // The check above guarantees that a verb is present, so starting one past it is at most the end
  // of args and leaves rest empty.
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // This is true for an empty list as well, so tap and swipe must check the operand count too.
  const bool numbers = std::all_of(rest.begin(), rest.end(), is_number);
  bool valid = false;
  if (verb == "tap") {
    valid = rest.size() == 2 && numbers;
  } else if (verb == "swipe") {
    valid = (rest.size() == 4 || rest.size() == 5) && numbers;
  } else if (verb == "text") {
    // The text must arrive as one word, so a string with spaces has to be quoted for the shell.
    valid = rest.size() == 1;
  } else if (verb == "keyevent") {
    // Key names and codes are not checked; one or more words are enough.
    valid = !rest.empty();
  } else {
    io.err("Error: Unknown command: " + verb + "\n");
    return input_usage(io);
  }
  if (!valid) {
    io.err("Error: Invalid arguments for command: " + verb + "\n");
    return input_usage(io);
  }
  // Nothing on the screen changes; the event is just logged. "input touchscreen tap 10 20" is
  // recorded as "tap 10 20".
  shell.state().append_input(verb + " " + join(rest.begin(), rest.end()));
  return 0;
}

// ---- identity and root ----

int cmd_id(Shell& shell, CommandIo& io, const Args& args) {
  // The uid belongs to the shell running the command, so the same call made through su reports
  // root.
  const bool root = shell.uid() == 0;
  if (args.size() > 1 && args[1] == "-u") {
    io.out(std::to_string(shell.uid()) + "\n");
  } else if (root) {
    io.out("uid=0(root) gid=0(root) groups=0(root) context=u:r:su:s0\n");
  } else {
    io.out(
        "uid=2000(shell) gid=2000(shell) groups=2000(shell),1004(input),1007(log),1011(adb),"
        "1015(sdcard_rw),1028(sdcard_r),3001(net_bt_admin),3002(net_bt),3003(inet),"
        "3006(net_bw_stats),3009(readproc),3011(uhid) context=u:r:shell:s0\n");
  }
  return 0;
}

int cmd_su(Shell& shell, CommandIo& io, const Args& args) {
  // A config without "rooted" behaves like a device without root access, and nothing is run.
  if (!shell.state().config().value("rooted", false)) {
    io.err("Permission denied\n");
    return 1;
  }
  std::string line;
  if (args.size() >= 3 && args[1] == "-c") {
    // The words after -c are joined by spaces into one line that is parsed again: "su -c id -u"
    // runs "id -u". The form with a user name does the same.
    line = join(args.begin() + 2, args.end());
  } else if (args.size() >= 3 && (args[1] == "0" || args[1] == "root")) {
    line = join(args.begin() + 2, args.end());
  } else {
    io.err("usage: su [-c COMMAND]\n");
    return 1;
  }
  // The line runs in a second shell with uid 0 on the same device state, so what it changes is
  // still there after su returns.
  Shell root(shell.state(), 0);
  ShellOutput output;
  const int status = root.run(line, output);
  // Output is collected first and then replayed, each chunk on its own descriptor, so redirections
  // of the su command itself still apply. Nothing appears until the whole line has finished.
  for (const auto& [fd, data] : output.chunks)
    io.write(fd, data);
  return status;
}

int cmd_true(Shell&, CommandIo&, const Args&) {
  return 0;
}
int cmd_false(Shell&, CommandIo&, const Args&) {
  return 1;
}

// ---- packages ----

Json packages(Shell& shell) {
  // Yields an object even when the config has none, so callers can use contains() and items()
  // directly. Keys are package names and values are the components to launch. It is a copy, so
  // changing it does not change the device.
  const Json config = shell.state().config();
  return config["packages"].is_object() ? config["packages"] : Json::object();
}

// Keeps the configured order, which matters: dumpsys takes the last entry as the app in front.
// Entries that are not strings are dropped.
std::vector<std::string> running_packages(Shell& shell) {
  std::vector<std::string> running;
  const Json config = shell.state().config();
  if (config["running_packages"].is_array()) {
    for (const auto& name : config["running_packages"]) {
      if (name.is_string()) running.push_back(name.get<std::string>());
    }
  }
  return running;
}

// Rebuilds the list without the package and appends it again if it runs, so a name appears once
// and a restart moves it to the front app's place. From [a, b], starting a gives [b, a], and then
// stopping b gives [a].
void set_running(Shell& shell, const std::string& package, bool running) {
  shell.state().update_config([&](Json& config) {
    Json list = Json::array();
    if (config.contains("running_packages") && config["running_packages"].is_array()) {
      for (const auto& name : config["running_packages"]) {
        if (name != package) list.push_back(name);
      }
    }
    // The package last started is the one in front.
    if (running) list.push_back(package);
    config["running_packages"] = list;
  });
}

// "pkg/.Act" and "pkg/pkg.Act" name the same activity.
std::string full_component(const std::string& component) {
  // For example "a.b/.Main" becomes "a.b/a.b.Main". An activity without a leading dot is left
  // alone, and so is text without a slash.
  const auto slash = component.find('/');
  if (slash == std::string::npos) return component;
  const std::string package = component.substr(0, slash);
  const std::string activity = component.substr(slash + 1);
  return package + "/" + (activity.starts_with(".") ? package + activity : activity);
}

// Derives the pid from the name with a 32-bit FNV-1a hash, so a package keeps its pid over
// restarts without it being stored. Unsigned overflow wraps by definition, and the result lies
// between 1000 and 30999. Two names can get the same pid.
int pid_of(const std::string& package) {
  std::uint32_t hash = 2166136261u;
  for (const char c : package)
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return 1000 + static_cast<int>(hash % 30000);
}

int cmd_pidof(Shell& shell, CommandIo& io, const Args& args) {
  const auto running = running_packages(shell);
  std::string pids;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Names that are not running are skipped. If none is left, nothing is printed and the status
    // is 1, which is how scripts test for a running app.
    if (std::find(running.begin(), running.end(), args[i]) == running.end()) continue;
    if (!pids.empty()) pids += ' ';
    pids += std::to_string(pid_of(args[i]));
  }
  if (pids.empty()) return 1;
  io.out(pids + "\n");
  return 0;
}

int am_start(Shell& shell, CommandIo& io, const Args& args) {
  // Options followed by one word. That word must be skipped with them, or "-a
  // android.intent.action.VIEW" would leave the action to be taken for the component.
  static const std::set<std::string> with_value = {"-a",
                                                   "-d",
                                                   "-t",
                                                   "-c",
                                                   "-f",
                                                   "--user",
                                                   "-P",
                                                   "--start-profiler",
                                                   "--display",
                                                   "--windowingMode",
                                                   "--activityType",
                                                   "-R",
                                                   "--sampling",
                                                   "--receiver-permission"};
  // These extras take a key and a value, so two words are skipped.
  static const std::set<std::string> with_two = {"-e", "--es", "--ei", "--ez", "--el", "--ef"};
  std::optional<std::string> component;
  bool wait = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "-n" && i + 1 < args.size()) {
      component = args[++i];
    } else if (with_value.contains(args[i])) {
      ++i;
    } else if (with_two.contains(args[i])) {
      i += 2;
    } else if (args[i] == "-W") {
      wait = true;
    } else if (!args[i].starts_with("-")) {
      // A bare word also names the component, and a later one replaces an earlier one, including
      // one given with -n.
      component = args[i];
    }
  }
  if (!component) {
    io.err("Error: Activity not started, unable to resolve Intent\n");
    return 1;
  }
  // Printed before the component is checked, so a failed start shows this line on stdout as well
  // as the error on stderr.
  io.out("Starting: Intent { cmp=" + *component + " }\n");
  const auto slash = component->find('/');
  const std::string package = component->substr(0, slash);
  const Json installed = packages(shell);
  // The order of the tests matters: the installed entry is read only once the package is known to
  // exist. Both sides are expanded, so an app installed as "a.b/.Main" also starts as
  // "a.b/a.b.Main", while another activity of that package is refused.
  if (slash == std::string::npos || !installed.contains(package) ||
      full_component(installed[package].get<std::string>()) != full_component(*component)) {
    io.err("Error type 3\nError: Activity class {" + *component + "} does not exist.\n");
    return 1;
  }
  // Done only after the checks, so a refused start neither changes which app is in front nor
  // reaches the app log.
  set_running(shell, package, true);
  shell.state().append_app("am start -n " + *component);
  if (wait) {
    io.out("Status: ok\nLaunchState: COLD\nActivity: " + *component +
           "\nTotalTime: 0\nWaitTime: 0\nComplete\n");
  }
  return 0;
}

int cmd_am(Shell& shell, CommandIo& io, const Args& args) {
  const std::string verb = args.size() > 1 ? args[1] : "";
  if (verb == "start" || verb == "start-activity") return am_start(shell, io, args);
  if ((verb == "force-stop" || verb == "kill") && args.size() > 2) {
    // The last word is taken as the package, which lets options such as "--user 0" stand before
    // it. A package that is not running, or not installed, is still logged and reported as
    // success.
    set_running(shell, args.back(), false);
    shell.state().append_app("am " + verb + " " + args.back());
    return 0;
  }
  io.err("Unknown command: " + verb + "\n");
  return 1;
}

int cmd_monkey(Shell& shell, CommandIo& io, const Args& args) {
  std::optional<std::string> package;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Each argument is echoed before the package is looked up, so these lines appear on failed
    // runs too.
    io.out("  bash arg: " + args[i] + "\n");
    if (args[i] == "-p" && i + 1 < args.size()) package = args[i + 1];
  }
  if (!package || !packages(shell).contains(*package)) {
    io.err("** No activities found to run, monkey aborted.\n");
    return 252;
  }
  // Starting an app this way has the same effect on the running list as am start, but needs only
  // the package name.
  set_running(shell, *package, true);
  shell.state().append_app("monkey -p " + *package);
  io.out(
      "Events injected: 1\n## Network stats: elapsed time=5ms (0ms mobile, 0ms wifi, 5ms "
      "not connected)\n");
  return 0;
}

// Shared by "pm list packages" and "cmd package list packages". first_filter is the index of the
// first word after the subcommand, 3 for the former and 4 for the latter.
int list_packages(Shell& shell, CommandIo& io, const Args& args, std::size_t first_filter) {
  // Named: items() of a temporary would outlive the value it walks.
  const Json installed = packages(shell);
  for (const auto& [name, activity] : installed.items()) {
    bool keep = true;
    for (std::size_t i = first_filter; i < args.size(); ++i) {
      // A name must contain each filter word to be kept. Options are ignored here, so they do not
      // narrow the list.
      if (!args[i].starts_with("-") && name.find(args[i]) == std::string::npos) keep = false;
    }
    if (keep) io.out("package:" + name + "\n");
  }
  return 0;
}

int cmd_pm(Shell& shell, CommandIo& io, const Args& args) {
  if (args.size() >= 3 && args[1] == "list" && args[2] == "packages") {
    return list_packages(shell, io, args, 3);
  }
  if (args.size() == 3 && args[1] == "path") {
    // An unknown package gives status 1 and no message at all.
    if (!packages(shell).contains(args[2])) return 1;
    io.out("package:/data/app/" + args[2] + "-1/base.apk\n");
    return 0;
  }
  io.err("Unknown command: " + (args.size() > 1 ? args[1] : std::string()) + "\n");
  return 1;
}

int cmd_cmd(Shell& shell, CommandIo& io, const Args& args) {
  if (args.size() >= 3 && args[1] == "package" && args[2] == "resolve-activity") {
    // The word after these options is skipped so that an action or a user number is not taken for
    // the package.
    static const std::set<std::string> with_value = {"-a", "-c", "-d", "-t", "--user"};
    bool brief = false;
    bool components = false;
    std::optional<std::string> package;
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "--brief") {
        brief = true;
      } else if (args[i] == "--components") {
        components = true;
      } else if (with_value.contains(args[i])) {
        ++i;
      } else if (!args[i].starts_with("-")) {
        package = args[i];
      }
    }
    const Json installed = packages(shell);
    if (!package || !installed.contains(*package)) {
      io.out("No activity found\n");
      // Not finding the package is reported on stdout with status 0, so callers have to read the
      // text.
      return 0;
    }
    const std::string component = installed[*package].get<std::string>();
    // With "a.b/.Main" installed, --components prints just that. --brief prints the priority line
    // first and then the same text. With neither option the priority line is followed by the
    // expanded name, "a.b/a.b.Main".
    if (!components) {
      io.out("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n");
      if (!brief) io.out("ActivityInfo:\n  name=" + full_component(component) + "\n");
    }
    if (brief || components) io.out(component + "\n");
    return 0;
  }
  if (args.size() >= 4 && args[1] == "package" && args[2] == "list" && args[3] == "packages") {
    return list_packages(shell, io, args, 4);
  }
  io.err("cmd: Can't find service: " + (args.size() > 1 ? args[1] : std::string()) + "\n");
  return 20;
}

int cmd_dumpsys(Shell& shell, CommandIo& io, const Args& args) {
  const auto running = running_packages(shell);
  const Json installed = packages(shell);
  std::string top = "com.android.launcher3/.Launcher";
  // The front app is the last running one. If it is not installed the launcher is reported, even
  // when earlier entries in the list are installed.
  if (!running.empty() && installed.contains(running.back())) {
    top = installed[running.back()].get<std::string>();
  }
  const std::string service = args.size() > 1 ? args[1] : "";
  if (service == "activity") {
    io.out(
        "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"
        "  mResumedActivity: ActivityRecord{5d1c0a2 u0 " +
        top + " t7}\n");
    // Lists the running packages, those behind the front one included, so a name found here need
    // not be the resumed activity.
    for (const auto& package : running)
      io.out("  ProcessRecord{" + package + "}\n");
    return 0;
  }
  if (service == "window") {
    io.out("  mCurrentFocus=Window{8a6e3f u0 " + top + "}\n  mFocusedApp=AppWindowToken{" + top +
           "}\n");
    return 0;
  }
  io.err("Can't find service: " + service + "\n");
  // An unknown service is an error on stderr only; the status stays 0.
  return 0;
}

}  // namespace

Builtin find_builtin(std::string_view name) {
  // std::less<> lets the map be searched with a string_view, without building a string for each
  // lookup.
  static const std::map<std::string, Builtin, std::less<>> table = {
      {"getprop", cmd_getprop},
      {"wm", cmd_wm},
      {"screencap", cmd_screencap},
      {"uiautomator", cmd_uiautomator},
      {"cat", cmd_cat},
      {"rm", cmd_rm},
      {"echo", cmd_echo},
      {"ls", cmd_ls},
      {"input", cmd_input},
      {"id", cmd_id},
      {"su", cmd_su},
      {"true", cmd_true},
      {"false", cmd_false},
      {"pidof", cmd_pidof},
      {"am", cmd_am},
      {"monkey", cmd_monkey},
      {"pm", cmd_pm},
      {"cmd", cmd_cmd},
      {"dumpsys", cmd_dumpsys},
  };
  // Android finds its commands by name or by their full path.
  std::string_view base = name;
  // So "/system/bin/wm" is looked up as "wm". A path in another directory keeps its slashes,
  // matches no entry and gives a null pointer.
  for (const std::string_view dir : {"/system/bin/", "/system/xbin/", "/vendor/bin/"}) {
    if (base.starts_with(dir)) base.remove_prefix(dir.size());
  }
  const auto found = table.find(base);
  return found == table.end() ? nullptr : found->second;
}

}  // namespace zuv::sim
