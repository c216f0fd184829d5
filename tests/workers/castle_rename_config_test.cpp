/*
 * Checks how renaming a castle is worked out over the settings and the Gmail accounts, and when a
 * rename is refused. castle_rename_config takes the old castle and a new nickname and returns
 * rewritten copies of both documents, with a flag telling whether the castle stood in a queue.
 * validate_castle_rename compares a request with the current configuration and throws when they no
 * longer agree. Cases build their input as JSON, write it to the fixture's files and, after
 * changing settings, reload the store before the call. Files are compared before and after to show
 * that neither function writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "castle_rename_fixture.hpp"
#include "settings/account_lists.hpp"
#include "support/error_text.hpp"
#include "workers/castle_rename.hpp"

namespace zuv::testing {
namespace {

TEST_F(CastleRenameTest, RewriteRelabelsEveryCopyOfTheCastleOnlyInTheCopies) {
  // Both files and the store's state are captured first, so the end of the test can show that only
  // the returned copies changed.
  const std::string settings_before = slurp(settings_file);
  const std::string accounts_before = slurp(accounts_file);
  const Json state_before = store->export_state();

  const CastleRenameConfig config = castle_rename_config(context(), old_castle(), "New");

  EXPECT_TRUE(config.found);
  // Accounts: every account of the Gmail address in every queue, castles and
  // disabled castles; another Gmail's castle of that name stays; no
  // disabled list appears where there was none.
  const Json& emulators = config.accounts["emulators"];
  EXPECT_EQ(emulators["1"][0]["castles"], Json({"New", "Keep"}));
  EXPECT_EQ(emulators["1"][0]["disabled_castles"], Json({"New"}));
  EXPECT_EQ(emulators["1"][1]["castles"], Json({"Old"}));
  EXPECT_EQ(emulators["3"][0]["castles"], Json({"Keep", "New"}));
  EXPECT_FALSE(emulators["3"][0].contains("disabled_castles"));
  EXPECT_EQ(config.accounts["unassigned_legacy"][0]["castles"], Json({"New"}));

  // Settings: labels matched by identity, written as the new label's text.
  const Json& global = config.payload["global"];
  EXPECT_EQ(global["city_shield_castle"], Json({kNew, kOther}));
  EXPECT_EQ(global["auto_rss_castle"], kNew);
  // Only the key is a castle label. The value is the lord name to set, so it stays as it was.
  EXPECT_EQ(global["change_lord_name_entries"], Json({{kNew, "New"}, {kOther, "Other"}}));
  EXPECT_EQ(global["construction_plan"]["castles"],
            Json({{kNew, "global"}, {"c@x.com / Z", "global"}}));
  // The typed settings and the JSON payload must describe the same result, or callers using one or
  // the other would disagree.
  EXPECT_EQ(*config.global, Settings::from_dict(global, false));
  const Json& overlay = config.payload["overrides"]["1"];
  EXPECT_EQ(overlay["city_shield_castle"], Json({kNew}));
  EXPECT_EQ(overlay["construction_castles"], Json({{kNew, "global"}}));
  // Stream 3's override names another castle, so the rewrite must leave it alone.
  EXPECT_EQ(config.payload["overrides"]["3"]["auto_rss_castle"], kOther);
  EXPECT_EQ(config.payload["streams"], state_before["streams"]);

  // Nothing stored.
  EXPECT_EQ(slurp(settings_file), settings_before);
  EXPECT_EQ(slurp(accounts_file), accounts_before);
  EXPECT_EQ(store->export_state(), state_before);
}

TEST_F(CastleRenameTest, RewriteOfACityShieldListHoldingBothLabelsKeepsOneInTheFirstPlace) {
  Json payload = settings_payload();
  // Relabelling turns old, other, new into new, other, new. The repeat is dropped and the first
  // place is kept, which leaves new, other.
  payload["overrides"]["1"]["city_shield_castle"] = Json::array({kOld, kOther, kNew});
  write_settings(payload);
  load_store();
  const CastleRenameConfig config = castle_rename_config(context(), old_castle(), "New");
  EXPECT_EQ(config.payload["overrides"]["1"]["city_shield_castle"], Json({kNew, kOther}));
}

TEST_F(CastleRenameTest, ARenameOfLetterCaseOrSpacingOnlyIsNoCollision) {
  // The new label has the same identity as the old one, so the castle must not be reported as
  // colliding with itself. The nickname is stored as typed, with its outer spaces.
  const CastleRenameConfig config = castle_rename_config(context(), old_castle(), "  oLD ");
  const std::string renamed = "a@x.com /   oLD ";
  // The profile's own rule trims its entry keys.
  EXPECT_EQ(config.payload["global"]["change_lord_name_entries"],
            Json({{"a@x.com /   oLD", "New"}, {kOther, "Other"}}));
  // This map keeps the trailing space of the label, unlike the lord-name entries above.
  EXPECT_EQ(config.payload["overrides"]["1"]["construction_castles"], Json({{renamed, "global"}}));
  EXPECT_EQ(config.accounts["emulators"]["1"][0]["castles"], Json({"  oLD ", "Keep"}));
}

TEST_F(CastleRenameTest, ACastleMapThatAlreadyBindsTheNewLabelRefusesTheRewrite) {
  struct Case {
    const char* where;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*bind)(Json& payload);
  };
  const Case cases[] = {
      {"stream construction castles",
       [](Json& p) { p["overrides"]["1"]["construction_castles"]["A@X.com / new"] = "global"; }},
      {"global plan castles",
       [](Json& p) { p["global"]["construction_plan"]["castles"][kNew] = "global"; }},
      {"lord-name entries",
       [](Json& p) { p["global"]["change_lord_name_entries"]["a@x.com / NEW"] = "Zed"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Built anew for each case, so a binding added by the one before does not carry over.
    Json payload = settings_payload();
    c.bind(payload);
    write_settings(payload);
    load_store();
    EXPECT_EQ(error_text<ValueError>([&] { castle_rename_config(context(), old_castle(), "New"); }),
              "The new nickname already has a castle binding in these settings");
  }
}

TEST_F(CastleRenameTest, RenamingToAnotherCastleOfTheSameGmailFailsTheAccountCheck) {
  // "keep" matches the existing "Keep" of the same Gmail despite the letter case, so the rewritten
  // accounts would list one castle twice.
  EXPECT_THROW(castle_rename_config(context(), old_castle(), "keep"), AccountDataError);
}

TEST_F(CastleRenameTest, ACastleInNoQueueIsNotFoundButItsLabelsAreStillRelabelled) {
  Json data = accounts();
  // The castle has to go from the enabled and disabled lists of every queue, since one remaining
  // copy would make it count as found.
  data["emulators"]["1"][0]["castles"] = {"Keep"};
  data["emulators"]["1"][0].erase("disabled_castles");
  data["emulators"]["3"][0]["castles"] = {"Keep"};
  data.erase("unassigned_legacy");
  write_json(accounts_file, data);

  const CastleRenameConfig config = castle_rename_config(context(), old_castle(), "New");
  EXPECT_FALSE(config.found);
  // The section removed above is not created again by the rewrite.
  EXPECT_FALSE(config.accounts.contains("unassigned_legacy"));
  // The settings are relabelled on their own, whether or not the accounts know the castle.
  EXPECT_EQ(config.payload["global"]["auto_rss_castle"], kNew);
}

TEST_F(CastleRenameTest, PreCheckRefusesWhatNoLongerAsksForExactlyThisRename) {
  struct Case {
    const char* name;
    std::int64_t stream;
    std::string nickname;
    bool gems;
    // Edits fresh copies of both documents before they are written, so each case differs from the
    // accepted setup by its own change only.
    void (*change)(Json& settings, Json& accounts);
    const char* refusal;  // nullptr: accepted
  };
  const auto none = [](Json&, Json&) {};
  const char* const kPayment =
      "Change Lord Name payment or module setting changed before the request";
  const char* const kEntry = "The configured Change Lord Name entry changed before the request";
  // Unlike castle labels, the lord name must match exactly: "new" is refused where "New" is
  // configured. Asking for gems is refused unless the setting allows them.
  const Case cases[] = {
      {"as configured, without gems", 1, "New", false, none, nullptr},
      {"gems although the stream pays without", 1, "New", true, none, kPayment},
      {"gems where the setting allows them", 1, "New", true,
       [](Json& s, Json&) { s["global"]["change_lord_name_use_gems"] = true; }, nullptr},
      {"module off for this stream only", 1, "New", false,
       [](Json& s, Json&) {
         Json& overlay = s["overrides"]["1"];
         // Copies the global values of this group into stream 1's override, apart from the
         // entries, and then switches the module off. The override thus differs from the global
         // settings in that one field.
         for (const auto& [field, value] : s["global"].items()) {
           if (field.starts_with("change_lord_name_") && field != "change_lord_name_entries")
             overlay[field] = value;
         }
         overlay["change_lord_name_enabled"] = false;
       },
       kPayment},
      {"module off globally", 3, "New", false,
       [](Json& s, Json&) { s["global"]["change_lord_name_enabled"] = false; }, kPayment},
      {"lord name differs in letter case", 1, "new", false, none, kEntry},
      {"another lord name", 1, "Newer", false, none, kEntry},
      {"castle in no queue", 1, "New", false,
       [](Json&, Json& a) {
         // Every queue loses the castle, the disabled list included; a single copy left behind
         // would still count as configured.
         a["emulators"]["1"][0]["castles"] = {"Keep"};
         a["emulators"]["1"][0].erase("disabled_castles");
         a["emulators"]["3"][0]["castles"] = {"Keep"};
         a["unassigned_legacy"][0]["castles"] = {"Other"};
       },
       "The castle is no longer configured in Gmail & Castles"},
      {"new label already bound", 1, "New", false,
       [](Json& s, Json&) { s["overrides"]["1"]["construction_castles"][kNew] = "global"; },
       "The new nickname already has a castle binding in these settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json settings = settings_payload();
    Json data = accounts();
    c.change(settings, data);
    write_settings(settings);
    write_json(accounts_file, data);
    // The store must take in the files just written, or the check would run on the settings of the
    // previous case.
    load_store();
    const std::string settings_before = slurp(settings_file);
    const std::string accounts_before = slurp(accounts_file);
    const std::string outcome = error_text<ValueError>(
        [&] { validate_castle_rename(context(), c.stream, old_castle(), c.nickname, c.gems); });
    // error_text gives "<no error>" when nothing is thrown, which stands for an accepted request.
    EXPECT_EQ(outcome, c.refusal == nullptr ? "<no error>" : c.refusal);
    // Holds for accepted and refused requests alike: the check writes nothing.
    EXPECT_EQ(slurp(settings_file), settings_before);
    EXPECT_EQ(slurp(accounts_file), accounts_before);
  }
}

}  // namespace
}  // namespace zuv::testing
