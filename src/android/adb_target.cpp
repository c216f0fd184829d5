// Commands for one device: the selector, the shell, boot and root status, input.
#include "android/adb_client.hpp"
#include "android/png_validation.hpp"
#include "core/console_decoding.hpp"
#include "core/errors.hpp"
#include "core/runner.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// Raises ADBError with the caught error's text and the caught error's own cause.
[[noreturn]] void raise_as_adb_error(const CommandError& error) {
  // A CommandError thrown through std::throw_with_nested also derives from std::nested_exception,
  // which the cast detects. The second test matters because nested_ptr() can be null, and
  // rethrowing a null pointer is undefined.
  const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
  if (nested != nullptr && nested->nested_ptr()) {
    try {
      // Rethrowing makes the cause the current exception, and throw_with_nested attaches whatever
      // is current. The new ADBError therefore wraps the cause directly and the CommandError drops
      // out of the chain.
      std::rethrow_exception(nested->nested_ptr());
    } catch (...) {
      std::throw_with_nested(ADBError(error.what()));
    }
  }
  throw ADBError(error.what());
}

// The first character must be an ASCII 1 to 9, so "", "0", "07" and "-3" fail. Later characters
// may be any digit decimal_value accepts, and the length has no limit.
bool is_positive_decimal(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '9') return false;
  std::size_t pos = 1;
  while (pos < text.size()) {
    if (!decimal_value(next_code_point(text, pos))) return false;
  }
  return true;
}

// Markers count only at the start of a line, in any letter case: "Error: closed" matches, "no
// error: closed" does not.
bool has_error_marker(const std::string& trimmed) {
  for (const std::string& line : split(trimmed, "\n")) {
    const std::string folded = lower(line);
    for (std::string_view marker :
         {"error:", "error ", "adb:", "/system/bin/sh:", "usage: input"}) {
      if (folded.starts_with(marker)) return true;
    }
  }
  return false;
}

// One to three decimal digits worth 1 to 100, or exactly "0".
bool is_allowed_text(std::string_view text) {
  // Zero needs its own case because the range test below starts at 1. Leading zeros pass within
  // three digits: "007" is worth 7, while "00" and "0100" fail.
  if (text == "0") return true;
  std::size_t pos = 0;
  std::size_t count = 0;
  int value = 0;
  while (pos < text.size()) {
    const auto digit = decimal_value(next_code_point(text, pos));
    // Counting before the multiplication stops at the fourth digit, so value never exceeds 999 and
    // cannot overflow.
    if (!digit || ++count > 3) return false;
    value = value * 10 + *digit;
  }
  return count >= 1 && value >= 1 && value <= 100;
}

}  // namespace

// Runs adb with args for one device and returns its raw output. The serial is validated even when
// a transport id is present, although the id then does the selecting.
std::string ADBClient::target(const ADBTarget& serial, const std::vector<std::string>& args,
                              bool preserve_stderr) const {
  const ADBAddress& address = serial.address;
  validate_serial(address.serial);
  std::vector<std::string> argv{executable_.string()};
  if (address.transport_id) {
    if (!is_positive_decimal(*address.transport_id)) throw ValueError("Invalid ADB transport_id");
    argv.insert(argv.end(), {"-t", *address.transport_id});
  } else {
    argv.insert(argv.end(), {"-s", address.serial});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions options;
  // Matches a whole argument, as screenshot() passes it; the word inside a longer shell string
  // does not switch to binary output.
  options.binary_output = std::find(args.begin(), args.end(), "screencap") != args.end();
  options.preserve_stderr = preserve_stderr;
  std::string output;
  try {
    // The command runs inside the lease callback, which hands its output back through the captured
    // variable. Only a CommandError is turned into an ADBError; other exceptions pass through
    // unchanged.
    server_lease([&] { output = runner_->run(argv, options); });
  } catch (const CommandError& error) {
    raise_as_adb_error(error);
  }
  return output;
}

// Output that looks like an error raises ADBError even though the command itself ran without one.
// The returned text is stripped, which lets callers compare it exactly.
std::string ADBClient::shell(const ADBTarget& serial, const std::vector<std::string>& args) const {
  std::vector<std::string> full{"shell"};
  full.insert(full.end(), args.begin(), args.end());
  std::string text = strip(decode_output(target(serial, full)).text);
  if (has_error_marker(text)) throw ADBError("ADB shell failed: " + text);
  return text;
}

bool ADBClient::boot_completed(const ADBAddress& address) const {
  // Any other answer, an empty one included, counts as not booted.
  return shell(address, {"getprop", "sys.boot_completed"}) == "1";
}

StartupStatus ADBClient::startup_status(const ADBAddress& address) const {
  bool booted = false;
  try {
    booted = boot_completed(address);
  } catch (const ADBError& error) {
    std::throw_with_nested(
        ADBError(address.serial + ": getprop sys.boot_completed failed: " + error.what()));
  }
  // Root is left unknown rather than false here, since the su probe runs only after boot has
  // completed.
  if (!booted) return StartupStatus{false, std::nullopt, ""};
  std::string probe;
  try {
    // One single argument, so that the device's shell interprets the quotes, the redirection and
    // the "||". Error text from su lands in the probe, and "|| true" hides its exit status.
    // shell() still raises if a line of that text begins with an error marker.
    probe = shell(address, {"su -c 'id -u' 2>&1 || true"});
  } catch (const ADBError& error) {
    std::throw_with_nested(
        ADBError(address.serial + ": shell su UID probe failed: " + error.what()));
  }
  return StartupStatus{true, probe == "0", probe};
}

// Valid points run from 0 to one less than each side: on a 1080x1920 screen x = 1079 passes and x
// = 1080 raises. tap() and swipe() do not call this, so the caller has to.
void ADBClient::validate_point(std::int64_t x, std::int64_t y, ScreenSize size) {
  const auto [width, height] = size;
  if (x < 0 || x >= width || y < 0 || y >= height) {
    throw ZuvError("Coordinates (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") outside current Android screen " + std::to_string(width) + "x" +
                   std::to_string(height));
  }
}

std::string ADBClient::tap(const ADBTarget& serial, std::int64_t x, std::int64_t y) const {
  return shell(serial, {"input", "tap", std::to_string(x), std::to_string(y)});
}

std::string ADBClient::swipe(const ADBTarget& serial, std::int64_t x1, std::int64_t y1,
                             std::int64_t x2, std::int64_t y2, std::int64_t duration) const {
  // Both ends are allowed. The coordinates go to the device as given.
  if (duration < 1 || duration > 60000) {
    throw ZuvError("Swipe duration must be 1..60000 milliseconds");
  }
  return shell(serial, {"input", "swipe", std::to_string(x1), std::to_string(y1),
                        std::to_string(x2), std::to_string(y2), std::to_string(duration)});
}

std::string ADBClient::text(const ADBTarget& serial, const std::string& text) const {
  if (!is_allowed_text(text)) {
    throw ZuvError(
        "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit");
  }
  return shell(serial, {"input", "text", text});
}

// back() and home() send their fixed key codes straight through shell(), so this list does not
// affect them.
std::string ADBClient::key(const ADBTarget& serial, const std::string& keycode) const {
  if (keycode != "KEYCODE_MOVE_END" && keycode != "KEYCODE_DEL") {
    throw ZuvError("ADB key input is restricted to editing the focused numeric level");
  }
  return shell(serial, {"input", "keyevent", keycode});
}

std::string ADBClient::back(const ADBTarget& serial) const {
  return shell(serial, {"input", "keyevent", "KEYCODE_BACK"});
}

std::string ADBClient::home(const ADBTarget& serial) const {
  return shell(serial, {"input", "keyevent", "KEYCODE_HOME"});
}

Resolution ADBClient::resolution(const ADBTarget& serial) const {
  return parse_resolution(shell(serial, {"wm", "size"}));
}

std::pair<std::string, ScreenSize> ADBClient::screenshot(const ADBTarget& serial) const {
  // Goes through target() because shell() would decode and strip the bytes, which can damage a
  // PNG. exec-out delivers the output without terminal processing.
  std::string png = target(serial, {"exec-out", "screencap", "-p"});
  // Checks the whole file before anything is returned, so a damaged capture raises ParseError. The
  // sides come back as plain numbers and stay valid when png is moved below.
  const auto [width, height] = png_dimensions(png);
  return {std::move(png), ScreenSize{width, height}};
}

}  // namespace zuv
