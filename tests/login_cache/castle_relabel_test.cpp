#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache/verbatim_json.hpp"
#include "login_cache_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::testing {
namespace {

// The rename's castle: Gmail key "a@gmail.com", user id 812, realm 3.
const auto kCastle = castle("A@gmail.com", 812, 3, "Old", "k");

std::string row(const std::string& email, const std::string& user_id, const std::string& realm,
                const std::string& nickname) {
  return R"({"email": ")" + email + R"(", "user_id": )" + user_id + R"(, "realm": )" + realm +
         R"(, "nickname": ")" + nickname + R"(", "au_k": {"protected": "AAAA"}})";
}

std::string cache_text(const std::string& profiles, const std::string& version = "1") {
  return R"({"version": )" + version + R"(, "stream_index": 1, "template": null, "profiles": )" +
         profiles +
         R"(, "sessions": {}, "extra": [1E5, 1.50, -0, 123456789012345678901234567890]})";
}

TEST(VerbatimJson, KeepsNumberTextMemberOrderAndTheLastOfARepeatedKey) {
  const VerbatimJson doc = VerbatimJson::parse(
      R"({"b": 1.50, "a": [1E5, -0, 12345678901234567890123, NaN, "\u00e9\n"], "b": 2.0, "e": {}, "f": []})");
  EXPECT_EQ(doc.dump(),
            "{\n"
            "  \"b\": 2.0,\n"
            "  \"a\": [\n"
            "    1E5,\n"
            "    -0,\n"
            "    12345678901234567890123,\n"
            "    NaN,\n"
            "    \"\xc3\xa9\\n\"\n"
            "  ],\n"
            "  \"e\": {},\n"
            "  \"f\": []\n"
            "}");
  EXPECT_EQ(doc.find("a")->items[0].value(), 100000.0);
  EXPECT_THROW(VerbatimJson::parse("{\"a\": 1,}"), JsonDecodeError);
}

TEST_F(LoginCacheTest, ACastleRenameRelabelsItsRowsInEveryCacheFileOfTheFolder) {
  const std::string current(CURRENT_CASTLE_ACCOUNT);
  const std::string profiles =
      R"({"a@gmail.com": [)" + row("A@gmail.com", "812", "3", "Old") + ", " +
      row("a@gmail.com", "812", "3", "Older") + ", " + row("a@gmail.com", "812", "4", "Realm 4") +
      ", " + row("a@gmail.com", "\"812\"", "3", "Text id") + R"(], "b@gmail.com": [)" +
      row("b@gmail.com", "812", "3", "Other Gmail") + R"(], ")" + current + R"(": [)" +
      row(current, "812", "3", "Current") + "]}";
  write(folder_ / "stream-1.json", cache_text(profiles));
  write(folder_ / "ldplayer-2.json",
        cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "812", "3", "Old") + "]}"));

  PacketAuthStore::rename_castle(folder_, *kCastle, "New \xc3\xa9");

  const Json file = read_json(folder_ / "stream-1.json");
  const Json& groups = file["profiles"];
  const auto nick = [&](const char* key, int i) { return groups[key][i]["nickname"]; };
  EXPECT_EQ(nick("a@gmail.com", 0), "New \xc3\xa9");
  EXPECT_EQ(nick("a@gmail.com", 1), "New \xc3\xa9");
  EXPECT_EQ(nick("a@gmail.com", 2), "Realm 4");
  EXPECT_EQ(nick("a@gmail.com", 3), "Text id");
  EXPECT_EQ(nick("b@gmail.com", 0), "Other Gmail");
  EXPECT_EQ(groups[current][0]["nickname"], "New \xc3\xa9");
  EXPECT_EQ(read_json(folder_ / "ldplayer-2.json")["profiles"]["a@gmail.com"][0]["nickname"],
            "New \xc3\xa9");
  // Everything else as it stood: credentials in their form, number text verbatim.
  const std::string text = read(folder_ / "stream-1.json");
  EXPECT_EQ(groups["a@gmail.com"][0]["au_k"], Json({{"protected", "AAAA"}}));
  EXPECT_NE(text.find("\"extra\": [\n    1E5,\n    1.50,\n    -0,\n"
                      "    123456789012345678901234567890\n  ]\n}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("New \xc3\xa9"), std::string::npos);
  EXPECT_EQ(mode_of(folder_ / "stream-1.json"), 0600u);
}

TEST_F(LoginCacheTest, FilesWithoutAChangeAreLeftAsTheyAre) {
  const std::vector<std::pair<const char*, std::string>> untouched = {
      {"version 2",
       cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "812", "3", "Old") + "]}", "2")},
      {"profiles a list", cache_text("[" + row("a@gmail.com", "812", "3", "Old") + "]")},
      {"user id as text",
       cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "\"812\"", "3", "Old") + "]}")},
      {"already named",
       cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "812", "3", "New") + "]}")},
      {"not JSON", "{\"version\": 1,"},
      {"not UTF-8", "{\"version\": \"\xff\"}"},
      // The store itself refuses a text with no UTF-8 form; the castle's own row
      // beside it makes no difference.
      {"a lone surrogate",
       cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "812", "3", "Old") + ", " +
                  row("a@gmail.com", "813", "3", R"(Other\ud83d)") + "]}")},
  };
  for (const auto& [what, text] : untouched)
    write(folder_ / (std::string(what) + ".json"), text);
  write(folder_ / "kept.json.legacy",
        cache_text(R"({"a@gmail.com": [)" + row("a@gmail.com", "812", "3", "Old") + "]}"));
  PacketAuthStore::rename_castle(folder_, *kCastle, "New");
  for (const auto& [what, text] : untouched)
    EXPECT_EQ(read(folder_ / (std::string(what) + ".json")), text) << what;
  EXPECT_EQ(read_json(folder_ / "kept.json.legacy")["profiles"]["a@gmail.com"][0]["nickname"],
            "Old");
  // A change of letter case alone is a change.
  PacketAuthStore::rename_castle(folder_, *kCastle, "NEW");
  EXPECT_EQ(read_json(folder_ / "already named.json")["profiles"]["a@gmail.com"][0]["nickname"],
            "NEW");
  // A missing folder has no files.
  EXPECT_NO_THROW(PacketAuthStore::rename_castle(dir_.path() / "none", *kCastle, "New"));
  // A nickname no cache could hold is refused before any file changes.
  const std::string before = read(folder_ / "already named.json");
  EXPECT_THROW(PacketAuthStore::rename_castle(folder_, *kCastle, "New\xed\xa0\xbd"),
               UnicodeEncodeError);
  EXPECT_EQ(read(folder_ / "already named.json"), before);
}

TEST_F(LoginCacheTest, OpenStoresOfRewrittenFilesReloadAndOthersKeepTheirData) {
  const auto changed = open("stream-1.json");
  changed->set_profiles("a@gmail.com", {castle("a@gmail.com", 812, 3, "Old", "k")});
  const auto second = open("stream-1.json");
  const auto untouched =
      std::make_shared<PacketAuthStore>(services_, 2, folder_ / "stream-2.json", true);
  untouched->set_profiles("a@gmail.com", {castle("a@gmail.com", 900, 3, "Other", "k")});

  PacketAuthStore::rename_castle(folder_, *kCastle, "Renamed");
  EXPECT_EQ(changed->profiles("a@gmail.com")[0]->nickname(), "Renamed");
  EXPECT_EQ(second->profiles("a@gmail.com")[0]->nickname(), "Renamed");
  EXPECT_EQ(changed->profiles("a@gmail.com")[0]->key(), "k");
  EXPECT_EQ(untouched->profiles("a@gmail.com")[0]->nickname(), "Other");

  // A reload that fails keeps the data of the last good load.
  PacketAuthStore::rename_castle(folder_, *kCastle, "");
  EXPECT_EQ(changed->load_error(), "ValueError");
  EXPECT_EQ(changed->profiles("a@gmail.com")[0]->nickname(), "Renamed");
}

TEST_F(LoginCacheTest, TheCurrentCastleIsStoredUnderItsOwnAccount) {
  const std::string current(CURRENT_CASTLE_ACCOUNT);
  EXPECT_EQ(name_identity(current), current);
  const auto store = open("stream-1.json");
  const Json login = {{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", 1}}}};
  EXPECT_EQ(error_text<ValueError>([&] {
              store->set_current_castle({{"action", 1}}, kCastle);
            }),
            "Invalid cached Zuv login template");
  EXPECT_EQ(error_text<ValueError>([&] { store->set_current_castle(login, kCastle); }),
            "Refusing to cache another Gmail account profile");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "stream-1.json"));
  const auto mine = castle(current, 812, 3, "Current", "k");
  store->set_current_castle(login, mine);
  const Json file = read_json(folder_ / "stream-1.json");
  EXPECT_EQ(file["template"]["au_k"], "");
  EXPECT_EQ(file["profiles"][current].size(), 1u);
  EXPECT_EQ(store->profiles(current), CastleRows{mine});
}

}  // namespace
}  // namespace zuv::testing
