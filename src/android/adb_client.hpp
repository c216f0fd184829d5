// The one wrapper around the host adb program. Every adb command of the system
// runs through an ADBClient and its Runner; the client itself holds almost no
// state: the server endpoint, its lock files and the epoch are read afresh at
// every call, so processes of the program on one PC coordinate through the lock
// folder alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "android/adb_records.hpp"

namespace zuv {

class Runner;
namespace platform {
class NetProcesses;
}

// The configured local ADB server: host (case-folded, without brackets) and port.
struct ServerEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ServerEndpoint&) const = default;
};

// Whether a server host names this machine's loopback: "localhost", "127.0.0.1"
// or "::1" exactly.
bool is_loopback_host(std::string_view host);

// "('localhost', 5037)", the endpoint as messages show it.
std::string endpoint_text(const ServerEndpoint& endpoint);

// A device address as callers give it: an ADBAddress, or a bare serial that is
// taken as an address without transport id.
struct ADBTarget {
  ADBTarget(ADBAddress a) : address(std::move(a)) {}  // NOLINT(google-explicit-constructor)
  ADBTarget(std::string serial)                       // NOLINT(google-explicit-constructor)
      : address{std::move(serial), std::nullopt} {}
  ADBTarget(const char* serial)  // NOLINT(google-explicit-constructor)
      : address{serial, std::nullopt} {}
  ADBAddress address;
};

// Boot and root status of a freshly started instance.
struct StartupStatus {
  bool booted = false;
  std::optional<bool> rooted;  // none when not booted
  std::string probe_text;      // the trimmed root probe output, empty when not booted
  bool operator==(const StartupStatus&) const = default;
};

// Receives one progress line of the server recovery.
using RecoveryReport = std::function<void(const std::string&)>;
// Receives one log line about a wait for the shared ADB server lease.
using LeaseNotice = std::function<void(const std::string&)>;

class ADBClient {
 public:
  // Stores the adb program's path unchanged (not tested here) and the runner that
  // runs every command of this client. `processes` is the connection and process
  // query of the server recovery (none: the system's); it must outlive the client.
  ADBClient(std::filesystem::path executable, std::shared_ptr<const Runner> runner,
            const platform::NetProcesses* processes = nullptr);

  const std::filesystem::path& executable() const noexcept { return executable_; }
  const Runner& runner() const noexcept { return *runner_; }
  // The count of connects that voided target proofs; only grows.
  std::int64_t connection_epoch() const noexcept { return connection_epoch_.load(); }

  // --- Client, endpoint and lease ------------------------------------------------

  // `adb version`, decoded and stripped. Runs without a lease. Raises CommandError,
  // ParseError.
  std::string version() const;

  // The configured server endpoint from ADB_SERVER_SOCKET, ANDROID_ADB_SERVER_ADDRESS
  // and ANDROID_ADB_SERVER_PORT, or none when the configuration is invalid.
  static std::optional<ServerEndpoint> _server_endpoint();

  // The endpoint's lock file for `purpose` ("operations", "start", "epoch") in the
  // lock folder; the configured endpoint when none is given; none without endpoint.
  // Creates nothing.
  static std::optional<std::filesystem::path> _server_path(
      const std::string& purpose, const std::optional<ServerEndpoint>& endpoint = std::nullopt);

  // Runs `block` holding the shared lease on the local server: a shared lock on the
  // endpoint's "operations" file, waited for as long as the thread's command budget
  // allows (20 s without a deadline), observing its run control. Without endpoint
  // the block runs unlocked. Raises ADBError "Timed out waiting for the shared ADB
  // server lease (<file>)" when the wait runs out, StopGraceEnded "the wait for the shared ADB
  // server lease (<file>)" when the end of a stop grace ends it; StopRequested passes.
  // `notice`, when given, gets one line "Waiting for the shared ADB server lease
  // (<file>): an ADB server recovery holds it" once the wait has lasted 3 s.
  static void shared_server_lease(const std::function<void()>& block,
                                  const LeaseNotice& notice = {});
  void server_lease(const std::function<void()>& block, const LeaseNotice& notice = {}) const {
    shared_server_lease(block, notice);
  }

  // The modification time of the endpoint's "epoch" file in nanoseconds, or none.
  static std::optional<std::int64_t> server_epoch();
  // Which server listens on the configured local endpoint now: the stamps of the
  // sockets listening on its port (NetProcesses::listener_stamps of the client's
  // query); empty when none listens, and for an unknown or non-local endpoint. A
  // server restarted by anybody, inside this program or outside it, shows other
  // stamps even where the epoch file stayed unchanged. Runs no command and takes
  // no lease. Raises OSError.
  std::vector<std::uint64_t> server_listener() const;

  // --- Device listing and server start ------------------------------------------------

  // The device list, letting one process at a time have adb start a missing server.
  // Raises ADBDeviceListError (ADBServerConflictError from the probe), ParseError,
  // StopRequested.
  std::vector<ADBDevice> devices() const;
  // `adb devices -l` unchanged; holds no lease itself.
  std::string _list_devices() const;
  // The start-aware listing (probe, start lock, retry on a failed daemon start).
  std::string _list_devices_windows() const;
  // Whether the error's text shows that adb failed to start or reach its daemon.
  static bool _daemon_start_failed(const std::exception& error);

  // --- Server protocol probe -------------------------------------------------------

  // True when a compatible ADB server answers "host:version" within 0.25 s (less
  // when the budget has less left); false when nothing usable answers. Raises
  // ADBServerConflictError for a rejecting or other-protocol server, StopRequested,
  // and the failures of `version` while the client protocol is unknown.
  bool _server_responds(const ServerEndpoint& endpoint) const;

  // --- Explicit connections -------------------------------------------------------

  // Adds a local TCP device endpoint ("127.0.0.1:5555", "localhost:5555"). Raises
  // ZuvError for a refused endpoint or port, CommandError "ADB connect failed: ...".
  std::string connect(const std::string& endpoint, bool invalidate_all = true);
  // Removes one. Raises ValueError for a refused endpoint.
  std::string disconnect(const std::string& endpoint) const;
  // Re-establishes one pinned transport. Raises ADBError without transport id.
  std::string reconnect_target(const ADBAddress& address) const;

  // --- Per-target commands and input ---------------------------------------------

  // Runs adb with the device selector ("-t ID" when pinned, else "-s SERIAL") and
  // `args`, under the shared lease; returns the output bytes. Raises ValueError for
  // a bad serial or transport id (before any wait), ADBError for a failed command
  // or lease, StopRequested.
  std::string target(const ADBTarget& serial, const std::vector<std::string>& args,
                     bool preserve_stderr = false) const;
  // `target` with "shell": decoded, stripped, and refused as ADBError "ADB shell
  // failed: ..." when a line begins with an error marker.
  std::string shell(const ADBTarget& serial, const std::vector<std::string>& args) const;
  bool boot_completed(const ADBAddress& address) const;
  StartupStatus startup_status(const ADBAddress& address) const;
  // Raises ZuvError "Coordinates (x, y) outside current Android screen WxH".
  static void validate_point(std::int64_t x, std::int64_t y, ScreenSize size);
  std::string tap(const ADBTarget& serial, std::int64_t x, std::int64_t y) const;
  std::string swipe(const ADBTarget& serial, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                    std::int64_t y2, std::int64_t duration) const;
  std::string text(const ADBTarget& serial, const std::string& text) const;
  std::string key(const ADBTarget& serial, const std::string& keycode) const;
  std::string back(const ADBTarget& serial) const;
  std::string home(const ADBTarget& serial) const;

  // --- UI hierarchy ---------------------------------------------------------------

  // Read one Android dump. The chooser owns the retry deadline.
  // Has uiautomator write the hierarchy to a fresh file in /data/local/tmp, reads
  // it back and always removes it (within the clean-up budget after Stop). Returns
  // the text (strict UTF-8, one leading byte-order mark dropped). Raises
  // AndroidHierarchyError when the dump reports an ERROR line or wrote no file,
  // ParseError "Android UI hierarchy is empty or exceeds its size limit" (over
  // 1 MiB) or "Android UI hierarchy is not valid UTF-8", ADBError for a failed
  // command, StopRequested. Blocks for up to three adb commands.
  std::string ui_hierarchy(const ADBTarget& address) const;

  // --- Screen size and capture -----------------------------------------------------

  Resolution resolution(const ADBTarget& serial) const;
  // One capture as PNG bytes, validated whole, with its (width, height).
  std::pair<std::string, ScreenSize> screenshot(const ADBTarget& serial) const;

  // --- Server recovery ---------------------------------------------------------------

  // Repairs the configured local server, but only when that disturbs nobody: it
  // takes the exclusive lease on the "operations" file for at most 0.25 s (and
  // gives way, with a report line, to any ADB work holding the shared lease), then
  // refreshes the offline or unauthorized transports of `serials` (or, with
  // `restart`, restarts the server) when `can_reset` allows it and no other
  // transport exists, starts an absent server, or stops a silent listener proven
  // to be the configured adb and starts a new one. Every step and decision goes
  // to `report` on the calling thread; `can_reset` is asked at most once. The
  // epoch file is touched before the server is killed or started.
  // Raises ADBError "Local ADB server at ... did not answer after start",
  // ADBServerConflictError from a probe, CommandError from adb, ParseError from
  // the device list, OSError from the lock, the epoch file or the connection
  // query, StopRequested. Blocks for the adb commands (5 s, 5 s, 8 s at most
  // each) and the 5 s wait for a killed server.
  void recover_server(const std::set<std::string>& serials, const RecoveryReport& report,
                      const std::function<bool()>& can_reset, bool restart = false) const;
  // Kills a silent listener on `endpoint`'s port proven to be the configured adb
  // (the same resolved program), without live clients and unchanged while it was
  // checked; the pinned process is killed only when its creation time is still
  // the one inspected. True when it was killed and no listener is left. A failure
  // to verify or kill is a report line and false; StopRequested, the probe's
  // failures and the errors of the first and last port inspection pass.
  bool _stop_hung_server(const ServerEndpoint& endpoint, const RecoveryReport& report) const;

 private:
  // The recovery's work while the exclusive lease is held.
  void recover_locked(const ServerEndpoint& endpoint, const std::set<std::string>& serials,
                      const RecoveryReport& report, const std::function<bool()>& can_reset,
                      bool restart) const;
  // `adb start-server`, then the probe that must answer.
  void start_and_verify(const ServerEndpoint& endpoint, const RecoveryReport& report) const;
  const platform::NetProcesses& processes() const;

  std::filesystem::path executable_;
  std::shared_ptr<const Runner> runner_;
  std::atomic<std::int64_t> connection_epoch_{0};
  // The client's protocol number once known; -1 until then.
  mutable std::atomic<std::int64_t> client_protocol_{-1};
  const platform::NetProcesses* processes_ = nullptr;
};

}  // namespace zuv
