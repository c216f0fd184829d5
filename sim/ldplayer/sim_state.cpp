/*
 * Keeps a simulated LDPlayer folder's state in files, so programs that open the same folder see
 * each other's changes. The object holds just the resolved folder path, and queries read the disk
 * again when called. An instance exists once its instance.json does, and it counts as running
 * while the pid file in its device folder names a live process started for that folder. The list2
 * text joins these sources: the instance record, the pid, the boot flag and the device's own
 * config.
 */
#include "sim_state.hpp"

#include <algorithm>
#include <stdexcept>

#include "sim_host.hpp"

namespace zuv::sim {
namespace fs = std::filesystem;

// Each index owns a pair of neighbouring ports: the even one names the serial and the odd one
// above it is returned here. Index 2 gives port 5559 and serial emulator-5558.
int device_port(int index) {
  return 5555 + 2 * index;
}

std::string device_serial(int index) {
  return "emulator-" + std::to_string(5554 + 2 * index);
}

namespace {

// Valid JSON of an unexpected type is returned as it stands, so callers that need an object check
// for one themselves.
Json read_json_or(const fs::path& path, Json fallback) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fallback;
  try {
    return Json::parse(read_file(path));
  } catch (const std::exception&) {
    // A file replaced under us or half written by a foreign tool reads as absent.
    return fallback;
  }
}

// Accepts digits only, so entries such as "owner" or "console.json" in the state folder are not
// taken for instances. The limit of five characters keeps the value at 99999 or below, which
// std::stoi can convert without overflow.
std::optional<int> parse_index(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoi(text);
}

}  // namespace

// Canonical, so that the device's --state argument reads the same from every program.
LdFolder::LdFolder(fs::path folder) : folder_(fs::weakly_canonical(fs::absolute(folder))) {}

fs::path LdFolder::state_dir() const {
  return folder_ / "sim-state";
}

fs::path LdFolder::instance_dir(int index) const {
  return state_dir() / std::to_string(index);
}

fs::path LdFolder::device_dir(int index) const {
  return instance_dir(index) / "device";
}

// The second name is returned without a check, so the path may not exist when neither program is
// there.
fs::path LdFolder::console_program() const {
  auto ld = folder_ / "ldconsole.exe";
  std::error_code ec;
  if (fs::exists(ld, ec)) return ld;
  return folder_ / "dnconsole.exe";
}

fs::path LdFolder::adb_program() const {
  return folder_ / "adb.exe";
}

std::vector<int> LdFolder::indexes() const {
  std::vector<int> result;
  std::error_code ec;
  // With the error code given, a missing state folder yields an empty range instead of an
  // exception, and the result is an empty list.
  for (const auto& entry : fs::directory_iterator(state_dir(), ec)) {
    auto index = parse_index(entry.path().filename().string());
    if (index && fs::is_regular_file(entry.path() / "instance.json")) result.push_back(*index);
  }
  // Directory order is unspecified. Sorting fixes the order of the list2 lines and lets
  // add_instance take the last element as the highest index.
  std::sort(result.begin(), result.end());
  return result;
}

bool LdFolder::has(int index) const {
  return index >= 0 && fs::is_regular_file(instance_dir(index) / "instance.json");
}

namespace {

// A new instance as LDPlayer names it: "LDPlayer", "LDPlayer-1", ...
Json default_instance(int index, bool configured) {
  return {{"name", index == 0 ? "LDPlayer" : "LDPlayer-" + std::to_string(index)},
          {"root_enabled", configured},
          {"local_adb_enabled", configured},
          {"dpi", 320},
          {"config_edit_denied", false}};
}

}  // namespace

Json LdFolder::instance(int index) const {
  if (!has(index)) {
    throw std::runtime_error("no LDPlayer instance with index " + std::to_string(index));
  }
  // Stored members are laid over the defaults one by one: a record holding just a name still gets
  // dpi 320 and root disabled, and extra stored members are kept. An unreadable record leaves the
  // defaults alone.
  Json record = default_instance(index, false);
  Json stored = read_json_or(instance_dir(index) / "instance.json", Json::object());
  if (stored.is_object()) {
    for (auto& [key, value] : stored.items())
      record[key] = value;
  }
  return record;
}

void LdFolder::save_instance(int index, const Json& record) const {
  fs::create_directories(instance_dir(index));
  write_file_atomic(instance_dir(index) / "instance.json", record.dump(2) + "\n");
}

int LdFolder::add_instance(const std::string& name, bool configured) const {
  auto existing = indexes();
  // One past the highest index, so gaps stay unused: with 0 and 3 present the new instance is 4.
  int index = existing.empty() ? 0 : existing.back() + 1;
  Json record = default_instance(index, configured);
  if (!name.empty()) record["name"] = name;
  // The device folder is made before instance.json, because that file is what makes the instance
  // visible to has() and indexes().
  fs::create_directories(device_dir(index));
  save_instance(index, record);
  return index;
}

std::optional<long> LdFolder::running_pid(int index) const {
  std::error_code ec;
  auto pid_file = device_dir(index) / "pid";
  if (!fs::is_regular_file(pid_file, ec)) return std::nullopt;
  long pid = 0;
  try {
    pid = std::stol(read_file(pid_file));
  } catch (const std::exception&) {
    // An empty or non-numeric pid file means not running, the same as no file.
    return std::nullopt;
  }
  // The device was started with --state <device dir>; a reused pid has other arguments.
  if (!process_alive(pid, device_dir(index).string())) return std::nullopt;
  return pid;
}

Json LdFolder::device_config(int index) const {
  Json config = read_json_or(device_dir(index) / "config.json", Json::object());
  return config.is_object() ? config : Json::object();
}

void LdFolder::edit_device_config(int index, const std::function<void(Json&)>& edit) const {
  // Locked: the device changes the same file while it runs.
  change_file_locked(device_dir(index) / "config.json",
                     [&](const std::optional<std::string>& text) -> std::optional<std::string> {
                       if (!text) return std::nullopt;
                       // Parsing without exceptions gives a discarded value for broken text. That
                       // is replaced by an empty object, so `edit` can rely on receiving an
                       // object.
                       Json config = Json::parse(*text, nullptr, false);
                       if (config.is_discarded() || !config.is_object()) config = Json::object();
                       edit(config);
                       return config.dump(2) + "\n";
                     });
}

bool LdFolder::booted(int index) const {
  if (!running_pid(index)) return false;
  auto config = device_config(index);
  auto it = config.find("boot_completed");
  // A "boot_completed" that is present but not a boolean counts as not booted.
  return it == config.end() || (it->is_boolean() && it->get<bool>());
}

namespace {

// Window handles look like Windows HWNDs: non-zero for a running instance, stable per index.
unsigned long long window_handle(int index) {
  // Index 0 gives 0x1002a and index 1 gives 0x1022a. The step of 0x200 leaves room for the second
  // handle, which list2 forms by adding 0x10.
  return 0x10000ull + 0x200ull * index + 0x2aull;
}

}  // namespace

std::optional<Owner> LdFolder::owner() const {
  std::error_code ec;
  const auto path = state_dir() / "owner";
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string text = read_file(path);
  // set_owner ends the file with a line break, which has to go before the text is parsed.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return parse_owner(text);
}

void LdFolder::set_owner(const Owner& owner) const {
  write_file_atomic(state_dir() / "owner", owner_text(owner) + "\n");
}

Json LdFolder::console_settings() const {
  Json console = read_json_or(state_dir() / "console.json", Json::object());
  return console.is_object() ? console : Json::object();
}

// A stopped default instance in the extended10 layout reads "0,LDPlayer,0,0,0,-1,-1,720,1280,320".
// The legacy7 layout ends after the two pids, and status6 gives "0,LDPlayer,stopped,720,1280,320".
std::string LdFolder::list2() const {
  Json console = console_settings();
  std::string layout = "extended10";
  if (console.contains("list2_layout") && console["list2_layout"].is_string()) {
    layout = console["list2_layout"].get<std::string>();
  }
  std::string out;
  for (int index : indexes()) {
    Json record = instance(index);
    auto pid = running_pid(index);
    bool is_booted = pid && booted(index);
    auto config = device_config(index);
    // Used until the device's config holds a two-element "physical_size".
    long long width = 720, height = 1280;
    if (config.contains("physical_size") && config["physical_size"].is_array() &&
        config["physical_size"].size() == 2) {
      width = config["physical_size"][0].get<long long>();
      height = config["physical_size"][1].get<long long>();
    }
    std::string size = std::to_string(width) + "," + std::to_string(height) + "," +
                       std::to_string(record["dpi"].get<long long>());
    std::string line = std::to_string(index) + "," + record["name"].get<std::string>() + ",";
    // An instance that is still booting reads as "stopped" in this layout, which has no field for
    // the pid.
    if (layout == "status6") {
      line += std::string(is_booted ? "running" : "stopped") + "," + size;
    } else {
      // A process that runs while Android still boots: "started" 2 where the layout has it.
      int started = !pid ? 0 : is_booted ? 1 : (layout == "extended10" ? 2 : 0);
      std::string handles = pid ? std::to_string(window_handle(index)) + "," +
                                      std::to_string(window_handle(index) + 0x10)
                                : "0,0";
      std::string pids = pid ? std::to_string(*pid) + "," + std::to_string(*pid) : "-1,-1";
      line += handles + "," + std::to_string(started) + "," + pids;
      if (layout == "extended10") line += "," + size;
    }
    out += line + "\r\n";
  }
  return out;
}

}  // namespace zuv::sim
