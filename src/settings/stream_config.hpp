// Persistent stream IDs, LDPlayer assignments and display names: the stream
// table under "streams" of the settings file, and its first derivation from
// the older per-LDPlayer files.
//
// A stream table is {"next_index": n, "bindings": {key: LDPlayer index or
// null}, "names": {key: display name}}; a key is a stream number below n as
// decimal text without leading zeros.
//
// Plain functions without state or locks of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"

namespace zuv {

class NotSyncedWrites;

// The highest LDPlayer number a legacy per-LDPlayer file name may carry (the
// highest index the LDPlayer console accepts).
inline constexpr std::int64_t kMaxLegacyLdplayerNumber = 99998;

// Checks a stream table and returns a new, completed one: keys in the order
// "next_index", "bindings" (a copy, input order), "names" (the given names
// trimmed, in input order, then a default name for every unnamed stream in
// ascending stream number: "Queue <n+1>", or "Queue <n+1> (k)" with k = 2, 3,
// ... while that name is taken). "next_index" and the LDPlayer indices must fit
// std::int64_t, the type that holds them. The argument is not changed. Raises
// ValueError with one of: "Invalid stream configuration", "Invalid stream
// number or LDPlayer assignment", "Stream names must be single-line text for
// existing streams", "Stream names must be unique".
Json validate_streams(const Json& value);

// The protected form of one plain credential value, as the login cache stores
// it at rest. Its failure passes to the caller of migrate_streams.
using ProtectCredential = std::function<Json(const std::string& plain)>;

// The first stream table of an installation with per-LDPlayer data: stream n
// bound to LDPlayer n for every number of `indices` and of every legacy file
// "ldplayer-<n>.json" in root/"packet-auth" and root/"autonomous" (n canonical
// ASCII digits up to kMaxLegacyLdplayerNumber; other names are no legacy
// files). Returns {"next_index", "bindings"} without names. Each legacy file
// is copied once to "stream-<n>.json" beside it (never over an existing one,
// readable by the owner only): a timer file byte for byte; a login cache only
// when it names LDPlayer n as its "emulator_index", which becomes a final
// "stream_index", with its plain credential values passed through `protect`,
// and its copy has a UTF-8 form (a lone surrogate read from an escape has none).
// Sources are never changed. File-system errors and `protect`'s failures pass
// unchanged (copies made before stay); `indices` must be non-negative. With
// `unsynced`, a copy whose folder sync failed counts as made: its NotSyncedError is
// kept there and the walk goes on. Blocks on disk I/O.
Json migrate_streams(const std::filesystem::path& root, const std::vector<std::int64_t>& indices,
                     const ProtectCredential& protect, NotSyncedWrites* unsynced = nullptr);

}  // namespace zuv
