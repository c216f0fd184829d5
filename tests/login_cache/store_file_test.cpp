#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache_fixture.hpp"
#include "modules/module_registry.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {
namespace {

std::string id_token(const Json& claims) {
  std::string payload = base64_encode(json_dumps(claims));
  for (char& c : payload) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!payload.empty() && payload.back() == '=')
    payload.pop_back();
  return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

std::string token_for(const std::string& email, std::int64_t exp) {
  return id_token({{"email", email}, {"email_verified", true}, {"exp", exp}});
}

Json valid_template() {
  return {{"action", 10000},
          {"commReq", {{"cv", "1.2.3"}, {"sid", 7}}},
          {"aksc", "secret-aksc"},
          {"au_k", "secret-au-k"}};
}

Json castle_row(const std::string& email, Json user_id, Json realm, const std::string& key) {
  return {{"email", email},
          {"user_id", user_id},
          {"realm", realm},
          {"nickname", "Keep"},
          {"au_k", key}};
}

// A stream-number file holding what `changes` makes of a valid one.
Json cache_file(const std::function<void(Json&)>& changes = {}) {
  Json file = {{"version", 1},
               {"stream_index", 1},
               {"template", nullptr},
               {"profiles", {{"a@gmail.com", {castle_row("A@gmail.com", 812, 3, "key-a")}}}},
               {"sessions", {{"k", {{"host", "h"}, {"cv", 1}, {"sid", 0}, {"token", "t"}}}}},
               {"google_id_tokens", Json::object()}};
  if (changes) changes(file);
  return file;
}

TEST_F(LoginCacheTest, AMissingFileIsAnEmptyCacheAndTheFirstChangeCreatesFolderAndFile) {
  const auto store = open("stream-1.json");
  EXPECT_EQ(store->load_error(), std::nullopt);
  EXPECT_TRUE(store->template_().is_null());
  EXPECT_TRUE(store->profiles("a@gmail.com").empty());
  EXPECT_FALSE(std::filesystem::exists(folder_));
  store->set_template(valid_template());
  EXPECT_EQ(mode_of(folder_ / "stream-1.json"), 0600u);
  EXPECT_EQ(read(folder_ / "stream-1.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"stream_index\": 1,\n"
            "  \"template\": {\n"
            "    \"action\": 10000,\n"
            "    \"commReq\": {\n"
            "      \"cv\": \"1.2.3\",\n"
            "      \"sid\": 7\n"
            "    },\n"
            "    \"au_k\": \"\"\n"
            "  },\n"
            "  \"profiles\": {},\n"
            "  \"sessions\": {},\n"
            "  \"google_id_tokens\": {}\n"
            "}\n");
}

TEST_F(LoginCacheTest, DefaultFilesAndOwnersFollowTheIndex) {
  const PacketAuthStore ldplayer(services_, 4);
  EXPECT_EQ(ldplayer.path(), folder_ / "ldplayer-4.json");
  EXPECT_EQ(auth_store_path(4), ldplayer.path());
  EXPECT_EQ(ldplayer.scope_field(), "emulator_index");
  const PacketAuthStore stream(services_, 4, std::nullopt, true);
  EXPECT_EQ(stream.path(), folder_ / "stream-4.json");
  EXPECT_EQ(stream.scope_field(), "stream_index");
  EXPECT_EQ(stream.scope_value(), 4);
  EXPECT_THROW(PacketAuthStore(services_, std::nullopt), TypeError);
  EXPECT_EQ(named_file("Queue  1"), folder_ / ("stream-name-" + sha256_hex("queue 1") + ".json"));
}

TEST_F(LoginCacheTest, SavedCacheReadsBackAndHoldsNoCredentialInPlainText) {
  const std::string id = token_for("A@gmail.com", 1'800'000'000);
  {
    const auto store = open("stream-1.json");
    store->set_template(valid_template());
    store->set_profiles("a@gmail.com",
                        {castle("A@gmail.com", 812, 3, "Keep \xc3\xa9", "castle-key-a")});
    store->set_session(*castle("A@gmail.com", 812, 3, "Keep", "castle-key-a"), "host-1", "cv", 4,
                       "session-token-a", "normal-token-a");
    store->set_google_id_token("a@gmail.com", id);
  }
  const std::string text = read(folder_ / "stream-1.json");
  for (const std::string& secret :
       std::vector<std::string>{"castle-key-a", "session-token-a", "normal-token-a",
                                id.substr(0, 40), "secret-aksc", "secret-au-k"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("Keep \xc3\xa9"), std::string::npos) << "non-ASCII as it is";
  const Json file = json_loads(text);
  EXPECT_TRUE(file["profiles"]["a@gmail.com"][0]["au_k"].contains("protected"));
  EXPECT_EQ(file["google_id_tokens"]["a@gmail.com"]["expires_at"], 1'800'000'000);

  const auto again = open("stream-1.json");
  EXPECT_EQ(again->load_error(), std::nullopt);
  const CastleRows rows = again->profiles("A@GMAIL.com");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->key(), "castle-key-a");
  EXPECT_EQ(rows[0]->nickname(), "Keep \xc3\xa9");
  EXPECT_EQ(again->session(*rows[0]), (Json{{"host", "host-1"},
                                            {"cv", "cv"},
                                            {"sid", 4},
                                            {"token", "session-token-a"},
                                            {"normal_user_token", "normal-token-a"}}));
  EXPECT_EQ(again->google_id_token("a@gmail.com"), id);
  EXPECT_EQ(again->template_()["au_k"], "");
}

TEST_F(LoginCacheTest, PlainCredentialsOfAnOlderFileAreProtectedAtTheNextSave) {
  const std::string id = token_for("a@gmail.com", 1'800'000'000);
  write_json(folder_ / "stream-1.json", cache_file([&](Json& f) {
               f["sessions"]["k"]["normal_user_token"] = "plain-normal";
               f["google_id_tokens"] = {{"a@gmail.com", {{"id_token", id}, {"expires_at", 5}}}};
               f["extra_top"] = "dropped";
             }));
  const auto store = open("stream-1.json");
  ASSERT_EQ(store->load_error(), std::nullopt);
  EXPECT_EQ(store->profiles("a@gmail.com")[0]->key(), "key-a");
  store->set_template(valid_template());
  const Json file = read_json(folder_ / "stream-1.json");
  EXPECT_TRUE(file["profiles"]["a@gmail.com"][0]["au_k"].contains("protected"));
  EXPECT_TRUE(file["sessions"]["k"]["token"].contains("protected"));
  EXPECT_TRUE(file["sessions"]["k"]["normal_user_token"].contains("protected"));
  EXPECT_TRUE(file["google_id_tokens"]["a@gmail.com"]["id_token"].contains("protected"));
  // The expiry is the token's own, whatever the file said.
  EXPECT_EQ(file["google_id_tokens"]["a@gmail.com"]["expires_at"], 1'800'000'000);
  EXPECT_EQ(file["profiles"]["a@gmail.com"][0]["nickname"], "Keep");
}

struct RefusedFile {
  const char* what;
  std::function<void(Json&)> change;
  const char* kind;
};

TEST_F(LoginCacheTest, EachRefusedFileLeavesAnEmptyCacheAndNamesTheKindOfFailure) {
  const std::vector<RefusedFile> cases = {
      {"top level is a list", [](Json& f) { f = Json::array(); }, "ValueError"},
      {"version true", [](Json& f) { f["version"] = true; }, "ValueError"},
      {"version 1.0", [](Json& f) { f["version"] = 1.0; }, "ValueError"},
      {"version 2", [](Json& f) { f["version"] = 2; }, "ValueError"},
      {"another stream", [](Json& f) { f["stream_index"] = 2; }, "ValueError"},
      {"owner as a bool", [](Json& f) { f["stream_index"] = true; }, "ValueError"},
      {"an LDPlayer file",
       [](Json& f) {
         f.erase("stream_index");
         f["emulator_index"] = 1;
       },
       "ValueError"},
      {"profiles a list", [](Json& f) { f["profiles"] = Json::array(); }, "ValueError"},
      {"no sessions", [](Json& f) { f.erase("sessions"); }, "ValueError"},
      {"template with a token",
       [](Json& f) {
         f["template"] = {{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", 1}, {"token", "x"}}}};
       },
       "ValueError"},
      {"a group that is no list", [](Json& f) { f["profiles"]["a@gmail.com"] = "x"; },
       "ValueError"},
      {"a castle that is no object", [](Json& f) { f["profiles"]["a@gmail.com"][0] = 5; },
       "ValueError"},
      {"a castle without its key", [](Json& f) { f["profiles"]["a@gmail.com"][0].erase("au_k"); },
       "KeyError"},
      {"a castle the module refuses by kind",
       [](Json& f) { f["profiles"]["a@gmail.com"][0]["nickname"] = 5; }, "TypeError"},
      {"a castle the module refuses by value",
       [](Json& f) { f["profiles"]["a@gmail.com"][0]["nickname"] = ""; }, "ValueError"},
      {"a castle of another Gmail",
       [](Json& f) { f["profiles"]["a@gmail.com"][0]["email"] = "b@gmail.com"; }, "ValueError"},
      {"a protected key that is damaged",
       [](Json& f) {
         f["profiles"]["a@gmail.com"][0]["au_k"] = {{"protected", "AAAA"}};
       },
       "ValueError"},
      {"a session with sid -1", [](Json& f) { f["sessions"]["k"]["sid"] = -1; }, "ValueError"},
      {"a session with a bool cv", [](Json& f) { f["sessions"]["k"]["cv"] = false; }, "ValueError"},
      {"a session with an empty host", [](Json& f) { f["sessions"]["k"]["host"] = ""; },
       "ValueError"},
      {"a session with an empty token", [](Json& f) { f["sessions"]["k"]["token"] = ""; },
       "ValueError"},
      {"a session token that is a number",
       [](Json& f) { f["sessions"]["k"]["normal_user_token"] = 3; }, "ValueError"},
      // The steps run in order: the template before the castles, the castles
      // before the sessions.
      {"bad template and a castle without its key",
       [](Json& f) {
         f["template"] = {{"action", 1}};
         f["profiles"]["a@gmail.com"][0].erase("au_k");
       },
       "ValueError"},
      {"a castle without its key and a bad session",
       [](Json& f) {
         f["profiles"]["a@gmail.com"][0].erase("au_k");
         f["sessions"]["k"]["sid"] = -1;
       },
       "KeyError"},
  };
  for (const RefusedFile& c : cases) {
    write_json(folder_ / "stream-1.json", cache_file(c.change));
    const auto store = open("stream-1.json");
    EXPECT_EQ(store->load_error(), c.kind) << c.what;
    EXPECT_TRUE(store->profiles("a@gmail.com").empty()) << c.what;
  }
  const std::vector<std::pair<std::string, const char*>> unreadable = {
      {"{\"version\": 1,", "JSONDecodeError"},
      {"{\"version\": \"\xff\"}", "UnicodeDecodeError"},
  };
  for (const auto& [text, kind] : unreadable) {
    write(folder_ / "stream-1.json", text);
    EXPECT_EQ(open("stream-1.json")->load_error(), kind) << text;
  }
  // A "\ud83d" escape reads, but no save could write it back: refused on reading.
  write(folder_ / "stream-1.json", json_dumps(cache_file([](Json& f) {
                                                f["profiles"]["a@gmail.com"][0]["nickname"] =
                                                    "A\xed\xa0\xbd";
                                              }),
                                              DumpOptions{2}));
  EXPECT_EQ(open("stream-1.json")->load_error(), "UnicodeEncodeError");
  std::filesystem::remove(folder_ / "stream-1.json");
  std::filesystem::create_directory(folder_ / "stream-1.json");
  EXPECT_EQ(open("stream-1.json")->load_error(), "IsADirectoryError");
}

TEST_F(LoginCacheTest, AcceptedFilesAndTheFormsTheyAreReadIn) {
  // A byte-order mark is read past and not written back.
  write(folder_ / "stream-1.json", "\xEF\xBB\xBF" + cache_file().dump());
  auto store = open("stream-1.json");
  EXPECT_EQ(store->load_error(), std::nullopt);
  store->set_template(nullptr);  // nothing stored: no write
  store->clear_session(*castle("x@gmail.com", 1, 1, "X", "k"));
  EXPECT_EQ(read(folder_ / "stream-1.json").rfind("{", 0), 0u);
  // A session without its normal-user token gets null; other members go.
  const Json session = read_json(folder_ / "stream-1.json")["sessions"]["k"];
  EXPECT_EQ(session.dump(), Json({{"host", "h"},
                                  {"cv", 1},
                                  {"sid", 0},
                                  {"token", session["token"]},
                                  {"normal_user_token", nullptr}})
                                .dump());

  // Empty groups stay; a named stream matches its name by identity.
  write_json(folder_ / "named.json", Json{{"version", 1},
                                          {"stream_name", "  QUEUE   One "},
                                          {"profiles", {{"b@gmail.com", Json::array()}}},
                                          {"sessions", Json::object()},
                                          {"google_id_tokens", "ignored"}});
  PacketAuthStore by_name(services_, std::nullopt, folder_ / "named.json", false, "queue one");
  EXPECT_EQ(by_name.load_error(), std::nullopt);
  by_name.set_template(valid_template());
  const Json saved = read_json(folder_ / "named.json");
  EXPECT_EQ(saved["stream_name"], "queue one");
  EXPECT_EQ(saved["profiles"], Json({{"b@gmail.com", Json::array()}}));
}

TEST_F(LoginCacheTest, GoogleIdTokensThatDoNotCheckOutAreDroppedOneByOne) {
  const Json tokens = {
      {"good@gmail.com", {{"id_token", token_for("good@gmail.com", 1'800'000'000)}}},
      {"expired@gmail.com", {{"id_token", token_for("expired@gmail.com", 5)}}},
      {"malformed@gmail.com", {{"id_token", "not-a-token"}}},
      {"other@gmail.com", {{"id_token", token_for("someone@gmail.com", 1'800'000'000)}}},
      {"unverified@gmail.com",
       {{"id_token",
         id_token({{"email", "unverified@gmail.com"}, {"email_verified", "true"}, {"exp", 9}})}}},
      {"fraction@gmail.com",
       {{"id_token",
         id_token({{"email", "fraction@gmail.com"}, {"email_verified", true}, {"exp", 9.5}})}}},
      {"damaged@gmail.com", {{"id_token", {{"protected", "AAAA"}}}}},
      {"no-object@gmail.com", 5},
      {"no-token@gmail.com", Json::object()},
  };
  write_json(folder_ / "stream-1.json",
             cache_file([&](Json& f) { f["google_id_tokens"] = tokens; }));
  const auto store = open("stream-1.json");
  ASSERT_EQ(store->load_error(), std::nullopt);
  store->set_template(valid_template());
  const Json kept = read_json(folder_ / "stream-1.json")["google_id_tokens"];
  std::vector<std::string> names;
  for (const auto& [key, row] : kept.items())
    names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"good@gmail.com", "expired@gmail.com"}));
  EXPECT_EQ(store->google_id_token("good@gmail.com"), token_for("good@gmail.com", 1'800'000'000));
  EXPECT_EQ(store->google_id_token("expired@gmail.com"), std::nullopt);
}

TEST_F(LoginCacheTest, AFileUnderAnotherKeyIsSetAsideBeforeTheFirstSave) {
  {
    const auto store = open("stream-1.json");
    store->set_profiles("a@gmail.com", {castle("a@gmail.com", 1, 1, "A", "key-a")});
  }
  const std::string before = read(folder_ / "stream-1.json");
  // Another user: another per-user folder, another key.
  ScopedEnv other("LOCALAPPDATA", (dir_.path() / "other").string());
  const auto store = open("stream-1.json");
  EXPECT_EQ(store->load_error(), "ValueError");
  EXPECT_TRUE(store->profiles("a@gmail.com").empty());
  store->set_template(valid_template());
  EXPECT_EQ(store->load_error(), std::nullopt);
  std::vector<std::string> names = listing();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "stream-1.json");
  const std::string aside = names[0];
  EXPECT_EQ(aside.substr(0, 9), "stream-1.");
  EXPECT_EQ(aside.substr(41), ".json.invalid");
  EXPECT_EQ(read(folder_ / aside), before);
  EXPECT_EQ(mode_of(folder_ / aside), 0600u);
  // Set aside once: later saves replace the store's own file.
  store->set_template(nullptr);
  EXPECT_EQ(listing().size(), 2u);
}

TEST_F(LoginCacheTest, CastleRowsNeedTheDeliveredLoginModuleOnlyWhenTheFileHasSome) {
  ModuleRegistry no_modules(nullptr);
  auto services = std::make_shared<const LoginCacheServices>(
      LoginCacheServices{name_identity, delivered_castle_rows(no_modules), services_->now});
  write_json(folder_ / "stream-1.json", cache_file([](Json& f) {
               f["profiles"] = {{"a@gmail.com", Json::array()}};
             }));
  EXPECT_EQ(PacketAuthStore(services, 1, folder_ / "stream-1.json", true).load_error(),
            std::nullopt);
  write_json(folder_ / "stream-1.json", cache_file());
  EXPECT_THROW(PacketAuthStore(services, 1, folder_ / "stream-1.json", true), ImportError);
}

}  // namespace
}  // namespace zuv::testing
