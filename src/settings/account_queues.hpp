// One stream's queue in the accounts file, the queue a version-1 file left
// unassigned, and the castle targets a worker runs over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace zuv {

// One castle of one Gmail account that is switched on.
struct CastleTarget {
  std::string email;
  std::string castle;
  bool operator==(const CastleTarget&) const = default;
};

// Replaces stream `index`'s queue with `accounts` (validated here; an empty
// queue keeps the stream's entry). With `expected` given and not JSON null, the
// stored queue (an empty list when the stream has none) must equal it by value,
// else "Gmail & Castles changed. Reload the list and apply your edit again.";
// that check comes before the validation. The unassigned queue is kept.
// Holds the accounts lock from the read to the write. Raises AccountDataError
// (a negative index: "LDPlayer index must be a non-negative integer." before
// anything is read). Blocks on disk I/O.
void save_accounts_for(std::int64_t index, const Json& accounts,
                       const std::optional<std::filesystem::path>& path = std::nullopt,
                       const Json* expected = nullptr);

// save_accounts_for with a queue validate_accounts has returned: it is not
// validated again (validation gives the same queue for its own result).
void save_validated_accounts_for(std::int64_t index, const Json& queue,
                                 const std::optional<std::filesystem::path>& path = std::nullopt,
                                 const Json* expected = nullptr);

// Gives stream `index` the queue a version-1 file left unassigned and removes
// that queue from the file. Without one, returns the loaded data and writes
// nothing. A stream that already holds accounts needs `replace`, else "The
// selected LDPlayer already has accounts; confirm replacement or choose another
// index."; its old queue is dropped, not merged. An empty unassigned queue is
// only removed: the stream keeps the queue it has. Returns the data as they
// stand afterwards. Holds the accounts lock from the read to the write.
Json assign_unassigned_legacy(std::int64_t index, bool replace,
                              const std::optional<std::filesystem::path>& path = std::nullopt);

// The switched-on castles of stream `index` in queue order. The whole map is
// validated first: a broken queue of any stream raises its AccountDataError.
// No lock, no file.
std::vector<CastleTarget> castle_targets(const Json& emulators, std::int64_t index);

// "<email> / <castle>", nothing trimmed or folded.
std::string castle_target_label(std::string_view email, std::string_view castle);

// The stream numbers of a per-stream map, ascending, empty queues included.
// Validates the map first (AccountDataError). No lock, no file.
std::vector<std::int64_t> configured_indices(const Json& emulators);

// save_accounts_for without the optimistic check.
void save_accounts(const Json& accounts,
                   const std::optional<std::filesystem::path>& path = std::nullopt,
                   std::int64_t index = 0);

}  // namespace zuv
