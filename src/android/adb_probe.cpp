// The "host:version" probe of the local ADB server.
#include <algorithm>

#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/errors.hpp"
#include "core/run_control.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "platform/tcp.hpp"

namespace zuv {
namespace {

constexpr double kProbeLimit = 0.25;

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The protocol number N of "Android Debug Bridge version 1.0.N" (N in any decimal
// digits), or none when the text holds no such version.
std::optional<std::int64_t> client_protocol_from(std::string_view text) {
  // A prefix without a digit after it does not end the search; the next occurrence is tried. For
  // "Android Debug Bridge version 1.0.41" the result is 41.
  static constexpr std::string_view kPrefix = "Android Debug Bridge version 1.0.";
  for (auto at = text.find(kPrefix); at != std::string_view::npos;
       at = text.find(kPrefix, at + 1)) {
    std::size_t pos = at + kPrefix.size();
    std::int64_t value = 0;
    bool any = false;
    while (pos < text.size()) {
      std::size_t next = pos;
      const auto digit = decimal_value(next_code_point(text, next));
      if (!digit) break;
      // Saturate: a number this long cannot equal a 16-bit server protocol anyway.
      value = std::min<std::int64_t>(value * 10 + *digit, std::int64_t{1} << 40);
      any = true;
      pos = next;
    }
    if (any) return value;
  }
  return std::nullopt;
}

}  // namespace

// Returns false when nothing usable answers in time, and true when the server speaks the client's
// protocol. A server that answers but rejects the query or differs in protocol raises
// ADBServerConflictError, so callers do not mistake it for an absent one.
bool ADBClient::_server_responds(const ServerEndpoint& endpoint) const {
  const CommandLimits limits = command_limits();
  if (limits.control != nullptr) limits.control->checkpoint();
  double limit = kProbeLimit;
  if (const auto left = limits.seconds_left()) limit = std::min(kProbeLimit, *left);
  // With no time left the probe reports silence without opening a connection.
  if (limit <= 0) return false;

  std::string answer;
  try {
    auto connection = platform::TcpConnection::connect(endpoint.host, endpoint.port, limit);
    // The request is its length in four hex digits, then the text: 000c is 12, the length of
    // "host:version".
    connection.send_all("000chost:version");
    answer = connection.receive_up_to(12);
  } catch (const OSError&) {
    return false;
  }

  std::optional<std::int64_t> server_protocol;
  // A full answer is 12 bytes: OKAY, the length 0004 and four hex digits. "OKAY00040029" gives 2 *
  // 16 + 9 = 41.
  if (answer.size() == 12 && answer.starts_with("OKAY0004")) {
    std::int64_t value = 0;
    for (char c : answer.substr(8)) {
      const auto digit = hex_digit(c);
      if (!digit) {
        // Marks a bad digit, so that server_protocol stays unset and the answer counts as no valid
        // reply.
        value = -1;
        break;
      }
      value = value * 16 + *digit;
    }
    if (value >= 0) server_protocol = value;
  }
  if (!server_protocol) {
    if (answer.starts_with("FAIL")) {
      throw ADBServerConflictError("ADB endpoint " + endpoint_text(endpoint) +
                                   " rejected the host protocol query");
    }
    return false;
  }

  bool regular = false;
  try {
    regular = platform::stat_file(executable_).is_regular;
  } catch (const OSError&) {
    regular = false;
  }
  // Without a regular file at the executable's path there is no client version to compare, so the
  // valid reply alone decides.
  if (!regular) return true;

  std::int64_t client = client_protocol_.load();
  // A negative value means not yet read. The version command runs once the cache is found empty,
  // and later probes reuse the stored number.
  if (client < 0) {
    const auto found = client_protocol_from(version());
    if (!found) {
      throw ADBServerConflictError("Could not verify ADB client version: " + executable_.string());
    }
    client = *found;
    client_protocol_.store(client);
  }
  if (*server_protocol != client) {
    throw ADBServerConflictError("ADB server protocol " + std::to_string(*server_protocol) +
                                 " at " + endpoint_text(endpoint) +
                                 " conflicts with configured client protocol " +
                                 std::to_string(client));
  }
  return true;
}

}  // namespace zuv
