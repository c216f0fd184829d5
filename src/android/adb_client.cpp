/*
 * Works out which ADB server the environment configures and coordinates its users through lock
 * files. Environment text is parsed into an endpoint, the endpoint is hashed into a file name, and
 * the lease and the epoch use the files so named. With an invalid configuration there is no
 * endpoint: the lease runs its block unlocked, the listener list is empty and the epoch is none.
 */
#include "android/adb_client.hpp"

#include <algorithm>

#include "core/command_budget.hpp"
#include "core/console_decoding.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "core/file_lock.hpp"
#include "core/py_repr.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/net_processes.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr double kDefaultLeaseWait = 20.0;

bool all_ascii_digits_nonempty(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a text of Unicode decimal digits, or none when it holds anything
// else or exceeds 65535 (a long run is out of range, never wrapped).
std::optional<int> port_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto digit = decimal_value(next_code_point(text, pos));
    if (!digit) return std::nullopt;
    // The cap keeps a long digit run from overflowing: 99999999 stops at 1000000 and stays there
    // whatever digits follow, so the range check below still refuses it.
    value = std::min<std::int64_t>(value * 10 + *digit, 1'000'000);
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

// Splits "tcp:[host]:port", "tcp:host:port" or "tcp:port"; none when it does not
// have that form as a whole.
std::optional<std::pair<std::string, std::string>> parse_server_socket(std::string_view text) {
  if (!text.starts_with("tcp:")) return std::nullopt;
  const std::string_view rest = text.substr(4);
  if (all_ascii_digits_nonempty(rest))
    return std::make_pair(std::string("localhost"), std::string(rest));
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // For "[::1]:5037" the bracket closes at 4, the colon is at 5 and the port starts at 6. The
    // host keeps its brackets here; _server_endpoint strips them. An empty "[]" is refused.
    if (close != std::string_view::npos && close > 1 && rest.size() > close + 1 &&
        rest[close + 1] == ':' && all_ascii_digits_nonempty(rest.substr(close + 2))) {
      return std::make_pair(std::string(rest.substr(0, close + 1)),
                            std::string(rest.substr(close + 2)));
    }
  }
  // Splits at the first colon, so an IPv6 host without brackets is refused: "::1:5037" has its
  // colon at 0.
  const auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      all_ascii_digits_nonempty(rest.substr(colon + 1))) {
    return std::make_pair(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)));
  }
  return std::nullopt;
}

std::string lock_key_host(const std::string& host) {
  return is_loopback_host(host) ? "localhost" : host;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::string endpoint_text(const ServerEndpoint& endpoint) {
  return repr_tuple({repr_str(endpoint.host), repr_int(endpoint.port)});
}

ADBClient::ADBClient(fs::path executable, std::shared_ptr<const Runner> runner,
                     const platform::NetProcesses* processes)
    : executable_(std::move(executable)), runner_(std::move(runner)), processes_(processes) {}

std::string ADBClient::version() const {
  const std::string raw = runner_->run({executable_.string(), "version"});
  return strip(decode_output(raw).text);
}

std::optional<ServerEndpoint> ADBClient::_server_endpoint() {
  std::string host = platform::get_env("ANDROID_ADB_SERVER_ADDRESS").value_or("localhost");
  std::string port_text = platform::get_env("ANDROID_ADB_SERVER_PORT").value_or("5037");
  // A non-empty socket setting replaces both host and port. When it is malformed the result is
  // none, with no fall back to the other two variables.
  if (auto socket = platform::get_env_nonempty("ADB_SERVER_SOCKET")) {
    auto parsed = parse_server_socket(*socket);
    if (!parsed) return std::nullopt;
    host = parsed->first;
    port_text = parsed->second;
  }
  const auto port = port_value(port_text);
  if (!port) return std::nullopt;
  // Brackets go and case is folded, so "[::1]" passes the exact comparison in is_loopback_host.
  return ServerEndpoint{casefold(strip(host, "[]")), *port};
}

std::optional<fs::path> ADBClient::_server_path(const std::string& purpose,
                                                const std::optional<ServerEndpoint>& endpoint) {
  const auto chosen = endpoint ? endpoint : _server_endpoint();
  if (!chosen) return std::nullopt;
  // Host and port are hashed together, so servers on different ports get separate locks, and the
  // name stays valid for a file whatever the host holds.
  const std::string key =
      sha256_hex(lock_key_host(chosen->host) + ":" + std::to_string(chosen->port)).substr(0, 16);
  return platform::lock_folder() / ("adb-" + key + "-" + purpose + ".lock");
}

void ADBClient::shared_server_lease(const std::function<void()>& block, const LeaseNotice& notice) {
  const auto path = _server_path("operations");
  const CommandLimits limits = command_limits();
  double wait = kDefaultLeaseWait;
  // A deadline already passed gives a wait of 0, not a negative one.
  if (const auto left = limits.seconds_left()) wait = std::max(0.0, *left);
  if (!path) {
    block();
    return;
  }
  // Tells a failure of the wait from one thrown by the block, which can have the same type. Once
  // set, the handlers below pass the exception on unchanged.
  bool held = false;
  // Call this only inside a catch handler: it nests the exception being handled in the new one.
  const auto cut = [&] {
    std::throw_with_nested(
        StopGraceEnded("the wait for the shared ADB server lease (" + path->string() + ")"));
  };
  try {
    // The wait the budget allows is measured on the budget's own clock.
    FileLockOptions options{.control = limits.control,
                            .shared = true,
                            .clock = limits.deadline ? limits.clock : nullptr};
    if (notice) {
      // Only the exclusive lease of an ADB server recovery keeps the shared one away.
      options.on_long_wait = [&] {
        notice("Waiting for the shared ADB server lease (" + path->string() +
               "): an ADB server recovery holds it");
      };
    }
    file_lock(*path, wait, options, [&] {
      held = true;
      block();
    });
  } catch (const StopGraceEnded&) {
    if (held) throw;
    cut();
  } catch (const TimeoutError&) {
    if (held) throw;
    // A wait as long as what was left of a stop grace ends as the Stop it followed.
    if (limits.grace_deadline) cut();
    std::throw_with_nested(
        ADBError("Timed out waiting for the shared ADB server lease (" + path->string() + ")"));
  }
}

std::vector<std::uint64_t> ADBClient::server_listener() const {
  const auto endpoint = _server_endpoint();
  // The sockets of this machine say nothing about a server on another host, so that case is not
  // queried.
  if (!endpoint || !is_loopback_host(endpoint->host)) return {};
  return processes().listener_stamps(endpoint->port);
}

std::optional<std::int64_t> ADBClient::server_epoch() {
  const auto path = _server_path("epoch");
  if (!path) return std::nullopt;
  try {
    // Only a missing file means no epoch; other failures to read it reach the caller.
    return platform::stat_file(*path).mtime_ns;
  } catch (const FileNotFoundError&) {
    return std::nullopt;
  }
}

}  // namespace zuv
