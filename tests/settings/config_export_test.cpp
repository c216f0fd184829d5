/*
 * Tests the JSON texts that settings, accounts and module settings are exported to. Most tests
 * build a SettingsStore straight from an Init, let the export combine its state with accounts
 * passed by pointer or read from the file beside the settings, then parse the text again to
 * compare members and order. Refusals are compared by error type and message. Building a bundle
 * also reads the disk: a pending import journal is replayed first, so accounts come from the
 * completed commit.
 */
#include "settings/config_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/account_store.hpp"
#include "settings/config_journal.hpp"
#include "settings/module_files.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_store_init.hpp"
#include "support/error_text.hpp"

namespace zuv::config_export_test {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

Json parse(const char* text) {
  return json_loads(text);
}

// Gives the member names in iteration order, so that a comparison covers both which members exist
// and the order they are written in.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items())
    out.push_back(key);
  return out;
}

// A data folder with a store over its settings file and the accounts file
// beside it.
class ConfigExport : public ::testing::Test {
 protected:
  // Must stay declared before the two paths, as members are initialised in this order and both
  // paths are built from it.
  ScopedTempDir dir;
  const fs::path settings_file = dir / "vezer31-settings.json";
  const fs::path accounts_file = dir / "gmail-castle-accounts.json";

  // The state is handed over in the Init instead of being read from a settings file. Without
  // streams the Init member stays unset, and the bundle then has no "streams" member at all.
  std::unique_ptr<SettingsStore> store(bool with_streams) {
    SettingsStore::Init init;
    init.path = settings_file;
    init.overrides = parse(R"({"1": {"auto_rss_castle": "a@b.co / Château"}})");
    init.last_selected_index = 1;
    // Two streams: 0 is bound to LDPlayer 0 and 1 is unbound (null), so both kinds of binding
    // reach the exported state.
    if (with_streams)
      init.streams = parse(R"({"next_index": 2, "bindings": {"0": 0, "1": null},
                               "names": {"0": "Main", "1": "Spare"}})");
    return std::make_unique<SettingsStore>(std::move(init));
  }
};

// A lone surrogate escape is read as text without a UTF-8 form: no text a
// file is written from may carry it, as its reader would refuse the file.
TEST_F(ConfigExport, TextsWithoutAUtf8FormAreRefused) {
  // The reader itself turns the escape into the unwritable text, so the refusal has to come from
  // the writing side.
  const std::string lone = json_loads(R"j("A\ud800B")j").get<std::string>();
  const struct {
    const char* name;
    // Held as a function so that the text is built inside error_text below; built in the table,
    // the exception would escape the test.
    std::function<std::string()> text;
  } cases[] = {
      {"complete bundle",
       [&] {
         // The bad text sits in the global settings. The accounts are valid and passed in, so they
         // cannot be the cause of the error.
         Settings global;
         global.set("alliance_name", lone);
         SettingsStore::Init init;
         init.path = settings_file;
         init.global_settings = global;
         const SettingsStore settings(std::move(init));
         const Json accounts = parse(R"({"version": 2, "emulators": {}})");
         return config_bundle_json(settings, &accounts);
       }},
      {"configuration text", [&] { return config_json_text(Json::array({lone})); }},
      {"module settings file",
       [&] {
         return module_settings_json({{"format", "Z"}, {"version", 1}, {"m", lone}});
       }},
  };
  for (const auto& c : cases) {
    const std::string text = error_text<UnicodeEncodeError>([&] { (void)c.text(); });
    // The position depends on the text around the surrogate, so the message is compared by its
    // start here and its end below.
    EXPECT_EQ(text.rfind("'utf-8' codec can't encode character '\\ud800' in position ", 0), 0u)
        << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with(": surrogates not allowed")) << c.name << ": " << text;
  }
}

TEST_F(ConfigExport, TheBundleIsTheStoreStateAndTheAccountsInTheirFixedForm) {
  const auto settings = store(true);
  spit(accounts_file, R"({"version": 2, "emulators": {"1": [{"email": " a@b.co ",
      "castles": ["Château", "Keep"], "disabled_castles": ["keep"]}]}})");

  const std::string text = config_bundle_json(*settings);
  const Json bundle = json_loads(text);
  EXPECT_EQ(keys(bundle),
            (std::vector<std::string>{"bundle_version", "app", "settings", "accounts"}));
  EXPECT_EQ(bundle["bundle_version"], 1);
  EXPECT_EQ(bundle["app"], "ZuvBot");
  // The settings section is the store's own exported state, unchanged; "streams" comes last in it
  // because this store was given streams.
  EXPECT_EQ(bundle["settings"], settings->export_state());
  EXPECT_EQ(keys(bundle["settings"]),
            (std::vector<std::string>{"schema_version", "global", "overrides",
                                      "last_selected_index", "streams"}));
  // Rebuilt from the file, normalised as the accounts reader gives it.
  EXPECT_EQ(bundle["accounts"], parse(R"({"version": 2, "emulators": {"1": [{"email": "a@b.co",
      "castles": ["Château", "Keep"], "disabled_castles": ["Keep"]}]}})"));

  // Two-blank indentation, non-ASCII as it is, exactly one final line feed.
  EXPECT_EQ(
      text.rfind("{\n  \"bundle_version\": 1,\n  \"app\": \"ZuvBot\",\n  \"settings\": {\n", 0),
      0u);
  EXPECT_NE(text.find("\"Château\""), std::string::npos);
  EXPECT_EQ(text.find("\\u00e2"), std::string::npos);
  // A second line feed would make the last three characters "}\n\n", so this checks for exactly
  // one.
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
  // The text function is the bundle builder followed by the common formatter, so both routes must
  // agree byte for byte.
  EXPECT_EQ(text, config_json_text(build_config_bundle(*settings)));
}

// Accounts given by pointer take the place of the file; a null pointer means the file is read, and
// a missing file counts as an empty version 2 table.
TEST_F(ConfigExport, AccountsSectionFollowsTheGivenData) {
  const auto settings = store(false);
  struct Case {
    const char* data;      // nullptr: read the (missing) accounts file
    const char* expected;  // the bundle's "accounts"
  };
  // A null legacy queue is dropped while an empty list is kept. A missing version becomes 2, and
  // the emulators are expected in number order, 9 before 10, where text order would put "10"
  // first.
  const Case cases[] = {
      {nullptr, R"({"version": 2, "emulators": {}})"},
      {R"({"version": 2, "emulators": {}})", R"({"version": 2, "emulators": {}})"},
      {R"({"version": 2, "emulators": {}, "unassigned_legacy": null})",
       R"({"version": 2, "emulators": {}})"},
      {R"({"version": 2, "emulators": {}, "unassigned_legacy": []})",
       R"({"version": 2, "emulators": {}, "unassigned_legacy": []})"},
      {R"({"emulators": {"10": [], "9": [{"email": "x@y.zz", "castles": []}]}})",
       R"({"version": 2, "emulators": {"9": [{"email": "x@y.zz", "castles": []}], "10": []}})"},
  };
  for (const auto& c : cases) {
    // Kept in a local because the builder gets its address; it has to live through the call.
    const Json data = c.data ? parse(c.data) : Json();
    const Json bundle = build_config_bundle(*settings, c.data ? &data : nullptr);
    EXPECT_EQ(bundle["accounts"], parse(c.expected)) << (c.data ? c.data : "file");
    // Compares the member names in order as well, which pins whether "unassigned_legacy" is
    // present and where it stands.
    EXPECT_EQ(keys(bundle["accounts"]), keys(parse(c.expected))) << (c.data ? c.data : "file");
    EXPECT_FALSE(bundle["settings"].contains("streams"));
  }
  // Reading a missing accounts file must not create one.
  EXPECT_FALSE(fs::exists(accounts_file));
}

// Bad accounts end the export with AccountDataError whichever way they come in: "01" is refused
// for its leading zero through the pointer, the broken text through the file.
TEST_F(ConfigExport, InvalidAccountsGiveNoBundle) {
  const auto settings = store(false);
  const Json bad_key = parse(R"({"version": 2, "emulators": {"01": []}})");
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)config_bundle_json(*settings, &bad_key); }),
            "Invalid LDPlayer index: 01.");
  spit(accounts_file, "{");
  // The rest of the message depends on what the parser reports, so its start is enough.
  EXPECT_EQ(error_text<AccountDataError>([&] {
              (void)config_bundle_json(*settings);
            }).rfind("Saved account data is invalid: ", 0),
            0u);
}

TEST_F(ConfigExport, ABundleItsOwnImportWouldRefuseIsNeverWritten) {
  // A plan the profile accepts but the building catalogue does not.
  Json plan = Settings().get("construction_plan");
  // The plan starts as the default one, so the goal added below is the one thing wrong with it.
  plan.erase("castles");
  plan["adaptive"].push_back(
      parse(R"({"key": "type-999999-1", "gid": 999999, "instance": 1, "target": 2,
                "priority": 50, "enabled": true})"));
  // Accounts without any entry are valid, so the expected error can come from the settings alone.
  const Json none = parse(R"({"emulators": {}})");
  const std::string message =
      "Invalid gameplay settings: Construction instance is outside the fixed building list";

  // First the plan stands in the global settings, which apply without any override.
  SettingsStore::Init global;
  global.path = settings_file;
  global.global_settings = Settings({{"construction_plan", plan}});
  EXPECT_EQ(error_text<ConfigBundleError>(
                [&] { (void)config_bundle_json(SettingsStore(std::move(global)), &none); }),
            message);

  // Then the same plan stands in stream 2's override, with "construction" among its custom
  // modules, while the global settings stay at their defaults. The same message shows that
  // overrides are checked too.
  SettingsStore::Init stream;
  stream.path = settings_file;
  stream.overrides =
      Json{{"2", {{"custom_modules", {"construction"}}, {"construction_plan", plan}}}};
  EXPECT_EQ(error_text<ConfigBundleError>(
                [&] { (void)config_bundle_json(SettingsStore(std::move(stream)), &none); }),
            message);
}

// Plants a journal by hand, as a commit stopped before replacing any file would leave it, and
// expects the export to replay it before reading.
TEST_F(ConfigExport, APendingCommitIsCompletedBeforeTheAccountsAreRead) {
  const auto settings = store(false);
  spit(accounts_file, R"({"version": 2, "emulators": {}})");
  const std::string committed = R"({"version": 2, "emulators": {"0": []}})";
  // The settings payload is the store's own state, so the replay changes the accounts and leaves
  // the settings as the store knows them.
  spit(transaction_path(settings_file),
       config_journal_text(settings_file, accounts_file, settings->export_state().dump(),
                           committed));
  // The accounts file held no emulator before; "0" can only come from the journal.
  EXPECT_EQ(build_config_bundle(*settings)["accounts"], parse(committed.c_str()));
  EXPECT_FALSE(fs::exists(transaction_path(settings_file)));
}

TEST_F(ConfigExport, LoginCacheCredentialsNeverEnterABundle) {
  const auto settings = store(true);
  // A stream's login cache beside the settings, holding every kind of secret.
  fs::create_directories(dir / "packet-auth");
  // Each planted value contains the word SECRET, so one search of the text covers them all. The
  // file name matches stream 0, which the store names "Main".
  spit(dir / "packet-auth" / "stream-name-main.json",
       R"({"template": {"token": "TEMPLATE-SECRET"}, "profiles": [{"key": "CASTLE-KEY-SECRET"}],
           "sessions": {"a": {"sid": "SESSION-SECRET"}},
           "google_id_tokens": {"a@b.co": "ID-TOKEN-SECRET"}})");
  // Uses the same address as the cached token, so a lookup by address would bring the token in.
  spit(accounts_file, R"({"version": 2, "emulators": {"0": [{"email": "a@b.co",
      "castles": ["Keep"]}]}})");

  const std::string text = config_bundle_json(*settings);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  const Json bundle = json_loads(text);
  EXPECT_EQ(keys(bundle["accounts"]), (std::vector<std::string>{"version", "emulators"}));
  // An account without disabled castles gets no such member, so these two names are the full
  // entry.
  EXPECT_EQ(keys(bundle["accounts"]["emulators"]["0"][0]),
            (std::vector<std::string>{"email", "castles"}));
}

// The queue is validated and normalised before writing: blanks are trimmed, the address keeps its
// letter case, and an empty "disabled_castles" is left out.
TEST(AccountsOnlyExport, WritesTheValidatedQueueInTheVersionOneForm) {
  EXPECT_EQ(accounts_only_json(Json::array()), "{\n  \"version\": 1,\n  \"accounts\": []\n}\n");
  EXPECT_EQ(accounts_only_json(parse(
                R"([{"email": " A@b.co ", "castles": ["Kéep ", "x"], "disabled_castles": []}])")),
            "{\n"
            "  \"version\": 1,\n"
            "  \"accounts\": [\n"
            "    {\n"
            "      \"email\": \"A@b.co\",\n"
            "      \"castles\": [\n"
            "        \"Kéep\",\n"
            "        \"x\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Addresses are compared without regard to case, and the message quotes the second one as it was
  // spelled.
  EXPECT_EQ(error_text<AccountDataError>([] {
              (void)accounts_only_json(parse(R"([{"email": "a@b.co", "castles": []},
                                                 {"email": "A@B.CO", "castles": []}])"));
            }),
            "Duplicate Gmail account within this LDPlayer: A@B.CO.");
}

}  // namespace
}  // namespace zuv::config_export_test
