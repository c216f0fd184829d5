// `PacketAuthStore`: the login cache of one stream (or, in older files, of one
// LDPlayer instance): the game's login template, each Gmail's castle profiles
// with their castle keys, resumable sessions and Google ID tokens. Held in memory
// and written whole to one JSON file at every change; castle keys, session tokens
// and ID tokens are protected at rest (platform/data_protection.hpp) and never
// appear in a message or a log.
//
// Locking: one re-entrant lock for every store, every cache file and every thread
// of the process (login_cache_lock()). Every operation here takes it; it is the
// innermost lock of the system, and nothing that holds it takes another.
// Setters check their arguments before they take it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "login_cache/cache_records.hpp"
#include "login_cache/login_cache_services.hpp"

namespace zuv {

class CastleLogin;
class CastleProfile;

using CastleRows = std::vector<std::shared_ptr<const CastleLogin>>;

// The module-wide lock of the login cache.
std::recursive_mutex& login_cache_lock();

class PacketAuthStore {
 public:
  // With `stream_name`: the store of that named stream, on `path` (required);
  // `index` is not used. Without it: `index` is required (TypeError when none);
  // the file is `path`, or else "stream-<index>.json" in the folder of
  // auth_store_path with `stream`, or auth_store_path(index) without; the owner
  // is "stream_index" or "emulator_index". Reads the file (missing: an empty
  // cache; unreadable: an empty cache with load_error set) and registers the store
  // among the open stores. Raises what the read lets through (the delivered login
  // module missing while the file holds castle rows); such a store is never made.
  PacketAuthStore(std::shared_ptr<const LoginCacheServices> services,
                  std::optional<std::int64_t> index,
                  std::optional<std::filesystem::path> path = std::nullopt, bool stream = false,
                  std::optional<std::string> stream_name = std::nullopt);
  ~PacketAuthStore();
  PacketAuthStore(const PacketAuthStore&) = delete;
  PacketAuthStore& operator=(const PacketAuthStore&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // "emulator_index", "stream_index" or "stream_name".
  const std::string& scope_field() const noexcept { return scope_field_; }
  // The owner: the integer index, or the stream name exactly as given.
  const Json& scope_value() const noexcept;
  const LoginCacheServices& services() const noexcept { return *services_; }

  // None, or the name of the kind of the last failed load ("JSONDecodeError",
  // "ValueError", "KeyError", "TypeError", "PermissionError", ...) until a later
  // load or save succeeds. Never carries file content.
  std::optional<std::string> load_error() const;

  // -- Login template and castle profiles --

  // A copy of the stored login template, or null.
  Json template_() const;
  // Stores the reduced form of `login_template` (null clears) and writes the file,
  // unless it equals the stored one. Raises the ValueError of _validate_template
  // (nothing changes) and the errors of the write (the change stays in memory).
  void set_template(const Json& login_template);
  // The castle profiles stored under the Gmail key of `email`, in stored order.
  CastleRows profiles(std::string_view email) const;
  // Replaces the castle profiles of `email`'s Gmail key by `rows` (order and
  // duplicates kept) and writes the file, every time. Drops the session of each
  // stored castle whose castle key changed or that `rows` leaves out. Raises
  // ValueError "Refusing to cache another Gmail account profile" when a row's
  // e-mail has another identity (nothing changes), and the errors of the write.
  void set_profiles(std::string_view email, CastleRows rows);

  // -- Resumable sessions --

  // A copy of the castle's session row ("host", "cv", "sid", "token",
  // "normal_user_token"), or null.
  Json session(const CastleLogin& profile) const;
  // Stores the castle's session row and writes the file, every time. Raises
  // ValueError "Invalid Zuv session cache entry" unless `host` is a non-empty
  // text, `cv` an integer or a text, `sid` an integer of 0 or more, `token` a
  // non-empty text and `normal_user_token` null or a text (nothing changes).
  void set_session(const CastleLogin& profile, const Json& host, const Json& cv, const Json& sid,
                   const Json& token, const Json& normal_user_token);
  // The same with `normal_user_token` null.
  void set_session(const CastleLogin& profile, const Json& host, const Json& cv, const Json& sid,
                   const Json& token);
  // Removes the castle's session row (none is fine) and writes the file.
  void clear_session(const CastleLogin& profile);

  // -- Google ID tokens --

  // The ID token cached for `email`'s Gmail key while its expiry is strictly
  // later than the services' clock, else none. Never removes a row.
  std::optional<std::string> google_id_token(std::string_view email) const;
  // Caches `token` for `email` (expired ones too) and writes the file, unless the
  // same row is stored. Raises the ValueErrors of _google_id_token_row (nothing
  // changes); after an OSError of the write the earlier tokens are back.
  void set_google_id_token(std::string_view email, const std::string& token);

  // -- Stream-named caches --

  // The store of stream `name` in `directory` (its named file), taking over on
  // first use a file of the same stream under another name, or else the file of
  // stream `index` (then renamed to "<name>.legacy"). Raises ValueError "Multiple
  // Zuv authorization JSON files match stream \"<name>\"" (nothing written), and
  // the errors of construction, save and rename.
  static std::shared_ptr<PacketAuthStore> for_stream(
      const std::shared_ptr<const LoginCacheServices>& services,
      const std::filesystem::path& directory, std::optional<std::int64_t> index,
      const std::string& name);
  // Writes this cache again as the named file of `name` in this store's folder,
  // first setting aside a file already there as "<stem>.<uuid>.json.inactive".
  // Nothing happens when `name` has this file's identity, or when neither file
  // exists. Any failure after the set-aside moves the set-aside file back, except a
  // NotSyncedError of the save, whose copy is already in place.
  void copy_for_stream_name(const std::string& name);
  // Sets aside the named file of stream `name` in `directory` as
  // "<stem>.<32 hex digits>.json.inactive", so that no stream of that name identity
  // added later takes over a deleted stream's credentials. Returns the new path,
  // or none when there is no such file. Raises OSError.
  static std::optional<std::filesystem::path> set_aside_stream_cache(
      const NameIdentity& identity, const std::filesystem::path& directory,
      const std::string& name);
  // Gives the castle of `profile`'s identity (Gmail key, user id, realm) the
  // nickname `nickname` in every cache file of `directory`, keeping everything
  // else of each file as it stands (number text, protected or plain credentials),
  // then reloads the open stores of rewritten files. A file that cannot be opened
  // or read ends the walk with its OSError; files rewritten before it stay so. A
  // file whose folder sync failed is rewritten all the same: its NotSyncedError is
  // raised once the walk is done.
  // A file that is not a readable cache (not UTF-8 JSON, or holding a text with
  // no UTF-8 form) is left as it is. A nickname with no UTF-8 form raises
  // UnicodeEncodeError before any file is read.
  static void rename_castle(const std::filesystem::path& directory, const CastleProfile& profile,
                            const std::string& nickname);
  // Stores `login_template` and `profile` as the only castle of
  // CURRENT_CASTLE_ACCOUNT, writing the file once. Raises "Invalid cached Zuv
  // login template" (nothing changes) and "Refusing to cache another Gmail account
  // profile" (the template then stays in memory only).
  void set_current_castle(const Json& login_template, std::shared_ptr<const CastleLogin> profile);

 private:
  struct CacheData;

  // Whether a parsed file belongs to this store's owner.
  bool _matches_scope(const Json& document) const;
  // Reads `file` (the own file when none) into the store; reports through
  // load_error. Caller holds the lock.
  void _load(const std::optional<std::filesystem::path>& file = std::nullopt);
  // The cache data of a parsed file; raises ValueError, KeyError or TypeError for
  // a file it refuses.
  CacheData read_document(const Json& document) const;
  // Writes the whole cache to the own file. Caller holds the lock.
  void _save();
  // Takes over another store's cache data. Caller holds the lock.
  void take_data(const PacketAuthStore& other);

  std::shared_ptr<const LoginCacheServices> services_;
  std::filesystem::path path_;
  std::string scope_field_;
  std::unique_ptr<Json> scope_value_;
  std::unique_ptr<CacheData> data_;
  std::optional<std::string> load_error_;
  // The own file failed to load: it is set aside before the next save replaces it.
  bool own_file_unreadable_ = false;
};

}  // namespace zuv
