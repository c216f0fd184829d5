// Input: only to a freshly proven target, inside the current screen, after the last
// topology check.
#include <array>
#include <limits>

#include "android/adb_client.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "targets/emulator_manager.hpp"

namespace zuv {
namespace {

// An action's name and the exact set of parameters it takes; `check_arguments` refuses any other
// set.
struct ActionShape {
  std::string_view name;
  std::vector<std::string_view> parameters;
};

const std::array<ActionShape, 6>& actions() {
  static const std::array<ActionShape, 6> table = {{
      {"tap", {"x", "y"}},
      {"swipe", {"x1", "y1", "x2", "y2", "duration"}},
      {"back", {}},
      {"home", {}},
      {"text", {"text"}},
      {"key", {"keycode"}},
  }};
  return table;
}

// Returns a pointer into the static table, valid for the life of the process, or null for an
// unknown name.
const ActionShape* find_action(std::string_view name) {
  for (const auto& shape : actions()) {
    if (shape.name == name) return &shape;
  }
  return nullptr;
}

// The value as Python's str() shows it in a message.
std::string shown(const Json& value) {
  if (value.is_boolean()) return repr_bool(value.get<bool>());
  if (value.is_number_float()) return repr_float(value.get<double>());
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return repr_none();
  return json_dumps(value);
}

// A whole number that fits (never a bool or a float).
std::optional<std::int64_t> whole(const Json& value) {
  // The JSON library also counts unsigned values as integers, so they are left to the range test
  // below; a value such as 18446744073709551615 then gives none instead of wrapping to -1.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

const Json& parameter(const Json& params, const std::string& name) {
  const auto found = params.find(name);
  // For a tap or swipe this runs before `check_arguments`, so a missing coordinate raises
  // KeyError, while a missing duration raises TypeError.
  if (found == params.end()) throw KeyError(repr_str(name));
  return *found;
}

void check_point(const Json& params, const std::string& x_name, const std::string& y_name,
                 const MemoryScreenshotResult& frame) {
  const auto& x = parameter(params, x_name);
  const auto& y = parameter(params, y_name);
  const auto x_value = whole(x);
  const auto y_value = whole(y);
  if (x_value && y_value) {
    ADBClient::validate_point(*x_value, *y_value, {frame.width, frame.height});
    return;
  }
  // Reached when either value is not a whole number: x 10.5 and y 20 on a 1280x720 frame give
  // "Coordinates (10.5, 20) outside current Android screen 1280x720".
  throw ZuvError("Coordinates (" + shown(x) + ", " + shown(y) +
                 ") outside current Android screen " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height));
}

// The arguments exactly as the ADB operation takes them: a missing or unknown one is
// a caller error.
void check_arguments(const ActionShape& shape, const Json& params) {
  // Unknown names are reported before missing ones, so a tap with only "z" complains about "z".
  for (const auto& [name, value] : params.items()) {
    if (std::find(shape.parameters.begin(), shape.parameters.end(), name) ==
        shape.parameters.end()) {
      throw TypeError(std::string(shape.name) + "() got an unexpected keyword argument " +
                      repr_str(name));
    }
  }
  for (const auto name : shape.parameters) {
    if (!params.contains(std::string(name))) {
      throw TypeError(std::string(shape.name) +
                      "() missing 1 required argument: " + repr_str(name));
    }
  }
}

// Points are tested on the frame before anything is sent.
std::int64_t coordinate(const Json& params, const char* name) {
  // Relies on `check_point` having accepted the value; for anything but a whole number, value()
  // would throw std::bad_optional_access.
  return whole(params.at(name)).value();
}

void send(const AdbAccess& adb, const ADBAddress& address, const ActionShape& shape,
          const Json& params) {
  // Must come first: the at() calls below rely on every parameter being present.
  check_arguments(shape, params);
  if (shape.name == "tap") {
    adb.tap(address, coordinate(params, "x"), coordinate(params, "y"));
  } else if (shape.name == "swipe") {
    const auto duration = whole(params.at("duration"));
    if (!duration) throw ZuvError("Swipe duration must be 1..60000 milliseconds");
    adb.swipe(address, coordinate(params, "x1"), coordinate(params, "y1"), coordinate(params, "x2"),
              coordinate(params, "y2"), *duration);
  } else if (shape.name == "back") {
    adb.back(address);
  } else if (shape.name == "home") {
    adb.home(address);
  } else if (shape.name == "text") {
    const auto& text = params.at("text");
    if (!text.is_string()) {
      throw ZuvError(
          "ADB text input is restricted to numeric levels/percentages 1..100 or one entry digit");
    }
    adb.text(address, text.get<std::string>());
  } else {
    // The last branch stands for "key", the one name left in the table. A new action needs its own
    // branch above, or it would end up here.
    const auto& keycode = params.at("keycode");
    if (!keycode.is_string()) {
      throw ZuvError("ADB key input is restricted to editing the focused numeric level");
    }
    adb.key(address, keycode.get<std::string>());
  }
}

}  // namespace

// Expects a name known to `find_action`, since `shape` is used unchecked, and a non-null `frame`
// for a tap or swipe. The caller holds the target lock.
Json EmulatorManager::_send_action(const BindingPtr& binding, const std::string& action,
                                   const Json& params, const MemoryScreenshotResult* frame,
                                   const std::function<bool()>& before_send) {
  const auto* shape = find_action(action);
  if (action == "tap") {
    check_point(params, "x", "y", *frame);
  } else if (action == "swipe") {
    check_point(params, "x1", "y1", *frame);
    check_point(params, "x2", "y2", *frame);
  }
  // The binding is validated after the point checks and just before the gate, so little time
  // passes between this proof and the input.
  _fresh(binding);
  const bool allowed = !before_send || before_send();
  // A deferred action never reaches `send`, so its argument names and its duration are not
  // checked.
  if (allowed) send(*adb_, binding->address, *shape, params);
  Json record = Json::object();
  record["index"] = binding->index;
  record["adb_serial"] = binding->address.serial;
  record["action"] = action;
  record["status"] = allowed ? "sent" : "deferred";
  record["mapping_status"] = "verified";
  record["parameters"] = params;
  return record;
}

Json EmulatorManager::act(std::int64_t index, const std::string& action, Json params) {
  if (find_action(action) == nullptr) throw ZuvError("Unknown input action: " + action);
  return locked(index, [&] {
    const auto binding = _verified(index, true);
    std::optional<MemoryScreenshotResult> frame;
    // Only actions with coordinates pay for a capture; the others pass a null frame.
    if (action == "tap" || action == "swipe") frame = _frame(binding);
    return _send_action(binding, action, params, frame ? &*frame : nullptr);
  });
}

std::optional<Json> EmulatorManager::act_android_checked(
    std::int64_t index, const std::function<InputDecision(const AndroidUiSnapshot&)>& choose,
    const std::function<bool()>& before_send) {
  // The lock is held from the proof to the input, so `choose` and `before_send` run under it and
  // keep other users of the index waiting. The return type is spelled out because the branches
  // return different types.
  return locked(index, [&]() -> std::optional<Json> {
    const auto binding = _verified(index, true);
    const auto snapshot = _android_ui_snapshot(binding);
    auto decision = choose(snapshot);
    if (!decision) return std::nullopt;
    const auto& [action, params] = *decision;
    // Raised inside the lock, so by the rule of `target_lock` this refusal also revokes the
    // index's proof and geometry.
    if (action != "tap" && action != "swipe") {
      throw ZuvError("Unknown Android UI action: " + action);
    }
    // Points are checked against the very frame `choose` saw, not a newer capture.
    return _send_action(binding, action, params, &snapshot.frame, before_send);
  });
}

}  // namespace zuv
