// The configuration rewrite of a castle rename and the pre-check before it.
#include "workers/castle_rename.hpp"

#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_store.hpp"
#include "settings/config_import.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "settings/settings_tables.hpp"

namespace zuv {

namespace {

// The old and new labels of one rename and their identities.
class Relabel {
 public:
  // Both labels carry the same Gmail address and differ only in the nickname. The identities are
  // computed once here and used for every comparison.
  Relabel(const CastleProfile& profile, const std::string& nickname)
      : new_(castle_target_label(profile.email(), nickname)),
        old_key_(name_identity(castle_target_label(profile.email(), profile.nickname()))),
        new_key_(name_identity(new_)) {}

  // The new label for a value naming the old castle; any other value unchanged.
  Json rename(const Json& value) const {
    // Matching by identity also catches a stored label spelled differently from the profile's; it
    // is replaced by the exact new label.
    if (value.is_string() && name_identity(value.get_ref<const std::string&>()) == old_key_) {
      return new_;
    }
    return value;
  }

  // A new map of `rows` with the old castle's key relabelled in its place.
  // Refuses a map that already binds the new label to another entry.
  Json rename_keys(const Json& rows) const {
    if (!rows.is_object()) return rows;
    // When both labels share an identity, a single key would set both flags and the rename would
    // be refused, so the check is skipped.
    if (old_key_ != new_key_) {
      bool has_old = false;
      bool has_new = false;
      for (const auto& [key, value] : rows.items()) {
        const std::string identity = name_identity(key);
        has_old = has_old || identity == old_key_;
        has_new = has_new || identity == new_key_;
      }
      if (has_old && has_new) {
        throw ValueError("The new nickname already has a castle binding in these settings");
      }
    }
    // Filled in the order of `rows`, so the relabelled entry keeps its position and its value: A,
    // old, B becomes A, new, B.
    Json renamed = Json::object();
    for (const auto& [key, value] : rows.items()) {
      // An equal key met again keeps its first place and takes the later value.
      renamed[rename(key).get<std::string>()] = value;
    }
    return renamed;
  }

  // City Shield targets, Auto RSS castle, per-castle plans of one overlay.
  void overlay(Json& overlay) const {
    // Used for the global profile and for each stream's overrides. Fields that are absent stay
    // absent, so an override does not gain settings it never had.
    if (!overlay.is_object()) return;
    if (auto shield = overlay.find("city_shield_castle");
        shield != overlay.end() && shield->is_array()) {
      // The rename can make two entries equal: a list of old, new would become new, new. Only the
      // first is kept.
      Json kept = Json::array();
      for (const Json& label : *shield) {
        Json renamed = rename(label);
        bool seen = false;
        for (const Json& earlier : kept)
          seen = seen || earlier == renamed;
        if (!seen) kept.push_back(std::move(renamed));
      }
      *shield = std::move(kept);
    }
    if (auto rss = overlay.find("auto_rss_castle"); rss != overlay.end()) *rss = rename(*rss);
    if (auto castles = overlay.find(std::string(CONSTRUCTION_CASTLES_FIELD));
        castles != overlay.end()) {
      *castles = rename_keys(*castles);
    }
    if (auto plan = overlay.find("construction_plan"); plan != overlay.end() && plan->is_object()) {
      if (auto castles = plan->find("castles"); castles != plan->end()) {
        *castles = rename_keys(*castles);
      }
    }
  }

 private:
  // new_ must stay declared before new_key_: members are initialised in this order, and new_key_
  // is computed from new_.
  std::string new_;
  std::string old_key_;
  std::string new_key_;
};

// Renames the castle in every account of its Gmail address in `group`; true
// when one of them held it.
bool rename_in_group(Json& group, const Json& email_key, const std::string& nickname_key,
                     const std::string& nickname) {
  bool found = false;
  if (!group.is_array()) return found;
  // Keeps the length and order of the list and passes entries that are not text through unchanged.
  const auto renamed_list = [&](const Json& names) {
    Json out = Json::array();
    for (const Json& name : names) {
      const bool same =
          name.is_string() && name_identity(name.get_ref<const std::string&>()) == nickname_key;
      out.push_back(same ? Json(nickname) : name);
    }
    return out;
  };
  for (Json& account : group) {
    const Json& email = account["email"];
    // `email_key` is the first member of the castle identity, already a name identity, so the
    // account's address is converted before the comparison.
    if (!email.is_string() || Json(name_identity(email.get_ref<const std::string&>())) != email_key)
      continue;
    const Json& castles = account["castles"];
    bool holds = false;
    for (const Json& name : castles) {
      holds = holds || (name.is_string() &&
                        name_identity(name.get_ref<const std::string&>()) == nickname_key);
    }
    if (!holds) continue;  // even when only its disabled list would match
    found = true;
    // The new list is complete before it is assigned, so reading from the list being replaced does
    // no harm.
    account["castles"] = renamed_list(castles);
    // Tested first because operator[] would add the key to an account that has no disabled list.
    if (account.contains("disabled_castles")) {
      account["disabled_castles"] = renamed_list(account["disabled_castles"]);
    }
  }
  return found;
}

}  // namespace

Json castle_identity(const CastleProfile& profile) {
  Json identity = profile.identity();
  // Callers read the members by position; castle_rename_config takes the first as the Gmail key.
  if (!identity.is_array() || identity.size() != 3) {
    throw ValueError("A castle identity has three members");
  }
  return identity;
}

CastleRenameConfig castle_rename_config(const CastleRenameContext& context,
                                        const CastleProfile& profile, const std::string& nickname) {
  const Json identity = castle_identity(profile);
  const Relabel relabel(profile, nickname);

  CastleRenameConfig config;
  // Both values belong to `config`, so an exception further down leaves the stored settings and
  // accounts as they were.
  config.accounts = load_account_data(context.accounts_path);
  config.payload = context.settings->export_state();

  const std::string nickname_key = name_identity(profile.nickname());
  // These pointers reach into config.accounts. They stay valid because the loop below changes the
  // accounts inside the groups but adds or removes no group.
  std::vector<Json*> groups;
  if (auto emulators = config.accounts.find("emulators");
      emulators != config.accounts.end() && emulators->is_object()) {
    for (auto& [key, queue] : emulators->items())
      groups.push_back(&queue);
  }
  if (auto legacy = config.accounts.find("unassigned_legacy"); legacy != config.accounts.end()) {
    groups.push_back(&*legacy);
  }
  for (Json* group : groups) {
    // The call stands left of || so that it runs for each group. The other way round, the first
    // hit would skip the remaining groups and leave the old nickname in them.
    config.found = rename_in_group(*group, identity[0], nickname_key, nickname) || config.found;
    (void)validate_accounts(*group);  // the group keeps its texts as rewritten
  }

  // A reference into the payload, so the relabelling and the assignment from to_dict() below both
  // change config.payload itself.
  Json& global = config.payload["global"];
  relabel.overlay(global);
  if (auto overrides = config.payload.find("overrides");
      overrides != config.payload.end() && overrides->is_object()) {
    for (auto& [key, overlay] : overrides->items())
      relabel.overlay(overlay);
  }
  // Only the key, which names the castle, is relabelled; the configured lord name stays as the
  // value. Overrides are not searched for this field.
  if (auto entries = global.find("change_lord_name_entries"); entries != global.end()) {
    *entries = relabel.rename_keys(*entries);
  }
  // Building a Settings applies the field rules to the rewritten map. Writing its to_dict() back
  // keeps the payload's "global" and config.global in agreement.
  auto record = std::make_shared<const Settings>(Settings::from_dict(global, false));
  global = record->to_dict();
  config.global = std::move(record);
  return config;
}

void commit_castle_rename(SettingsStore& settings, const CastleRenameConfig& config) {
  ParsedConfigImport bundle;
  bundle.kind = ConfigImportKind::CompleteBundle;
  bundle.accounts = config.accounts;
  BundleSettings state;
  // at() throws when the key is missing, so an incomplete payload fails before anything is
  // committed. Only "streams" may be absent; state.streams then keeps its default.
  state.schema_version = config.payload.at("schema_version").get<std::int64_t>();
  state.global = *config.global;
  state.overrides = config.payload.at("overrides");
  state.last_selected_index = config.payload.at("last_selected_index");
  if (const auto streams = config.payload.find("streams"); streams != config.payload.end()) {
    state.streams = *streams;
  }
  bundle.settings = std::move(state);
  commit_config_bundle(settings, bundle);
}

void validate_castle_rename(const CastleRenameContext& context, std::int64_t index,
                            const CastleProfile& profile, const std::string& nickname,
                            bool use_gems) {
  // Both locks are held to the end, so the checks and the trial rewrite see the same settings and
  // accounts.
  const std::lock_guard store(context.settings->mutex());
  const std::lock_guard accounts(account_data_lock());
  const Settings effective = context.settings->effective_settings(Json(index));
  // The gems setting matters only for a payment with gems: with it off, a rename with `use_gems`
  // false still passes.
  if (!effective.change_lord_name_enabled() ||
      (use_gems && !effective.change_lord_name_use_gems())) {
    throw ValueError("Change Lord Name payment or module setting changed before the request");
  }
  const std::string label = name_identity(castle_target_label(profile.email(), profile.nickname()));
  // Read from the global settings, not the stream's effective ones, matching the place where
  // castle_rename_config relabels the entries.
  const Json entries = context.settings->global_settings().change_lord_name_entries();
  bool configured = false;
  if (entries.is_object()) {
    for (const auto& [key, lord_name] : entries.items()) {
      // The castle is matched by identity but the lord name exactly, so an entry edited only in
      // its spelling no longer counts as this rename.
      configured = configured || (name_identity(key) == label && lord_name.is_string() &&
                                  lord_name.get_ref<const std::string&>() == nickname);
    }
  }
  if (!configured) {
    throw ValueError("The configured Change Lord Name entry changed before the request");
  }
  // The rewritten data is thrown away. Running the rewrite here brings up a label conflict or
  // invalid accounts before the game is asked, when nothing has changed yet.
  if (!castle_rename_config(context, profile, nickname).found) {
    throw ValueError("The castle is no longer configured in Gmail & Castles");
  }
}

}  // namespace zuv
