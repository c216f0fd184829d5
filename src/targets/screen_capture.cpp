// Verified screen captures: every frame comes from the proven address and agrees with
// the size the device's window manager reports.
#include <algorithm>
#include <cstdio>

#include "core/atomic_write.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "targets/emulator_manager.hpp"
#include "targets/program_path.hpp"

namespace zuv {
namespace {

std::string pair_text(const ScreenSize& size) {
  return "(" + std::to_string(size.first) + ", " + std::to_string(size.second) + ")";
}

// Puts the shorter side first, so that 1280x720 and 720x1280 compare equal and a rotated screen
// does not count as a disagreement.
ScreenSize sorted(const ScreenSize& size) {
  return {std::min(size.first, size.second), std::max(size.first, size.second)};
}

// ISO 8601 in UTC with microseconds (left out when zero) and "+00:00".
std::string iso_utc(std::chrono::system_clock::time_point when) {
  // floor rounds towards the past, which keeps the time of day non-negative even for a moment
  // before 1970.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(when);
  const auto days = std::chrono::floor<std::chrono::days>(micros);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{micros - days};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string result = text;
  // The fraction is padded to six digits, 5000 microseconds giving ".005000"; png_name relies on
  // that width when it copies six characters.
  if (const auto fraction = time.subseconds().count(); fraction != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(fraction));
    result += text;
  }
  return result + "+00:00";
}

// "<index>_%Y%m%dT%H%M%S_%fZ.png" from the record's ISO time stamp.
std::string png_name(std::int64_t index, const std::string& timestamp) {
  std::string digits;
  // The stamp must have at least 19 characters, up to the seconds. Dropping '-' and ':' turns
  // "T10:20:30" into "T102030", which also keeps colons out of the file name.
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = timestamp[i];
    if (c != '-' && c != ':') digits += c;
  }
  std::string micros = "000000";
  // Position 19 holds '.' only when iso_utc wrote a fraction. For a whole second it holds '+', and
  // the six zeros stand in.
  if (timestamp.size() > 19 && timestamp[19] == '.') micros = timestamp.substr(20, 6);
  return std::to_string(index) + "_" + digits + "_" + micros + "Z.png";
}

// The capture of the binding's device. The image's own fault alone ("Empty or invalid
// PNG signature", say, from a device that died during the capture) leaves the user
// guessing which instance and which read it was, so it names both.
std::pair<std::string, ScreenSize> screenshot_of(const AdbAccess& adb,
                                                 const TargetBinding& binding) {
  try {
    return adb.screenshot(binding.address);
  } catch (const ParseError& error) {
    // The new error is again a ParseError, so handlers for that type still match, and the image's
    // own error stays nested inside it.
    std::throw_with_nested(ParseError("LDPlayer " + std::to_string(binding.index) +
                                      " screenshot: " + error.message()));
  }
}

Json size_json(const ScreenSize& size) {
  return Json::array({size.first, size.second});
}

}  // namespace

Json screenshot_json(const ScreenshotResult& record) {
  Json out = Json::object();
  out["index"] = record.index;
  out["adb_serial"] = record.adb_serial;
  out["width"] = record.width;
  out["height"] = record.height;
  out["png_path"] = record.png_path;
  out["sha256"] = record.sha256;
  out["timestamp"] = record.timestamp;
  out["physical_size"] = size_json(record.physical_size);
  // The key is written even without an override, with a default Json value, so the set of keys is
  // the same in each record.
  out["override_size"] = record.override_size ? size_json(*record.override_size) : Json();
  return out;
}

// Turns a resolver failure into a MappingError with the same message and the cause nested;
// _capture retries on that type. A device list error passes through unwrapped, which is why its
// handler comes first.
BindingPtr EmulatorManager::_verified(std::int64_t index, bool fresh) {
  try {
    return resolver_.resolve(index, fresh);
  } catch (const ADBDeviceListError&) {
    throw;
  } catch (const ZuvError& error) {
    std::throw_with_nested(MappingError(error.message()));
  }
}

// The thorough check: the resolver lists instances and devices again and compares them with the
// binding. Errors are translated as in _verified.
void EmulatorManager::_fresh(const BindingPtr& binding) {
  try {
    resolver_.validate(binding);
  } catch (const ADBDeviceListError&) {
    throw;
  } catch (const ZuvError& error) {
    std::throw_with_nested(MappingError(error.message()));
  }
}

// The light check: it compares the proof context alone and lists neither instances nor devices.
void EmulatorManager::_unchanged(const BindingPtr& binding) {
  try {
    resolver_.confirm_context(binding);
  } catch (const ZuvError& error) {
    std::throw_with_nested(MappingError(error.message()));
  }
}

// Returns the PNG bytes, their size and the window manager's geometry, once the two sizes agree.
// The geometry is cached per index and reused only while both identity and context of the binding
// equal those it was stored with.
std::tuple<std::string, ScreenSize, Resolution> EmulatorManager::_screen(
    const BindingPtr& binding) {
  MetricsKey key{binding->identity, binding->context};
  std::optional<Resolution> geometry;
  bool existed = false;
  {
    // The guard covers just the map lookup. The adb commands below may block and must not hold up
    // other users of the shared maps.
    const std::lock_guard guard(locks_guard_);
    const auto found = metrics_.find(binding->index);
    existed = found != metrics_.end();
    if (existed && found->second.first == key) geometry = found->second.second;
  }
  if (!geometry) geometry = adb_->resolution(binding->address);
  auto [data, size] = screenshot_of(*adb_, *binding);
  // A stored geometry can be out of date: with 1280x720 remembered and a 1920x1080 image, the size
  // is read once more before judging. An index without an earlier entry had its size read just
  // now, so it goes straight to the final check.
  if (sorted(geometry->effective()) != sorted(size) && existed) {
    geometry = adb_->resolution(binding->address);
  }
  // Throwing before the store below means metrics_ receives only geometry that matched a real
  // frame.
  if (sorted(geometry->effective()) != sorted(size)) {
    throw ZuvError("wm size " + pair_text(geometry->effective()) + " disagrees with PNG " +
                   pair_text(size) + "; input blocked");
  }
  {
    const std::lock_guard guard(locks_guard_);
    metrics_.insert_or_assign(binding->index, std::make_pair(std::move(key), *geometry));
  }
  return {std::move(data), size, *geometry};
}

MemoryScreenshotResult EmulatorManager::_frame(const BindingPtr& binding) {
  auto [data, size, geometry] = _screen(binding);
  // The digest must be taken before the bytes are moved into the result, which leaves `data`
  // without its content.
  auto digest = sha256_hex(data);
  return MemoryScreenshotResult{binding->index,  binding->address.serial, size.first,
                                size.second,     std::move(data),         std::move(digest),
                                iso_utc(now_()), geometry.physical,       geometry.override};
}

// Makes at most two attempts. A mapping or command error drops the index's binding and geometry,
// so the second attempt starts from a new proof; a second such error is dropped likewise and then
// rethrown. The plain ZuvError for disagreeing sizes is not retried.
MemoryScreenshotResult EmulatorManager::_capture(std::int64_t index) {
  for (int attempt = 0;; ++attempt) {
    try {
      const auto binding = _verified(index);
      auto frame = _frame(binding);
      // Without a transport id the device was addressed by its serial alone, so the whole binding
      // has to be validated again before the frame counts.
      if (!binding->address.transport_id) {
        _fresh(binding);
      } else {
        // A server restarted during the read may have given the pinned transport
        // id to another device: the frame counts only if the proof's server
        // still listens.
        _unchanged(binding);
      }
      return frame;
    } catch (const MappingError&) {
      _invalidate_fault(index);
      if (attempt == 1) throw;
    } catch (const CommandError&) {
      _invalidate_fault(index);
      if (attempt == 1) throw;
    }
  }
}

MemoryScreenshotResult EmulatorManager::screenshot_memory(std::int64_t index) {
  return locked(index, [&] { return _capture(index); });
}

ScreenshotResult EmulatorManager::screenshot(std::int64_t index) {
  return locked(index, [&] {
    const auto frame = _capture(index);
    const auto path = output_dir_ / png_name(index, frame.timestamp);
    // The record carries the resolved path, although the file does not exist yet: resolution
    // accepts a missing last part.
    ScreenshotResult record{frame.index,     frame.adb_serial,         frame.width,
                            frame.height,    resolved_path_text(path), frame.sha256,
                            frame.timestamp, frame.physical_size,      frame.override_size};
    const Json sidecar = screenshot_json(record);
    // The image is written before its sidecar, so a failure between the two leaves a PNG without a
    // description rather than a description of a missing PNG.
    atomic_write(path, frame.png_bytes);
    auto sidecar_path = path;
    // Both files share one stem and differ in the extension alone.
    sidecar_path.replace_extension(".json");
    DumpOptions options;
    options.indent = 2;
    options.separators = std::make_pair(std::string(","), std::string(": "));
    options.ensure_ascii = true;
    atomic_write(sidecar_path, json_dumps(sidecar, options));
    return record;
  });
}

// Takes a full capture and reports the size of that frame, so width and height follow the current
// orientation, unlike the window manager's figures. Nothing is written to disk.
ScreenSize EmulatorManager::get_resolution(std::int64_t index) {
  return locked(index, [&] {
    const auto frame = _capture(index);
    return ScreenSize{frame.width, frame.height};
  });
}

}  // namespace zuv
