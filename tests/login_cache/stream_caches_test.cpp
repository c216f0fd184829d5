/*
 * Checks how a store opened by stream name finds its file, takes over an older one and moves when
 * the stream is renamed. The tests put files in the fixture's folder, open a store by name with an
 * optional stream number, and compare the folder listing and file contents before and after. A
 * file already saved for the name comes first, then another file that states the same name, then
 * the numbered file. The failure tests require the folder to end up exactly as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "login_cache/packet_auth_store.hpp"
#include "login_cache/verbatim_json.hpp"
#include "login_cache_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::testing {
namespace {

// Builds a stored file whose owner is given by the key passed in, so one helper makes files tied
// to a number or to a name. The castle key is plain text, unlike in files the store saves itself,
// where it is an object with "protected".
Json stream_file(const char* owner, Json value, const std::string& nickname = "Castle") {
  return {{"version", 1},
          {owner, value},
          {"template", nullptr},
          {"profiles",
           {{"a@gmail.com",
             {{{"email", "a@gmail.com"},
               {"user_id", 1},
               {"realm", 2},
               {"nickname", nickname},
               {"au_k", "plain-key"}}}}}},
          {"sessions", Json::object()}};
}

TEST_F(LoginCacheTest, ANameOfTheSameIdentityOpensTheSameFile) {
  const auto first = named("Queue One");
  // Opening alone creates no file. This first save does, and the second store needs it to be
  // there.
  first->set_profiles("a@gmail.com", {castle("a@gmail.com", 1, 2, "C", "k")});
  // Once the named file exists nothing else of the folder is read.
  write(folder_ / "broken.json", "{");
  const auto second = named("queue  ONE");
  EXPECT_EQ(second->path(), first->path());
  EXPECT_EQ(second->profiles("a@gmail.com").size(), 1u);
  EXPECT_EQ(read_json(first->path())["stream_name"], "Queue One");
  second->set_template(nullptr);
  // Setting a null template over none writes nothing, so this call is what saves the file. The
  // save records the spelling of the store that made it, here with two spaces.
  second->clear_session(*castle("a@gmail.com", 1, 2, "C", "k"));
  EXPECT_EQ(read_json(first->path())["stream_name"], "queue  ONE");
  EXPECT_EQ(second->scope_value(), "queue  ONE");
}

TEST_F(LoginCacheTest, TheFileOfTheStreamNumberIsTakenOverOnceAndSetAsideAsLegacy) {
  write_json(folder_ / "stream-3.json", stream_file("stream_index", 3));
  const auto store = named("Queue 4", 3);
  EXPECT_EQ(store->load_error(), std::nullopt);
  EXPECT_EQ(store->profiles("a@gmail.com")[0]->key(), "plain-key");
  // The takeover already saves on opening: the owner changes from number to name and the plain key
  // is replaced by its protected form.
  const Json saved = read_json(named_file("Queue 4"));
  EXPECT_EQ(saved["stream_name"], "Queue 4");
  EXPECT_FALSE(saved.contains("stream_index"));
  EXPECT_TRUE(saved["profiles"]["a@gmail.com"][0]["au_k"].contains("protected"));
  // The exact listing also shows that no temporary file is left over.
  EXPECT_EQ(listing(), (std::vector<std::string>{"stream-3.json.legacy",
                                                 named_file("Queue 4").filename().string()}));
  EXPECT_EQ(mode_of(named_file("Queue 4")), 0600u);

  // With a legacy file already there, the numbered file stays where it is.
  write_json(folder_ / "stream-7.json", stream_file("stream_index", 7));
  write(folder_ / "stream-7.json.legacy", "older");
  (void)named("Queue 8", 7);
  // Setting the numbered file aside must not overwrite an older legacy file. The takeover itself
  // still happens, and the new file has the profile.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "stream-7.json"));
  EXPECT_EQ(read(folder_ / "stream-7.json.legacy"), "older");
  EXPECT_EQ(read_json(named_file("Queue 8"))["profiles"].size(), 1u);
}

TEST_F(LoginCacheTest, ANumberedFileThatFailsToLoadIsNeitherCopiedNorMoved) {
  // The first text is valid JSON, but it says 9 inside a file numbered 3. The second cannot be
  // parsed.
  for (const auto& [what, text] : std::vector<std::pair<const char*, std::string>>{
           {"another number", stream_file("stream_index", 9).dump()}, {"not JSON", "{"}}) {
    write(folder_ / "stream-3.json", text);
    const auto store = named("Queue 4", 3);
    EXPECT_NE(store->load_error(), std::nullopt) << what;
    EXPECT_TRUE(store->profiles("a@gmail.com").empty()) << what;
    // An empty store must not be saved here, because a named file would be found first at the next
    // opening and the numbered one would be passed over.
    EXPECT_EQ(listing(), std::vector<std::string>{"stream-3.json"}) << what;
    EXPECT_EQ(read(folder_ / "stream-3.json"), text) << what;
  }
  // Without a number no numbered file is looked at.
  write_json(folder_ / "stream-3.json", stream_file("stream_index", 3));
  const auto store = named("Queue 4", std::nullopt);
  EXPECT_EQ(store->load_error(), std::nullopt);
  EXPECT_TRUE(store->profiles("a@gmail.com").empty());
  EXPECT_EQ(listing(), std::vector<std::string>{"stream-3.json"});
}

TEST_F(LoginCacheTest, AFileOfTheSameStreamNameIsCopiedAndDuplicatesAreRefused) {
  // This name equals "Queue Four" once outer spaces are trimmed, inner runs of spaces become one
  // and case is ignored. The numbered file has another nickname, which reveals which file was
  // used.
  write_json(folder_ / "old-name.json", stream_file("stream_name", " queue  FOUR"));
  write_json(folder_ / "ldplayer-4.json", stream_file("emulator_index", 4));
  write_json(folder_ / "stream-4.json", stream_file("stream_index", 4, "Numbered"));
  const std::string before = read(folder_ / "old-name.json");
  const auto store = named("Queue Four", 4);
  EXPECT_EQ(store->profiles("a@gmail.com")[0]->nickname(), "Castle");
  EXPECT_EQ(read(folder_ / "old-name.json"), before);
  // The numbered file was not the source, so it is not set aside as legacy.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "stream-4.json"));
  EXPECT_EQ(read_json(named_file("Queue Four"))["stream_name"], "Queue Four");

  // Both names match and neither file is preferred, so opening fails and leaves the folder
  // untouched.
  write_json(folder_ / "one.json", stream_file("stream_name", "Queue Five"));
  write_json(folder_ / "two.json", stream_file("stream_name", "QUEUE five"));
  const auto files = listing();
  EXPECT_EQ(error_text<ValueError>([&] { (void)named("queue five"); }),
            "Multiple Zuv authorization JSON files match stream \"queue five\"");
  EXPECT_EQ(listing(), files);
}

TEST_F(LoginCacheTest, ARenamedStreamKeepsItsCacheAndSetsAsideTheFileOfTheNewName) {
  const auto store = named("Alpha");
  // Neither file exists: nothing to keep.
  store->copy_for_stream_name("Beta");
  // Neither opening a store nor copying one without a file creates the folder.
  EXPECT_FALSE(std::filesystem::exists(folder_));

  store->set_profiles("a@gmail.com", {castle("a@gmail.com", 1, 2, "A", "key-alpha")});
  const auto beta = named("Beta");
  beta->set_profiles("b@gmail.com", {castle("b@gmail.com", 1, 2, "B", "key-beta")});
  const std::string alpha_before = read(store->path());
  const std::string beta_before = read(beta->path());

  store->copy_for_stream_name("ALPHA");  // same identity: nothing happens
  EXPECT_EQ(listing().size(), 2u);
  store->copy_for_stream_name("Beta");
  // Copying leaves the file of the old name unchanged, byte for byte.
  EXPECT_EQ(read(store->path()), alpha_before);
  const Json moved = read_json(beta->path());
  EXPECT_EQ(moved["stream_name"], "Beta");
  EXPECT_EQ(moved["profiles"].size(), 1u);
  EXPECT_TRUE(moved["profiles"].contains("a@gmail.com"));
  std::string inactive;
  for (const std::string& name : listing()) {
    if (name.ends_with(".json.inactive")) inactive = name;
  }
  const std::string stem = beta->path().stem().string();
  // The name is the stem, a dot, 32 more characters and the ending of 14, so the stem plus 47. The
  // test stops here on a mismatch, because with no such file the reads below would have the wrong
  // target.
  ASSERT_EQ(inactive.size(), stem.size() + 1 + 32 + std::string(".json.inactive").size());
  EXPECT_EQ(inactive.substr(0, stem.size() + 1), stem + ".");
  EXPECT_EQ(read(folder_ / inactive), beta_before);
  EXPECT_EQ(mode_of(folder_ / inactive), 0600u);
  EXPECT_EQ(mode_of(beta->path()), 0600u);
}

TEST_F(LoginCacheTest, AFailedCopyMovesTheSetAsideFileBack) {
  const std::filesystem::path key_folder = dir_.path() / "local" / "ZuvBot";
  // Makes the next save fail; returns what must stay in force meanwhile.
  using Spoil = std::function<std::optional<ScopedEnv>(PacketAuthStore&)>;
  struct Case {
    const char* name;
    Spoil spoil;
  };
  const auto unencodable_castle = [](std::string nickname, std::string key) -> Spoil {
    // Captures by value, since the nickname and key passed to the outer function are gone when
    // this runs.
    return [=](PacketAuthStore& store) {
      EXPECT_THROW(store.set_profiles("a@gmail.com", {castle("a@gmail.com", 1, 1, nickname, key)}),
                   UnicodeEncodeError);
      return std::optional<ScopedEnv>();
    };
  };
  const std::vector<Case> cases = {
      {"no key can be made",
       [&](PacketAuthStore&) {
         // A file stands in place of the per-user folder.
         write(dir_.path() / "blocked" / "ZuvBot", "a file where the folder belongs");
         // Points the per-user folder to a place where it cannot be created, as a file already has
         // its name.
         return std::optional<ScopedEnv>(std::in_place, "LOCALAPPDATA",
                                         (dir_.path() / "blocked").string());
       }},
      {"the key is damaged",
       [&](PacketAuthStore&) {
         const std::filesystem::path key = key_folder / "data-protection.key";
         // Keeps at most the first 16 bytes, so the key file exists but is cut short.
         const std::string cut = read(key).substr(0, 16);
         std::filesystem::remove(key);
         write(key, cut);
         return std::optional<ScopedEnv>();
       }},
      // As "\ud83d" escapes read: the save refuses them, the castle stays in memory.
      {"a nickname with no UTF-8 form", unencodable_castle("A\xed\xa0\xbd", "k")},
      {"a castle key with no UTF-8 form", unencodable_castle("A", "k\xed\xa0\xbd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    // The case before may have left a damaged key, and with it the setup saves below would fail.
    std::filesystem::remove_all(key_folder / "data-protection.key");
    const auto store = named("Alpha");
    store->set_profiles("a@gmail.com", {castle("a@gmail.com", 1, 1, "A", "k")});
    const auto beta = named("Beta");
    beta->set_template(nullptr);
    // Makes the file of the new name exist. The template call writes nothing, and without this
    // file there would be nothing to set aside and move back.
    beta->clear_session(*castle("b@gmail.com", 1, 1, "B", "k"));
    const std::string beta_before = read(beta->path());
    const auto files = listing();
    // Must stay a named variable: it lives until the end of this round, so the spoiled setting
    // covers the copy and is undone before the next case.
    const std::optional<ScopedEnv> spoiled = c.spoil(*store);
    EXPECT_ANY_THROW(store->copy_for_stream_name("Beta"));
    // The same names mean that no inactive file is left, and the next check shows that the old
    // content is back under its own name.
    EXPECT_EQ(listing(), files);
    EXPECT_EQ(read(beta->path()), beta_before);
  }
}

}  // namespace
}  // namespace zuv::testing
