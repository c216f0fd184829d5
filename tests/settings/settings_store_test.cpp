/*
 * Starts the settings store on files of many shapes and checks what it reads, migrates, refuses
 * and writes back. A typical test puts a file in place, calls load(), then compares the file's
 * bytes, its parsed JSON and the state the store holds. The fixture's `writes` counts the store's
 * file writes and can make them fail outright or fail only in the folder sync; those two failures
 * must end differently, since after the second the new file is already in place. Later tests cover
 * the journal of a two-file commit, which load() replays before it reads, and the choice of the
 * settings folder from the environment.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "settings/settings_migrations.hpp"
#include "settings/store_fixture.hpp"
#include "support/error_text.hpp"

namespace zuv {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::slurp;
using testing::spit;

// A version-35 file as the store writes it, with one stream overlay.
Json current_file(const Json& overrides = Json::object()) {
  // A version-35 file must have exactly these members, plus an optional "streams": the refusal
  // test below shows that one extra or one missing member is an error. Change this helper together
  // with the schema version, or the tests that expect no write-back will see one.
  return {{"schema_version", 35},
          {"global", Settings().to_dict()},
          {"overrides", overrides},
          {"last_selected_index", 0}};
}

// The same object with its "global" members in reverse order.
Json reversed_global(Json file) {
  // Works only because Json keeps members in insertion order; a sorted map would put them straight
  // back.
  Json reversed = Json::object();
  // This reference points into file["global"], so the reversed copy is built apart and assigned
  // only after the loop has finished with it.
  const auto& members = file["global"].get_ref<const Json::object_t&>();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    reversed[it->first] = it->second;
  file["global"] = reversed;
  return file;
}

// The base fixture supplies the folder, the settings path and the helpers such as load, save,
// saved and bytes; this class adds only the half-finished commit that the journal tests start
// from.
class StoreLoading : public testing::SettingsStoreTest {
 protected:
  // A current settings file and the journal of a commit not yet replayed, whose
  // settings have gather_marches 4 and whose accounts file holds "{}"; answers the
  // accounts file.
  fs::path stage_pending_commit() {
    // Only the journal carries gather_marches 4, while the plain file keeps the default. Reading 4
    // later therefore shows that the replay ran, as long as 4 is not the default itself.
    Settings staged;
    staged.set("gather_marches", 4);
    Json payload = current_file();
    payload["global"] = staged.to_dict();
    const fs::path accounts = dir / "gmail-castle-accounts.json";
    save(current_file());
    // Writes the journal directly instead of committing, so neither target has been replaced yet.
    // The accounts file is only named here; if it exists after a load, the replay made it.
    spit(transaction_path(file), config_journal_text(file, accounts, payload.dump(), "{}"));
    return accounts;
  }
};

TEST_F(StoreLoading, MissingFileGivesTheDefaultStoreAndCreatesNothing) {
  const auto store = load();
  EXPECT_TRUE(store->global_settings() == Settings());
  EXPECT_EQ(store->overrides(), Json::object());
  EXPECT_EQ(store->last_selected_index(), 0);
  EXPECT_FALSE(store->streams());
  EXPECT_FALSE(fs::exists(file));
  // The count would show a write even if the file had been removed again by now.
  EXPECT_EQ(writes.writes, 0);
}

TEST_F(StoreLoading, WritesTheFileInItsExactForm) {
  auto store = load();
  Settings profile = store->global_settings();
  profile.set("alliance_name", "Zöld Sárkány");
  store->set_global(profile);
  const std::string text = bytes();
  // Keys in file order, two blanks a level, raw non-ASCII, no final newline.
  EXPECT_EQ(
      text.rfind("{\n  \"schema_version\": 35,\n  \"global\": {\n    \"autonomous_enabled\": ", 0),
      0u);
  EXPECT_NE(text.find("\"alliance_name\": \"Zöld Sárkány\""), std::string::npos);
  EXPECT_NE(text.find("\n  \"overrides\": {},\n  \"last_selected_index\": 0\n}"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // The checks above pin pieces of the text; this one pins all of it, including that export_state
  // lists its members in the same order as the file.
  EXPECT_EQ(text, json_dumps(store->export_state(), {2, std::nullopt, false}));
}

TEST_F(StoreLoading, WritesBackOnlyWhatReadingChanged) {
  // Reading does not keep resource_packs_enabled, so the state in memory differs from this file
  // although its version is current.
  const Json legacy_overlay = {{"1", {{"resource_packs_enabled", true}}}};
  struct Case {
    const char* name;
    Json file;
    bool written;
  };
  Json older = current_file();
  older["schema_version"] = 34;
  // A selection of 3 instead of 0 is ordinary saved data. Reading keeps it as it is, so it gives
  // no cause to write.
  Json other_selection = current_file();
  other_selection["last_selected_index"] = 3;
  const std::vector<Case> cases = {
      {"as written", current_file(), false},
      {"members in another order", reversed_global(current_file()), false},
      {"only the selection differs", other_selection, false},
      {"an older version", older, true},
      {"an overlay with a legacy key", current_file(legacy_overlay), true},
  };
  for (const auto& c : cases) {
    save(c.file);
    const std::string before = bytes();
    // Zeroed in each round so that only the load below is counted.
    writes.writes = 0;
    const auto store = load();
    EXPECT_EQ(writes.writes, c.written ? 1 : 0) << c.name;
    if (!c.written) {
      // Byte equality is stricter than equal JSON: the file with the reversed "global" must stay
      // reversed, not be tidied into the store's order.
      EXPECT_EQ(bytes(), before) << c.name;
      continue;
    }
    EXPECT_EQ(saved()["schema_version"], 35) << c.name;
    // The migrated file and the store's memory must be the same state, or the next start would
    // open on something else than this one did.
    EXPECT_EQ(saved(), store->export_state()) << c.name;
    // Written back once: the next start finds nothing to change.
    writes.writes = 0;
    (void)load();
    EXPECT_EQ(writes.writes, 0) << c.name;
  }
}

TEST_F(StoreLoading, RefusalsNameTheirReasonAndLeaveTheFile) {
  const std::string path = file.string();
  // An unknown member is refused rather than dropped, because a write-back would otherwise
  // silently lose it.
  Json extra = current_file();
  extra["version"] = 1;
  Json no_selection = current_file();
  no_selection.erase("last_selected_index");
  // The single "marches" field is accepted from version 2, as the migration test shows, but from
  // version 3 on it is an error.
  Json marches = current_file();
  marches["schema_version"] = 3;
  marches["global"] = {{"marches", 2}};
  // A null "streams" is a member that is present with a wrong value, which is not the same as a
  // file without the member.
  Json null_streams = current_file();
  null_streams["streams"] = nullptr;
  // Each call starts from a fresh valid file and changes one member, so a case has a single fault
  // and its message cannot come from another check.
  auto with = [](const char* key, Json value) {
    Json content = current_file();
    content[key] = std::move(value);
    return content;
  };
  // Builds nested objects around a zero: deep_objects(2) gives {"a": {"a": 0}}.
  const auto deep_objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
      text += "{\"a\": ";
    return text + "0" + std::string(depth, '}');
  };
  // The contents are raw text because several of them are not valid JSON at all. Messages keep
  // Python's spelling: true appears as True, null as None, and the string "35" without quotes, so
  // that message seems to name the supported version although the type is what is wrong. For the
  // selected index, a negative number, a fraction, a string and a boolean share one message.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Cannot read settings file " + path + ": Expecting value: line 1 column 1 (char 0)"},
      {"\xEF\xBB\xBF{}", "Cannot read settings file " + path +
                             ": Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 "
                             "(char 0)"},
      {"[]", "Settings file must contain an object"},
      // Nested past the reader's limit: still the file's own refusal.
      {std::string(1001, '[') + std::string(1001, ']'),
       "Cannot read settings file " + path +
           ": maximum recursion depth exceeded while decoding a JSON array from a unicode string"},
      {deep_objects(1001),
       "Cannot read settings file " + path +
           ": maximum recursion depth exceeded while decoding a JSON object from a unicode string"},
      {with("schema_version", 1).dump(), "Unsupported settings schema version: 1"},
      {with("schema_version", 36).dump(), "Unsupported settings schema version: 36"},
      {with("schema_version", "35").dump(), "Unsupported settings schema version: 35"},
      {with("schema_version", true).dump(), "Unsupported settings schema version: True"},
      {with("schema_version", nullptr).dump(), "Unsupported settings schema version: None"},
      {extra.dump(), "Version 35 settings file has missing or unknown fields"},
      {no_selection.dump(), "Version 35 settings file has missing or unknown fields"},
      {marches.dump(), "Version 3 settings must use separate march limits"},
      {null_streams.dump(), "Streams must use the saved streams format"},
      {with("last_selected_index", -1).dump(), "Last selected emulator index must be non-negative"},
      {with("last_selected_index", 1.5).dump(),
       "Last selected emulator index must be non-negative"},
      {with("last_selected_index", "1").dump(),
       "Last selected emulator index must be non-negative"},
      {with("last_selected_index", true).dump(),
       "Last selected emulator index must be non-negative"},
  };
  for (const auto& [content, message] : cases) {
    spit(file, content);
    // The label is cut to 60 characters, as the nested cases run to thousands.
    EXPECT_EQ(error_text<ValueError>([&] { (void)load(); }), message) << content.substr(0, 60);
    EXPECT_EQ(bytes(), content);
  }
  // Checked after the loop, so it covers every case: a refusal comes before any write.
  EXPECT_EQ(writes.writes, 0);
}

// A lone surrogate escape is read as text that has no UTF-8 form. No write of
// the store may put its bytes in the file: the next start could not decode it.
TEST_F(StoreLoading, TextWithoutAUtf8FormIsRefusedBeforeTheFileIsTouched) {
  // U+D800 is the first half of a surrogate pair and "B" is no second half. Taking the text from
  // json_loads gives it the same form in memory as a value read from a file.
  const std::string lone = json_loads(R"j("A\ud800B")j").get<std::string>();
  // The three places differ in kind: a text in the global profile, a text in a stream's overlay,
  // and a text inside a list. The check has to reach all of them.
  const struct {
    const char* name;
    std::function<void(Json&)> place;
  } cases[] = {
      {"global alliance_name", [&](Json& f) { f["global"]["alliance_name"] = lone; }},
      {"stream auto_rss_castle", [&](Json& f) { f["overrides"]["1"]["auto_rss_castle"] = lone; }},
      {"stream city_shield_castle",
       [&](Json& f) { f["overrides"]["1"]["city_shield_castle"] = Json::array({lone}); }},
  };
  // Stops before the position, which depends on where the text lies in the file; the end of the
  // message is checked separately.
  const std::string refusal = "Cannot save settings file " + file.string() +
                              ": 'utf-8' codec can't encode character '\\ud800' in position ";
  // Compares the start and the end of the message, as error_text would need it whole. ADD_FAILURE
  // records the failure without throwing, so a write that goes through is reported and the
  // remaining cases still run.
  const auto expect_refused = [&](const std::function<void()>& write, const std::string& name) {
    try {
      write();
      ADD_FAILURE() << name << ": written";
    } catch (const ValueError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.rfind(refusal, 0), 0u) << name << ": " << text;
      EXPECT_TRUE(text.ends_with(": surrogates not allowed")) << name << ": " << text;
    }
  };
  for (const auto& c : cases) {
    Json content = current_file();
    c.place(content);
    // The escape as the file holds it; an older version is written back on load.
    content["schema_version"] = 34;
    const std::string older = json_dumps(content);
    spit(file, older);
    expect_refused([&] { (void)load(); }, c.name);
    EXPECT_EQ(bytes(), older) << c.name;

    // A current file needs no write-back; the next save is refused.
    content["schema_version"] = 35;
    // from() builds the store from JSON without touching the file, so the unencodable text is in
    // memory only while the file on disk gets a clean state just below. If the refused save had
    // replaced or truncated the file, the byte comparison would show it.
    auto store = from(content);
    const std::string current = json_dumps(current_file());
    spit(file, current);
    expect_refused([&] { store->remember_index(1); }, c.name);
    EXPECT_EQ(bytes(), current) << c.name;
    // Memory must not run ahead of the file: the index stays 0 because the save of 1 was refused.
    EXPECT_EQ(store->last_selected_index(), 0) << c.name;
  }
}

TEST_F(StoreLoading, AnUnreadableFileKeepsItsCause) {
  // A folder under the file's name exists but cannot be read as a file. Unlike removed
  // permissions, this also fails for a privileged user.
  fs::create_directory(file);
  try {
    (void)load();
    FAIL();
  } catch (const ValueError& error) {
    // Only the prefix is compared, since the rest is the system's own text.
    EXPECT_EQ(
        std::string(error.what()).rfind("Cannot read settings file " + file.string() + ": ", 0),
        0u);
    // An exception thrown with std::throw_with_nested also derives from std::nested_exception,
    // which this cast finds from the ValueError side. Callers can thus catch one type and still
    // reach the system error beneath it.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    ASSERT_NE(nested, nullptr);
    EXPECT_THROW(nested->rethrow_nested(), OSError);
  }
}

TEST_F(StoreLoading, OlderFilesAreMigratedAndWrittenBack) {
  struct Case {
    int version;
    Json global;
    std::vector<std::pair<const char*, bool>> expected;
  };
  // Pairs of cases show where the rules change. At version 4 "Top 2" turns daily activities on and
  // "Off" turns them off. At 13 the heal flag carries over to research but not to recruit, and a
  // resource_packs_enabled of false wins over a heal flag of true. The same resource_packs_enabled
  // of true leaves recruit off at version 14 but turns it on at 15.
  const std::vector<Case> cases = {
      {4, {{"send_flowers_top", "Top 2"}}, {{"daily_activities_enabled", true}}},
      {4, {{"send_flowers_top", "Off"}}, {{"daily_activities_enabled", false}}},
      {13,
       {{"heal_use_resource_packs", true}},
       {{"heal_use_resource_packs", true},
        {"research_use_resource_packs", true},
        {"recruit_use_resource_packs", false}}},
      {13,
       {{"heal_use_resource_packs", true}, {"resource_packs_enabled", false}},
       {{"heal_use_resource_packs", false}, {"research_use_resource_packs", false}}},
      {15,
       {{"resource_packs_enabled", true}},
       {{"heal_use_resource_packs", true},
        {"research_use_resource_packs", true},
        {"recruit_use_resource_packs", true}}},
      {14,
       {{"resource_packs_enabled", true}},
       {{"heal_use_resource_packs", true}, {"recruit_use_resource_packs", false}}},
      // Version 2 still kept one march limit; the profile reader converts it.
      {2, {{"marches", 3}}, {}},
  };
  for (const auto& c : cases) {
    save({{"schema_version", c.version},
          {"global", c.global},
          {"overrides", Json::object()},
          {"last_selected_index", 1}});
    const auto store = load();
    const Json written = saved();
    EXPECT_EQ(written["schema_version"], 35) << c.version << c.global;
    EXPECT_EQ(written["last_selected_index"], 1);
    EXPECT_FALSE(written["global"].contains("resource_packs_enabled"));
    // Runs no checks for version 2, whose list is empty; that case rests on the load succeeding
    // and on the comparisons around this loop.
    for (const auto& [field, value] : c.expected)
      EXPECT_EQ(written["global"][field], value) << c.version << c.global << field;
    // Also covers the fields no case names: the file's whole profile must be what the store holds.
    EXPECT_EQ(written["global"], store->global_settings().to_dict());
  }
}

TEST_F(StoreLoading, ACurrentFileIsWrittenBackOnlyWhenReadingChangesIt) {
  // One stream's overlay as the store saves it.
  store_with({{"1", {{"gather_marches", 2}, {"research_category_priorities", {{"military", 3}}}}}})
      ->remember_index(0);
  // The starting overlay is taken from a real save because the store completes the modules a
  // stream owns. A hand-written overlay with two fields would count as changed before any edit was
  // made.
  const Json saved_form = saved();
  // The one write is that of remember_index; building the store wrote nothing. The test stops here
  // if that is not so.
  ASSERT_EQ(writes.writes, 1);
  struct Case {
    const char* name;
    // Receives stream 1's overlay inside a copy of the saved file and changes it in place.
    std::function<void(Json& overlay)> edit;
    bool written;
  };
  const std::vector<Case> cases = {
      {"as saved", [](Json&) {}, false},
      // Reading puts the research table in its own order: a Python-equal map.
      {"targets in another order",
       [](Json& overlay) {
         // The test never set research_targets; it is present because the research module was
         // saved whole.
         Json& targets = overlay["research_targets"];
         Json reversed = Json::object();
         const auto& members = targets.get_ref<const Json::object_t&>();
         for (auto it = members.rbegin(); it != members.rend(); ++it)
           reversed[it->first] = it->second;
         targets = reversed;
       },
       false},
      {"a dropped legacy key", [](Json& overlay) { overlay["mail_delete_mail"] = true; }, true},
      {"a module not yet complete", [](Json& overlay) { overlay.erase("gather_full_march"); },
       true},
      {"Sanctuary without Heal",
       [](Json& overlay) {
         // Sanctuary and Heal are tied together, so an overlay that turns on the first and does
         // not mention the second cannot stay as it is.
         overlay["sanctuary_enabled"] = true;
         overlay.erase("heal_enabled");
       },
       true},
      {"castle plans left empty",
       [](Json& overlay) { overlay["construction_castles"] = Json::object(); }, true},
  };
  for (const auto& c : cases) {
    Json content = saved_form;
    c.edit(content["overrides"]["1"]);
    save(content);
    writes.writes = 0;
    const auto store = load();
    EXPECT_EQ(writes.writes, c.written ? 1 : 0) << c.name;
    // Needs a comparison that ignores member order: in the reordered case the file rightly keeps
    // its own order while the store holds the targets in the usual one.
    EXPECT_TRUE(json_equal(saved()["overrides"], store->overrides())) << c.name;
  }
}

TEST_F(StoreLoading, LegacyFlatProfileBecomesTheCurrentFile) {
  // With no schema_version and no "global", the whole object is taken as one profile, and
  // selected_index moves to last_selected_index. Only a settings file may have this shape; from()
  // refuses it below.
  save({{"recruit_enabled", true}, {"selected_index", 2}});
  (void)load();
  Settings expected;
  expected.set("recruit_enabled", true);
  const Json written = saved();
  EXPECT_EQ(written, (Json{{"schema_version", 35},
                           {"global", expected.to_dict()},
                           {"overrides", Json::object()},
                           {"last_selected_index", 2}}));
  // A bundle's settings object must carry its version.
  EXPECT_EQ(error_text<ValueError>([&] {
              (void)from({{"recruit_enabled", true}});
            }),
            "Settings must contain schema_version");
}

TEST_F(StoreLoading, FromPayloadLeavesItsArgumentAlone) {
  const Json raw = {{"schema_version", 13},
                    {"global", {{"heal_use_resource_packs", true}}},
                    {"overrides", {{"2", {{"heal_use_resource_packs", 1}}}}},
                    {"last_selected_index", 0}};
  const Json before = raw;
  const auto store = from(raw);
  EXPECT_EQ(raw, before);
  // At version 13 the heal flag also stands for research, in an overlay as in the global profile,
  // so one old field makes two modules custom. The old value is the number 1, not a boolean, and
  // is accepted.
  EXPECT_EQ(store->custom_modules(2), (std::set<std::string>{"heal", "research"}));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(StoreLoading, TheStreamTableIsKeptAndWrittenOnlyWhenPresent) {
  Json with_streams = current_file();
  // An older version forces a write-back, so saved() shows what the store wrote and not what the
  // test put there.
  with_streams["schema_version"] = 34;
  with_streams["streams"] = {{"next_index", 2}, {"bindings", {{"0", 3}, {"1", nullptr}}}};
  save(with_streams);
  const auto store = load();
  ASSERT_TRUE(store->streams());
  EXPECT_EQ(saved()["streams"], *store->streams());
  // The comparison above would hold even if both sides had lost a binding; this one goes back to
  // the input, null entry included.
  EXPECT_EQ(saved()["streams"]["bindings"], with_streams["streams"]["bindings"]);

  Json without = current_file();
  without["schema_version"] = 34;
  save(without);
  EXPECT_FALSE(load()->streams());
  // The member has to be left out, not written as null, since a null "streams" is refused at the
  // next load.
  EXPECT_FALSE(saved().contains("streams"));
}

TEST_F(StoreLoading, AFailedWriteBackKeepsTheOldFile) {
  Json older = current_file();
  // Any supported version below 35 would do: it makes load() write, and that write is the one that
  // fails.
  older["schema_version"] = 20;
  save(older);
  const std::string before = bytes();
  writes.fail = true;
  // The write error comes out as it is, whereas a read error is wrapped in a ValueError.
  EXPECT_THROW((void)load(), OSError);
  EXPECT_EQ(bytes(), before);
}

TEST_F(StoreLoading, ExportStateSharesNothing) {
  auto store = store_with({{"0", {{"autonomous_interval_minutes", 45}}}});
  Json state = store->export_state();
  // Edits one nested value and one in the profile, so a copy that is only one level deep would be
  // noticed.
  state["overrides"]["0"]["autonomous_interval_minutes"] = 90;
  state["global"]["recruit_enabled"] = true;
  EXPECT_EQ(store->overrides()["0"]["autonomous_interval_minutes"], 45);
  EXPECT_FALSE(store->global_settings().flag("recruit_enabled"));
}

TEST_F(StoreLoading, APendingJournalIsReplayedBeforeReading) {
  const fs::path accounts = stage_pending_commit();
  const auto store = load();
  EXPECT_EQ(store->global_settings().integer("gather_marches"), 4);
  // A journal left here would be replayed again by the next load.
  EXPECT_FALSE(fs::exists(transaction_path(file)));
  EXPECT_EQ(slurp(accounts), "{}");
}

// A replay on a disk whose folder syncs fail leaves both files whole: the store reads
// them, and the journal stays for the next read to write them again.
TEST_F(StoreLoading, AReplayInTheFilesWithoutItsSyncIsRead) {
  const fs::path accounts = stage_pending_commit();
  writes.unsynced = true;
  const auto store = load();
  EXPECT_EQ(store->global_settings().integer("gather_marches"), 4);
  // The opposite of the test above: without the folder sync the replay is not known to last, so
  // the journal must survive it.
  EXPECT_TRUE(fs::exists(transaction_path(file)));
  EXPECT_EQ(slurp(accounts), "{}");
}

// A file brought up to date at load whose folder sync fails is up to date under its
// name: the store opens on it and keeps the error for the window to tell, once; a
// write-back that did not reach the file still refuses the load.
TEST_F(StoreLoading, AWriteBackInTheFileWithoutItsSyncOpensAndIsToldOnce) {
  Json older = current_file();
  older["schema_version"] = 34;
  save(older);
  writes.unsynced = true;
  auto store = load();
  EXPECT_EQ(saved()["schema_version"], 35);
  EXPECT_EQ(saved(), store->export_state());
  // Taking the message also clears it, which is why the second call below gets nullopt.
  const auto told = store->take_load_write_unsynced();
  ASSERT_TRUE(told.has_value());
  EXPECT_NE(told->find("[Errno 5]"), std::string::npos) << *told;
  EXPECT_EQ(store->take_load_write_unsynced(), std::nullopt);
  // Nothing to bring up to date: nothing to tell.
  writes.unsynced = false;
  EXPECT_EQ(load()->take_load_write_unsynced(), std::nullopt);

  // Puts the old version back, as the first load has already upgraded the file and a current one
  // would need no write that could fail.
  save(older);
  writes.unsynced = false;
  writes.fail = true;
  EXPECT_THROW((void)load(), OSError);
}

TEST_F(StoreLoading, WritesAreRefusedWhileAnImportIsPending) {
  auto store = load();
  // Leaves a file on disk and a selection other than the default, so the refused update has
  // something it could wrongly change.
  store->remember_index(1);
  const std::string before = bytes();
  store->set_incomplete_import(true);
  EXPECT_EQ(error_text<ConfigTransactionError>([&] { store->remember_index(2); }),
            std::string(kPendingImportMessage));
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(store->last_selected_index(), 1);
  // The refusal depends only on this flag: the same store writes again as soon as it is cleared.
  store->set_incomplete_import(false);
  store->remember_index(2);
  EXPECT_EQ(saved()["last_selected_index"], 2);
}

TEST_F(StoreLoading, ATwoFileCommitStagesOnlySettingsTheStoreCanLoad) {
  const fs::path accounts = dir / "gmail-castle-accounts.json";
  // The settings half uses the store's own check, and the accounts half accepts anything, so a
  // refusal below can only come from the settings.
  const ConfigPayloadChecks checks{check_settings_payload, [](const Json&) {}};
  Json bad = current_file();
  bad["schema_version"] = 99;
  EXPECT_EQ(error_text<ValueError>(
                [&] { commit_config_files(file, accounts, bad.dump(), "{}", checks); }),
            "Unsupported settings schema version: 99");
  // load() would accept this flat profile from a file, but a commit does not.
  Json flat = Settings().to_dict();
  EXPECT_EQ(error_text<ValueError>(
                [&] { commit_config_files(file, accounts, flat.dump(), "{}", checks); }),
            "Settings must contain schema_version");
  // Neither the file nor the journal may exist after a refusal, because a journal with a bad
  // payload would be replayed at the next load.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(transaction_path(file)));

  commit_config_files(file, accounts, current_file().dump(), "{}", checks);
  EXPECT_EQ(load()->global_settings(), Settings());
}

// LOCALAPPDATA and HOME for one test, restored afterwards.
class ScopedEnv {
 public:
  // A nullopt value unsets the variable for the lifetime of the object.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before set() runs, since setenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Kept as a bare pointer for the destructor, so the name must outlive the object; the string
  // literals used here do.
  const char* name_;
  // Holds nullopt if the variable was not set, which is restored by unsetting it and not by an
  // empty value.
  std::optional<std::string> old_;
};

TEST_F(StoreLoading, SettingsPathFollowsLocalAppData) {
  // Set for the whole test so that the fallback path lies in the test's folder and not in the real
  // home.
  const ScopedEnv home("HOME", (dir / "home").string());
  const fs::path in_home = dir / "home" / "ZuvBot" / "vezer31-settings.json";
  {
    // The blocks end each LOCALAPPDATA value before the next begins, so the cases do not build on
    // one another.
    const ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
    EXPECT_EQ(settings_path(), dir / "local" / "ZuvBot" / "vezer31-settings.json");
  }
  {
    // An empty value would put the file in the working folder.
    const ScopedEnv local("LOCALAPPDATA", std::string());
    EXPECT_EQ(settings_path(), in_home);
  }
  const ScopedEnv local("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(settings_path(), in_home);
}

}  // namespace
}  // namespace zuv
