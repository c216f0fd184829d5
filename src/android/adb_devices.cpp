// Device listing, with a serialised start of a missing server.
#include <algorithm>

#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/console_decoding.hpp"
#include "core/errors.hpp"
#include "core/file_lock.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"

namespace zuv {
namespace {

constexpr double kDefaultStartWait = 20.0;

}  // namespace

std::string ADBClient::_list_devices() const {
  return runner_->run({executable_.string(), "devices", "-l"});
}

// Judges a failure by its message alone. The text is casefolded first, so the markers must stay in
// lower case. The remote host message is tested before them and wins when both occur in one text.
bool ADBClient::_daemon_start_failed(const std::exception& error) {
  const std::string text = casefold(error.what());
  if (text.find("cannot start server on remote host") != std::string::npos) return false;
  for (const char* marker :
       {"failed to start daemon", "could not read ok from adb server", "cannot connect to daemon",
        "could not install *smartsocket* listener"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string ADBClient::_list_devices_windows() const {
  const auto endpoint = _server_endpoint();
  if (!endpoint) return _list_devices();

  // A daemon-start failure of the first listing, kept for the retry under the lock.
  std::exception_ptr remembered;
  // A server that answers is listed without the startup lock. Only a silent server, or a
  // daemon-start failure despite the answer, leads on to the locked part.
  if (_server_responds(*endpoint)) {
    try {
      return _list_devices();
    } catch (const CommandError& error) {
      if (!_daemon_start_failed(error)) throw;
      remembered = std::current_exception();
    }
  }

  const auto path = _server_path("start", endpoint);
  const CommandLimits limits = command_limits();
  double wait = kDefaultStartWait;
  // A command budget replaces the default wait, even when it is longer; an overspent one becomes 0
  // rather than a negative wait.
  if (const auto left = limits.seconds_left()) wait = std::max(0.0, *left);
  std::string output;
  try {
    file_lock(*path, wait, FileLockOptions{.control = limits.control}, [&] {
      if (remembered) {
        // The first listing already failed to start the daemon, so it is repeated only if a server
        // answers by now; otherwise the original error goes out unchanged.
        if (!_server_responds(*endpoint)) std::rethrow_exception(remembered);
        output = _list_devices();
        return;
      }
      try {
        output = _list_devices();
      } catch (const CommandError& error) {
        // An answering server after a failed start means that one came up in the meantime, so a
        // single further listing is enough. Other failures pass through.
        if (!_daemon_start_failed(error) || !_server_responds(*endpoint)) throw;
        output = _list_devices();
      }
    });
  } catch (const TimeoutError&) {
    std::throw_with_nested(ADBDeviceListError(
        "Timed out waiting for the shared ADB server startup lock (" + path->string() + ")", true));
  }
  return output;
}

std::vector<ADBDevice> ADBClient::devices() const {
  std::string raw;
  try {
    server_lease([&] { raw = _list_devices_windows(); });
  } catch (const ADBDeviceListError&) {
    throw;
  } catch (const CommandError& error) {
    std::throw_with_nested(ADBDeviceListError(error.what(), _daemon_start_failed(error)));
  }
  // Parsing stays outside the try block, so a ParseError reaches the caller as it is and is not
  // turned into a device list error.
  return parse_devices(decode_output(raw).text);
}

}  // namespace zuv
