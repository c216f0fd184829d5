/*
 * Drives one authorization store through its setters and getters and compares three views: what a
 * getter returns, what the JSON file holds, and whether a call wrote the file at all. Most tests
 * open stream-1.json in the fixture's folder, change the store, then read both memory and disk.
 * The free functions behind the store, which check templates, hash tokens and read Google ID token
 * claims, are tested without a store. Tests of expiry set the fixture's clock by hand, so the
 * order of clock changes and reads matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "login_cache/normal_user_token.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache_fixture.hpp"
#include "modules/game_login.hpp"
#include "support/error_text.hpp"

namespace zuv::testing::store_operations_test {
namespace {

// Turns standard base64 into the URL form used in tokens: two characters are swapped and the
// trailing padding is cut. One byte "a" encodes to "YQ==" and comes out as "YQ". Empty input stays
// empty, because the loop tests for that before it looks at the last character.
std::string base64url(const std::string& bytes) {
  std::string out = base64_encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  return out;
}

// The first and last of the three parts are the same in each token built here, so two tokens
// differ in outcome only through their payload. The payload goes in as given, which lets tests
// pass malformed or padded text.
std::string token_with(const std::string& payload) {
  return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln";
}

// The expiry is a Json value and not an integer so that tests can also put text, fractions,
// booleans or null there.
std::string token_for(const std::string& email, const Json& exp) {
  return token_with(
      base64url(json_dumps({{"email", email}, {"email_verified", true}, {"exp", exp}})));
}

// Carries "aksc" on purpose: the stored form drops that key, so input and stored value differ even
// when nothing has changed. A new value is built per call, so a test may edit its own.
Json login_template() {
  return {{"action", 10000}, {"commReq", {{"cv", "1"}, {"sid", 3}}}, {"aksc", "x"}};
}

// Whether a call wrote the store's file: the file is removed first.
template <typename F>
bool writes(const std::filesystem::path& file, F&& call) {
  // Removing a missing file is not an error, so this also works before the first save. The file is
  // gone afterwards if the call did not write, so a later check of the disk needs a new write
  // first.
  std::filesystem::remove(file);
  call();
  return std::filesystem::exists(file);
}

TEST(LoginTemplate, StoredFormAndRefusals) {
  // The stored form blanks "au_k", drops "aksc" and keeps the other keys in the order they came.
  // An empty cv and a negative sid are accepted here, while a session refuses a negative sid.
  const Json stored = _validate_template({{"au_k", "secret"},
                                          {"action", 10000},
                                          {"aksc", "s"},
                                          {"commReq", {{"cv", ""}, {"sid", -4}}}});
  EXPECT_EQ(stored.dump(), R"({"au_k":"","action":10000,"commReq":{"cv":"","sid":-4}})");
  // When "au_k" is absent it is appended as an empty text, so it comes last here and first in the
  // case above.
  EXPECT_EQ(_validate_template({{"action", 10000}, {"commReq", {{"cv", 2}, {"sid", 1}}}}).dump(),
            R"({"action":10000,"commReq":{"cv":2,"sid":1},"au_k":""})");
  // Null stands for having no template and passes through unchanged.
  EXPECT_TRUE(_validate_template(nullptr).is_null());
  // Each entry breaks one rule: the template and its commReq must be objects, action must be
  // 10000, cv must be there as text or an integer, and sid must be an integer. Booleans do not
  // count as integers. A "token" inside commReq is refused even when it is null.
  const std::vector<Json> refused = {
      Json::array(),
      {{"action", 10001}, {"commReq", {{"cv", 1}, {"sid", 1}}}},
      {{"action", 10000}, {"commReq", "x"}},
      {{"action", 10000}, {"commReq", {{"sid", 1}}}},
      {{"action", 10000}, {"commReq", {{"cv", true}, {"sid", 1}}}},
      {{"action", 10000}, {"commReq", {{"cv", 1.5}, {"sid", 1}}}},
      {{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", false}}}},
      {{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", "1"}}}},
      {{"action", 10000}, {"commReq", {{"cv", 1}, {"sid", 1}, {"token", nullptr}}}},
  };
  for (const Json& t : refused) {
    EXPECT_EQ(error_text<ValueError>([&] { (void)_validate_template(t); }),
              "Invalid cached Zuv login template")
        << t.dump();
  }
}

TEST_F(LoginCacheTest, TemplateIsWrittenOnlyWhenItChangesAndHandedOutAsACopy) {
  const auto store = open("stream-1.json");
  const auto file = folder_ / "stream-1.json";
  // A new store already has no template, so setting null changes nothing.
  EXPECT_FALSE(writes(file, [&] { store->set_template(nullptr); }));
  EXPECT_TRUE(writes(file, [&] { store->set_template(login_template()); }));
  // The argument still has "aksc" and the stored template does not, so the comparison has to be
  // made on the validated form. Comparing the raw argument would write again on each call.
  EXPECT_FALSE(writes(file, [&] { store->set_template(login_template()); }));
  Json copy = store->template_();
  copy["commReq"]["sid"] = 99;
  EXPECT_EQ(store->template_()["commReq"]["sid"], 3);
  EXPECT_FALSE(store->template_().contains("aksc"));
  // A refused template leaves the one already stored in force, as the next check shows.
  EXPECT_THROW(store->set_template({{"action", 1}}), ValueError);
  EXPECT_EQ(store->template_()["action"], 10000);
  EXPECT_TRUE(writes(file, [&] { store->set_template(nullptr); }));
  EXPECT_TRUE(store->template_().is_null());
  // A lone surrogate has no UTF-8 form: the file is not written.
  Json surrogate = login_template();
  // Parsing accepts the escape, so the value gets past validation and fails only when the text is
  // encoded for saving.
  surrogate["name"] = json_loads(R"("\ud800")");
  EXPECT_FALSE(
      writes(file, [&] { EXPECT_THROW(store->set_template(surrogate), UnicodeEncodeError); }));
}

TEST_F(LoginCacheTest, ProfilesAreKeptByGmailIdentityInTheirOrder) {
  const auto store = open("stream-1.json");
  const auto first = castle("Ann@Gmail.com", 1, 7, "One", "k1");
  const auto twin = castle("ann@gmail.com", 1, 7, "One again", "k1b");
  // Spaces around the address and its letter case are ignored. The two castles share their numbers
  // and differ in nickname and key, and both are kept: the list is not reduced to unique castles.
  store->set_profiles(" ANN@gmail.com ", {first, twin});
  EXPECT_EQ(store->profiles("ann@GMAIL.COM"), (CastleRows{first, twin}));
  EXPECT_TRUE(store->profiles("bob@gmail.com").empty());
  EXPECT_EQ(
      error_text<ValueError>([&] {
        // One castle of another Gmail refuses the whole list, including the valid castle before
        // it, and the two earlier rows stay.
        store->set_profiles("ann@gmail.com", {first, castle("bob@gmail.com", 2, 7, "B", "k")});
      }),
      "Refusing to cache another Gmail account profile");
  EXPECT_EQ(store->profiles("ann@gmail.com").size(), 2u);
  const Json saved = read_json(folder_ / "stream-1.json")["profiles"];
  // Both spellings lead to one entry, filed under the trimmed lower-case address.
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved["ann@gmail.com"][1]["nickname"], "One again");
}

TEST_F(LoginCacheTest, ReplacingProfilesDropsTheSessionsOfCastlesRekeyedOrLeftOut) {
  const auto store = open("stream-1.json");
  const auto kept = castle("a@gmail.com", 1, 1, "Kept", "k1");
  const auto rekeyed = castle("a@gmail.com", 2, 1, "Rekeyed", "k2");
  const auto renamed = castle("a@gmail.com", 3, 1, "Renamed", "k3");
  const auto dropped = castle("a@gmail.com", 4, 1, "Dropped", "k4");
  // Has the same numbers as the dropped castle but another Gmail, so it shows that sessions are
  // removed by full identity and not by number alone.
  const auto other = castle("b@gmail.com", 4, 1, "Other Gmail", "k5");
  store->set_profiles("a@gmail.com", {kept, rekeyed, renamed, dropped});
  // The last castle gets a session although no profile list was set for its Gmail: a session does
  // not need a stored profile.
  for (const auto& c : {kept, rekeyed, renamed, dropped, other})
    store->set_session(*c, "host", 1, 0, "token-" + c->nickname());

  // Castle 1 is unchanged, castle 2 has a new key, castle 3 has only a new nickname, and castle 4
  // is missing. Sessions 2 and 4 must go. A nickname plays no part in whether a session stays
  // valid.
  store->set_profiles("a@gmail.com", {kept, castle("a@gmail.com", 2, 1, "Rekeyed", "k2-new"),
                                      castle("a@gmail.com", 3, 1, "New name", "k3")});
  EXPECT_FALSE(store->session(*kept).is_null());
  EXPECT_TRUE(store->session(*rekeyed).is_null());
  EXPECT_FALSE(store->session(*renamed).is_null());
  EXPECT_TRUE(store->session(*dropped).is_null());
  EXPECT_FALSE(store->session(*other).is_null());

  const auto file = folder_ / "stream-1.json";
  // Unlike a template, an equal profile list is written again. The sessions survive, since no
  // castle lost its place or its key.
  EXPECT_TRUE(
      writes(file, [&] { store->set_profiles("a@gmail.com", store->profiles("a@gmail.com")); }));
  EXPECT_FALSE(store->session(*kept).is_null());
  // An empty list leaves out each castle that was there, so their sessions go too. The address
  // keeps an empty array in the file and is not removed from it.
  store->set_profiles("A@gmail.com", {});
  EXPECT_TRUE(store->session(*kept).is_null());
  EXPECT_TRUE(store->session(*renamed).is_null());
  EXPECT_EQ(read_json(file)["profiles"]["a@gmail.com"], Json::array());
}

TEST_F(LoginCacheTest, SessionValuesAreCheckedBeforeAnythingChanges) {
  const auto store = open("stream-1.json");
  const auto c = castle("a@gmail.com", 5, 2, "C", "k");
  // All inputs are Json so that a row can hold a value of the wrong type.
  struct Case {
    Json host, cv, sid, token, normal;
    bool accepted;
  };
  // The accepted rows mark the edges: an empty cv, a sid of 0, and a normal token that is null or
  // empty. A sid of 1.0 is refused although it is whole, because the type is checked and not just
  // the value. Host and token must be text that is not empty.
  const std::vector<Case> cases = {
      {"h", "", 0, "t", nullptr, true},
      {"h", 7, 12, "t", "", true},
      {"h", 7, 1, "t", "n", true},
      {"h", 7, -1, "t", nullptr, false},
      {"h", true, 1, "t", nullptr, false},
      {"h", 7, false, "t", nullptr, false},
      {"h", 1.5, 1, "t", nullptr, false},
      {"h", 7, 1.0, "t", nullptr, false},
      {"", 7, 1, "t", nullptr, false},
      {5, 7, 1, "t", nullptr, false},
      {"h", 7, 1, "", nullptr, false},
      {"h", 7, 1, "t", 3, false},
      {"h", nullptr, 1, "t", nullptr, false},
  };
  for (const Case& k : cases) {
    // Starts each row without a session, so a null result after a refusal cannot be confused with
    // what an earlier row stored. Clearing is also allowed when there is nothing to clear.
    store->clear_session(*c);
    const std::string error = error_text<ValueError>(
        [&] { store->set_session(*c, k.host, k.cv, k.sid, k.token, k.normal); });
    const std::string what = Json::array({k.host, k.cv, k.sid, k.token, k.normal}).dump();
    if (k.accepted) {
      EXPECT_EQ(error, "<no error>") << what;
      // Comparing the dumped text also checks key order and types, which tells the number 7 from
      // the text "7".
      EXPECT_EQ(store->session(*c).dump(), Json({{"host", k.host},
                                                 {"cv", k.cv},
                                                 {"sid", k.sid},
                                                 {"token", k.token},
                                                 {"normal_user_token", k.normal}})
                                               .dump())
          << what;
    } else {
      EXPECT_EQ(error, "Invalid Zuv session cache entry") << what;
      EXPECT_TRUE(store->session(*c).is_null()) << what;
    }
  }
}

TEST_F(LoginCacheTest, SessionsAreSharedByGmailIdentityAndHandedOutAsCopies) {
  const auto store = open("stream-1.json");
  const auto lower = castle("a@gmail.com", 5, 2, "C", "k");
  const auto upper = castle("A@GMAIL.COM", 5, 2, "C", "k");
  // The user id is text here and a number in the other two. The types are not merged, so this is a
  // separate castle.
  const auto text_id = castle("a@gmail.com", "5", 2, "C", "k");
  store->set_session(*lower, "h", 1, 2, "t");
  // The normal token was left out of the call and is stored as null.
  EXPECT_EQ(store->session(*upper)["normal_user_token"], nullptr);
  EXPECT_TRUE(store->session(*text_id).is_null());
  // Saving through the other spelling replaces the entry, which is why the file ends with one
  // session and not two.
  store->set_session(*upper, "h2", 1, 2, "t2");
  Json copy = store->session(*lower);
  EXPECT_EQ(copy["host"], "h2");
  copy["host"] = "changed";
  EXPECT_EQ(store->session(*lower)["host"], "h2");
  EXPECT_EQ(read_json(folder_ / "stream-1.json")["sessions"].size(), 1u);
  // The key is the text of a JSON array, so 5 and "5" give different keys. Letters outside ASCII
  // stay as UTF-8 and are not escaped.
  EXPECT_EQ(_profile_key(name_identity, "A@Gmail.com", 5, "r\xc3\xa9"),
            "[\"a@gmail.com\",5,\"r\xc3\xa9\"]");

  const auto file = folder_ / "stream-1.json";
  EXPECT_TRUE(writes(file, [&] { store->clear_session(*lower); }));
  EXPECT_TRUE(store->session(*upper).is_null());
  // Clearing writes the file even when the session is already gone. Other tests rely on this to
  // force a save.
  EXPECT_TRUE(writes(file, [&] { store->clear_session(*lower); }));
}

// Gives the hash its client constant through the module registry. The remaining overrides do
// nothing and exist to make the class concrete.
class StandInConstantLogin : public LoginModule {
 public:
  std::string resolve_game_activity(const CheckedCommand&) override { return ""; }
  void launch_game(const CheckedCommand&, const std::string&) override {}
  std::shared_ptr<const CastleLogin> castle_login(const Json&, const Json&, const Json&,
                                                  const Json&, const Json&) override {
    return nullptr;
  }
  std::optional<std::string> client_constant() const override {
    return "ZuvStandInClientConstantForTests";
  }
};

TEST(NormalUserToken, IsTheMd5OfTheTextAndTheClientConstant) {
  const std::string constant = "ZuvStandInClientConstantForTests";
  // Digests from python3's hashlib.md5((raw + constant).encode()).hexdigest().
  EXPECT_EQ(normal_user_token("abc", constant), "8cbd239a4f8695ecdd887d0213750c53");
  // The two bytes of one accented letter are hashed as UTF-8.
  EXPECT_EQ(normal_user_token("\xc3\xa9", constant), "bd77ce466bd9dc75d78f915feb435bda");
  // Null, empty text and values that are not text give no token instead of an error. An array
  // holding a text is not unwrapped.
  for (const Json& raw : {Json(nullptr), Json(""), Json(5), Json::array({"abc"})})
    EXPECT_EQ(normal_user_token(raw, constant), std::nullopt) << raw.dump();

  ModuleRegistry modules(nullptr);
  // No text: the module is never needed.
  EXPECT_EQ(normal_user_token(Json(""), modules), std::nullopt);
  // With text to hash the constant is needed, and no module is registered yet. The failure is not
  // remembered: the same registry works once the module is added.
  EXPECT_THROW((void)normal_user_token("abc", modules), ImportError);
  modules.register_module(LoginModule::kName, std::make_shared<StandInConstantLogin>());
  EXPECT_EQ(normal_user_token("abc", modules), "8cbd239a4f8695ecdd887d0213750c53");
}

TEST(GoogleIdTokenClaims, OnlyAVerifiedTokenOfTheSelectedGmailMatches) {
  const auto claims = [](const std::string& token) {
    return google_id_token_claims(name_identity, "Ann@Gmail.com", token);
  };
  const Json good = {{"email", "ann@gmail.com"}, {"email_verified", true}, {"exp", 9}};
  EXPECT_EQ(claims(token_with(base64url(good.dump())))["exp"], 9);
  // Payloads whose length leaves 0, 2 and 3 decode with or without padding.
  for (const std::string extra : {"", "x", "xy"}) {
    // Each added character lengthens the payload by one byte, so the three rounds cover all
    // remainders of a division by 3. Both the standard alphabet with padding and the URL form
    // without it must be accepted.
    Json claim = good;
    claim["pad"] = extra;
    const std::string payload = base64_encode(claim.dump());
    EXPECT_NO_THROW(claims(token_with(payload))) << payload;
    EXPECT_NO_THROW(claims(token_with(base64url(claim.dump())))) << payload;
  }
  const std::string payload = base64url(good.dump());
  // The label names the one thing wrong in each token. "eyJhI" has 5 characters, and 5 leaves 1
  // when divided by 4, a length that no whole number of bytes encodes to.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"two parts", "a." + payload},
      {"four parts", token_with(payload) + ".d"},
      {"length leaving 1", token_with("eyJhI")},
      {"not JSON", token_with(base64url("{no"))},
      {"not an object", token_with(base64url("[1]"))},
      {"email_verified as text",
       token_with(base64url(R"({"email":"ann@gmail.com","email_verified":"true"})"))},
      {"no email_verified", token_with(base64url(R"({"email":"ann@gmail.com"})"))},
      {"no email", token_with(base64url(R"({"email_verified":true})"))},
      {"another Gmail",
       token_with(base64url(R"({"email":"bob@gmail.com","email_verified":true})"))},
  };
  for (const auto& [what, token] : refused) {
    // Caught by hand because the exception object itself is examined: one message covers all
    // causes, and the cause stays attached as a nested exception.
    try {
      (void)claims(token);
      ADD_FAILURE() << what;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Google ID token does not match the selected Gmail") << what;
      EXPECT_NE(dynamic_cast<const std::nested_exception*>(&e), nullptr) << what;
    }
  }
  EXPECT_THROW(google_id_token_claims(name_identity, 5, token_with(payload)), ValueError);
  // The email and its verified flag are good here, so the expiry alone decides. It must be an
  // integer: 9.5, "9", true and null are all refused.
  for (const Json& exp : {Json(9.5), Json("9"), Json(true), Json(nullptr)}) {
    EXPECT_EQ(error_text<ValueError>([&] {
                (void)_google_id_token_row(name_identity, "ann@gmail.com",
                                           token_for("ann@gmail.com", exp));
              }),
              "Google ID token is missing its expiration")
        << exp.dump();
  }
}

TEST_F(LoginCacheTest, IdTokensAreServedUntilTheirExpiryOnTheClock) {
  const auto store = open("stream-1.json");
  const auto file = folder_ / "stream-1.json";
  const std::string token = token_for("ann@gmail.com", 1'700'000'100);
  EXPECT_EQ(store->google_id_token("ann@gmail.com"), std::nullopt);
  EXPECT_TRUE(writes(file, [&] { store->set_google_id_token("Ann@Gmail.com", token); }));
  // The same token under another spelling of the address is no change, so nothing is written.
  EXPECT_FALSE(writes(file, [&] { store->set_google_id_token("ann@gmail.com", token); }));
  *clock_ = 1'700'000'099.5;
  // Half a second before the expiry the token is still served. At exactly 1700000100 it no longer
  // is, so the clock must be strictly below the expiry.
  EXPECT_EQ(store->google_id_token("ANN@gmail.com"), token);
  *clock_ = 1'700'000'100.0;
  EXPECT_EQ(store->google_id_token("ann@gmail.com"), std::nullopt);
  // Expired before it was given: stored all the same, never served.
  const std::string old = token_for("bob@gmail.com", 5);
  store->set_google_id_token("bob@gmail.com", old);
  EXPECT_EQ(store->google_id_token("bob@gmail.com"), std::nullopt);
  EXPECT_EQ(read_json(file)["google_id_tokens"]["bob@gmail.com"]["expires_at"], 5);
  // This token names Ann, so it cannot be stored for Bob.
  EXPECT_THROW(store->set_google_id_token("bob@gmail.com", token), ValueError);
}

TEST_F(LoginCacheTest, AFailedWriteOfAnIdTokenPutsTheEarlierTokensBack) {
  const auto store = open("stream-1.json");
  const std::string first = token_for("ann@gmail.com", 1'800'000'000);
  store->set_google_id_token("ann@gmail.com", first);
  // The file must go first, since a folder cannot be created over it.
  std::filesystem::remove(folder_ / "stream-1.json");
  // A folder in the file's place: the replacement fails.
  std::filesystem::create_directory(folder_ / "stream-1.json");
  // This call replaces an existing token and the next one adds a new address. Undoing the first
  // must bring the old value back, and undoing the second must leave no entry behind.
  EXPECT_THROW(
      store->set_google_id_token("ann@gmail.com", token_for("ann@gmail.com", 1'800'000'001)),
      OSError);
  EXPECT_THROW(
      store->set_google_id_token("bob@gmail.com", token_for("bob@gmail.com", 1'800'000'000)),
      OSError);
  EXPECT_EQ(store->google_id_token("ann@gmail.com"), first);
  EXPECT_EQ(store->google_id_token("bob@gmail.com"), std::nullopt);
  // The other setters keep their change in memory.
  EXPECT_THROW(store->set_template(login_template()), OSError);
  EXPECT_EQ(store->template_()["action"], 10000);
}

TEST_F(LoginCacheTest, TwoThreadsOnOneStoreLoseNoChange) {
  const auto store = open("stream-1.json");
  std::vector<std::thread> threads;
  // Each thread has its own Gmail and realm and saves 20 castles, so 40 sessions must be left. One
  // lost update would lower that count.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      const std::string email = t == 0 ? "a@gmail.com" : "b@gmail.com";
      for (int i = 0; i < 20; ++i) {
        const auto c = castle(email, i, t, "C", "k");
        store->set_session(*c, "h", 1, i, "t");
        // Runs at 0, 5, 10 and 15 with a list that is still empty. No castle is left out compared
        // with the earlier list, so the sessions saved so far stay.
        if (i % 5 == 0) store->set_profiles(email, store->profiles(email));
        (void)store->google_id_token(email);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(read_json(folder_ / "stream-1.json")["sessions"].size(), 40u);
  // Opens the file anew, so the last session of the second thread is read from disk and not from
  // the first store's memory.
  const auto again = open("stream-1.json");
  EXPECT_EQ(again->session(*castle("b@gmail.com", 19, 1, "C", "k"))["sid"], 19);
}

}  // namespace
}  // namespace zuv::testing::store_operations_test
