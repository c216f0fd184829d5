// What target proof and the emulator manager use of the LDPlayer console and of
// adb, as two small interfaces. The system's own clients stand behind them through
// the adapters below; tests put scripted substitutes in their place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "android/adb_records.hpp"

namespace zuv {

class ADBClient;
class LDConsoleClient;
class LDInstance;

// The LDPlayer console as proofs use it. Every call may block for one console run.
class ConsoleAccess {
 public:
  virtual ~ConsoleAccess() = default;
  // The console program's path as configured.
  virtual std::filesystem::path executable() const = 0;
  // The "list2" listing. Raises CommandError, ParseError, StopRequested.
  virtual std::vector<LDInstance> instances() = 0;
  // One console verb with its arguments; output decoded and stripped. Raises
  // CommandError, ParseError, StopRequested.
  virtual std::string command(const std::vector<std::string>& args) = 0;
  // "adb --index I --command TEXT". Raises ValueError "Invalid LDPlayer index", then
  // as `command`.
  virtual std::string indexed_adb(std::int64_t index, const std::string& command_text) = 0;
  // (global, this index) lifecycle epochs; none when this console counts no
  // per-index epochs (then `topology_epoch` stands for them).
  virtual std::optional<std::pair<std::int64_t, std::int64_t>> lifecycle_epoch(
      std::int64_t index) const = 0;
  virtual std::int64_t topology_epoch() const = 0;
};

// adb as proofs, captures and input use it. Every call may block for one adb command.
class AdbAccess {
 public:
  virtual ~AdbAccess() = default;
  virtual std::filesystem::path executable() const = 0;
  // Raises ADBDeviceListError, ParseError, StopRequested.
  virtual std::vector<ADBDevice> devices() const = 0;
  // Decoded, stripped output. Raises ADBError, ValueError for a bad address, StopRequested.
  virtual std::string shell(const ADBAddress& address,
                            const std::vector<std::string>& args) const = 0;
  virtual std::int64_t connection_epoch() const = 0;
  // The server's epoch; none without an epoch file, and always none for a substitute.
  virtual std::optional<std::int64_t> server_epoch() const = 0;
  // Which server listens now (ADBClient::server_listener); cheap, runs no command.
  // Raises OSError.
  virtual std::vector<std::uint64_t> server_listener() const = 0;
  virtual Resolution resolution(const ADBAddress& address) const = 0;
  virtual std::pair<std::string, ScreenSize> screenshot(const ADBAddress& address) const = 0;
  // Raises AndroidHierarchyError when Android has no usable hierarchy yet.
  virtual std::string ui_hierarchy(const ADBAddress& address) const = 0;
  virtual void tap(const ADBAddress& address, std::int64_t x, std::int64_t y) const = 0;
  // Raises ZuvError "Swipe duration must be 1..60000 milliseconds" before sending.
  virtual void swipe(const ADBAddress& address, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                     std::int64_t y2, std::int64_t duration) const = 0;
  virtual void back(const ADBAddress& address) const = 0;
  virtual void home(const ADBAddress& address) const = 0;
  // Raise ZuvError for a text or key code outside their narrow allowances.
  virtual void text(const ADBAddress& address, const std::string& text) const = 0;
  virtual void key(const ADBAddress& address, const std::string& keycode) const = 0;
};

// The system's clients behind the interfaces; each client must outlive its adapter.
std::shared_ptr<ConsoleAccess> console_access(LDConsoleClient& client);
std::shared_ptr<AdbAccess> adb_access(const ADBClient& client);

}  // namespace zuv
