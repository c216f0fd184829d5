/*
 * Covers the two functions that produce a stream configuration, a table of stream numbers bound to
 * LDPlayer numbers. validate_streams is run on JSON text: bad tables must give an exact message,
 * and good ones come back with a name for every stream. migrate_streams builds a first table from
 * given indices and the names of legacy files, and copies those files to new stream names. Its
 * tests use a fixture with a temporary folder and a protect callback that marks and records the
 * credentials it receives. Several tests call migrate repeatedly on one folder, where copies from
 * an earlier call remain and influence the next.
 */
#include "settings/stream_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "support/error_text.hpp"

namespace zuv::stream_config_test {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

Json table(const char* text) {
  return json_loads(text);
}

TEST(ValidateStreams, RefusesEachStepWithItsMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {R"j([])j", "Invalid stream configuration"},
      {R"j({"next_index": 1})j", "Invalid stream configuration"},
      {R"j({"next_index": 1, "bindings": {}, "extra": 1})j", "Invalid stream configuration"},
      {R"j({"next_index": true, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": -1, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": 1.0, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": 1, "bindings": []})j", "Invalid stream configuration"},
      // Numbers are held in 64 bits: one past that range is refused, never wrapped.
      {R"j({"next_index": 9223372036854775808, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": 10000000000000000001, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": 18446744073709551616, "bindings": {}})j", "Invalid stream configuration"},
      {R"j({"next_index": 9, "bindings": {"1": 9223372036854775808}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": 10000000000000000000}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": 18446744073709551616}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"01": 1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {" 1": 1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1.0": 1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"\u0661": 1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 5, "bindings": {"5": 1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": -1}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": true}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": "1"}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": 2.0}})j",
       "Invalid stream number or LDPlayer assignment"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"2": "A"}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": " \t "}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": "a\nb"}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": "a\tb"}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": "a\u00a0b"}})j",
       "Stream names must be single-line text for existing streams"},
      // The untrimmed text is tested: a trailing line break is refused too.
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": "Farm\n"}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": {"1": 7}})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1}, "names": null})j",
       "Stream names must be single-line text for existing streams"},
      {R"j({"next_index": 9, "bindings": {"1": 1, "2": 2}, "names": {"1": "Main", "2": " main"}})j",
       "Stream names must be unique"},
      {R"j({"next_index": 9, "bindings": {"1": 1, "2": 2}, "names": {"1": "Stra\u00dfe", "2": "STRASSE"}})j",
       "Stream names must be unique"},
  };
  // The init capture gives the lambda an ordinary variable, since C++17 does not let a lambda
  // capture a structured binding by name.
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_text<ValueError>([&, &text = text] { (void)validate_streams(table(text)); }),
              message)
        << text;
}

TEST(ValidateStreams, CompletesNamesInOrder) {
  // A stream without a name gets "Queue" and its number plus one. In the third case stream 0 would
  // be "Queue 1", but stream 2 already holds that identity, as case and repeated blanks do not
  // count, and stream 1 holds "Queue 1 (2)", so stream 0 becomes "Queue 1 (3)". Names filled in
  // follow numeric order, even where the bindings list 3 before 0 or 10 before 9, while the
  // bindings keep the order they came in.
  const std::pair<const char*, const char*> cases[] = {
      {R"j({"next_index": 0, "bindings": {}})j",
       R"j({"next_index": 0, "bindings": {}, "names": {}})j"},
      {R"j({"bindings": {"3": null, "0": 2}, "next_index": 4})j",
       R"j({"next_index": 4, "bindings": {"3": null, "0": 2}, "names": {"0": "Queue 1", "3": "Queue 4"}})j"},
      // Given names first, in their order; defaults avoid every taken identity.
      {R"j({"next_index": 3, "bindings": {"0": 0, "1": 1, "2": null},
           "names": {"2": "queue  1", "1": "Queue 1 (2)"}})j",
       R"j({"next_index": 3, "bindings": {"0": 0, "1": 1, "2": null},
           "names": {"2": "queue  1", "1": "Queue 1 (2)", "0": "Queue 1 (3)"
}
})j"},
      {R"j({"next_index": 2, "bindings": {"0": 0, "1": 1}, "names": {"1": "Queue 1"}})j",
       R"j({"next_index": 2, "bindings": {"0": 0, "1": 1}, "names": {"1": "Queue 1", "0": "Queue 1 (2)"
}
})j"},
      {R"j({"next_index": 1, "bindings": {"0": 7}, "names": {"0": "  Farm  "}})j",
       R"j({"next_index": 1, "bindings": {"0": 7}, "names": {"0": "Farm"}})j"},
      // Stream 10 sorts after stream 9; several streams may share an LDPlayer.
      {R"j({"next_index": 11, "bindings": {"10": 1, "9": 1}})j",
       R"j({"next_index": 11, "bindings": {"10": 1, "9": 1}, "names": {"9": "Queue 10", "10": "Queue 11"}})j"},
      // The largest numbers 64 bits hold stay exact.
      {R"j({"next_index": 9223372036854775807,
           "bindings": {"9223372036854775806": 9223372036854775807}})j",
       R"j({"next_index": 9223372036854775807,
           "bindings": {"9223372036854775806": 9223372036854775807},
           "names": {"9223372036854775806": "Queue 9223372036854775807"}})j"},
  };
  for (const auto& [input, expected] : cases) {
    const Json value = table(input);
    // Kept to show that validation returns a new table and leaves its argument unchanged.
    const Json before = value;
    const Json result = validate_streams(value);
    // Compares dumped text so that the order of the keys counts as well. The expected literal is
    // parsed and dumped too, so its own line breaks and spacing do not matter.
    EXPECT_EQ(json_dumps(result), json_dumps(table(expected))) << input;
    EXPECT_EQ(value, before);
  }
}

// A per-user data folder with legacy files written by hand.
class MigrateStreams : public ::testing::Test {
 protected:
  ScopedTempDir root;
  // Holds the plain values in the order of the calls and keeps growing over several migrations
  // within one test.
  std::vector<std::string> protected_values;

  // Marks a protected value so that the test can see which values passed.
  ProtectCredential protect() {
    // Captures the fixture, so the callback must not outlive the test. The value "key1" comes back
    // as an object holding "P(key1)", which makes it easy to find in a copied file.
    return [this](const std::string& plain) {
      protected_values.push_back(plain);
      return Json{{"protected", "P(" + plain + ")"}};
    };
  }
  fs::path file(const std::string& folder, const std::string& name) { return root / folder / name; }
  void put(const std::string& folder, const std::string& name, const std::string& data) {
    // Does nothing when the folder already exists, so a test can put several files into one
    // folder.
    fs::create_directories(root / folder);
    spit(file(folder, name), data);
  }
  Json migrate(const std::vector<std::int64_t>& indices) {
    return migrate_streams(root.path(), indices, protect());
  }
};

TEST_F(MigrateStreams, BindsEveryNumberToItsLdplayer) {
  // With no indices and no legacy files there is nothing to bind, and numbering starts at 0.
  EXPECT_EQ(json_dumps(migrate({})), R"j({"next_index": 0, "bindings": {}})j");
  // A number is bound to itself, and next_index is one above the highest number in use.
  EXPECT_EQ(json_dumps(migrate({2})), R"j({"next_index": 3, "bindings": {"2": 2}})j");
  put("autonomous", "ldplayer-4.json", "{}");
  // The file name alone creates the binding; content that cannot be parsed does not prevent it.
  put("packet-auth", "ldplayer-10.json", "not json");
  // The result joins the given index 1 with 4 and 10 from the two folders, in numeric order, where
  // sorting as text would put 10 before 4. Index 2 from the call before is absent, because it was
  // neither passed again nor backed by a file.
  EXPECT_EQ(json_dumps(migrate({1})),
            R"j({"next_index": 11, "bindings": {"1": 1, "4": 4, "10": 10}})j");
}

TEST_F(MigrateStreams, OnlyCanonicalLegacyNamesCount) {
  // Each name breaks the pattern in one way: a letter for the number, an extra suffix or prefix,
  // leading zeros, no digits, a non-ASCII digit, a number that is too large, or a capital letter.
  // None of them may yield a binding.
  for (const char* name :
       {"ldplayer-a.json", "ldplayer-3.json.bak", "ldplayer-007.json", "ldplayer-.json",
        "ldplayer-\u0663.json", "ldplayer-99999.json", "ldplayer-123456789012345678901.json",
        "Ldplayer-5.json", "xldplayer-6.json"}) {
    put("autonomous", name, "{}");
  }
  put("autonomous", "ldplayer-0.json", "{}");
  // The highest number accepted here; 99999 in the list above is already refused.
  put("autonomous", "ldplayer-99998.json", "{}");
  EXPECT_EQ(json_dumps(migrate({})),
            R"j({"next_index": 99999, "bindings": {"0": 0, "99998": 99998}})j");
  // A refused name must not produce a copy under a new name either.
  EXPECT_FALSE(fs::exists(file("autonomous", "stream-007.json")));
  EXPECT_TRUE(fs::exists(file("autonomous", "stream-0.json")));
}

TEST_F(MigrateStreams, TimerFileCopiedByteForByteAndPrivately) {
  // The missing blank after the comma in the list is a marker: parsing and dumping the file again
  // would add one, so equality shows that the bytes were copied as they are.
  const std::string timers = "{\"emulator_index\": 3, \"events\": [1,2]}";
  put("autonomous", "ldplayer-3.json", timers);
  (void)migrate({});
  EXPECT_EQ(slurp(file("autonomous", "stream-3.json")), timers);
  // Migration copies and does not move; the legacy file stays in place.
  EXPECT_EQ(slurp(file("autonomous", "ldplayer-3.json")), timers);
  struct stat info {};
  // Fatal on failure, since the mode below would otherwise be read from a struct that was not
  // filled in.
  ASSERT_EQ(::stat(file("autonomous", "stream-3.json").c_str(), &info), 0);
  // The mask keeps just the permission bits; 0600 lets the owner read and write and gives nobody
  // else access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MigrateStreams, LoginCacheRewrittenWithProtectedCredentials) {
  // Starts with a UTF-8 byte order mark, which the reader must tolerate and which is gone from the
  // copy. Credentials that are text stand beside ones that are null, a number or already
  // protected, and entries of the wrong shape are mixed in.
  const std::string source =
      "\xef\xbb\xbf"
      R"j({"version": 1, "emulator_index": 4, "template": {"k": "caf\u00e9"},
          "profiles": {"a@b.co": [{"email": "a@b.co", "au_k": "key1"}, {"au_k": null},
                                  {"au_k": {"protected": "x"}}, "odd"],
                       "bad": "not a list"},
          "sessions": {"s": {"token": "tok", "normal_user_token": "nut", "cv": 1},
                       "t": {"token": 5}},
          "google_id_tokens": {"a@b.co": {"id_token": "idt"}, "b": "odd"}})j";
  put("packet-auth", "ldplayer-4.json", source);
  (void)migrate({});
  const std::string copy = slurp(file("packet-auth", "stream-4.json"));
  // Text under au_k, token, normal_user_token and id_token is replaced by its protected form,
  // while the email, null, the number 5, the protected object and the odd entries pass unchanged.
  // The emulator_index key is gone, and stream_index is added at the end.
  const Json expected = json_loads(
      R"j({"version": 1, "template": {"k": "café"},
          "profiles": {"a@b.co": [{"email": "a@b.co", "au_k": {"protected": "P(key1)"
}
}, {"au_k": null},
                                  {"au_k": {"protected": "x"}}, "odd"],
                       "bad": "not a list"
}
, "sessions" : {
  "s" : {
    "token" : {"protected" : "P(tok)"},
    "normal_user_token" : {"protected" : "P(nut)"},
    "cv" : 1
  },
  "t" : {"token" : 5}
},
               "google_id_tokens"
    : {"a@b.co" : {"id_token" : {"protected" : "P(idt)"}}, "b" : "odd"},
      "stream_index" : 4
})j");
  DumpOptions options;
  options.indent = 2;
  // Non-ASCII text is written as UTF-8, so the escaped letter in the source appears as a real
  // character in the copy.
  options.ensure_ascii = false;
  EXPECT_EQ(copy, json_dumps(expected, options) + "\n");
  // Shows the order of the walk, which is profiles, then sessions, then id tokens, and that the
  // callback received nothing but plain text credentials.
  EXPECT_EQ(protected_values, (std::vector<std::string>{"key1", "tok", "nut", "idt"}));
  EXPECT_EQ(slurp(file("packet-auth", "ldplayer-4.json")), source);
}

TEST_F(MigrateStreams, LoginCacheOfAnotherLdplayerOrUnreadableIsNotCopied) {
  // A cache is copied when its emulator_index is a whole number equal to the one in its file name.
  // Here it differs, is a boolean, is missing or is the float 9.0; the other files hold a list
  // instead of an object, an invalid UTF-8 byte, or text that cannot be encoded.
  const std::pair<const char*, std::string> cases[] = {
      // A lone surrogate escape: its copy would have no UTF-8 form.
      {"ldplayer-3.json", R"j({"emulator_index": 3, "nickname": "Old\ud83d"})j"},
      {"ldplayer-4.json", R"j({"emulator_index": 3})j"},
      {"ldplayer-5.json", R"j({"emulator_index": true})j"},
      {"ldplayer-6.json", R"j({"other": 6})j"},
      {"ldplayer-7.json", R"j([7])j"},
      {"ldplayer-8.json", "{\"emulator_index\": 8, \"x\": \"\xff\"}"},
      {"ldplayer-9.json", R"j({"emulator_index": 9.0})j"},
  };
  for (const auto& [name, data] : cases)
    put("packet-auth", name, data);
  // The bindings come from the file names, so these LDPlayers keep their streams even though their
  // caches are left behind.
  EXPECT_EQ(
      json_dumps(migrate({})),
      R"j({"next_index": 10, "bindings": {"3": 3, "4": 4, "5": 5, "6": 6, "7": 7, "8": 8, "9": 9}})j");
  // Dropping the nine characters of "ldplayer-" turns "ldplayer-3.json" into "3.json", which gives
  // the name a copy would have had.
  for (const auto& [name, data] : cases)
    EXPECT_FALSE(fs::exists(file("packet-auth", "stream-" + std::string(name).substr(9)))) << name;
}

TEST_F(MigrateStreams, ExistingCopyIsNeverOverwritten) {
  put("packet-auth", "ldplayer-4.json", R"j({"emulator_index": 4})j");
  // Not valid JSON on purpose: the mere existence of the file is enough to keep it.
  put("packet-auth", "stream-4.json", "mine");
  put("autonomous", "ldplayer-4.json", "new");
  put("autonomous", "stream-4.json", "old");
  // The stream is still bound when its copies exist already, so migration can be run again.
  EXPECT_EQ(json_dumps(migrate({})), R"j({"next_index": 5, "bindings": {"4": 4}})j");
  EXPECT_EQ(slurp(file("packet-auth", "stream-4.json")), "mine");
  EXPECT_EQ(slurp(file("autonomous", "stream-4.json")), "old");
}

TEST_F(MigrateStreams, ProtectFailurePassesAndCopiesMadeBeforeStay) {
  // This cache holds no credentials, so the failing callback is not reached for it and its copy
  // succeeds.
  put("packet-auth", "ldplayer-1.json", R"j({"emulator_index": 1})j");
  put("packet-auth", "ldplayer-2.json",
      R"j({"emulator_index": 2, "sessions": {"s": {"token": "t"}}})j");
  const ProtectCredential failing = [](const std::string&) -> Json {
    throw OSError("protect failed");
  };
  // The callback's exception reaches the caller unchanged instead of being treated like an
  // unreadable cache.
  EXPECT_EQ(error_text<OSError>([&] { (void)migrate_streams(root.path(), {}, failing); }),
            "protect failed");
  EXPECT_TRUE(fs::exists(file("packet-auth", "stream-1.json")));
  // The failure comes before anything is written under the new name. An incomplete file there
  // would be taken for a finished copy by the next run and kept.
  EXPECT_FALSE(fs::exists(file("packet-auth", "stream-2.json")));
  // The next run finds the first copy and completes the second.
  EXPECT_EQ(json_dumps(migrate({})), R"j({"next_index": 3, "bindings": {"1": 1, "2": 2}})j");
  // Uses the fixture's working callback on the same folder.
  EXPECT_TRUE(fs::exists(file("packet-auth", "stream-2.json")));
}

}  // namespace
}  // namespace zuv::stream_config_test
