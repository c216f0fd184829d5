/*
 * Checks the store that keeps one JSON record per castle in a folder, named after the castle's
 * number. Records go through load, save and update, while snapshots put a short view of the castle
 * state into the record and can be listed or renamed. The tests compare raw bytes as well as
 * parsed values, because the written form is fixed and a failed write must leave the old file
 * alone. The fixture gives each test its own folder and a clock that stands still.
 */
#include "catalogs/construction_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../core/scoped_temp_dir.hpp"
#include "core/json.hpp"

namespace zuv {
namespace {

// A constant wall time makes the observed_at of a snapshot predictable down to its fraction.
// Waiting never blocks; it reports whether the condition holds right now.
class FixedClock : public Clock {
 public:
  double monotonic() const override { return 1.0; }
  double wall() const override { return 1765950000.25; }
  bool wait_for(std::condition_variable&, std::unique_lock<std::mutex>&, double,
                const std::function<bool()>& ready) const override {
    return ready();
  }
};

// Binary mode keeps CRLF visible on platforms that would otherwise translate line ends.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of its statement, so the bytes are on disk before the
// store reads them.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Members are initialised in the order of declaration, so the folder, the clock and the root path
// must stay ahead of store_, which is built from them.
class ConstructionStoreTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir temp_;
  FixedClock clock_;
  std::filesystem::path root_ = temp_ / "construction";
  ConstructionStore store_{root_, clock_};
};

TEST_F(ConstructionStoreTest, MissingFileGivesFreshRecordsAndCreatesNothing) {
  Json first = store_.load(42);
  // Changing the first record must not show up in the next load, so a fresh one is needed each
  // time.
  first["baselines"]["g"] = 1;
  EXPECT_EQ(store_.load(42).dump(), R"({"baselines":{},"pending":null})");
  EXPECT_FALSE(std::filesystem::exists(root_));
}

TEST_F(ConstructionStoreTest, WrittenFormIsCrlfIndentedUtf8WithoutFinalLineEnd) {
  const Json record = Json::parse(R"({"baselines": {"k": {"signature": "ab", "steps": []}},
      "pending": null, "extra": [1, "Bjørn \"x\""]})");
  // The name is normalised: "042", " 042 " and 42 lead to the same 42.json. Text that is no whole
  // number is a ValueError, a fractional number a TypeError.
  store_.save("042", record);
  EXPECT_EQ(read_bytes(root_ / "42.json"),
            "{\r\n  \"baselines\": {\r\n    \"k\": {\r\n      \"signature\": \"ab\",\r\n"
            "      \"steps\": []\r\n    }\r\n  },\r\n  \"pending\": null,\r\n"
            "  \"extra\": [\r\n    1,\r\n    \"Bj\xC3\xB8rn \\\"x\\\"\"\r\n  ]\r\n}");
  EXPECT_EQ(store_.load(42), record);
  EXPECT_EQ(store_.load("42"), record);
  EXPECT_EQ(store_.path_for(" 042 "), root_ / "42.json");
  EXPECT_THROW(store_.path_for("4x"), ValueError);
  EXPECT_THROW(store_.path_for(1.5), TypeError);
  // One entry in the folder means that saving leaves no helper file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);
}

TEST_F(ConstructionStoreTest, TextWithoutUtf8FormIsRefusedAndTheOldFileKept) {
  const Json good = Json::parse(R"({"baselines": {}, "pending": null})");
  store_.save(7, good);
  const std::string before = read_bytes(root_ / "7.json");
  // As read from the escape "\ud83d": a lone surrogate. The position counts the
  // code points of the written text, line ends already CRLF.
  Json bad = good;
  bad["name"] = json_loads(R"("\u00e9\ud83d")");
  try {
    store_.save(7, bad);
    ADD_FAILURE() << "saved";
  } catch (const UnicodeEncodeError& e) {
    // Position 55 comes from the lines before it: 3 characters for the brace line, 20 each for the
    // baselines and pending lines with their CRLF, 11 up to the opening quote of the name, and 1
    // for the é. In bytes it would be 56, as é takes two.
    EXPECT_STREQ(e.what(),
                 "'utf-8' codec can't encode character '\\ud83d' in position 55: surrogates "
                 "not allowed");
  }
  EXPECT_EQ(read_bytes(root_ / "7.json"), before);
  EXPECT_EQ(store_.load(7), good);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);
}

TEST_F(ConstructionStoreTest, InvalidRecordsAreRefused) {
  // The record must be an object with an object under "baselines"; a missing one is refused too.
  for (const char* content : {"[]", R"({"baselines": []})", R"({"pending": 1})"}) {
    write_bytes(root_ / "7.json", content);
    try {
      store_.load(7);
      ADD_FAILURE() << content;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Invalid saved Construction progress") << content;
    }
  }
  // A missing "pending" is accepted and not filled in, unlike in a fresh record.
  write_bytes(root_ / "7.json", R"({"baselines": {}})");
  EXPECT_EQ(store_.load(7).dump(), R"({"baselines":{}})");
  write_bytes(root_ / "7.json", "\xEF\xBB\xBF{\"baselines\": {}}");
  try {
    store_.load(7);
    ADD_FAILURE() << "a byte-order mark was accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
}

TEST_F(ConstructionStoreTest, SnapshotKeepsIdentityAndFiveBuildingKeys) {
  const Json state = Json::parse(R"({"user": {"id": 42},
      "buil": [{"lv": 3, "gid": 5}, {"id": 1, "gid": 6, "pos": 2, "lv": 4, "sta": 0, "x": 9}]})");
  Json record = Json::parse(R"({"baselines": {"a": 1}, "pending": [1],
                               "snapshot": {"old": true}})");
  // The new snapshot replaces the old one entirely. Building keys come out in a fixed order,
  // absent ones are left out and others such as "x" are dropped, while a missing realm becomes
  // null and a missing name an empty string.
  store_.snapshot(state, record, 3);
  const std::string expected_snapshot =
      R"({"castle":42,"realm":null,"name":"","land_list":null,"index":3,)"
      R"("observed_at":1765950000.25,"buildings":[{"gid":5,"lv":3},)"
      R"({"id":1,"gid":6,"pos":2,"lv":4,"sta":0}]})";
  EXPECT_EQ(record["snapshot"].dump(), expected_snapshot);
  EXPECT_EQ(store_.load(42).dump(),
            R"({"baselines":{"a":1},"pending":[1],"snapshot":)" + expected_snapshot + "}");

  const std::string before = read_bytes(root_ / "42.json");
  Json other = record;
  // Both failures must come before the record is changed or the file written, so that neither is
  // left half updated.
  EXPECT_THROW(store_.snapshot(Json::parse(R"({"user": {"id": 42}})"), other), KeyError);
  EXPECT_THROW(store_.snapshot(Json::parse(R"({"buil": []})"), other), KeyError);
  EXPECT_EQ(other, record);
  EXPECT_EQ(read_bytes(root_ / "42.json"), before);
}

TEST_F(ConstructionStoreTest, SnapshotsListsReadableFilesWithASnapshot) {
  EXPECT_EQ(store_.snapshots(), Json::object());
  const Json state =
      Json::parse(R"({"user": {"id": 5, "server_id": 9, "nick": "Zoë"}, "land_list": [1],
                      "buil": []})");
  Json record = store_.load(5);
  store_.snapshot(state, record);
  // The files from here on differ in one respect each. A null snapshot, broken JSON, a byte-order
  // mark, another extension and a directory are skipped without an error. "notes.json" is listed
  // although its name is no number and it has no baselines.
  write_bytes(root_ / "6.json", R"({"baselines": {}, "snapshot": null})");
  write_bytes(root_ / "8.json", "not json");
  write_bytes(root_ / "9.json", "\xEF\xBB\xBF{\"snapshot\": {\"a\": 1}}");
  write_bytes(root_ / "notes.json", R"({"snapshot": {"a": 1}})");
  write_bytes(root_ / "notes.txt", R"({"snapshot": {"a": 1}})");
  std::filesystem::create_directories(root_ / "dir.json");
  const Json listed = store_.snapshots();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed["5"]["name"], "Zoë");
  EXPECT_EQ(listed["5"]["realm"], 9);
  EXPECT_EQ(listed["5"]["land_list"], Json::array({1}));
  EXPECT_EQ(listed["notes"], Json::parse(R"({"a": 1})"));
}

TEST_F(ConstructionStoreTest, RenameSnapshotOnlyForTheSameCastleUnderAnotherName) {
  // Without a file there is nothing to rename, and none is created.
  store_.rename_snapshot(5, 9, "New");
  EXPECT_FALSE(std::filesystem::exists(root_ / "5.json"));
  // Written by hand with plain line ends, so that any rewrite shows.
  const std::string original =
      "{\"baselines\": {}, \"snapshot\": {\"castle\": 5, \"realm\": 9, \"name\": \"Old\"}}";
  write_bytes(root_ / "5.json", original);
  store_.rename_snapshot(5, 10, "New");
  // The text "5" leads to the same file, but the comparison with the stored castle number fails
  // and nothing is written.
  store_.rename_snapshot("5", 9, "New");  // a text never equals the whole number
  store_.rename_snapshot(5, 9, "Old");
  EXPECT_EQ(read_bytes(root_ / "5.json"), original);
  store_.rename_snapshot(5, 9, "New");
  EXPECT_EQ(store_.load(5).dump(),
            R"({"baselines":{},"snapshot":{"castle":5,"realm":9,"name":"New"}})");
  write_bytes(root_ / "5.json", R"({"baselines": {}, "snapshot": [1]})");
  EXPECT_THROW(store_.rename_snapshot(5, 9, "New"), TypeError);
}

TEST_F(ConstructionStoreTest, UpdateIsLoadCallbackSave) {
  const Json updated = store_.update(3, [](Json& record) { record["pending"] = {1, 2}; });
  EXPECT_EQ(updated.dump(), R"({"baselines":{},"pending":[1,2]})");
  EXPECT_EQ(store_.load(3), updated);
  const std::string before = read_bytes(root_ / "3.json");
  // The callback works on a loaded record, and saving comes after it returns. An exception
  // therefore skips the save and the 9 never reaches the disk.
  EXPECT_THROW(store_.update(3,
                             [&](Json& record) {
                               record["pending"] = 9;
                               store_.load(3);  // the lock is re-entrant
                               throw RuntimeError("stop");
                             }),
               RuntimeError);
  EXPECT_EQ(read_bytes(root_ / "3.json"), before);
}

TEST(StorageRoot, ConstructionFolderOfTheUserDataFolder) {
  const char* old = getenv("LOCALAPPDATA");
  // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
  // the pointer is tested only for null, to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("LOCALAPPDATA", "/srv/appdata", 1);
  EXPECT_EQ(storage_root(), std::filesystem::path("/srv/appdata/ZuvBot/construction"));
  EXPECT_EQ(ConstructionStore().root(), storage_root());
  // EXPECT checks do not end the test, so the environment is restored even after a mismatch and
  // later tests see the old value.
  if (old) {
    setenv("LOCALAPPDATA", saved.c_str(), 1);
  } else {
    unsetenv("LOCALAPPDATA");
  }
}

}  // namespace
}  // namespace zuv
