/*
 * Edits the RSS settings of one chosen stream: a switch, a castle, a march limit and a table of
 * farms. Loading runs from the owner's chosen index through refresh and load_form into Tk
 * variables; saving runs back through draft, which validates, into the store's overrides. Traces
 * on the variables set dirty_, except while loading_ is held, and dirty_ decides whether Save is
 * enabled and whether a question comes before a switch or close. The owner holds the chosen index
 * too, so it must be updated before refresh is called.
 */
#include "gui/auto_rss_editor.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gui/auto_rss_editor_farms.hpp"
#include "gui/dialogs.hpp"
#include "gui/flag_scope.hpp"
#include "gui/gui_panels.hpp"
#include "gui/gui_theme.hpp"
#include "gui/profile_editor.hpp"
#include "gui/save_failure.hpp"
#include "gui/work_settings_window.hpp"
#include "settings/account_lists.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "settings/auto_rss_file.hpp"
#include "settings/settings_record.hpp"
#include "settings/settings_store.hpp"
#include "workers/controller.hpp"

namespace zuv {
namespace {

// A widget given its state again redraws for nothing.
void set_state(const Widget& widget, const char* state) {
  if (!widget.cget("-state").holds_text(state)) widget.configure({{"-state", state}});
}

// Between the stream caption and its box where they stand side by side.
constexpr int kStreamChoiceGap = 16;

// Counts what the combobox itself holds, so the answer follows the last -values given to it.
std::size_t value_count(const Widget& combo) {
  return combo.cget("-values").elements().size();
}

}  // namespace

// The widgets come before the traces and the traces before the first load. The stream choice has
// no trace: refresh sets profile_var too, so a user's pick is taken from <<ComboboxSelected>>
// instead.
AutoRSSSettingsEditor::AutoRSSSettingsEditor(const Widget& parent, Vezer31Window& owner_)
    : owner(owner_),
      frame(Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}})),
      enabled_var(owner_.app, TclObj(false)),
      profile_var(owner_.app),
      castle_var(owner_.app),
      marches_var(owner_.app, "1") {
  try {
    _build();
    enabled_var.trace_write([this] { _changed(); });
    castle_var.trace_write([this] { _changed(); });
    marches_var.trace_write([this] { _changed(); });
    refresh();
  } catch (...) {
    // The widgets' closures point at this object, which never finished.
    try {
      // The destructor does not run for an object whose constructor threw, so the frame has to be
      // destroyed here.
      frame.destroy();
    } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): already gone
    }
    throw;
  }
}

AutoRSSSettingsEditor::~AutoRSSSettingsEditor() {
  // A pending timer would otherwise fire after the editor is gone. The owner must still be alive
  // at this point, since its app is used.
  if (farm_band_timer_) owner.app.after_cancel(*farm_band_timer_);
  // The widgets own closures over this object: they go first, then the variables
  // (and their traces) with the members.
  try {
    if (owner.app.root_exists() && frame.exists()) frame.destroy();
  } catch (const TclError&) {  // NOLINT(bugprone-empty-catch): the window is gone already
  }
}

// Messages belong over the settings window while there is one, otherwise over the main window.
Widget AutoRSSSettingsEditor::dialog_parent() const {
  return owner.autonomy_window ? *owner.autonomy_window : owner.root;
}

// The parts are packed from top to bottom in the order of these calls.
void AutoRSSSettingsEditor::_build() {
  Widget::create(frame, "ttk::separator", {{"-orient", "horizontal"}})
      .pack({{"-fill", "x"}, {"-pady", TclObj::list({16, 12})}});
  build_header();
  build_stream_row();
  build_form_rows();
  build_farm_table();
  build_buttons();
}

void AutoRSSSettingsEditor::build_header() {
  const Widget header = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  header.pack({{"-fill", "x"}});
  const Widget title = Widget::create(header, "ttk::label",
                                      {{"-text", kTitle},
                                       {"-style", "Panel.TLabel"},
                                       {"-font", TclObj::list({"Segoe UI", 12, "bold"})}});
  title.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}});
  const Widget json_bar = Widget::create(header, "ttk::frame", {{"-style", "Panel.TFrame"}});
  json_bar.grid({{"-row", 0}, {"-column", 1}, {"-sticky", "e"}});
  // Column 1 takes the spare width, which pushes the JSON buttons to the right edge.
  header.app().call({"grid", "columnconfigure", header.path(), 1, "-weight", 1});
  // Where the title and the JSON buttons do not fit side by side (the window's
  // narrower sizes), the buttons go under the title, still at the right.
  header.bind("<Configure>", [title, json_bar](const TkEvent& event) {
    // With a title of 200 pixels and buttons of 180, a header of 380 keeps them side by side and
    // one of 379 moves the buttons to row 1. There they span both columns and keep their earlier
    // "e" stickiness, which holds them at the right.
    const bool beside =
        event.width >= title.winfo("reqwidth").to_int() + json_bar.winfo("reqwidth").to_int();
    json_bar.grid(
        {{"-row", beside ? 0 : 1}, {"-column", beside ? 1 : 0}, {"-columnspan", beside ? 1 : 2}});
  });
  const auto [import_widget, export_widget] = json_buttons(
      json_bar, [this] { export_(); }, [this] { import_json(); });
  import_button = import_widget;
  export_button = export_widget;
}

void AutoRSSSettingsEditor::build_stream_row() {
  stream_row_ = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  stream_row_->pack({{"-fill", "x"}, {"-pady", TclObj::list({2, 8})}});
  stream_label_ =
      Widget::create(*stream_row_, "ttk::label",
                     {{"-text", "Configure ZudiDuzarur RSS for"}, {"-style", "Panel.TLabel"}});
  profile_combo = Widget::create(*stream_row_, "ttk::combobox",
                                 {{"-textvariable", profile_var},
                                  {"-state", "readonly"},
                                  {"-style", "Profile.TCombobox"},
                                  {"-width", 32}});
  // Starts with the box under the caption, because the row's width is not known until its first
  // <Configure>.
  place_profile_combo(false);
  stream_row_->bind("<Configure>", [this](const TkEvent& event) {
    stream_row_width_ = event.width;
    place_profile_combo(profile_combo_fits());
  });
  profile_combo->bind("<<ComboboxSelected>>",
                      [this](const TkEvent&) { return _profile_selected(); });
}

// Works out whether the caption, the gap, the box's frame and the longest label fit in the last
// known row width. A box asking for 260 pixels at 32 characters of 7 pixels has 260 - 224 = 36
// around the text. With a caption of 170 and a longest label of 210 the row needs 170 + 16 + 36 +
// 210 = 432.
bool AutoRSSSettingsEditor::profile_combo_fits() const {
  const Widget& combo = *profile_combo;
  TkApp& app = owner.app;
  const TclObj font = combo.cget("-font");
  const auto measure = [&](const TclObj& text) {
    return app.call({"font", "measure", font, "-displayof", combo.path(), text}).to_int();
  };
  // The box asks for its width in characters of "0" and its frame and arrow around.
  const long long around =
      combo.winfo("reqwidth").to_int() - combo.cget("-width").to_int() * measure(TclObj("0"));
  // Stays 0 when there are no labels, so then just the caption, the gap and the frame have to fit.
  long long widest = 0;
  for (const TclObj& label : combo.cget("-values").elements())
    widest = std::max(widest, measure(label));
  const long long beside = stream_label_->winfo("reqwidth").to_int() + kStreamChoiceGap;
  return stream_row_width_ >= beside + around + widest;
}

void AutoRSSSettingsEditor::place_profile_combo(bool beside) {
  // Repacking can change the row's height and so raise <Configure> again. Returning when the
  // layout already matches ends that cycle.
  if (stream_combo_beside_ == beside) return;
  stream_combo_beside_ = beside;
  // Where the row is too narrow for the longest stream label beside the caption, the
  // box goes under it, as wide as the row, so that no label is cut.
  if (beside) {
    // Pack keeps the earlier value of an option that is not named. Both branches therefore set the
    // same options for the box, including those that go back to 0 or false.
    stream_label_->pack({{"-side", "left"}, {"-anchor", "center"}});
    profile_combo->pack({{"-side", "right"},
                         {"-fill", "x"},
                         {"-expand", true},
                         {"-padx", TclObj::list({kStreamChoiceGap, 0})},
                         {"-pady", 0}});
  } else {
    stream_label_->pack({{"-side", "top"}, {"-anchor", "w"}});
    profile_combo->pack({{"-side", "top"},
                         {"-fill", "x"},
                         {"-expand", false},
                         {"-padx", 0},
                         {"-pady", TclObj::list({4, 0})}});
  }
}

void AutoRSSSettingsEditor::build_form_rows() {
  enabled_check = Widget::create(frame, "ttk::checkbutton",
                                 {{"-text", "Enable ZudiDuzarur RSS"},
                                  {"-variable", enabled_var},
                                  {"-style", "TCheckbutton"}});
  enabled_check->pack({{"-anchor", "w"}, {"-pady", TclObj::list({0, 8})}});

  castle_combo = castle_dropdown(frame, "Attack from castle", castle_var);
  // castle_dropdown hands back the combobox, so its row is found by asking Tk for the parent. The
  // status label is later packed right after that row.
  castle_row_ = Widget(owner.app, castle_combo->winfo("parent").str());
  // Left unpacked: _refresh_castles shows it when there is a message and hides it otherwise, so an
  // empty line takes no space.
  castle_status = Widget::create(frame, "ttk::label", {{"-style", "Sub.TLabel"}, {"-text", ""}});

  const Widget marches_row = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  marches_row.pack({{"-fill", "x"}, {"-pady", 3}});
  Widget::create(marches_row, "ttk::label",
                 {{"-text", "Maximum active marches (1\u20135)"}, {"-style", "Panel.TLabel"}})
      .pack({{"-side", "left"}});
  marches_entry =
      Widget::create(marches_row, "ttk::entry", {{"-textvariable", marches_var}, {"-width", 7}});
  // Owned by the entry, so it goes with the editor's widgets.
  const TclObj validator = marches_entry->validator(
      [](const CommandArgs& args) { return !args.empty() && _valid_marches(args[0]); });
  // "%P" is the text the entry would hold after the edit, so a bad key is refused before it shows.
  // The "key" mode checks edits by the user and not values set through marches_var.
  marches_entry->configure(
      {{"-validate", "key"}, {"-validatecommand", TclObj::list({validator, "%P"})}});
  marches_entry->pack({{"-side", "right"}, {"-padx", TclObj::list({16, 0})}});
}

void AutoRSSSettingsEditor::build_buttons() {
  const Widget buttons = Widget::create(frame, "ttk::frame", {{"-style", "Panel.TFrame"}});
  buttons.pack({{"-fill", "x"}, {"-pady", TclObj::list({4, 2})}});
  add_button = Widget::create(buttons, "ttk::button",
                              {{"-text", "Add farm"}, {"-command", [this] { _add_farm(); }}});
  add_button->pack({{"-side", "left"}});
  save_button =
      Widget::create(buttons, "ttk::button", {{"-text", "Save"}, {"-command", [this] { save(); }}});
  save_button->pack({{"-side", "right"}});
}

// --- Control state -----------------------------------------------------------------

void AutoRSSSettingsEditor::_sync_controls() {
  // Without a stream there is nothing to edit, so the form is disabled. The castle box also needs
  // at least one choice. Save is left to _sync_buttons, since it depends on dirty_ as well.
  const char* state = profile_index ? "normal" : "disabled";
  set_state(*profile_combo, profile_choices.empty() ? "disabled" : "readonly");
  set_state(*enabled_check, state);
  set_state(*castle_combo,
            profile_index && value_count(*castle_combo) > 0 ? "readonly" : "disabled");
  set_state(*marches_entry, state);
  set_farm_state(state);
  for (const Widget* widget : {&*add_button, &*export_button, &*import_button})
    set_state(*widget, state);
}

void AutoRSSSettingsEditor::_sync_buttons() {
  // Needs both a stream and an unsaved change. Call this after either of them changes.
  set_state(*save_button, profile_index && dirty_ ? "normal" : "disabled");
}

// --- Stream and castle choices ------------------------------------------------------

void AutoRSSSettingsEditor::_refresh_profile_choices() {
  std::vector<std::pair<std::string, std::int64_t>> choices;
  bool listed = false;
  for (const auto& [label, index] : owner.profile_choices) {
    // Entries without an index stand for no stream and cannot be edited here.
    if (!index) continue;
    choices.emplace_back(label, *index);
    if (index == profile_index) listed = true;
  }
  // A chosen stream that has left the owner's list is added with a note, so the box can still show
  // what is being edited.
  if (profile_index && !listed)
    choices.emplace_back(owner._worker_label(*profile_index) + " - not listed", *profile_index);
  profile_choices = std::move(choices);
  std::vector<TclObj> labels;
  labels.reserve(profile_choices.size());
  std::string shown;
  bool found = false;
  for (const auto& [label, index] : profile_choices) {
    labels.emplace_back(label);
    // The first entry with the index supplies the text. If no stream is chosen, the text stays
    // empty and clears the box.
    if (!found && profile_index == index) {
      shown = label;
      found = true;
    }
  }
  profile_combo->configure({{"-values", TclObj::list(labels)}});
  profile_var.set(shown);
  // A new set of labels may be longer or shorter, so the layout is judged again. A width of 1 or
  // less means the row has not been laid out yet, and its <Configure> will decide.
  if (stream_row_width_ > 1) place_profile_combo(profile_combo_fits());
}

void AutoRSSSettingsEditor::refresh_profile_choices() {
  _refresh_profile_choices();
  _sync_controls();
}

// Sets the form from the store, or to its defaults when no stream is chosen. It has to run with
// loading_ held, as in refresh, or its writes would count as edits. Errors from the store pass to
// the caller, possibly with the form half filled.
void AutoRSSSettingsEditor::load_form() {
  _refresh_profile_choices();
  if (!profile_index) {
    enabled_var.set(TclObj(false));
    castle_var.set("");
    marches_var.set("1");
    _set_farms(Json::array());
    owner.app.call({"pack", "forget", castle_status->path()});
  } else {
    const Settings settings = owner.store->effective_settings(Json(*profile_index));
    enabled_var.set(TclObj(settings.auto_rss_enabled()));
    castle_var.set(settings.auto_rss_castle());
    marches_var.set(auto_rss_decimal_text(settings.auto_rss_marches()));
    _set_farms(settings.auto_rss_farms());
    // Comes after castle_var is set, because it compares the new value with the castles on offer.
    _refresh_castles();
  }
  _render_farms();
}

// Takes the index from the owner, so a change made in this object alone would be lost here. Edits
// not yet saved are replaced by the stored values and dirty_ is cleared.
void AutoRSSSettingsEditor::refresh() {
  profile_index = owner.auto_rss_profile_index;
  std::optional<std::string> failure;
  {
    // Covers the retry as well as the first load, so neither marks the form as changed. It ends
    // before the controls are synced and the message is shown.
    const FlagScope guard(loading_);
    try {
      load_form();
    } catch (const ValueError& e) {
      failure = e.what();
    } catch (const TypeError& e) {
      failure = e.what();
    } catch (const OSError& e) {
      failure = e.what();
    }
    if (failure) {
      // The form may hold the previous stream's values: back to no stream chosen,
      // so that Save can never write them onto the stream that failed to load.
      owner.set_auto_rss_profile_index(std::nullopt);
      profile_index.reset();
      load_form();
    }
    dirty_ = false;
  }
  _sync_controls();
  _sync_buttons();
  // The message waits until the form and buttons agree with the fallback to no stream.
  if (failure) owner.dialogs.show_message(dialog_parent(), MessageIcon::error, kTitle, *failure);
}

Flow AutoRSSSettingsEditor::_profile_selected() {
  // The choice is resolved before the question about saving. Answering yes refreshes the form and
  // puts the old stream's label back into profile_var, so reading it later would lose the pick.
  const std::string text = profile_var.text();
  std::optional<std::int64_t> chosen;
  for (const auto& [label, index] : profile_choices) {
    if (label == text) {
      chosen = index;
      break;
    }
  }
  // Picking the current stream again must not ask about saving or reload the form over unsaved
  // edits.
  if (chosen == profile_index) return Flow::proceed;
  if (!confirm_profile_change()) {
    // profile_index still holds the old stream, so this puts its label back in the box after a
    // cancel or a save that failed.
    _refresh_profile_choices();
    return Flow::stop;
  }
  profile_index = chosen;
  // Must come before refresh, which reads the index back from the owner.
  owner.set_auto_rss_profile_index(chosen);
  refresh();
  return Flow::proceed;
}

// Builds the castle labels for the chosen stream. Account data that cannot be read gives an empty
// list instead of an error, so the rest of the form stays usable.
std::vector<std::string> AutoRSSSettingsEditor::_accounts() {
  std::vector<std::string> labels;
  if (!profile_index) return labels;
  try {
    const Json accounts = load_accounts(owner.controller->accounts_path(), *profile_index);
    Json emulators = Json::object();
    // castle_targets expects accounts grouped under the index as text: stream 3 becomes an object
    // with the single key "3".
    emulators[std::to_string(*profile_index)] = accounts;
    for (const CastleTarget& target : castle_targets(emulators, *profile_index))
      labels.push_back(castle_target_label(target.email, target.castle));
  } catch (const AccountDataError&) {
    return {};
  } catch (const OSError&) {
    return {};
  }
  return labels;
}

void AutoRSSSettingsEditor::_refresh_castles() {
  std::vector<std::string> castles = _accounts();
  const std::string current = castle_var.text();
  // An empty choice is not missing. With no accounts, a castle already chosen gives "Selected
  // castle is unavailable", while an empty choice gives "No castles configured".
  bool missing = !current.empty();
  for (const std::string& castle : castles) {
    if (castle == current) missing = false;
  }
  std::string message;
  if (missing) {
    message = "Selected castle is unavailable";
  } else if (castles.empty()) {
    message = "No castles configured";
  }
  // Keeps the unavailable castle among the choices, so opening the form does not drop the saved
  // value.
  if (missing) castles.push_back(current);
  std::vector<TclObj> values(castles.begin(), castles.end());
  castle_combo->configure({{"-values", TclObj::list(values)}});
  if (!message.empty()) {
    castle_status->configure({{"-text", message}});
    castle_status->pack({{"-anchor", "w"}, {"-after", castle_row_->path()}});
  } else {
    owner.app.call({"pack", "forget", castle_status->path()});
  }
  // The number of choices may have changed between none and some, which decides whether the castle
  // box is enabled.
  _sync_controls();
}

void AutoRSSSettingsEditor::refresh_castles() {
  if (profile_index) _refresh_castles();
}

// The names are compared through name_identity and not as raw text. The change is made with
// loading_ held, so a rename made elsewhere does not turn into an unsaved edit here. The castle
// list is then read again to pick up the new label.
void AutoRSSSettingsEditor::rename_target(const std::string& old_label,
                                          const std::string& new_label) {
  if (name_identity(castle_var.text()) == name_identity(old_label)) {
    const FlagScope guard(loading_);
    castle_var.set(new_label);
  }
  refresh_castles();
}

// Empty text is let through so the user can clear the field before typing another digit. "3"
// passes; "12" fails when the value reaches 12; "0" gets through the loop but fails the lower
// limit. Stopping above 5 also keeps a long pasted number from overflowing the int.
bool AutoRSSSettingsEditor::_valid_marches(std::string_view proposed) {
  if (proposed.empty()) return true;
  int value = 0;
  for (const char c : proposed) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 5) return false;
  }
  return value >= 1;
}

void AutoRSSSettingsEditor::_changed() {
  // Loading writes the same variables as the user does, and the traces cannot tell the two apart.
  if (loading_) return;
  dirty_ = true;
  _sync_buttons();
}

Settings AutoRSSSettingsEditor::_draft() {
  return draft(nullptr);
}

// Starts from the stream's effective settings and replaces the fields shown in the form, so the
// others keep their values for validate. It throws when no stream is chosen or a value is refused.
// The refused pointer goes to read_farms and may be null, as in _draft.
Settings AutoRSSSettingsEditor::draft(std::optional<FarmField>* refused) {
  if (!profile_index) throw ValueError("Select a profile in Work Settings first.");
  Settings settings = owner.store->effective_settings(Json(*profile_index));
  settings.set(SettingField::auto_rss_enabled, Json(enabled_var.get().to_bool()));
  settings.set(SettingField::auto_rss_castle, Json(castle_var.text()));
  std::int64_t marches = 0;
  try {
    marches = auto_rss_whole_number(marches_var.text());
  } catch (const ValueError&) {
    // Gives the user a readable message and keeps the original error nested inside it.
    std::throw_with_nested(ValueError("March limit must be a number from 1 to 5"));
  }
  settings.set(SettingField::auto_rss_marches, Json(marches));
  settings.set(SettingField::auto_rss_farms, read_farms(refused));
  settings.validate();
  return settings;
}

// Returns true once the values are in the file, even if the sync failed. With show_error false,
// failures and the sync warning are kept quiet. On failure the form and dirty_ stay as they were,
// so the user can correct the entry and try again.
bool AutoRSSSettingsEditor::save(bool show_error) {
  if (!profile_index) return false;
  // A copy, because refresh may reset profile_index when the reload fails, and the status text
  // still needs the stream.
  const std::int64_t index = *profile_index;
  std::optional<std::string> failure;
  std::optional<std::string> unsynced;  // the file holds the save, without its sync
  std::optional<FarmField> refused;
  try {
    const Settings values = draft(&refused);
    // The update carries just the fields named in AUTO_RSS_SETTINGS_FIELDS, so the other effective
    // values are not written as overrides of this stream.
    Json update = Json::object();
    for (const std::string_view field : AUTO_RSS_SETTINGS_FIELDS)
      update[std::string(field)] = values.get(field);
    owner.store->update_overrides(Json(index), update);
  } catch (const NotSyncedError& e) {
    // Not a failure: the code below goes on as after a full save and adds a warning at the end.
    unsynced = e.what();
  } catch (const TypeError& e) {
    failure = e.what();
  } catch (const ValueError& e) {
    failure = e.what();
  } catch (const OSError& e) {
    failure = were_not_saved("The ZudiDuzarur RSS settings", e.what());
  }
  if (failure) {
    if (!show_error) return false;
    owner.dialogs.show_message(dialog_parent(), MessageIcon::error, kTitle, *failure);
    // The message names the row by its number, which the table does not show.
    if (refused) show_refused_farm(*refused);
    return false;
  }
  // Reached once the file holds the new values. The reload after it also clears dirty_ and
  // disables Save.
  owner.controller->settings_changed();
  refresh();
  owner.status_var.set("ZudiDuzarur RSS settings saved for " + owner._worker_label(index));
  if (unsynced && show_error) {
    owner.dialogs.show_message(dialog_parent(), MessageIcon::warning, kTitle,
                               were_saved_unsynced("The ZudiDuzarur RSS settings", *unsynced));
  }
  return true;
}

// True means the caller may switch. Cancel gives false; yes gives the result of save, so a refused
// value keeps the user on the stream; no reloads the stored values and drops the edits.
bool AutoRSSSettingsEditor::confirm_profile_change() {
  if (!dirty_) return true;
  const std::optional<bool> answer = owner.dialogs.ask_yes_no_cancel(
      dialog_parent(), kTitle, "Save ZudiDuzarur RSS settings before switching profiles?");
  if (!answer) return false;
  if (*answer) return save();
  refresh();
  return true;
}

void AutoRSSSettingsEditor::save_for_termination() {
  // No box: nobody may be there to read it.
  if (dirty_) (void)save(false);
}

// Differs from confirm_profile_change in the answer no: the form is not reloaded, so the edits and
// dirty_ stay until something else refreshes or removes the editor.
bool AutoRSSSettingsEditor::confirm_close() {
  if (!dirty_) return true;
  const std::optional<bool> answer =
      owner.dialogs.ask_yes_no_cancel(dialog_parent(), kTitle, "Save ZudiDuzarur RSS changes?");
  if (!answer) return false;
  if (*answer) return save();
  return true;
}

// The draft is built when the exporter calls the function, so the export contains the form as it
// then stands, unsaved edits included. A value that draft refuses throws from there.
void AutoRSSSettingsEditor::export_() {
  if (!profile_index) return;
  ProfileEditor::of(owner)._export_profile_json(
      "Auto RSS", "auto-rss", [this] { return auto_rss_settings_json(_draft()); },
      {dialog_parent(), "ldplayer-" + std::to_string(*profile_index)});
}

void AutoRSSSettingsEditor::import_json() {
  if (!profile_index) return;
  // Captured by value so the import is written to the stream chosen at the start, even if the
  // choice changes in between.
  const std::int64_t index = *profile_index;
  const std::string scope = owner._worker_label(index);
  ProfileEditor::ImportOptions options;
  options.parent = dialog_parent();
  options.scope = scope;
  options.dirty = dirty_;
  // The form is reloaded from the store, which shows the imported values and clears dirty_, and
  // then the status names the stream.
  options.refresh = [this, scope] {
    refresh();
    owner.status_var.set("Auto RSS settings imported for " + scope);
  };
  ProfileEditor::of(owner)._import_profile_json(
      "Auto RSS", [](const std::string& text) { return parse_auto_rss_settings_json(text); },
      [this, index](const Json& imported) { owner.store->update_overrides(Json(index), imported); },
      options);
}

// Connects the editor to the main window through a hook that returns it as the AutoRSSEditorView
// interface. The window passed in has to outlive the editor, whose destructor still uses it.
void install_auto_rss_editor(MainWindowHooks& hooks) {
  hooks._make_auto_rss_editor = [](Vezer31Window& owner,
                                   const Widget& parent) -> std::shared_ptr<AutoRSSEditorView> {
    return std::make_shared<AutoRSSSettingsEditor>(parent, owner);
  };
}

}  // namespace zuv
