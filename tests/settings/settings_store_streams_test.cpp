/*
 * Covers the store's calls that deal with streams as a whole: replacing the stream table, copying
 * one stream's overlay to another, remembering the selected index and dropping overlays. The
 * fixture begins with three streams, of which 0 and 2 have overlays and 1 has none. Arguments are
 * checked first, then a pending journal is looked for, then the file is written, and memory
 * changes only if that succeeds. The tests follow this order and compare memory with the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "settings/settings_store.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_store_streams_test {
namespace {
using testing::error_text;
using testing::spit;

// Gives streams 0 up to next_index - 1, each bound to its own number. No names are included, so
// the store has to fill them in.
Json table(int next_index) {
  Json bindings = Json::object();
  for (int i = 0; i < next_index; ++i)
    bindings[std::to_string(i)] = i;
  return {{"next_index", next_index}, {"bindings", bindings}};
}

class StoreStreams : public testing::SettingsStoreTest {
 protected:
  std::unique_ptr<SettingsStore> store =
      store_with({{"0", {{"autonomous_interval_minutes", 45}}}, {"2", {{"gather_marches", 3}}}});

  // This also writes the file, so later comparisons of its bytes start from a stored table with
  // three streams.
  void SetUp() override { store->set_streams(table(3)); }
};

TEST_F(StoreStreams, TheTableIsCheckedBeforeAnythingIsWritten) {
  const std::string before = bytes();
  // With next_index 1 the only valid stream key is "0": "1" is too high and "01" is not the plain
  // form. A boolean is no valid assignment, and a name may not contain a line break.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array(), "Invalid stream configuration"},
      {{{"next_index", -1}, {"bindings", Json::object()}}, "Invalid stream configuration"},
      {{{"next_index", 1}, {"bindings", Json::object()}, {"extra", 1}},
       "Invalid stream configuration"},
      {{{"next_index", 1}, {"bindings", {{"01", 1}}}},
       "Invalid stream number or LDPlayer assignment"},
      {{{"next_index", 1}, {"bindings", {{"1", 1}}}},
       "Invalid stream number or LDPlayer assignment"},
      {{{"next_index", 1}, {"bindings", {{"0", true}}}},
       "Invalid stream number or LDPlayer assignment"},
      {{{"next_index", 1}, {"bindings", {{"0", 1}}}, {"names", {{"0", "a\nb"}}}},
       "Stream names must be single-line text for existing streams"},
  };
  for (const auto& [streams, message] : refused) {
    // The message is a structured binding too, but it is used outside the lambda. The table is
    // captured by an explicit reference because plain capture of such bindings needs C++20.
    EXPECT_EQ(error_text<ValueError>([&, &streams = streams] { store->set_streams(streams); }),
              message)
        << streams;
  }
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(store->streams()->at("next_index"), 3);
}

TEST_F(StoreStreams, TheTableIsWrittenAndOverlaysAreNeverPruned) {
  // Shrinks the table from three streams to one. Stream 2 is no longer in it, yet its overlay must
  // stay in memory and in the file.
  store->set_streams(table(1));
  EXPECT_EQ(saved()["streams"]["next_index"], 1);
  // Completed before it is stored: every stream has a name.
  EXPECT_EQ(saved()["streams"]["names"], (Json{{"0", "Queue 1"}}));
  EXPECT_EQ(saved()["streams"], *store->streams());
  EXPECT_TRUE(store->overrides().contains("2"));
  EXPECT_TRUE(saved()["overrides"].contains("2"));
}

TEST_F(StoreStreams, DuplicatingCopiesTheSourceOverlay) {
  struct Case {
    Json source;
    Json target;
    const char* copied_key;  // where the copy lands, or nullptr
  };
  // Sources and targets may be numbers or text, and text is reduced to the plain number: "02" to
  // "05" copies stream 2 to key "5". Stream 1 has no overlay, so nothing lands on 6.
  const std::vector<Case> cases = {
      {2, 3, "3"},
      {"2", "4", "4"},
      // A key such as "02" would name no stream and stop the next start.
      {"02", "05", "5"},
      {1, 6, nullptr},
  };
  for (const auto& c : cases) {
    // The table with seven streams is sent again in each round, so targets 3 to 6 all exist in it.
    store->set_streams(table(7), std::make_pair(c.source, c.target));
    if (c.copied_key == nullptr) {
      // Reads the target as an int, so an entry with no expected copy must give its target as a
      // number, not text.
      EXPECT_FALSE(store->overrides().contains(std::to_string(c.target.get<int>())));
      continue;
    }
    EXPECT_EQ(store->overrides()[c.copied_key], store->overrides()["2"]) << c.copied_key;
  }
  EXPECT_FALSE(saved()["overrides"].contains("05"));
  EXPECT_EQ(saved()["overrides"], store->overrides());
  // The stored file loads again.
  EXPECT_EQ(load()->overrides(), store->overrides());

  // The copy is a stream of its own.
  store->set_override(3, "gather_marches", 5);
  EXPECT_EQ(store->effective_settings(2).get("gather_marches"), 3);

  // Onto a stream that had an overlay: replaced by the copy.
  store->set_streams(table(7), std::make_pair(Json(0), Json(3)));
  // Stream 3 held a full gather module with 5 marches. Matching stream 0 means that was dropped,
  // not merged with the copy.
  EXPECT_EQ(store->overrides()["3"], store->overrides()["0"]);
  // From a stream without one: the target keeps its own.
  store->set_streams(table(7), std::make_pair(Json(1), Json(3)));
  // Stream 0 is still the right thing to compare with, because the copy before this one made
  // stream 3 equal to it.
  EXPECT_EQ(store->overrides()["3"], store->overrides()["0"]);

  // The text "-1" reads as a number and is then refused for its sign, before an entry can be
  // created under that key.
  EXPECT_EQ(error_text<ValueError>(
                [&] { store->set_streams(table(7), std::make_pair(Json(2), Json("-1"))); }),
            "Emulator index must be non-negative");
  EXPECT_FALSE(store->overrides().contains("-1"));
}

TEST_F(StoreStreams, RememberIndex) {
  store->remember_index(0);
  EXPECT_EQ(saved()["last_selected_index"], 0);
  store->remember_index(41);  // no stream has it; stored all the same
  EXPECT_EQ(store->last_selected_index(), 41);
  EXPECT_EQ(saved()["last_selected_index"], 41);
  // Stricter than duplicating or resetting, which take text such as "2": here the index must be a
  // JSON integer.
  for (const Json& index : {Json(-1), Json(true), Json(1.0), Json("1")}) {
    EXPECT_EQ(error_text<ValueError>([&] { store->remember_index(index); }),
              "Emulator index must be non-negative")
        << index;
  }
  EXPECT_EQ(store->last_selected_index(), 41);
}

TEST_F(StoreStreams, ResetOverrides) {
  writes.writes = 0;
  // Neither call drops anything, since the list is empty or names a stream without an overlay.
  // Both still write the file, which gives the count of two.
  store->reset_overrides(Json::array());
  store->reset_overrides(Json::array({5}));
  EXPECT_EQ(writes.writes, 2);
  EXPECT_EQ(store->overrides().size(), 2u);

  // Negatives are refused before anything is dropped.
  const std::string before = bytes();
  // Stream 2 comes first and does have an overlay, so dropping entries while still reading the
  // list would lose it before -1 is reached.
  EXPECT_EQ(error_text<ValueError>([&] {
              store->reset_overrides(Json::array({2, -1}));
            }),
            "Emulator index must be non-negative");
  EXPECT_EQ(error_text<ValueError>([&] {
              store->reset_overrides(Json::array({2, "x"}));
            }),
            "invalid literal for int() with base 10: 'x'");
  // The fraction type is refused even though 2.0 equals 2, and with a TypeError where bad text
  // gives a ValueError.
  EXPECT_THROW(store->reset_overrides(Json::array({2, 2.0})), TypeError);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(store->overrides().size(), 2u);

  // Three spellings of the same stream: the number, the text and padded text. Naming it more than
  // once does no harm.
  store->reset_overrides(Json::array({2, "2", " 2 "}));
  EXPECT_EQ(store->overrides(), (Json{{"0", {{"autonomous_interval_minutes", 45}}}}));
  EXPECT_EQ(saved()["overrides"], store->overrides());
}

TEST_F(StoreStreams, FailedWritesChangeNothing) {
  const Json state = store->export_state();
  const std::string before = bytes();
  // The same calls run twice, first with failing writes and then with a pending journal. That
  // works only because the first round leaves the store unchanged.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"set_streams", [&] { store->set_streams(table(5), std::make_pair(Json(2), Json(4))); }},
      {"remember_index", [&] { store->remember_index(3); }},
      {"reset_overrides",
       [&] {
         store->reset_overrides(Json::array({0, 2}));
       }},
  };
  writes.fail = true;
  for (const auto& [name, change] : changes) {
    EXPECT_THROW(change(), OSError) << name;
    EXPECT_EQ(store->export_state(), state) << name;
    EXPECT_EQ(bytes(), before) << name;
  }
  // A pending journal refuses each after its own checks.
  writes.fail = false;
  // From here writes would succeed again, so what stops the calls is the journal file, whatever
  // little it contains.
  spit(transaction_path(file), "{}");
  for (const auto& [name, change] : changes) {
    EXPECT_EQ(error_text<ConfigTransactionError>(change), std::string(kPendingImportMessage))
        << name;
    EXPECT_EQ(store->export_state(), state) << name;
  }
  // The journal is still there, yet the complaint is about the index, which shows that arguments
  // are checked before the journal.
  EXPECT_EQ(error_text<ValueError>([&] { store->remember_index(-1); }),
            "Emulator index must be non-negative");
  EXPECT_EQ(bytes(), before);
}

}  // namespace
}  // namespace zuv::settings_store_streams_test
