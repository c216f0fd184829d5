/*
 * Keeps each castle's progress in its own JSON file and changes it by reading the whole record,
 * editing it in memory and writing it all back. The castle id picks the file, load yields the
 * stored or a fresh record, and save serialises it; update and rename_snapshot wrap that cycle in
 * one hold of the shared lock. snapshot differs: it edits a record its caller already has and
 * takes the lock only for the write. snapshots reads the folder directly and passes over files it
 * can't use.
 */
#include "catalogs/construction_store.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "catalogs/catalog_asset.hpp"
#include "core/atomic_write.hpp"
#include "core/exceptions.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/folders.hpp"

namespace zuv {

using construction::member_or_null;
using construction::required;

namespace {

// One lock for every store of the process, whatever its folder.
std::recursive_mutex& store_lock() {
  // Recursive because update and rename_snapshot hold it while they call load and save, which lock
  // it again; a plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

Json new_record() {
  return Json{{"baselines", Json::object()}, {"pending", nullptr}};
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  // Only "no such file" and "not a directory" count as absence. Another error, such as a denied
  // permission, raises; otherwise load would return a fresh record and update would then save it
  // over progress that still exists.
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
    raise_os_error(ec.value(), path.string());
  return exists;
}

// Puts '\r' before each '\n', so "{\n}" grows from 3 to 4 characters. JSON escapes line breaks
// inside texts, so the breaks met here are those of the indentation. The reserve is only an
// estimate; the string still grows if there are more lines.
std::string crlf_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::filesystem::path storage_root() {
  return platform::user_data_dir() / "construction";
}

ConstructionStore::ConstructionStore(std::optional<std::filesystem::path> root, const Clock& clock)
    : root_(root ? std::move(*root) : storage_root()), clock_(&clock) {}

std::filesystem::path ConstructionStore::path_for(const Json& castle) const {
  std::string number;
  if (is_json_int(castle)) {
    number = json_int_text(castle);
  } else if (castle.is_string()) {
    // Text goes through the number parser and back, so "007" and 7 both give "7.json" and
    // characters that are not part of a number never reach the path.
    number = parse_int(castle.get_ref<const std::string&>()).decimal();
  } else {
    throw TypeError("castle user id must be a whole number or decimal text, not " +
                    json_type_name(castle));
  }
  return root_ / (number + ".json");
}

Json ConstructionStore::load(const Json& castle) const {
  const std::filesystem::path path = path_for(castle);
  const std::lock_guard<std::recursive_mutex> lock(store_lock());
  if (!file_exists(path)) return new_record();
  Json record = read_catalog_asset(path);
  // The contains test must come before the lookup: operator[] on a non-const object would insert a
  // null "baselines" instead of reporting its absence.
  if (!record.is_object() || !record.contains("baselines") || !record["baselines"].is_object()) {
    throw ValueError("Invalid saved Construction progress");
  }
  return record;
}

void ConstructionStore::save(const Json& castle, const Json& record) const {
  const std::lock_guard<std::recursive_mutex> lock(store_lock());
  const std::filesystem::path path = path_for(castle);
  DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  // A text with no UTF-8 form fails here, before the old file is touched.
  atomic_write(path, encode_utf8_strict(crlf_lines(json_dumps(record, options))));
}

Json ConstructionStore::update(const Json& castle,
                               const std::function<void(Json&)>& callback) const {
  // Held across the callback, so no other thread can save between the read and the write. The
  // callback may use the store on this thread, but a save it makes for the same castle is
  // overwritten by the one below.
  const std::lock_guard<std::recursive_mutex> lock(store_lock());
  Json record = load(castle);
  callback(record);
  save(castle, record);
  return record;
}

// The snapshot is built in a local value and moved into the record last, so a missing key leaves
// the record as it was. The whole record replaces the castle's file, so it should come from load
// for the same castle, or its baselines are lost.
void ConstructionStore::snapshot(const Json& state, Json& record, const Json& index) const {
  const Json& user = required(state, "user");
  const Json& castle = required(user, "id");
  Json snap = Json::object();
  snap["castle"] = castle;
  snap["realm"] = member_or_null(user, "server_id");
  // A missing nickname becomes an empty text, while a missing realm or land list becomes null.
  snap["name"] = user.contains("nick") ? user["nick"] : Json("");
  snap["land_list"] = member_or_null(state, "land_list");
  snap["index"] = index;
  snap["observed_at"] = clock_->wall();
  Json buildings = Json::array();
  for (const Json& row : required(state, "buil")) {
    Json kept = Json::object();
    // Copies just these five fields and leaves an absent one out rather than storing null. A row
    // that is not an object yields an empty object.
    for (const char* key : {"id", "gid", "pos", "lv", "sta"}) {
      if (const auto it = row.find(key); it != row.end()) kept[key] = *it;
    }
    buildings.push_back(std::move(kept));
  }
  snap["buildings"] = std::move(buildings);
  record["snapshot"] = std::move(snap);
  save(castle, record);
}

Json ConstructionStore::snapshots() const {
  Json result = Json::object();
  const std::lock_guard<std::recursive_mutex> lock(store_lock());
  std::error_code ec;
  std::filesystem::directory_iterator entries(root_, ec);
  // A folder that can't be opened, for instance because nothing has been saved yet, gives an empty
  // result rather than an error.
  if (ec) return result;
  constexpr std::string_view kSuffix = ".json";
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because the sizes are unsigned: for a name shorter than the
    // suffix the subtraction would wrap to a huge position.
    if (name.size() < kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      continue;
    }
    Json record;
    // Caught per file, so one damaged record doesn't hide the snapshots of the other castles.
    try {
      record = read_catalog_asset(entry.path());
    } catch (const OSError&) {
      continue;
    } catch (const ValueError&) {
      continue;
    }
    if (!record.is_object()) continue;
    const auto snap = record.find("snapshot");
    if (snap == record.end() || !construction::truthy(*snap)) continue;
    // "42.json" is listed as "42"; a file named just ".json" keeps its full name, as it has no
    // stem to cut out.
    const std::string stem = name == kSuffix ? name : name.substr(0, name.size() - kSuffix.size());
    result[stem] = *snap;
  }
  return result;
}

void ConstructionStore::rename_snapshot(const Json& user_id, const Json& realm,
                                        const Json& nickname) const {
  const std::lock_guard<std::recursive_mutex> lock(store_lock());
  Json record = load(user_id);
  // The iterator points into the loaded record, so the new name set through it below is part of
  // what save writes.
  const auto snap = record.find("snapshot");
  if (snap == record.end() || !construction::truthy(*snap)) return;
  if (!snap->is_object()) throw TypeError("saved Construction snapshot is not an object");
  if (!json_equal(member_or_null(*snap, "castle"), user_id) ||
      !json_equal(member_or_null(*snap, "realm"), realm)) {
    return;
  }
  // An unchanged name ends here, so repeating a rename costs a read but no write.
  if (json_equal(member_or_null(*snap, "name"), nickname)) return;
  (*snap)["name"] = nickname;
  save(user_id, record);
}

}  // namespace zuv
