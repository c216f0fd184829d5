// The construction progress store: one JSON file per castle ("<user id>.json")
// with the goal baselines, a "pending" value kept uninterpreted and the last
// castle snapshot. Every read and write runs under one process-wide re-entrant
// lock, taken after any lock of the caller; files are replaced atomically. The
// store keeps no cache: every call reads or writes the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "catalogs/construction_values.hpp"
#include "core/clock.hpp"

namespace zuv {

// "construction" in the per-user data folder. Reads the environment only.
std::filesystem::path storage_root();

class ConstructionStore {
 public:
  // `root` empty means storage_root(), taken now; nothing is read or created.
  // `clock` gives the snapshot's observation time and must outlive the store.
  explicit ConstructionStore(std::optional<std::filesystem::path> root = std::nullopt,
                             const Clock& clock = real_clock());

  const std::filesystem::path& root() const { return root_; }

  // The progress file of a castle: its user id (a whole number or decimal text,
  // as int() reads it) in decimal, then ".json". Raises ValueError/TypeError for
  // another id.
  std::filesystem::path path_for(const Json& castle) const;

  // The castle's progress record, or a new {"baselines": {}, "pending": null}
  // when it has no file (nothing is created). Raises the OSError of an
  // unreadable file, the JSON reader's ValueError (a byte-order mark included)
  // and ValueError "Invalid saved Construction progress" for a record that is not
  // an object with a "baselines" object.
  Json load(const Json& castle) const;

  // Replaces the castle's file by the record: two-space indentation, non-ASCII
  // as it is, CRLF line ends, nothing after the final brace. Raises
  // UnicodeEncodeError for a text holding a lone surrogate (no UTF-8 form)
  // before any file is touched, and what the atomic write raises; the old file
  // then stays whole.
  void save(const Json& castle, const Json& record) const;

  // load, callback(record), save, as one step under the lock; returns the record.
  // A callback that raises leaves the file untouched.
  Json update(const Json& castle, const std::function<void(Json&)>& callback) const;

  // Builds the castle snapshot of `state`, stores it under "snapshot" in `record`
  // and saves `record` under the state's user id. Raises KeyError before changing
  // anything when the state lacks "user", its "id" or "buil".
  void snapshot(const Json& state, Json& record, const Json& index = Json()) const;

  // File stem to a copy of the snapshot of every readable "*.json" file that has
  // a non-empty one. Unreadable and invalid files are skipped; writes nothing.
  Json snapshots() const;

  // Renames the castle in its saved snapshot when the snapshot shows exactly
  // that user id and realm under another name; otherwise writes nothing.
  void rename_snapshot(const Json& user_id, const Json& realm, const Json& nickname) const;

 private:
  std::filesystem::path root_;
  const Clock* clock_;
};

}  // namespace zuv
