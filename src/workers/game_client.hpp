// The observed official game client: when a stream's login bootstrap formed no packet
// sessions, the worker opens the game in the stream's LDPlayer instance so that the
// delivered capture sees the game's own login, waits for it (two attempts, the game
// restarted between them) and closes the game again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "modules/game_capture.hpp"
#include "workers/worker_events.hpp"

namespace zuv {

class ADBClient;
class EmulatorManager;
class LDConsoleClient;
class ModuleRegistry;
class RunControl;
class Vezer31Bot;

// What the game client uses of the emulator manager, the LDPlayer console and adb.
// Every call may block for one host command or lock wait.
class GameClientDevices {
 public:
  virtual ~GameClientDevices() = default;
  // Runs `block` under the instance's target lock, waiting for it while `control` is
  // polled. Raises StopRequested and the lock's errors; the block's failure passes.
  virtual void target_lock(std::int64_t ldplayer_index, RunControl& control,
                           const std::function<void()>& block) = 0;
  // Proves the instance's ADB target afresh. Raises MappingError, ADBDeviceListError.
  virtual void prove_fresh(std::int64_t ldplayer_index) = 0;
  // One console verb with its arguments within `timeout` seconds; the stripped output.
  // Raises CommandError, StopRequested.
  virtual std::string console(const std::vector<std::string>& args, double timeout) = 0;
  // Drops the instance's proof and cached screen data.
  virtual void invalidate(std::int64_t ldplayer_index) = 0;
  // adb with `args` after the device selector of `address`, standard error kept, under
  // the runner's default timeout; the output bytes. Raises ADBError, StopRequested.
  virtual std::string adb(const DeviceAddress& address, const std::vector<std::string>& args) = 0;
};

// The system's services behind the seam; each must outlive the answer.
std::unique_ptr<GameClientDevices> system_game_client_devices(EmulatorManager& manager,
                                                              LDConsoleClient& ld,
                                                              const ADBClient& adb);

// The game's Android package, named to the console when the game is closed.
inline constexpr std::string_view kGamePackage = "com.camelgames.superking";
// Seconds the console gets to close the game.
inline constexpr double kCloseGameTimeout = 45.0;

// Whether `activity` is an Android component name ("package/class" of letters,
// digits, "_", "." and "$"), the only form that may reach a launch command line.
bool is_component_name(std::string_view activity);

// The three operations run on the stream's worker thread. Events go out under the
// stream id; the console verb, the target lock, the proof and the adb commands address
// the LDPlayer index bound to the stream.
class GameClient {
 public:
  // `modules` and `devices` must outlive the client.
  GameClient(ModuleRegistry& modules, GameClientDevices& devices, WorkerEmit emit);

  // Starts a fresh capture for `bot`, shows "CONNECTING - current Zuv castle", opens the
  // game and waits for its login; after a first time-out it logs the restart, closes the
  // game, starts a fresh capture and tries once more. After the login it validates the
  // capture, closes the official client and rebinds the capture.
  // Raises the import errors of the capture, transport and bot modules (in that order),
  // SessionWaitTimeout after the second time-out, StopRequested, and every failure of
  // the open, the wait and the close unchanged.
  void prepare_observed_client(Vezer31Bot& bot, RunControl& control, std::int64_t stream_index,
                               std::int64_t ldplayer_index);

  // Resolves and launches the game's activity through the login module, holding the
  // instance's target lock throughout; every adb command waits at a gate while the
  // worker is paused and validates the capture first. Raises the login module's import
  // error, ParseError when the resolved activity is no component name (nothing is
  // launched), StopRequested, CaptureError and the adb errors.
  void open_game_app(std::int64_t ldplayer_index, RunControl& control, Capture& capture);

  // Proves the instance afresh, kills the game through the console ("killapp", 45 s),
  // drops the instance's proof and logs "Official Zuv client closed for packet work".
  // Raises RuntimeError "LDPlayer could not close Zuv" when a line of the console's
  // answer begins with "Error" (the proof then stays), the proof's and console's errors.
  void close_game_app(std::int64_t stream_index, std::int64_t ldplayer_index);

 private:
  ModuleRegistry& modules_;
  GameClientDevices& devices_;
  WorkerEmit emit_;
};

}  // namespace zuv
