/*
 * Feeds JSON account queues, and maps of such queues keyed by emulator index, to the validators
 * and compares the outcome as exact text. An input goes from json_loads into a check; a refusal is
 * read through error_text, a success is written out with json_dumps. The same rules are reached by
 * several routes (a borrowed value, a value given up, a view, and a check that builds on an
 * earlier result), and the tests hold these routes to the same answers. A change to a rule or its
 * wording therefore has to be made for all of them.
 */
#include "settings/account_lists.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/json.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {
using testing::error_text;

// The refusal of validate_accounts; the check that views its input in place
// (for writers of the text alone) must refuse with the same.
std::string refusal(const Json& accounts) {
  // The expected text comes from validate_accounts itself, so if it accepts the input,
  // view_accounts has to accept it as well.
  const std::string message =
      error_text<AccountDataError>([&] { (void)validate_accounts(accounts); });
  AccountsView view;
  EXPECT_EQ(error_text<AccountDataError>([&] { view_accounts(accounts, view); }), message);
  return message;
}

// Each rule in its order, with the position it names.
TEST(ValidateAccounts, EveryRuleRefusesWithItsPositionedMessage) {
  // 244 letters and the 10 characters of @gmail.com make 254, the longest address accepted. The
  // last case below adds one x to reach 255 and is refused.
  const std::string n254 = std::string(244, 'a') + "@gmail.com";
  const std::string c129(129, 'c');
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"accounts": []})j", "'accounts' must be a JSON array."},
      {R"j([{"email": "a@b.co"}])j",
       "accounts[0] must contain 'email' and 'castles', with optional 'disabled_castles'."},
      {R"j([{"email": "a@b.co", "castles": [], "x": 1}])j",
       "accounts[0] must contain 'email' and 'castles', with optional 'disabled_castles'."},
      {R"j(["a@b.co"])j",
       "accounts[0] must contain 'email' and 'castles', with optional 'disabled_castles'."},
      {R"j([{"email": " \u3000", "castles": []}])j",
       "accounts[0].email must be a non-empty email address."},
      {R"j([{"email": 5, "castles": []}])j",
       "accounts[0].email must be a non-empty email address."},
      {R"j([{"email": "a b@c.de", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "a@b@c.de", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "a@bcde", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "a@bcde.", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "@b.de", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "a@b\u00a0c.de", "castles": []}])j",
       "accounts[0].email is not a valid email address."},
      {R"j([{"email": "x@y.z", "castles": []}, {"email": "b@c.de", "castles": []},
            {"email": " B@C.DE ", "castles": []}])j",
       "Duplicate Gmail account within this LDPlayer: B@C.DE."},
      {R"j([{"email": "a@b.co", "castles": "Castle"}])j",
       "accounts[0].castles must be a JSON array of nickname strings."},
      {R"j([{"email": "x@y.z", "castles": []}, {"email": "a@b.co", "castles": ["A", "  "]}])j",
       "accounts[1].castles[1] must be a non-empty nickname string."},
      {R"j([{"email": "a@b.co", "castles": [null]}])j",
       "accounts[0].castles[0] must be a non-empty nickname string."},
      {R"j([{"email": "a@b.co", "castles": [")j" + c129 + R"j("]}])j",
       "accounts[0].castles[0] must be at most 128 characters."},
      {R"j([{"email": " a@b.co ", "castles": ["Big  Keep", " big keep\t"]}])j",
       "Duplicate castle nickname 'big keep' within a@b.co."},
      {R"j([{"email": "a@b.co", "castles": ["A"], "disabled_castles": null}])j",
       "accounts[0].disabled_castles must be a nickname array."},
      {R"j([{"email": "a@b.co", "castles": ["A"], "disabled_castles": [""]}])j",
       "accounts[0].disabled_castles entries must be non-empty nicknames."},
      {R"j([{"email": "a@b.co", "castles": ["A"], "disabled_castles": ["B"]}])j",
       "accounts[0].disabled_castles contains a nickname not present in castles."},
      {R"j([{"email": "a@b.co", "castles": ["A"], "disabled_castles": ["A", " a"]}])j",
       "accounts[0].disabled_castles contains a duplicate nickname."},
      // The second account is checked only after the first passed every rule.
      {R"j([{"email": "a@b.co", "castles": ["A"], "disabled_castles": ["B"]},
            {"email": "A@B.CO", "castles": []}])j",
       "accounts[0].disabled_castles contains a nickname not present in castles."},
      {"[{\"email\": \"" + n254 + "x\", \"castles\": []}]",
       "accounts[0].email is not a valid email address."},
  };
  // The input is parsed before refusal runs, outside the reach of error_text, so each case has to
  // be well-formed JSON that breaks only an account rule.
  for (const auto& [input, message] : cases)
    EXPECT_EQ(refusal(json_loads(input)), message) << input;
}

TEST(ValidateAccounts, NormalisesWithoutChangingTheArgument) {
  // Both values sit exactly on their limits and are given outer blanks below, which shows that
  // trimming comes before measuring.
  const std::string n254 = std::string(244, 'a') + "@gmail.com";
  const std::string c128(128, 'c');
  // Each pair is an input and its normal form. An empty disabled_castles is dropped, so a list
  // with nothing switched off has one form only. A switched-off name is matched loosely but
  // written as castles has it: "castle   a" comes out as "Castle a", and it moves ahead of "Castle
  // B" because castles lists it first. In the last pair 127 letters and one two-byte character
  // make 129 bytes but 128 characters, which is still allowed.
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "[]"},
      {R"j([{"castles": [], "email": "  a@b.co\t"}])j",
       R"j([{"email": "a@b.co", "castles": []}])j"},
      {R"j([{"email": "a@b.co", "castles": [], "disabled_castles": []}])j",
       R"j([{"email": "a@b.co", "castles": []}])j"},
      // Switched-off castles are written and ordered as in "castles".
      {R"j([{"email": "a@b.co", "castles": [" Castle a", "Mid", "Castle B"],
             "disabled_castles": ["CASTLE B", "castle   a"]}])j",
       R"j([{"email": "a@b.co", "castles": ["Castle a", "Mid", "Castle B"],
             "disabled_castles": ["Castle a", "Castle B"]}])j"},
      // Keys in any order come out as email, castles, disabled_castles.
      {R"j([{"email": "a@b.co", "disabled_castles": ["x "], "castles": ["X", "y"]},
             {"castles": [" A "], "disabled_castles": ["a"], "email": " c@d.ef"}])j",
       R"j([{"email": "a@b.co", "castles": ["X", "y"], "disabled_castles": ["X"]},
             {"email": "c@d.ef", "castles": ["A"], "disabled_castles": ["A"]}])j"},
      // Inner blanks stay; the same nickname under two accounts is fine.
      {R"j([{"email": "a@b.co", "castles": ["Big  Keep"]}, {"email": "c@d.ef", "castles": ["Big  Keep"]}])j",
       R"j([{"email": "a@b.co", "castles": ["Big  Keep"]}, {"email": "c@d.ef", "castles": ["Big  Keep"]}])j"},
      // The full stops the pattern lets through.
      {R"j([{"email": "a@.b.c", "castles": []}, {"email": "d@e.f.", "castles": []}])j",
       R"j([{"email": "a@.b.c", "castles": []}, {"email": "d@e.f.", "castles": []}])j"},
      {"[{\"email\": \" " + n254 + " \", \"castles\": [\"  " + c128 + "  \"]}]",
       "[{\"email\": \"" + n254 + "\", \"castles\": [\"" + c128 + "\"]}]"},
      // Lengths count characters, not bytes.
      {"[{\"email\": \"a@b.co\", \"castles\": [\"" + std::string(127, 'c') + "\u00e9\"]}]",
       "[{\"email\": \"a@b.co\", \"castles\": [\"" + std::string(127, 'c') + "\u00e9\"]}]"},
  };
  for (const auto& [input, expected] : cases) {
    const Json value = json_loads(input);
    // Kept to show that the call taking a const value leaves it as it was, blanks and key order
    // included.
    const Json before = value;
    // The expected text is parsed and written again, so its line breaks and spacing do not matter,
    // but the order of its keys does.
    EXPECT_EQ(json_dumps(validate_accounts(value)), json_dumps(json_loads(expected))) << input;
    EXPECT_EQ(json_dumps(value), json_dumps(before));
    // A list given up is normalised in place to the same.
    EXPECT_EQ(json_dumps(validate_accounts(Json(value))), json_dumps(json_loads(expected)))
        << input;
  }
}

// Given the queue an earlier check returned, a changed account is still checked
// in full and every address against the others, unchanged ones too: the same
// result and the same first refusal as a check from nothing.
TEST(ValidateAccounts, SinceAnEarlierCheckGivesTheSameResultAndRefusal) {
  // The earlier result has to be a normalised queue, as returned here, since the later checks are
  // measured against it.
  const Json checked = validate_accounts(json_loads(
      R"j([{"email": "a@b.co", "castles": ["A", "B"], "disabled_castles": ["B"]},
           {"email": "c@d.ef", "castles": ["C"]}, {"email": "x@y.z", "castles": []}])j"));
  // Works on a copy, so checked stays the same for every case and differs from the edited queue in
  // one account at most.
  const auto edited = [&](std::size_t index, const char* account) {
    Json queue = checked;
    queue[index] = json_loads(account);
    return queue;
  };
  const std::pair<Json, std::string> cases[] = {
      {edited(1, R"j({"email": "c@d.ef", "castles": ["C", " c"]})j"),
       "Duplicate castle nickname 'c' within c@d.ef."},
      {edited(2, R"j({"email": " A@B.CO ", "castles": []})j"),
       "Duplicate Gmail account within this LDPlayer: A@B.CO."},
      {edited(0, R"j({"email": "C@D.EF", "castles": []})j"),
       "Duplicate Gmail account within this LDPlayer: c@d.ef."},
      {edited(1, R"j({"email": "c@d.ef", "castles": ["C"], "disabled_castles": ["D"]})j"),
       "accounts[1].disabled_castles contains a nickname not present in castles."},
      {edited(0, R"j({"email": "a@b.co", "castles": [], "x": 1})j"),
       "accounts[0] must contain 'email' and 'castles', with optional 'disabled_castles'."},
      {edited(1, R"j({"castles": [" C "], "disabled_castles": ["c"], "email": " c@d.ef"})j"),
       "<no error>"},
      {Json(checked), "<no error>"},
  };
  for (const auto& [given, message] : cases) {
    // A plain reference can be captured by the lambda below even where a compiler refuses to
    // capture a structured binding.
    const Json& queue = given;
    // The check takes over the queue it is given, so it gets a copy; queue itself is needed again
    // for the comparison below.
    EXPECT_EQ(error_text<AccountDataError>([&] { (void)validate_accounts(Json(queue), checked); }),
              message)
        << json_dumps(queue);
    if (message == "<no error>") {
      // Acceptance alone would not show that the edited account was normalised, so the result is
      // also compared with that of a full check.
      EXPECT_EQ(json_dumps(validate_accounts(Json(queue), checked)),
                json_dumps(validate_accounts(queue)));
    } else {
      // The full check and the view have to stop at the same first fault as the check that knew
      // the earlier result.
      EXPECT_EQ(refusal(queue), message);
    }
  }
}

TEST(ValidateEmulatorAccounts, KeysAreCanonicalNumbersInNumericOrder) {
  EXPECT_EQ(json_dumps(validate_emulator_accounts(Json::object())), "{}");
  // Sorted as text, "10" would come before "9"; the expected order 0, 9, 10 shows that keys are
  // compared as numbers.
  const Json map =
      json_loads(R"j({"10": [], "9": [{"email": " a@b.co", "castles": []}], "0": []})j");
  EXPECT_EQ(json_dumps(validate_emulator_accounts(map)),
            R"j({"0": [], "9": [{"email": "a@b.co", "castles": []}], "10": []})j");
  // A key has to be the one plain decimal spelling of its number, so a leading zero, sign, blank
  // or fraction is refused, as is a digit outside ASCII. 9223372036854775808 is one more than a
  // signed 64-bit integer can hold. In the last case index 2 passes and the fault under 3 is
  // reported in the words of the queue check, without the index.
  const std::pair<const char*, const char*> refusals[] = {
      {"[]", "'emulators' must be an object keyed by LDPlayer index."},
      {R"j({"01": []})j", "Invalid LDPlayer index: 01."},
      {R"j({"-1": []})j", "Invalid LDPlayer index: -1."},
      {R"j({" 1": []})j", "Invalid LDPlayer index:  1."},
      {R"j({"1.0": []})j", "Invalid LDPlayer index: 1.0."},
      {R"j({"\u0661": []})j", "Invalid LDPlayer index: \u0661."},
      {R"j({"9223372036854775808": []})j", "Invalid LDPlayer index: 9223372036854775808."},
      {R"j({"2": [], "3": {}})j", "'accounts' must be a JSON array."},
  };
  for (const auto& [input, message] : refusals) {
    EXPECT_EQ(error_text<AccountDataError>(
                  [&, &input = input] { (void)validate_emulator_accounts(json_loads(input)); }),
              message)
        << input;
    AccountsView view;
    // The parsed input is a temporary that ends with the call, so view must not be read
    // afterwards; only the refusal is of interest here.
    EXPECT_EQ(error_text<AccountDataError>(
                  [&, &input = input] { view_emulator_accounts(json_loads(input), view); }),
              message)
        << input;
  }
}

TEST(AccountDataError, IsAValueErrorOnly) {
  static_assert(std::is_base_of_v<ValueError, AccountDataError>);
  // The assertion above would also hold for a private base; catching the error as a ValueError
  // needs a public one.
  EXPECT_THROW(throw AccountDataError("x"), ValueError);
}

}  // namespace
}  // namespace zuv
