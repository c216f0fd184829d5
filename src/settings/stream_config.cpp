/*
 * Checks the table that binds streams to LDPlayer numbers, and builds such a table from older
 * per-LDPlayer files. validate_streams stops at the first broken rule with a ValueError, or
 * returns a new table in which every binding has a name. migrate_streams joins the caller's
 * numbers with those found in file names, writes a per-stream copy beside each old file where it
 * can, and passes login credentials through the caller's function on the way. Its table has no
 * names, which validate_streams can fill in.
 */
#include "settings/stream_config.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"
#include "settings/stream_keys.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidConfiguration = "Invalid stream configuration";
constexpr const char* kInvalidBinding = "Invalid stream number or LDPlayer assignment";
constexpr const char* kInvalidName = "Stream names must be single-line text for existing streams";
constexpr const char* kDuplicateName = "Stream names must be unique";

bool all_ascii_digit_chars(std::string_view text) {
  // all_of is true for an empty range, so the empty text needs its own test.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "0" or a digit 1-9 followed by digits.
bool is_canonical_number(std::string_view text) {
  // Refusing "07" gives each number a single spelling, which decimal_less and the object keys
  // depend on.
  return all_ascii_digit_chars(text) && (text.size() == 1 || text[0] != '0');
}

// a < b for canonical decimal texts of any length.
bool decimal_less(std::string_view a, std::string_view b) {
  // Without leading zeros the longer text is the larger number, so "9" is less than "10", which a
  // plain text comparison would reverse. Equal lengths compare digit by digit. Nothing is
  // converted, so no length can overflow.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The program holds "next_index", stream numbers and LDPlayer indices as
// std::int64_t: a larger number would wrap where it is read.
bool is_held_number(const Json& value) {
  return is_non_negative_int(value) && json_int64(value).has_value();
}

std::string decimal_plus_one(std::string digits) {
  // Carries from the right: "129" turns its 9 into 0, raises the 2 and returns "130". For "99" the
  // loop runs out with "00", and the line after it puts the new leading 1 in front.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  return "1" + digits;
}

}  // namespace

Json validate_streams(const Json& value) {
  if (!value.is_object() || !value.contains("bindings") || !value.contains("next_index"))
    throw ValueError(kInvalidConfiguration);
  // An unknown member is an error and is not silently dropped. "names" is the only optional one.
  for (const auto& [key, member] : value.items()) {
    if (key != "bindings" && key != "next_index" && key != "names")
      throw ValueError(kInvalidConfiguration);
  }
  const Json& next_index = value["next_index"];
  const Json& bindings = value["bindings"];
  if (!is_held_number(next_index) || !bindings.is_object()) throw ValueError(kInvalidConfiguration);
  // Every stream number must lie below this: a next_index of 3 allows keys "0", "1" and "2", and 0
  // allows no bindings at all. The next number is therefore never one already in use.
  const std::string limit = json_int_text(next_index);

  for (const auto& [key, ldplayer] : bindings.items()) {
    if (!is_canonical_number(key) || !decimal_less(key, limit)) throw ValueError(kInvalidBinding);
    // Null is accepted as a stream with no LDPlayer assigned.
    if (!ldplayer.is_null() && !is_held_number(ldplayer)) throw ValueError(kInvalidBinding);
  }

  // Static because `names` below is a reference, and the fallback has to live as long as it does.
  static const Json kNoNames = Json::object();
  const auto names_found = value.find("names");
  const Json& names = names_found == value.end() ? kNoNames : *names_found;
  if (!names.is_object()) throw ValueError(kInvalidName);
  for (const auto& [key, name] : names.items()) {
    // A name may only belong to a bound stream, so a leftover name for a missing key refuses the
    // table.
    if (!bindings.contains(key) || !name.is_string()) throw ValueError(kInvalidName);
    const std::string& text = name.get_ref<const std::string&>();
    if (is_blank(text) || !all_printable(text)) throw ValueError(kInvalidName);
  }

  Json completed = Json::object();
  std::unordered_set<std::string> taken;
  for (const auto& [key, name] : names.items()) {
    std::string trimmed = strip(name.get_ref<const std::string&>());
    // Compared after trimming and through name_identity, so "A" and " A" count as the same name.
    if (!taken.insert(name_identity(trimmed)).second) throw ValueError(kDuplicateName);
    completed[key] = std::move(trimmed);
  }

  // Default names are made only after all given names are in `taken`, so a generated name gives
  // way to a chosen one.
  std::vector<std::string> unnamed;
  for (const auto& [key, ldplayer] : bindings.items()) {
    if (!names.contains(key)) unnamed.push_back(key);
  }
  std::sort(unnamed.begin(), unnamed.end(), decimal_less);
  for (const std::string& key : unnamed) {
    // Default names count from one: stream "0" becomes "Queue 1".
    const std::string base = "Queue " + decimal_plus_one(key);
    std::string candidate = base;
    // If "Queue 1" is taken, "Queue 1 (2)" is tried, then "(3)" and so on. It ends because `taken`
    // is finite.
    for (int suffix = 2; taken.count(name_identity(candidate)) != 0; ++suffix)
      candidate = base + " (" + std::to_string(suffix) + ")";
    taken.insert(name_identity(candidate));
    completed[key] = std::move(candidate);
  }

  Json result = Json::object();
  result["next_index"] = next_index;
  result["bindings"] = bindings;
  result["names"] = std::move(completed);
  return result;
}

namespace stream_config {
namespace {

// The LDPlayer number of a legacy per-LDPlayer file name, or none.
std::optional<std::int64_t> legacy_number(std::string_view name) {
  constexpr std::string_view prefix = "ldplayer-";
  constexpr std::string_view suffix = ".json";
  // Using <= demands at least one character between prefix and suffix, and keeps the substr
  // lengths from going below zero.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  // Only the canonical spelling: "ldplayer-007.json" would otherwise give
  // stream 7 a copy named "stream-007.json" that nothing ever reads.
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At most five digits reach the loop, so the sum stays within 99999 and cannot overflow before
  // the limit check.
  if (!is_canonical_number(digits) || digits.size() > 5) return std::nullopt;
  std::int64_t number = 0;
  for (const char c : digits)
    number = number * 10 + (c - '0');
  if (number > kMaxLegacyLdplayerNumber) return std::nullopt;
  return number;
}

// The names in a folder; none when it does not exist.
std::vector<std::string> folder_names(const fs::path& folder) {
  try {
    // Sorted so that the order of work does not depend on the file system.
    std::vector<std::string> names = platform::list_dir(folder);
    std::sort(names.begin(), names.end());
    return names;
  } catch (const OSError& e) {
    // A missing folder simply means no old files. Any other failure, such as denied access, goes
    // on to the caller.
    if (e.error_number() == ENOENT || e.error_number() == ENOTDIR) return {};
    throw;
  }
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Only "not there" counts as absent. Other errors are raised, since treating an unreadable
  // target as missing would let migrate_streams replace it.
  if (error && error != std::errc::no_such_file_or_directory &&
      error != std::errc::not_a_directory) {
    raise_os_error(error.value(), path.string());
  }
  return fs::exists(status);
}

void protect_member(Json& row, const char* member, const ProtectCredential& protect) {
  if (!row.is_object()) return;
  const auto found = row.find(member);
  if (found != row.end() && found->is_string()) *found = protect(found->get<std::string>());
}

// Each credential of a login cache in its protected form; members of any
// other shape stay as they are.
void protect_credentials(Json& cache, const ProtectCredential& protect) {
  // Here each key holds a list of rows, while the two groups below hold one row per key, hence the
  // extra loop.
  if (const auto profiles = cache.find("profiles");
      profiles != cache.end() && profiles->is_object()) {
    for (auto& [email, rows] : profiles->items()) {
      if (!rows.is_array()) continue;
      for (Json& row : rows)
        protect_member(row, "au_k", protect);
    }
  }
  if (const auto sessions = cache.find("sessions");
      sessions != cache.end() && sessions->is_object()) {
    for (auto& [key, row] : sessions->items()) {
      protect_member(row, "token", protect);
      protect_member(row, "normal_user_token", protect);
    }
  }
  if (const auto tokens = cache.find("google_id_tokens");
      tokens != cache.end() && tokens->is_object()) {
    for (auto& [key, row] : tokens->items())
      protect_member(row, "id_token", protect);
  }
}

// The per-stream form of a legacy login cache of LDPlayer `number`, or none
// when the file is unreadable or belongs to another LDPlayer.
std::optional<std::string> stream_login_cache(const std::string& raw, std::int64_t number,
                                              const ProtectCredential& protect) {
  Json cache;
  try {
    cache = json_loads(decode_utf8_sig_strict(raw));
  } catch (const ValueError&) {
    return std::nullopt;
  } catch (const RuntimeError&) {
    return std::nullopt;  // nested too deeply to be a login cache
  }
  if (!cache.is_object()) return std::nullopt;
  const auto owner = cache.find("emulator_index");
  // A number too large for 64 bits gives an empty optional, which compares unequal to `number` and
  // is refused as well.
  if (owner == cache.end() || !is_json_int(*owner) || json_int64(*owner) != number)
    return std::nullopt;
  // Copied first, because the erase invalidates `owner`.
  const Json scope = *owner;
  cache.erase("emulator_index");
  cache["stream_index"] = scope;
  protect_credentials(cache, protect);
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  std::string copy = json_dumps(cache, options) + "\n";
  // A lone surrogate read from an escape has no UTF-8 form: such a cache is
  // skipped as an unreadable one is, never copied into a file no reader takes.
  if (!is_valid_utf8(copy)) return std::nullopt;
  return copy;
}

}  // namespace
}  // namespace stream_config

Json migrate_streams(const fs::path& root, const std::vector<std::int64_t>& indices,
                     const ProtectCredential& protect, NotSyncedWrites* unsynced) {
  // The set drops duplicates and keeps the numbers ascending, which next_index below relies on.
  std::set<std::int64_t> numbers(indices.begin(), indices.end());
  for (const char* folder_name : {"packet-auth", "autonomous"}) {
    const fs::path folder = root / folder_name;
    const bool login_caches = std::string_view(folder_name) == "packet-auth";
    for (const std::string& name : stream_config::folder_names(folder)) {
      const std::optional<std::int64_t> number = stream_config::legacy_number(name);
      if (!number) continue;
      // Counts even when no copy is made below.
      numbers.insert(*number);
      const fs::path target =
          folder / ("stream-" + name.substr(std::string_view("ldplayer-").size()));
      // An existing copy is kept, so running the migration again does not overwrite it.
      if (stream_config::file_exists(target)) continue;
      std::string bytes = platform::read_file(folder / name);
      // Only login caches are rewritten. Files of the other folder are copied byte for byte.
      if (login_caches) {
        std::optional<std::string> copy =
            stream_config::stream_login_cache(bytes, *number, protect);
        if (!copy) continue;
        bytes = std::move(*copy);
      }
      // Without a collector, a failed write throws straight to the caller.
      if (unsynced != nullptr) {
        unsynced->run([&] { atomic_write(target, bytes); });
      } else {
        atomic_write(target, bytes);
      }
    }
  }
  Json bindings = Json::object();
  for (const std::int64_t number : numbers)
    bindings[std::to_string(number)] = number;
  Json table = Json::object();
  // One above the largest number, as validate_streams requires: 0 and 3 give 4, and an empty set
  // gives 0.
  table["next_index"] = numbers.empty() ? 0 : *numbers.rbegin() + 1;
  table["bindings"] = std::move(bindings);
  return table;
}

}  // namespace zuv
