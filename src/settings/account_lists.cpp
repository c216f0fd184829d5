#include "settings/account_lists.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

constexpr std::size_t kMaxEmailLength = 254;
constexpr std::size_t kMaxNicknameLength = 128;
constexpr std::string_view kMaxInt64Text = "9223372036854775807";

bool only_keys(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

bool is_nonblank_text(const Json& value) {
  return value.is_string() && !is_blank(value.get_ref<const std::string&>());
}

// The canonical decimal text of a number that fits 64 bits signed.
bool is_stream_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxInt64Text.size()) return false;
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (key.size() > 1 && key[0] == '0') return false;
  return key.size() < kMaxInt64Text.size() || key <= kMaxInt64Text;
}

// Checks one account and normalises it in place: addresses and nicknames trimmed,
// "disabled_castles" spelt and ordered as in "castles" (dropped when empty), keys
// in the order email, castles, disabled_castles. Text already normal is kept as
// it is: an edited queue is mostly normal, and a save then makes no new tree.
// `position` is the account's index; its location text is built only for a
// message, since most queues pass.
void normalise_account(Json& account, std::size_t position,
                       std::unordered_set<std::string>& address_identities) {
  const auto where = [position] { return "accounts[" + std::to_string(position) + "]"; };
  if (!account.is_object() || !account.contains("email") || !account.contains("castles") ||
      !only_keys(account, {"email", "castles", "disabled_castles"})) {
    throw AccountDataError(
        where() + " must contain 'email' and 'castles', with optional 'disabled_castles'.");
  }
  Json& email = account["email"];
  if (!is_nonblank_text(email))
    throw AccountDataError(where() + ".email must be a non-empty email address.");
  std::string address = strip(email.get_ref<const std::string&>());
  if (code_point_length(address) > kMaxEmailLength || !is_account_email(address))
    throw AccountDataError(where() + ".email is not a valid email address.");
  if (!address_identities.insert(name_identity(address)).second)
    throw AccountDataError("Duplicate Gmail account within this LDPlayer: " + address + ".");

  Json& castles = account["castles"];
  if (!castles.is_array())
    throw AccountDataError(where() + ".castles must be a JSON array of nickname strings.");
  std::vector<std::string> castle_identities;
  castle_identities.reserve(castles.size());
  for (std::size_t j = 0; j < castles.size(); ++j) {
    const auto at = [&] { return where() + ".castles[" + std::to_string(j) + "]"; };
    if (!is_nonblank_text(castles[j]))
      throw AccountDataError(at() + " must be a non-empty nickname string.");
    std::string& shown = castles[j].get_ref<std::string&>();
    std::string nickname = strip(shown);
    if (code_point_length(nickname) > kMaxNicknameLength)
      throw AccountDataError(at() + " must be at most 128 characters.");
    std::string identity = name_identity(nickname);
    if (std::find(castle_identities.begin(), castle_identities.end(), identity) !=
        castle_identities.end()) {
      std::string message = "Duplicate castle nickname '";
      message += nickname;
      message += "' within ";
      message += address;
      message += '.';
      throw AccountDataError(message);
    }
    castle_identities.push_back(std::move(identity));
    if (nickname.size() != shown.size()) shown = std::move(nickname);
  }

  static const Json kNone = Json::array();
  const auto found = account.find("disabled_castles");
  const Json& disabled = found == account.end() ? kNone : *found;
  if (!disabled.is_array())
    throw AccountDataError(where() + ".disabled_castles must be a nickname array.");
  std::vector<std::string> disabled_identities;
  for (const Json& entry : disabled) {
    if (!is_nonblank_text(entry))
      throw AccountDataError(where() + ".disabled_castles entries must be non-empty nicknames.");
    std::string identity = name_identity(entry.get_ref<const std::string&>());
    if (std::find(castle_identities.begin(), castle_identities.end(), identity) ==
        castle_identities.end()) {
      throw AccountDataError(where() +
                             ".disabled_castles contains a nickname not present in castles.");
    }
    if (std::find(disabled_identities.begin(), disabled_identities.end(), identity) !=
        disabled_identities.end()) {
      throw AccountDataError(where() + ".disabled_castles contains a duplicate nickname.");
    }
    disabled_identities.push_back(std::move(identity));
  }

  if (address.size() != email.get_ref<const std::string&>().size()) email = std::move(address);
  // Written and ordered as in "castles", whatever the input's spelling and order.
  Json switched_off = Json::array();
  for (std::size_t j = 0; j < castles.size(); ++j) {
    if (std::find(disabled_identities.begin(), disabled_identities.end(), castle_identities[j]) !=
        disabled_identities.end()) {
      switched_off.push_back(castles[j]);
    }
  }
  const auto& keys = account.get_ref<const Json::object_t&>();
  const bool in_order =
      keys.begin()->first == "email" && std::next(keys.begin())->first == "castles";
  if (in_order && !switched_off.empty()) {
    account["disabled_castles"] = std::move(switched_off);
  } else if (in_order) {
    account.erase("disabled_castles");
  } else {
    Json normalised = Json::object();
    normalised["email"] = std::move(email);
    normalised["castles"] = std::move(castles);
    if (!switched_off.empty()) normalised["disabled_castles"] = std::move(switched_off);
    account = std::move(normalised);
  }
}

}  // namespace

bool is_account_email(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < address.size();) {
    if (is_space(next_code_point(address, pos))) return false;
  }
  // A full stop after the "@" with at least one character on each side of it.
  const std::string_view domain = address.substr(at + 1);
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

Json validate_accounts(const Json& accounts) {
  if (!accounts.is_array()) throw AccountDataError("'accounts' must be a JSON array.");
  return validate_accounts(Json(accounts));
}

Json validate_accounts(Json&& accounts) {
  if (!accounts.is_array()) throw AccountDataError("'accounts' must be a JSON array.");
  std::unordered_set<std::string> address_identities;
  address_identities.reserve(accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i)
    normalise_account(accounts[i], i, address_identities);
  return std::move(accounts);
}

Json validate_emulator_accounts(const Json& emulators) {
  if (!emulators.is_object())
    throw AccountDataError("'emulators' must be an object keyed by LDPlayer index.");
  std::vector<std::pair<std::int64_t, std::pair<std::string, Json>>> queues;
  queues.reserve(emulators.size());
  for (const auto& [key, queue] : emulators.items()) {
    if (!is_stream_key(key)) throw AccountDataError("Invalid LDPlayer index: " + key + ".");
    queues.push_back({account_stream_number(key), {key, validate_accounts(queue)}});
  }
  std::sort(queues.begin(), queues.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Json result = Json::object();
  for (auto& [number, entry] : queues)
    result[entry.first] = std::move(entry.second);
  return result;
}

std::int64_t account_stream_number(const std::string& key) {
  std::int64_t number = 0;
  for (const char c : key)
    number = number * 10 + (c - '0');
  return number;
}

}  // namespace zuv
