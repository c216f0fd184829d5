/*
 * Turns castle labels, task ids and timer source ids into the exact texts by which timer events
 * are identified. A label goes through target_key, a source value through source_id_text, and
 * event_key joins both with the task id. The forms ending in _of_value check that a JSON value is
 * text, then call the plain form. No state is kept between calls.
 */
#include "workers/timer_events.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "platform/folders.hpp"

namespace zuv {

namespace {

constexpr const char* kNeedTarget = "Scheduled events need a castle target label";

}  // namespace

// Matching is exact, so "Gather" has no priority. Zero is a real priority: test the optional for a
// value, not the number in it.
std::optional<int> task_priority(std::string_view task_id) {
  if (task_id == "city_shield") return 0;
  if (task_id == "research" || task_id == "gather" || task_id == "recruit" ||
      task_id == "construction")
    return 1;
  return std::nullopt;
}

std::optional<int> task_priority_of_value(const Json& task_id) {
  if (!task_id.is_string()) return std::nullopt;
  return task_priority(std::string_view(task_id.get_ref<const std::string&>()));
}

const char* status_text(EventStatus status) {
  switch (status) {
    case EventStatus::kPending:
      return "pending";
    case EventStatus::kProcessing:
      return "processing";
    case EventStatus::kUncertain:
      return "uncertain";
  }
  return "pending";
}

const char* decision_text(DecisionKind kind) {
  switch (kind) {
    case DecisionKind::kEvent:
      return "event";
    case DecisionKind::kFullPass:
      return "full_pass";
    case DecisionKind::kWait:
      return "wait";
    case DecisionKind::kIdle:
      return "idle";
  }
  return "idle";
}

std::filesystem::path state_path(std::int64_t index) {
  if (index < 0) throw ValueError("LDPlayer index must be a non-negative integer");
  return platform::user_data_dir() / "autonomous" / ("ldplayer-" + std::to_string(index) + ".json");
}

// Splitting, then joining with one blank and folding case makes "  Iron   Keep " and "iron keep"
// the same castle, "iron keep".
std::string target_key(std::string_view target) {
  const std::vector<std::string> words = split(target);
  if (words.empty()) throw ValueError(kNeedTarget);
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return casefold(nfc(joined));
}

std::string target_key_of_value(const Json& target) {
  if (!target.is_string()) throw ValueError(kNeedTarget);
  return target_key(std::string_view(target.get_ref<const std::string&>()));
}

// JSON quoting keeps the parts apart: a comma or quote inside a source id cannot pass for the
// boundary between two parts.
std::string event_key(std::string_view target_key_text, std::string_view task_id,
                      std::string_view source_id) {
  DumpOptions options;
  options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = false;
  return json_dumps(
      Json::array({std::string(target_key_text), std::string(task_id), std::string(source_id)}),
      options);
}

std::optional<double> finite_number(const Json& value) {
  if (!is_json_number(value)) return std::nullopt;
  double number = 0.0;
  if (is_json_big_int(value)) {
    // Parsed from its digits: a 1 followed by 400 zeros is out of range for a double, so
    // from_chars reports an error and the result is empty.
    const std::string digits = json_int_text(value);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  } else {
    number = value.get<double>();
  }
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// The string "7" and the number 7 both become "7", so within one castle and task they share an
// event key.
std::string source_id_text(const Json& source_id) {
  if (source_id.is_string()) return source_id.get<std::string>();
  if (is_json_int(source_id)) return json_int_text(source_id);
  if (source_id.is_boolean()) return source_id.get<bool>() ? "True" : "False";
  if (source_id.is_null()) return "None";
  if (source_id.is_number_float()) return float_repr(source_id.get<double>());
  DumpOptions options;
  options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = false;
  return json_dumps(source_id, options);
}

}  // namespace zuv
