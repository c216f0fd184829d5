/*
 * Checks account queues read from JSON and works out their normal form. check_account applies the
 * rules to one account and records the result in an AccountsView, whose texts point into the input
 * or, where stripping produced a new string, into the view's own storage. validate_accounts then
 * writes that result back into the JSON through apply_normal_form, while view_accounts leaves it
 * in the view; sharing check_account is what keeps the failures of both the same. The set of
 * address identities spans one queue, so an address may appear again in another stream's queue.
 */
#include "settings/account_lists.hpp"

#include <algorithm>
#include <cstddef>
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

// Refuses unknown keys only; whether the required ones are present is for the caller to check.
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
  // "0" passes and "07" does not, so no two keys can spell the same number.
  if (key.size() > 1 && key[0] == '0') return false;
  // Digit strings of equal length compare as text the way their numbers do: "9223372036854775808"
  // has the full 19 digits and is refused by its last one. This bound keeps account_stream_number
  // from overflowing.
  return key.size() < kMaxInt64Text.size() || key <= kMaxInt64Text;
}

// White space among the bytes below 0x80, as is_space has it.
bool is_ascii_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// strip(text), viewed in place when there is nothing to strip (the usual case:
// an ASCII character that is no blank at each end), else held in `storage`.
// Empty exactly when the text is blank.
std::string_view stripped(const std::string& text, std::string& storage) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    // Returning the text itself keeps its data pointer, by which check_account and
    // apply_normal_form tell that nothing changed. A text with a non-ASCII character at either end
    // goes through strip even if it has no blanks there.
    if (first < 0x80 && last < 0x80 && !is_ascii_space(first) && !is_ascii_space(last)) return text;
  }
  storage = strip(text);
  return storage;
}

// code_point_length(text) > limit, without counting when the bytes cannot exceed it.
bool longer_than(std::string_view text, std::size_t limit) {
  // A code point takes at least one byte, so a text of no more bytes than the limit must fit. With
  // a limit of 128, a nickname of 100 two-byte characters is 200 bytes, gets counted and passes.
  return text.size() > limit && code_point_length(text) > limit;
}

// Checks one account and adds its normal form to `view`: address and nicknames
// trimmed, "disabled_castles" read as flags on the castles they name.
// `position` is the account's index; its location text is built only for a
// message, since most queues pass.
void check_account(const Json& account, std::size_t position,
                   std::unordered_set<std::string>& address_identities, AccountsView& view,
                   std::vector<std::string>& castle_identities) {
  const auto where = [position] { return "accounts[" + std::to_string(position) + "]"; };
  // The lookups of "email" and "castles" on the const account further down rely on this check:
  // operator[] on a const object must not be given a missing key.
  if (!account.is_object() || !account.contains("email") || !account.contains("castles") ||
      !only_keys(account, {"email", "castles", "disabled_castles"})) {
    throw AccountDataError(
        where() + " must contain 'email' and 'castles', with optional 'disabled_castles'.");
  }
  // A value that is no string comes back empty and so fails with the same message as a blank one.
  const auto trimmed = [&view](const Json& text) -> std::string_view {
    if (!text.is_string()) return {};
    std::string storage;
    const std::string_view shown = stripped(text.get_ref<const std::string&>(), storage);
    if (shown.data() != storage.data()) return shown;
    // A deque does not move its elements when it grows at the end, so views of earlier texts stay
    // valid, short strings held inside the string object included.
    return view.stripped.emplace_back(std::move(storage));
  };
  const std::string_view address = trimmed(account["email"]);
  if (address.empty())
    throw AccountDataError(where() + ".email must be a non-empty email address.");
  if (longer_than(address, kMaxEmailLength) || !is_account_email(address))
    throw AccountDataError(where() + ".email is not a valid email address.");
  // The insert is both test and record: the set comes from the caller and carries over from
  // account to account.
  if (!address_identities.insert(name_identity(address)).second)
    throw AccountDataError("Duplicate Gmail account within this LDPlayer: " + std::string(address) +
                           ".");

  const Json& castles = account["castles"];
  if (!castles.is_array())
    throw AccountDataError(where() + ".castles must be a JSON array of nickname strings.");
  // The castle range is fixed before any castle is added. Its count holds because each pass of the
  // loop below adds exactly one castle or throws.
  AccountsView::Account normal{address, view.castles.size(), castles.size(), false};
  // Emptied for every account, since nicknames need to differ only within one; the caller owns the
  // vector so that its memory is reused.
  castle_identities.clear();
  for (std::size_t j = 0; j < castles.size(); ++j) {
    const auto at = [&] { return where() + ".castles[" + std::to_string(j) + "]"; };
    const std::string_view nickname = trimmed(castles[j]);
    if (nickname.empty()) throw AccountDataError(at() + " must be a non-empty nickname string.");
    if (longer_than(nickname, kMaxNicknameLength))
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
    // Kept in step with view.castles: entry j here belongs to castle first_castle + j, which the
    // disabled list relies on.
    castle_identities.push_back(std::move(identity));
    view.castles.emplace_back(nickname, false);
  }

  const auto found = account.find("disabled_castles");
  if (found == account.end()) {
    view.accounts.push_back(normal);
    return;
  }
  // Only a missing key means that nothing is switched off; a null here is refused.
  if (!found->is_array())
    throw AccountDataError(where() + ".disabled_castles must be a nickname array.");
  for (const Json& entry : *found) {
    if (!is_nonblank_text(entry))
      throw AccountDataError(where() + ".disabled_castles entries must be non-empty nicknames.");
    const std::string identity = name_identity(entry.get_ref<const std::string&>());
    const auto castle = std::find(castle_identities.begin(), castle_identities.end(), identity);
    if (castle == castle_identities.end()) {
      throw AccountDataError(where() +
                             ".disabled_castles contains a nickname not present in castles.");
    }
    // The identities start at 0 for this account, but the view may hold castles of earlier ones:
    // with first_castle 5, a match at position 2 is view.castles[7].
    bool& off = view.castles[normal.first_castle +
                             static_cast<std::size_t>(castle - castle_identities.begin())]
                    .second;
    // Castle identities differ, so a second entry for one castle is a duplicate.
    if (off) throw AccountDataError(where() + ".disabled_castles contains a duplicate nickname.");
    off = true;
    normal.any_off = true;
  }
  view.accounts.push_back(normal);
}

// Brings one checked account to its normal form in place (`normal` viewing
// it). Text already normal is kept as it is: an edited queue is mostly normal,
// and a save then makes no new tree.
void apply_normal_form(Json& account, const AccountsView& view,
                       const AccountsView::Account& normal) {
  const auto castle_at = [&](std::size_t j) { return view.castles[normal.first_castle + j]; };
  Json& email = account["email"];
  // Compares pointers, not text: the same pointer means the view still looks at this very string.
  // Where they differ, the view looks at view.stripped, so replacing the string leaves it valid.
  if (normal.email.data() != email.get_ref<const std::string&>().data())
    email = std::string(normal.email);
  Json& castles = account["castles"];
  for (std::size_t j = 0; j < normal.castle_count; ++j) {
    const std::string_view nickname = castle_at(j).first;
    if (nickname.data() != castles[j].get_ref<const std::string&>().data())
      castles[j] = std::string(nickname);
  }
  // Written and ordered as in "castles", whatever the input's spelling and
  // order; a list that already reads so is kept.
  const auto found = account.find("disabled_castles");
  // True when the list is present and non-empty exactly if some castle is off. The loop then wants
  // the k-th castle that is off to equal the k-th entry: for castles A, B, C and a list C, A it
  // meets A against C and stops. k stays in range because check_account lets each entry switch off
  // a different castle. The nicknames must be trimmed by now, as they are what the entries are
  // compared with.
  bool kept = normal.any_off == (found != account.end() && !found->empty());
  for (std::size_t j = 0, k = 0; j < normal.castle_count && kept; ++j) {
    if (castle_at(j).second) kept = (*found)[k++] == castles[j];
  }
  const auto& keys = account.get_ref<const Json::object_t&>();
  // check_account has made sure of both keys, so there is a second one to look at; as only three
  // are allowed, "disabled_castles" is then last.
  const bool in_order =
      keys.begin()->first == "email" && std::next(keys.begin())->first == "castles";
  if (in_order && kept) {
    // An empty list counts as kept, but the normal form has no such key.
    if (found != account.end() && !normal.any_off) account.erase("disabled_castles");
    return;
  }
  // Copies the nicknames, and must do so before "castles" is moved out below.
  Json switched_off = Json::array();
  for (std::size_t j = 0; j < normal.castle_count; ++j) {
    if (castle_at(j).second) switched_off.push_back(castles[j]);
  }
  if (in_order && normal.any_off) {
    account["disabled_castles"] = std::move(switched_off);
  } else if (in_order) {
    account.erase("disabled_castles");
  } else {
    // Rebuilt to get the key order right. `email` and `castles` refer into `account`, so they are
    // moved out before it is replaced.
    Json normalised = Json::object();
    normalised["email"] = std::move(email);
    normalised["castles"] = std::move(castles);
    if (normal.any_off) normalised["disabled_castles"] = std::move(switched_off);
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
  // "a.b" is the shortest domain that can pass; the check also keeps the size() - 2 below from
  // wrapping around.
  if (domain.size() < 3) return false;
  // Looks for the full stop without the first and last character: "x.com" leaves ".co" and passes,
  // while ".com" and "com." leave none.
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

Json validate_accounts(const Json& accounts) {
  if (!accounts.is_array()) throw AccountDataError("'accounts' must be a JSON array.");
  // The copy is what gets normalised, so the caller's value stays as it was.
  return validate_accounts(Json(accounts));
}

Json validate_accounts(Json&& accounts) {
  // A null `checked` is no array, so no account counts as known and each gets the full check.
  return validate_accounts(std::move(accounts), Json());
}

Json validate_accounts(Json&& accounts, const Json& checked) {
  if (!accounts.is_array()) throw AccountDataError("'accounts' must be a JSON array.");
  std::unordered_set<std::string> address_identities;
  address_identities.reserve(accounts.size());
  std::vector<std::string> castle_identities;
  AccountsView view;  // one account at a time
  const std::size_t known = checked.is_array() ? checked.size() : 0;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    // Accounts are compared by index, so one inserted at the front usually sends all those after
    // it through the full check again.
    if (i < known && accounts[i] == checked[i]) {
      // Its address is trimmed already, and its other checks come after this one.
      const std::string& address = accounts[i]["email"].get_ref<const std::string&>();
      // The address must be recorded even though the account is known: when a changed account
      // earlier in the queue now has the address of this unchanged one, the duplicate shows only
      // here.
      if (!address_identities.insert(name_identity(address)).second)
        throw AccountDataError("Duplicate Gmail account within this LDPlayer: " + address + ".");
      continue;
    }
    // Emptied each time so that front() is the current account, and so that no view is left of
    // texts already replaced.
    view.accounts.clear();
    view.castles.clear();
    view.stripped.clear();
    check_account(accounts[i], i, address_identities, view, castle_identities);
    apply_normal_form(accounts[i], view, view.accounts.front());
  }
  return std::move(accounts);
}

void view_accounts(const Json& accounts, AccountsView& view) {
  if (!accounts.is_array()) throw AccountDataError("'accounts' must be a JSON array.");
  std::unordered_set<std::string> address_identities;
  address_identities.reserve(accounts.size());
  std::vector<std::string> castle_identities;
  // Takes the account count before any is added, as the view may hold earlier queues. The key
  // stays empty unless view_emulator_accounts fills it in.
  AccountsView::Queue queue{{}, view.accounts.size(), accounts.size()};
  for (std::size_t i = 0; i < accounts.size(); ++i)
    check_account(accounts[i], i, address_identities, view, castle_identities);
  view.queues.push_back(queue);
}

void view_emulator_accounts(const Json& emulators, AccountsView& view) {
  if (!emulators.is_object())
    throw AccountDataError("'emulators' must be an object keyed by LDPlayer index.");
  // Queues already in the view keep their places; only those from here on are sorted.
  const std::size_t first = view.queues.size();
  std::vector<std::int64_t> numbers;
  numbers.reserve(emulators.size());
  for (const auto& [key, queue] : emulators.get_ref<const Json::object_t&>()) {
    if (!is_stream_key(key)) throw AccountDataError("Invalid LDPlayer index: " + key + ".");
    view_accounts(queue, view);
    // Views the map's own key, so `emulators` must outlive the view.
    view.queues.back().key = key;
    numbers.push_back(account_stream_number(key));
  }
  // Stable, as validate_emulator_accounts sorts: keys are canonical, so no two are equal.
  std::vector<std::size_t> order(numbers.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Sorts positions by number: keys "10" and "2" give numbers 10, 2 and the order 1, 0. Only the
  // Queue records move afterwards; their accounts stay put, since each record carries its own
  // range.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return numbers[a] < numbers[b]; });
  std::vector<AccountsView::Queue> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order)
    sorted.push_back(view.queues[first + i]);
  std::copy(sorted.begin(), sorted.end(), view.queues.begin() + static_cast<std::ptrdiff_t>(first));
}

Json validate_emulator_accounts(const Json& emulators) {
  if (!emulators.is_object())
    throw AccountDataError("'emulators' must be an object keyed by LDPlayer index.");
  std::vector<std::pair<std::int64_t, std::pair<std::string, Json>>> queues;
  queues.reserve(emulators.size());
  for (const auto& [key, queue] : emulators.items()) {
    // Keys and queues are checked in the map's order, before sorting, so the first failure met
    // there is the one reported.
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

// Needs a key that is_stream_key accepts, as neither digits nor overflow are checked here: "42"
// goes 4, then 4 * 10 + 2.
std::int64_t account_stream_number(const std::string& key) {
  std::int64_t number = 0;
  for (const char c : key)
    number = number * 10 + (c - '0');
  return number;
}

}  // namespace zuv
