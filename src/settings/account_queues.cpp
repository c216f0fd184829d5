#include "settings/account_queues.hpp"

#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"
#include "settings/account_store.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace {

// The unassigned queue of loaded data, or null.
const Json* legacy_of(const Json& data) {
  const auto found = data.find("unassigned_legacy");
  return found == data.end() ? nullptr : &*found;
}

// Makes the stored list `stored` equal to `queue`, copying only the accounts
// that differ: an edit changes one or two of them, and copying and freeing a
// whole large queue costs more than the comparison.
void assign_changed(Json& stored, const Json& queue) {
  if (!stored.is_array()) {
    stored = queue;
    return;
  }
  auto& accounts = stored.get_ref<Json::array_t&>();
  const auto& wanted = queue.get_ref<const Json::array_t&>();
  if (accounts.size() > wanted.size()) accounts.resize(wanted.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // Exact, member order included: the stored list is what the file will hold.
    if (accounts[i] != wanted[i]) accounts[i] = wanted[i];
  }
  accounts.insert(accounts.end(), wanted.begin() + static_cast<std::ptrdiff_t>(accounts.size()),
                  wanted.end());
}

// Puts a validated queue under stream `index` of a validated per-stream map,
// whose keys stay in ascending stream order, as validation leaves them.
void put_queue(Json& emulators, std::int64_t index, const std::string& key, const Json& queue) {
  const auto found = emulators.find(key);
  if (found != emulators.end()) {
    assign_changed(*found, queue);
    return;
  }
  Json ordered = Json::object();
  bool placed = false;
  for (auto& [stream, stored] : emulators.get_ref<Json::object_t&>()) {
    if (!placed && account_stream_number(stream) > index) {
      ordered[key] = queue;
      placed = true;
    }
    ordered[stream] = std::move(stored);
  }
  if (!placed) ordered[key] = queue;
  emulators = std::move(ordered);
}

// The read, the optimistic check and the write of save_accounts_for; `queue`
// gives the validated queue once the check has passed. The loaded data are
// validated by the read, so only the new queue is.
template <typename MakeQueue>
void replace_queue(std::int64_t index, const std::optional<fs::path>& path, const Json* expected,
                   MakeQueue&& queue) {
  check_stream_number(index);
  const std::string key = std::to_string(index);
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  Json data = load_account_data_for_update(path);
  Json& emulators = data["emulators"];
  // By value, as read: no trimming, folding or reordering of the lists.
  if (expected && !expected->is_null()) {
    static const Json kNoQueue = Json::array();
    const auto stored = emulators.find(key);
    // Both sides by reference: a conditional of a list and a temporary would copy the list.
    const Json& current = stored == emulators.end() ? kNoQueue : *stored;
    if (!json_equal(current, *expected))
      throw AccountDataError("Gmail & Castles changed. Reload the list and apply your edit again.");
  }
  put_queue(emulators, index, key, queue());
  write_account_data(std::move(data), path);
}

}  // namespace

void save_accounts_for(std::int64_t index, const Json& accounts,
                       const std::optional<fs::path>& path, const Json* expected) {
  replace_queue(index, path, expected, [&] { return validate_accounts(accounts); });
}

void save_validated_accounts_for(std::int64_t index, const Json& queue,
                                 const std::optional<fs::path>& path, const Json* expected) {
  replace_queue(index, path, expected, [&]() -> const Json& { return queue; });
}

Json assign_unassigned_legacy(std::int64_t index, bool replace,
                              const std::optional<fs::path>& path) {
  check_stream_number(index);
  const std::string key = std::to_string(index);
  const std::lock_guard<std::recursive_mutex> guard(account_data_lock());
  Json data = load_account_data(path);
  const Json* legacy = legacy_of(data);
  if (legacy == nullptr) return data;
  Json emulators = data["emulators"];
  const auto current = emulators.find(key);
  const bool holds_accounts = current != emulators.end() && !current->empty();
  if (holds_accounts && !replace) {
    throw AccountDataError(
        "The selected LDPlayer already has accounts; confirm replacement or choose another index.");
  }
  // An empty preserved queue carries nothing to hand over: it only leaves the
  // file, and the stream keeps its queue.
  if (!legacy->empty() || current == emulators.end()) emulators[key] = *legacy;
  save_account_data(emulators, nullptr, path);
  return _account_payload(emulators);
}

std::vector<CastleTarget> castle_targets(const Json& emulators, std::int64_t index) {
  check_stream_number(index);
  const Json validated = validate_emulator_accounts(emulators);
  std::vector<CastleTarget> targets;
  const auto queue = validated.find(std::to_string(index));
  if (queue == validated.end()) return targets;
  for (const Json& account : *queue) {
    std::unordered_set<std::string> switched_off;
    if (const auto disabled = account.find("disabled_castles"); disabled != account.end()) {
      for (const Json& castle : *disabled)
        switched_off.insert(name_identity(castle.get_ref<const std::string&>()));
    }
    const std::string& email = account["email"].get_ref<const std::string&>();
    for (const Json& castle : account["castles"]) {
      const std::string& nickname = castle.get_ref<const std::string&>();
      if (switched_off.count(name_identity(nickname)) == 0) targets.push_back({email, nickname});
    }
  }
  return targets;
}

std::string castle_target_label(std::string_view email, std::string_view castle) {
  std::string label(email);
  label += " / ";
  label += castle;
  return label;
}

std::vector<std::int64_t> configured_indices(const Json& emulators) {
  const Json validated = validate_emulator_accounts(emulators);
  std::vector<std::int64_t> numbers;
  numbers.reserve(validated.size());
  for (const auto& [key, queue] : validated.items())
    numbers.push_back(account_stream_number(key));
  return numbers;
}

void save_accounts(const Json& accounts, const std::optional<fs::path>& path, std::int64_t index) {
  save_accounts_for(index, accounts, path);
}

}  // namespace zuv
