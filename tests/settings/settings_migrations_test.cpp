/*
 * Checks how settings saved by older schema versions reach the current shape, first through a
 * chain of three steps over global values and overlays, then through migrate_settings_payload,
 * which takes a whole file. Tables hold a version, an input and the expected output as JSON text,
 * and a loop runs each table. In the chain, every step returns both values as a pair that feeds
 * the next step. The payload tests add what surrounds the chain: the version and field checks, the
 * flat profile without a version, and the callback that reads the global profile before the stream
 * table is checked.
 */
#include "settings/settings_migrations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/error_text.hpp"

namespace zuv::settings_migrations_test {
namespace {

using testing::error_text;

Json parse(const std::string& text) {
  return json_loads(text);
}

// All three migrations in the loader's order.
std::pair<Json, Json> migrate_all(const Json& global_values, const Json& overrides, int version) {
  // Each step gets the file's original version, not one raised by the step before. A version 13
  // file therefore passes through both later steps: the second turns the Heal choice into
  // resource_packs_enabled, and the third splits that switch into the module switches. The third
  // works on the second's result, so the order matters.
  auto step = _migrate_stage34_daily_group(global_values, overrides, version);
  step = _migrate_research_settings(step.first, step.second, version);
  return _migrate_module_resource_packs(step.first, step.second, version);
}

// A versioned settings object around the given global values and overlays.
Json payload(int version, const Json& global_values, const Json& overrides) {
  // These four keys are the full set for a versioned file without streams; the refusal tests below
  // add or remove one key to break it. The values are not checked here, so a test can pass an
  // array where an object belongs.
  return {{"schema_version", version},
          {"global", global_values},
          {"last_selected_index", 0},
          {"overrides", overrides}};
}

// With an empty overlay map, each row shows how the global profile alone is filled. Below version
// 14 it is completed with defaults, so even an empty version 4 profile comes out with four
// switches set to false; the overlay test below shows that overlays get no such defaults.
TEST(SettingsMigrations, GlobalValuesPerVersion) {
  struct Case {
    int version;
    const char* global_in;
    const char* global_out;
  };
  // The recruit switch takes the shared value only at version 15: resource_packs_enabled true
  // gives recruit false at 14 but true at 15. Without a shared value at 15, a missing research
  // switch follows Heal, or becomes false if Heal is absent too, and a missing recruit switch
  // becomes false. A missing Heal is not added: a profile with just the recruit switch gains just
  // the research switch.
  const Case cases[] = {
      // A Send Flowers choice before the group switch keeps Daily Activities on. Below
      // version 14 every file also gets the module pack switches (all off here).
      {4, R"({"send_flowers_top": "Top 2"})",
       R"({"send_flowers_top": "Top 2", "daily_activities_enabled": true, "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      {4, R"({"send_flowers_top": "Off"})",
       R"({"send_flowers_top": "Off", "daily_activities_enabled": false, "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      {4, R"({})", R"({"daily_activities_enabled": false, "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      {4, R"({"send_flowers_top": "Top 2", "daily_activities_enabled": false})",
       R"({"send_flowers_top": "Top 2", "daily_activities_enabled": false, "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      // Only version 4 derives the group switch.
      {3, R"({"send_flowers_top": "Top 2"})",
       R"({"send_flowers_top": "Top 2", "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      {5, R"({"send_flowers_top": "Top 2"})",
       R"({"send_flowers_top": "Top 2", "heal_use_resource_packs": false,
           "research_use_resource_packs": false, "recruit_use_resource_packs": false})"},
      // Below 14 the Heal choice becomes the shared switch, below 16 it is split.
      {13, R"({"heal_use_resource_packs": true})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true,
           "recruit_use_resource_packs": false})"},
      {13, R"({"heal_use_resource_packs": true, "resource_packs_enabled": false})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false,
           "recruit_use_resource_packs": false})"},
      {2, R"({"heal_use_resource_packs": "yes", "marches": 3})",
       R"({"marches": 3, "heal_use_resource_packs": true, "research_use_resource_packs": true,
           "recruit_use_resource_packs": false})"},
      {14, R"({"resource_packs_enabled": true})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true,
           "recruit_use_resource_packs": false})"},
      {15, R"({"resource_packs_enabled": true})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true,
           "recruit_use_resource_packs": true})"},
      // The shared value replaces module values and is copied as it is.
      {15, R"({"heal_use_resource_packs": false, "resource_packs_enabled": "on"})",
       R"({"heal_use_resource_packs": "on", "research_use_resource_packs": "on",
           "recruit_use_resource_packs": "on"})"},
      // A null shared switch counts as absent.
      {15, R"({"resource_packs_enabled": null, "heal_use_resource_packs": true})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true,
           "recruit_use_resource_packs": false})"},
      {15, R"({"heal_use_resource_packs": true, "research_use_resource_packs": false})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": false,
           "recruit_use_resource_packs": false})"},
      {15, R"({"recruit_use_resource_packs": true})",
       R"({"recruit_use_resource_packs": true, "research_use_resource_packs": false})"},
      // From 16 on the pack fields pass unchanged, the shared switch included.
      {16, R"({"resource_packs_enabled": true, "heal_use_resource_packs": false})",
       R"({"resource_packs_enabled": true, "heal_use_resource_packs": false})"},
      {35, R"({"send_flowers_top": "Top 2", "heal_use_resource_packs": 1})",
       R"({"send_flowers_top": "Top 2", "heal_use_resource_packs": 1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.global_in);
    const Json global_in = parse(c.global_in);
    const auto [global_out, overrides_out] = migrate_all(global_in, Json::object(), c.version);
    EXPECT_EQ(global_out, parse(c.global_out)) << global_out.dump();
    // The steps must not invent an overlay: an empty map comes back empty.
    EXPECT_EQ(overrides_out, Json::object());
    EXPECT_EQ(global_in, parse(c.global_in));  // the input is never changed
  }
}

// An overlay gets a derived field only when it holds a value that the field comes from.
// {"gather_enabled": true} at version 4 stays as it is, whereas a global profile would gain the
// group switch and the pack switches. A default written here would hide the global choice once the
// overlay is merged.
TEST(SettingsMigrations, OverlaysPerVersion) {
  struct Case {
    int version;
    const char* overlay_in;
    const char* overlay_out;
  };
  // Version 13 with Heal 1: the second step stores the shared switch as true and removes Heal,
  // then the third writes true for Heal and research. Recruit is left out, as the shared switch
  // covers it only at 15, where a shared false gives all three. An explicit shared value beats
  // Heal, so Heal true with shared false ends as false for both.
  const Case cases[] = {
      {4, R"({"send_flowers_top": "Off"})",
       R"({"send_flowers_top": "Off", "daily_activities_enabled": false})"},
      {4, R"({"send_flowers_top": "Top 1"})",
       R"({"send_flowers_top": "Top 1", "daily_activities_enabled": true})"},
      {4, R"({"send_flowers_top": "Top 1", "daily_activities_enabled": false})",
       R"({"send_flowers_top": "Top 1", "daily_activities_enabled": false})"},
      {4, R"({"gather_enabled": true})", R"({"gather_enabled": true})"},
      {5, R"({"send_flowers_top": "Off"})", R"({"send_flowers_top": "Off"})"},
      // Step 2 turns any non-null Heal value into a truth value, step 3 splits it.
      {13, R"({"heal_use_resource_packs": 1})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true})"},
      {13, R"({"heal_use_resource_packs": []})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false})"},
      {13, R"({"heal_use_resource_packs": true, "resource_packs_enabled": false})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false})"},
      // A null Heal value is dropped and sets nothing.
      {13, R"({"heal_use_resource_packs": null})", R"({})"},
      {15, R"({"resource_packs_enabled": false})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false,
           "recruit_use_resource_packs": false})"},
      {14, R"({"resource_packs_enabled": false})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false})"},
      {15, R"({"heal_use_resource_packs": true})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": true})"},
      {15, R"({"heal_use_resource_packs": true, "research_use_resource_packs": false})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": false})"},
      {16, R"({"resource_packs_enabled": false})", R"({"resource_packs_enabled": false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.overlay_in);
    const Json overrides_in = {{"1", parse(c.overlay_in)}};
    const auto [global_out, overrides_out] = migrate_all(Json::object(), overrides_in, c.version);
    EXPECT_EQ(overrides_out, (Json{{"1", parse(c.overlay_out)}})) << overrides_out.dump();
    EXPECT_EQ(overrides_in, (Json{{"1", parse(c.overlay_in)}}));
  }
}

TEST(SettingsMigrations, ValuesThatAreNotObjectsAreSkipped) {
  // Overlay validation refuses these later; the migrations leave them alone.
  const Json overrides =
      parse(R"({"0": [1], "1": "x", "2": null, "3": {"send_flowers_top": "A"}})");
  // The versions reach different parts of the chain: 4 concerns every step, 13 skips the
  // derivation of the group switch, and 15 reaches only the split of the shared switch. Each step
  // has to test the kind of an overlay before it looks for a field in it.
  for (int version : {4, 13, 15}) {
    SCOPED_TRACE(version);
    const auto [global_out, overrides_out] = migrate_all(Json::object(), overrides, version);
    EXPECT_EQ(overrides_out.at("0"), parse("[1]"));
    EXPECT_EQ(overrides_out.at("1"), "x");
    EXPECT_TRUE(overrides_out.at("2").is_null());
  }
  // Here the overlay container itself has the wrong kind. Version 4 concerns all three steps, and
  // each has to hand the container back unchanged instead of walking through it.
  for (const char* overrides_text : {"[]", "\"text\"", "null"}) {
    const auto [global_out, overrides_out] = migrate_all(Json::object(), parse(overrides_text), 4);
    EXPECT_EQ(overrides_out, parse(overrides_text));
  }
}

// A flat profile has no schema_version: its settings lie at the top level, with selected_index
// among them. The conversion returns selected_index apart from the profile, as 0 when it is
// absent. Defaults for missing pack switches are added only if Heal is a boolean and the shared
// switch is absent; {"recruit_enabled": true}, which has no Heal, gains nothing.
TEST(SettingsMigrations, LegacyFlatProfile) {
  struct Case {
    const char* raw;
    const char* profile;
    // Kept as JSON because the conversion does not check the index: the string "2" comes back as
    // the string "2".
    Json last_selected_index;
  };
  const Case cases[] = {
      {R"({"heal_use_resource_packs": false, "selected_index": 1})",
       R"({"heal_use_resource_packs": false, "research_use_resource_packs": false,
           "recruit_use_resource_packs": false})",
       1},
      // Not a boolean: no defaults; profile validation refuses the value later.
      {R"({"heal_use_resource_packs": 0})", R"({"heal_use_resource_packs": 0})", 0},
      // The shared switch is left for the profile reader to convert.
      {R"({"heal_use_resource_packs": true, "resource_packs_enabled": false})",
       R"({"heal_use_resource_packs": true, "resource_packs_enabled": false})", 0},
      {R"({"heal_use_resource_packs": true, "research_use_resource_packs": false})",
       R"({"heal_use_resource_packs": true, "research_use_resource_packs": false,
           "recruit_use_resource_packs": false})",
       0},
      {R"({"recruit_enabled": true, "selected_index": "2"})", R"({"recruit_enabled": true})", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Json raw = parse(c.raw);
    const LegacyFlatProfile flat = convert_legacy_flat_profile(raw);
    EXPECT_EQ(flat.profile, parse(c.profile)) << flat.profile.dump();
    EXPECT_EQ(flat.last_selected_index, c.last_selected_index);
    EXPECT_EQ(raw, parse(c.raw));
  }
}

// The rows fix the order of the checks as well as the texts. {"schema_version": "35"} lacks the
// other keys too, yet the version is what gets reported, so it is checked before the field set.
// Versions 1 and 36 lie just outside the accepted range; 2 and 35 pass in the next test.
TEST(SettingsMigrations, PayloadRefusals) {
  const Json ok_global = Json::object();
  struct Case {
    Json raw;
    bool allow_legacy_flat;
    const char* message;
  };
  Json extra_key = payload(35, ok_global, Json::object());
  extra_key["version"] = 1;
  Json missing_key = payload(35, ok_global, Json::object());
  missing_key.erase("last_selected_index");
  // The streams key may be absent, but once it is there, null does not count as absence.
  Json null_streams = payload(35, ok_global, Json::object());
  null_streams["streams"] = nullptr;
  // The version has to be an integer: true and 35.0 are refused. The text shows the value in
  // Python's notation, so null reads None and a list quotes its strings singly, while a bare
  // string appears without quotes. An integer too big for 64 bits keeps all its digits. The text
  // about march limits also covers a global or overlay container that is not an object. Version 2
  // has its own text, because marches is still allowed there.
  const Case cases[] = {
      {parse("[]"), true, "Settings file must contain an object"},
      {parse("\"35\""), true, "Settings file must contain an object"},
      {payload(1, ok_global, Json::object()), true, "Unsupported settings schema version: 1"},
      {payload(36, ok_global, Json::object()), true, "Unsupported settings schema version: 36"},
      {parse(R"({"schema_version": "35"})"), true, "Unsupported settings schema version: 35"},
      {parse(R"({"schema_version": true})"), true, "Unsupported settings schema version: True"},
      {parse(R"({"schema_version": null})"), true, "Unsupported settings schema version: None"},
      {parse(R"({"schema_version": 35.0})"), true, "Unsupported settings schema version: 35.0"},
      {parse(R"({"schema_version": [35, "a"]})"), true,
       "Unsupported settings schema version: [35, 'a']"},
      {parse(R"({"schema_version": 123456789012345678901234567890})"), true,
       "Unsupported settings schema version: 123456789012345678901234567890"},
      {extra_key, true, "Version 35 settings file has missing or unknown fields"},
      {missing_key, true, "Version 35 settings file has missing or unknown fields"},
      {payload(3, parse(R"({"marches": 2})"), Json::object()), true,
       "Version 3 settings must use separate march limits"},
      {payload(20, parse("[]"), Json::object()), true,
       "Version 20 settings must use separate march limits"},
      {payload(20, ok_global, parse("[]")), true,
       "Version 20 settings must use separate march limits"},
      {payload(35, ok_global, parse(R"({"0": {"marches": 1}})")), true,
       "Version 35 settings must use separate march limits"},
      {payload(2, parse("[]"), Json::object()), true,
       "Version 2 settings must keep the global profile in an object"},
      {null_streams, true, "Streams must use the saved streams format"},
      {parse(R"({"recruit_enabled": true})"), false, "Settings must contain schema_version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    const Json before = c.raw;
    EXPECT_EQ(error_text<ValueError>([&] {
                // The profile reader does nothing, so the refusal seen here comes from the payload
                // function itself.
                migrate_settings_payload(c.raw, c.allow_legacy_flat, [](const Json&, bool) {});
              }),
              c.message);
    EXPECT_EQ(c.raw, before);
  }
}

// Checks what the payload function hands to its profile reader, and that the returned struct
// agrees with it. The reader gets the migrated global values, not the raw ones, so the version 2
// row already shows the three pack switches.
TEST(SettingsMigrations, PayloadReadsGlobalProfileOnceBeforeStreams) {
  struct Case {
    Json raw;
    Json global_values;  // what the profile reader is given
    // Tells the reader whether missing fields are acceptable: false at version 35, true at 34, at
    // 2 and for a flat profile.
    bool allow_partial;
    // Empty when the file has no streams key, so absence can be told from a table without
    // bindings.
    std::optional<Json> streams;
    bool legacy_flat;
  };
  Json with_streams = payload(35, parse(R"({"gather_enabled": true})"), Json::object());
  with_streams["streams"] = parse(R"({"next_index": 0, "bindings": {}})");
  const Case cases[] = {
      {payload(35, parse(R"({"gather_enabled": true})"), Json::object()),
       parse(R"({"gather_enabled": true})"), false, std::nullopt, false},
      {with_streams, parse(R"({"gather_enabled": true})"), false,
       parse(R"({"next_index": 0, "bindings": {}})"), false},
      {payload(34, Json::object(), Json::object()), Json::object(), true, std::nullopt, false},
      // A version-2 file keeps "marches" for the profile reader to convert.
      {payload(2, parse(R"({"marches": 2})"), Json::object()),
       parse(R"({"marches": 2, "heal_use_resource_packs": false,
                 "research_use_resource_packs": false, "recruit_use_resource_packs": false})"),
       true, std::nullopt, false},
      {parse(R"({"recruit_enabled": true, "selected_index": 2})"),
       parse(R"({"recruit_enabled": true})"), true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    std::vector<std::pair<Json, bool>> calls;
    const MigratedSettingsPayload migrated = migrate_settings_payload(
        c.raw, true,
        [&](const Json& values, bool partial) { calls.emplace_back(values, partial); });
    // Ends the test on failure, because the next lines index the first call.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, c.global_values) << calls[0].first.dump();
    EXPECT_EQ(calls[0].second, c.allow_partial);
    EXPECT_EQ(migrated.global_values, c.global_values);
    EXPECT_EQ(migrated.allow_partial, c.allow_partial);
    EXPECT_EQ(migrated.streams, c.streams);
    EXPECT_EQ(migrated.legacy_flat, c.legacy_flat);
  }
  // The legacy profile's selection travels unchecked; a versioned file's is its own.
  EXPECT_EQ(
      migrate_settings_payload(parse(R"({"selected_index": 2})"), true, [](const Json&, bool) {})
          .last_selected_index,
      2);
  // The boolean comes back as it is: last_selected_index is not checked here, even for a version
  // 35 file.
  EXPECT_EQ(migrate_settings_payload(parse(R"({"schema_version": 35, "global": {},
                                               "overrides": {}, "last_selected_index": true})"),
                                     true, [](const Json&, bool) {})
                .last_selected_index,
            true);

  // The profile reader's own refusal wins over the stream table's.
  Json both_bad = payload(35, Json::object(), Json::object());
  // A null streams is refused on its own, as the refusal table shows. If the stream check ran
  // first, its text would appear here instead of the reader's, so this case pins the order of the
  // two.
  both_bad["streams"] = nullptr;
  EXPECT_EQ(error_text<ValueError>([&] {
              migrate_settings_payload(both_bad, true, [](const Json&, bool) {
                throw ValueError("Unknown settings fields: x");
              });
            }),
            "Unknown settings fields: x");
}

}  // namespace
}  // namespace zuv::settings_migrations_test
