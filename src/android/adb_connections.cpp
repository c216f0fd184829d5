// Explicit local TCP device connections.
#include <algorithm>

#include "android/adb_client.hpp"
#include "core/console_decoding.hpp"
#include "core/errors.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// The port text after "localhost:" or "127.0.0.1:", or none for any other form.
std::optional<std::string_view> local_port_text(std::string_view endpoint) {
  // Only these two prefixes match, exactly as written. The rest is returned unchecked and may be
  // empty, as for "localhost:".
  for (std::string_view host : {"localhost:", "127.0.0.1:"}) {
    if (endpoint.starts_with(host)) return endpoint.substr(host.size());
  }
  return std::nullopt;
}

// Counts the code points of a text of Unicode decimal digits; none when another
// character is in it.
std::optional<std::size_t> decimal_digit_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!decimal_value(next_code_point(text, pos))) return std::nullopt;
    ++count;
  }
  return count;
}

// Expects text that decimal_digit_count has accepted, since each decimal_value is dereferenced
// unchecked. The caller's limit of five digits keeps the value at 99999 or less, so it cannot
// overflow.
std::int64_t decimal_digits_value(std::string_view text) {
  std::int64_t value = 0;
  std::size_t pos = 0;
  while (pos < text.size())
    value = value * 10 + *decimal_value(next_code_point(text, pos));
  return value;
}

}  // namespace

std::string ADBClient::connect(const std::string& endpoint, bool invalidate_all) {
  const auto port_text = local_port_text(endpoint);
  const auto digits = port_text ? decimal_digit_count(*port_text) : std::nullopt;
  if (!digits || *digits < 1 || *digits > 5) {
    throw ZuvError("--connect requires an explicit local endpoint, e.g. 127.0.0.1:5555");
  }
  const std::int64_t port = decimal_digits_value(*port_text);
  // The digit count alone still lets 70000 and 00000 through; the value decides here.
  if (port < 1 || port > 65535) throw ZuvError("Invalid ADB port");
  // Moved after the checks and before the command, so a refused endpoint leaves the epoch alone
  // while a connect that fails later has already advanced it.
  if (invalidate_all) connection_epoch_.fetch_add(1);

  std::string output;
  server_lease([&] {
    output = strip(decode_output(runner_->run({executable_.string(), "connect", endpoint})).text);
  });
  const std::string confirmation = "connected to " + endpoint;
  if (output.find(confirmation) == std::string::npos) {
    throw CommandError("ADB connect failed: " + output);
  }
  return output;
}

std::string ADBClient::disconnect(const std::string& endpoint) const {
  validate_serial(endpoint);
  const auto port_text = local_port_text(endpoint);
  // all_of is true for an empty range, so an empty port needs its own test. Unlike in connect, the
  // digits must be ASCII.
  const bool exact = port_text && !port_text->empty() && port_text->size() <= 5 &&
                     std::all_of(port_text->begin(), port_text->end(),
                                 [](char c) { return c >= '0' && c <= '9'; });
  if (!exact) throw ValueError("ADB disconnect requires an exact local TCP endpoint");
  std::string output;
  server_lease([&] {
    output = strip(decode_output(runner_->run({executable_.string(), "disconnect", endpoint},
                                              RunOptions{.timeout = 5.0}))
                       .text);
  });
  return output;
}

std::string ADBClient::reconnect_target(const ADBAddress& address) const {
  // ADBAddress::from_device leaves transport_id unset for a row without that attribute; such an
  // address is refused before any command runs.
  if (!address.transport_id) {
    throw ADBError("Cannot reconnect a target without a pinned transport ID");
  }
  return strip(decode_output(target(address, {"reconnect"})).text);
}

}  // namespace zuv
