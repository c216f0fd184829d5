// A scripted LDPlayer console and adb over one in-memory world of instances and
// devices: the console's indexed channel writes into the files of the devices an
// instance reaches, adb reads them back by serial. Thread-safe.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "ldplayer/instance_list.hpp"
#include "targets/target_clients.hpp"

namespace zuv::testing {

// Simulates the LDPlayer console and adb over one shared World. A marker that FakeConsole writes
// for an instance lands in the files of the devices that instance reaches, and FakeAdb's cat finds
// it there, so the reaches lists decide whether a proof can succeed. A command is logged first,
// then the hook runs without the lock, then scripted failures apply, and after that state is read
// or changed. Both fakes hold a reference to the World, which must outlive them. Devices must not
// be added or removed while another thread works on one, since the fakes keep references into the
// vector.
struct FakeDevice {
  std::string serial;
  std::string state = "device";
  // When unset, the listing leaves the attribute out and the device can be selected by serial
  // alone.
  std::optional<std::string> transport_id;
  std::map<std::string, std::string> files;
  Resolution wm{{720, 1280}, std::nullopt};
  std::optional<ScreenSize> png;  // none: the effective wm size
  bool hierarchy_error = false;
  // Accepted input in order of arrival, one line for each command, such as "tap 10 20".
  std::vector<std::string> input;
};

struct FakeInstance {
  std::int64_t index = 0;
  std::string name;
  int started = 1;                   // 1 running, 0 stopped, 2 starting (unknown)
  std::vector<std::string> reaches;  // serials the console's indexed channel writes to
};

class World {
 public:
  // Recursive, so a test that already holds it can still call methods that lock it, such as
  // calls_with.
  std::recursive_mutex mutex;
  std::vector<FakeInstance> instances;
  std::vector<FakeDevice> devices;
  std::vector<std::string> console_calls;
  std::vector<std::string> adb_calls;
  // Called with every call's text before it is answered; may throw or change the world.
  std::function<void(const std::string&)> hook;
  std::map<std::string, std::string> console_output;  // verb -> printed text instead
  std::set<std::string> console_failing;              // verbs that fail
  std::set<std::string> shell_failing;                // "serial" or "serial:verb"
  std::optional<std::string> devices_failure;
  // When false, lifecycle_epoch returns nothing, as for a console that cannot tell indexes apart.
  bool per_index_epochs = true;
  std::int64_t global_epoch = 0;
  std::map<std::int64_t, std::int64_t> epochs;
  std::int64_t topology_epoch = 0;
  std::int64_t connection_epoch = 0;
  std::optional<std::int64_t> server_epoch = 1;
  std::vector<std::uint64_t> server_listener = {1};  // a restarted server: other stamps
  std::filesystem::path console_path = "/opt/ld/ldconsole.exe";
  std::filesystem::path adb_path = "/opt/ld/adb.exe";
  int screenshots = 0;

  // Takes no lock, and the reference points into the vector, so a later add_pair may leave it
  // dangling.
  FakeDevice& device(const std::string& serial) {
    for (auto& d : devices)
      if (d.serial == serial) return d;
    throw std::logic_error("no device " + serial);
  }
  FakeInstance& instance(std::int64_t index) {
    for (auto& i : instances)
      if (i.index == index) return i;
    throw std::logic_error("no instance");
  }
  // Instance i with emulator-(5554+2i), pinned to transport id i+1.
  void add_pair(std::int64_t index) {
    // Index 1 gives emulator-5556 with transport id "2".
    const auto serial = "emulator-" + std::to_string(5554 + 2 * index);
    instances.push_back({index, "LDPlayer-" + std::to_string(index), 1, {serial}});
    devices.push_back(
        {serial, "device", std::to_string(index + 1), {}, {{720, 1280}, std::nullopt}});
  }
  // Raises the index's own count and the shared topology count. The instance's started value stays
  // as it is.
  void lifecycle(std::int64_t index) {
    const std::lock_guard lock(mutex);
    ++epochs[index];
    ++topology_epoch;
  }
  // Counts calls, not occurrences, over both logs. The logged text lacks the "console " or "adb "
  // prefix that the hook is given.
  std::size_t calls_with(const std::string& text) {
    const std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& c : console_calls)
      n += c.find(text) != std::string::npos;
    for (const auto& c : adb_calls)
      n += c.find(text) != std::string::npos;
    return n;
  }
  std::size_t call_count() {
    const std::lock_guard lock(mutex);
    return console_calls.size() + adb_calls.size();
  }
  // Counts the files of all devices, so zero means that no marker was left behind anywhere.
  std::size_t marker_files() {
    const std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& d : devices)
      n += d.files.size();
    return n;
  }
  // Takes no lock, so the caller holds it. A running index 0 gives
  // "0,LDPlayer-0,1001,1002,1,300,400,720,1280,320"; a stopped one has 0,0,0,-1,-1 in the five
  // places after the name.
  std::string list2() {
    std::string text;
    for (const auto& i : instances) {
      // A starting instance (2) also counts as up and gets window and process values; its started
      // column still says 2.
      const bool up = i.started != 0;
      text += std::to_string(i.index) + "," + i.name + "," + (up ? "1001" : "0") + "," +
              (up ? "1002" : "0") + "," + std::to_string(i.started) + "," + (up ? "300" : "-1") +
              "," + (up ? "400" : "-1") + ",720,1280,320\r\n";
    }
    return text;
  }
};

inline std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words)
    text += (text.empty() ? "" : " ") + w;
  return text;
}

class FakeConsole final : public ConsoleAccess {
 public:
  explicit FakeConsole(World& world) : w_(world) {}
  std::filesystem::path executable() const override { return w_.console_path; }
  std::vector<LDInstance> instances() override {
    (void)call({"list2"});
    const std::lock_guard lock(w_.mutex);
    // The rows go through the real list2 parser, so the text must keep its column order.
    return parse_list2(w_.list2());
  }
  // Expects the verb at 0 and the index at 2; a push also has the device path at 4 and the local
  // file at 6. The at() calls throw if the list is shorter.
  std::string command(const std::vector<std::string>& args) override {
    const auto scripted = call(args);
    const std::lock_guard lock(w_.mutex);
    const auto& verb = args.at(0);
    const auto index = std::stoll(args.at(2));
    if (verb == "push") {
      const auto content = read_local(args.at(6));
      reached(index, [&](FakeDevice& d) { d.files[args.at(4)] = content; });
    }
    // Scripted output is returned after the push has taken effect, so a test can change what a
    // push prints and still have the file delivered. indexed_adb differs: its scripted output
    // replaces the write.
    if (scripted) return *scripted;
    return verb == "getprop" ? "9" : verb == "push" ? "1 file pushed" : "";
  }
  std::string indexed_adb(std::int64_t index, const std::string& text) override {
    if (auto scripted = call({"adb", "--index", std::to_string(index), "--command", text})) {
      return *scripted;
    }
    const std::lock_guard lock(w_.mutex);
    const std::string echo = "shell \"echo ";
    if (text.rfind(echo, 0) == 0) {
      // Cuts off the prefix and the closing quote. For shell "echo abc > /x/y" the body is abc >
      // /x/y, the separator is at 3, and the file /x/y gets "abc" and the newline that echo adds.
      const auto body = text.substr(echo.size(), text.size() - echo.size() - 1);
      const auto gt = body.find(" > ");
      reached(index,
              [&](FakeDevice& d) { d.files[body.substr(gt + 3)] = body.substr(0, gt) + "\n"; });
    } else if (text.rfind("shell rm -f ", 0) == 0) {
      // 12 is the length of "shell rm -f ", so the rest is the path. Erasing a missing file does
      // nothing, as with rm -f.
      reached(index, [&](FakeDevice& d) { d.files.erase(text.substr(12)); });
    }
    return "";
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> lifecycle_epoch(
      std::int64_t index) const override {
    const std::lock_guard lock(w_.mutex);
    if (!w_.per_index_epochs) return std::nullopt;
    const auto found = w_.epochs.find(index);
    // An index with no entry reads as 0, so its first lifecycle call is seen as a change to 1.
    return std::make_pair(w_.global_epoch, found == w_.epochs.end() ? 0 : found->second);
  }
  std::int64_t topology_epoch() const override {
    const std::lock_guard lock(w_.mutex);
    return w_.topology_epoch;
  }

 private:
  // Records the call, runs the hook, then applies a scripted failure or printout.
  std::optional<std::string> call(const std::vector<std::string>& args) {
    std::function<void(const std::string&)> hook;
    {
      const std::lock_guard lock(w_.mutex);
      w_.console_calls.push_back(joined(args));
      // The hook is copied under the lock and run outside it, so a slow hook does not hold up
      // other workers and a replaced one does not vanish while it runs.
      hook = w_.hook;
    }
    if (hook) hook("console " + joined(args));
    const std::lock_guard lock(w_.mutex);
    // The marker's write and removal share the verb adb, so they get separate keys and a test can
    // break one without the other. Indexed adb text that is not an echo falls under adb-rm.
    const auto key = args[0] == "adb" && args.size() > 4 && args[4].rfind("shell \"echo", 0) == 0
                         ? std::string("adb-write")
                     : args[0] == "adb" ? std::string("adb-rm")
                                        : args[0];
    // Checked before the printout, so a key that is in both sets fails.
    if (w_.console_failing.contains(key))
      throw CommandError("ldconsole.exe: exit 1: " + key + " failed");
    if (const auto out = w_.console_output.find(key); out != w_.console_output.end()) {
      return out->second;
    }
    return std::nullopt;
  }
  // The devices still present that the instance's indexed channel reaches.
  void reached(std::int64_t index, const std::function<void(FakeDevice&)>& apply) {
    // Two serials in reaches put the same marker on two devices. A serial whose device is gone is
    // skipped, and the device's state is not looked at.
    for (const auto& serial : w_.instance(index).reaches) {
      for (auto& d : w_.devices)
        if (d.serial == serial) apply(d);
    }
  }
  static std::string read_local(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  World& w_;
};

class FakeAdb final : public AdbAccess {
 public:
  explicit FakeAdb(World& world) : w_(world) {}
  std::filesystem::path executable() const override { return w_.adb_path; }
  std::vector<ADBDevice> devices() const override {
    call("devices");
    const std::lock_guard lock(w_.mutex);
    // Checked after the hook has run, so a hook can make this very listing fail.
    if (w_.devices_failure) throw ADBDeviceListError(*w_.devices_failure, true);
    std::vector<ADBDevice> rows;
    for (const auto& d : w_.devices) {
      ADBDevice row{d.serial, d.state, {{"product", "sim"}}};
      if (d.transport_id) row.attributes.emplace_back("transport_id", *d.transport_id);
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::string shell(const ADBAddress& a, const std::vector<std::string>& args) const override {
    auto& d = reach(a, args.at(0), "shell " + joined(args));
    // Workers on other instances reach the same devices at once.
    const std::lock_guard lock(w_.mutex);
    if (args[0] == "cat") {
      const auto found = d.files.find(args.at(1));
      // A missing file and an empty one both read as "". The newline that echo added is stripped,
      // so the text equals the marker as it was sent.
      return found == d.files.end() ? "" : strip_end(found->second);
    }
    if (args[0] == "rm") d.files.erase(args.at(2));
    return "";
  }
  std::int64_t connection_epoch() const override {
    const std::lock_guard lock(w_.mutex);
    return w_.connection_epoch;
  }
  std::optional<std::int64_t> server_epoch() const override {
    const std::lock_guard lock(w_.mutex);
    return w_.server_epoch;
  }
  std::vector<std::uint64_t> server_listener() const override {
    const std::lock_guard lock(w_.mutex);
    return w_.server_listener;
  }
  Resolution resolution(const ADBAddress& a) const override {
    auto& d = reach(a, "wm", "wm size");
    const std::lock_guard lock(w_.mutex);
    return d.wm;
  }
  std::pair<std::string, ScreenSize> screenshot(const ADBAddress& a) const override {
    auto& d = reach(a, "screencap", "screencap");
    const std::lock_guard lock(w_.mutex);
    // The counter goes into the image text, so two captures of one device differ:
    // png:emulator-5554:1, then png:emulator-5554:2.
    ++w_.screenshots;
    return {"png:" + d.serial + ":" + std::to_string(w_.screenshots),
            d.png ? *d.png : d.wm.effective()};
  }
  std::string ui_hierarchy(const ADBAddress& a) const override {
    auto& d = reach(a, "uiautomator", "uiautomator dump");
    const std::lock_guard lock(w_.mutex);
    if (d.hierarchy_error) {
      throw AndroidHierarchyError("ERROR: null root node returned by UiTestAutomationBridge.");
    }
    return "<hierarchy serial=\"" + d.serial + "\"/>";
  }
  void tap(const ADBAddress& a, std::int64_t x, std::int64_t y) const override {
    input(a, "tap " + std::to_string(x) + " " + std::to_string(y));
  }
  void swipe(const ADBAddress& a, std::int64_t x1, std::int64_t y1, std::int64_t x2,
             std::int64_t y2, std::int64_t duration) const override {
    // Checked before reach, so a refused swipe leaves no call in the log. 1 and 60000 both pass.
    if (duration < 1 || duration > 60000)
      throw ZuvError("Swipe duration must be 1..60000 milliseconds");
    input(a, "swipe " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) +
                 " " + std::to_string(y2) + " " + std::to_string(duration));
  }
  void back(const ADBAddress& a) const override { input(a, "keyevent KEYCODE_BACK"); }
  void home(const ADBAddress& a) const override { input(a, "keyevent KEYCODE_HOME"); }
  void text(const ADBAddress& a, const std::string& t) const override {
    // At most three digits, so stoi cannot overflow. "0", "7" and "100" pass; "", "00", "101" and
    // "-1" are refused.
    const bool digits = !t.empty() && t.size() <= 3 && std::all_of(t.begin(), t.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (!(t == "0" || (digits && std::stoi(t) >= 1 && std::stoi(t) <= 100))) {
      throw ZuvError(
          "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit");
    }
    input(a, "text " + t);
  }
  void key(const ADBAddress& a, const std::string& k) const override {
    if (k != "KEYCODE_MOVE_END" && k != "KEYCODE_DEL") {
      throw ZuvError("ADB key input is restricted to editing the focused numeric level");
    }
    input(a, "keyevent " + k);
  }

 private:
  static std::string strip_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    return s;
  }
  void call(const std::string& text) const {
    std::function<void(const std::string&)> hook;
    {
      const std::lock_guard lock(w_.mutex);
      w_.adb_calls.push_back(text);
      hook = w_.hook;
    }
    if (hook) hook("adb " + text);
  }
  // The device an address selects (pinned: by transport id), after the call's hook.
  FakeDevice& reach(const ADBAddress& a, const std::string& verb, const std::string& text) const {
    // Logs the serial named in the address, which may not be the serial of the device that a
    // pinned id then selects.
    call(a.serial + " " + text);
    const std::lock_guard lock(w_.mutex);
    // A bare serial breaks all commands to the device; "emulator-5554:input" breaks its input and
    // leaves captures working.
    if (w_.shell_failing.contains(a.serial) || w_.shell_failing.contains(a.serial + ":" + verb)) {
      throw ADBError("adb: exit 1: device '" + a.serial + "' not found");
    }
    for (auto& d : w_.devices) {
      // A pinned address ignores the serial. If id 1 has moved to emulator-5556, an address of
      // emulator-5554 with id 1 reaches emulator-5556, which is the mix-up the tests stage.
      const bool match = a.transport_id ? d.transport_id == a.transport_id : d.serial == a.serial;
      // A device in another state, such as offline, gives the same error as a missing one.
      if (match && d.state == "device") return d;
    }
    throw ADBError("adb: exit 1: device '" + a.serial + "' not found");
  }
  void input(const ADBAddress& a, const std::string& line) const {
    auto& d = reach(a, "input", "input " + line);
    const std::lock_guard lock(w_.mutex);
    // Added after reach has succeeded, so failed input appears in the call log but not here.
    d.input.push_back(line);
  }

  World& w_;
};

}  // namespace zuv::testing
