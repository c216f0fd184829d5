// Stream overlays: what one stream holds on top of the global profile (the
// settings modules it owns, its scoped values, its per-castle construction
// plans). Validation is the gate every overlay map passes on its way into the
// store; normalisation brings overlays to module-complete form and keeps Heal
// and Sanctuary coherent. Pure functions over their arguments; no locks.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace zuv {

class Settings;

// Checks a map of stream key to overlay and returns a new map keyed by the
// canonical decimal stream number, each overlay converted from older forms and
// its castle plans and City Shield targets validated; field values are checked
// later, in the stream's effective profile. Raises ValueError with the first
// problem's message ("Emulator overrides must be an object", "Invalid emulator
// override index: <key>", "Invalid emulator override entry: <key>", ...).
// `changed`, when given, is set to true when any overlay came out different
// (it may be set for a value that is only equal, never left alone for one
// that differs).
Json _validate_overrides(Json overrides, bool* changed = nullptr);

// Sanctuary on with Heal off in a stream: the overlay's own switch wins (the
// other one is set to match); with both or neither held, raises ValueError
// "Sanctuary requires Heal Troops to be enabled" and leaves it unchanged.
// Changes `overlay` in place and returns it.
Json& _normalize_heal_override(const Settings& global_settings, Json& overlay);

// _normalize_heal_override over every overlay of the map, in order; the first
// failure ends the run (earlier overlays stay changed). Returns `overrides`.
// `changed`, when given, is set to true when any overlay was changed.
Json& _normalize_heal_overrides(const Settings& global_settings, Json& overrides,
                                bool* changed = nullptr);

// A new map with every overlay in module-complete form: modules of which it
// holds a field are promoted to custom, every custom module holds all its fields
// with the stream's effective value, "custom_modules" in table order (absent when
// none), empty "construction_castles" dropped. Raises ValueError when a stream's
// effective profile is invalid. `checked`, when given, receives the keys of
// the overlays that were already in that form: their effective profile (as
// effective_profile builds it, before castle plans are resolved) has been built
// and validated here. `validated`: the overlays came from _validate_overrides
// (and the Heal rule), so the merge's own checks passed already.
Json _normalize_module_overrides(const Settings& global_settings, Json overrides,
                                 std::vector<std::string>* checked = nullptr,
                                 bool validated = false);

}  // namespace zuv
