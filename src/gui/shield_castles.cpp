// The City Shield castle list: the shown stream's enabled castles, which of them
// the stream's City Shield task uses, and when a change of that choice is an edit.
#include <algorithm>
#include <cmath>

#include "core/exceptions.hpp"
#include "gui/profile_editor.hpp"
#include "settings/account_queues.hpp"
#include "settings/account_store.hpp"
#include "workers/controller.hpp"

namespace zuv {

namespace {

constexpr int kMinimumRowHeight = 118;

// Clears a flag on every way out.
struct FlagReset {
  bool& flag;
  ~FlagReset() { flag = false; }
};

std::string item_label(const CastleTarget& target) {
  return castle_target_label(target.email, target.castle);
}

}  // namespace

// Returns the labels of the chosen rows in the tree's row order, because it walks the children and
// not the selection. The results can therefore be compared as vectors to tell whether the choice
// changed. Without a tree the list is empty.
std::vector<std::string> ProfileEditor::_selected_shield_castles() {
  std::vector<std::string> labels;
  if (!w_.shield_castle_tree) return labels;
  std::set<std::string> selected;
  for (const TclObj& item : w_.shield_castle_tree->call("selection").elements())
    selected.insert(item.str());
  for (const TclObj& item : w_.shield_castle_tree->call("children", {""}).elements()) {
    const std::string id = item.str();
    const auto target = w_.shield_castle_targets.find(id);
    if (selected.contains(id) && target != w_.shield_castle_targets.end()) {
      labels.push_back(item_label(target->second));
    }
  }
  return labels;
}

// Selects the rows whose labels are in `targets`. Matching goes by label since row ids are handed
// out anew on each refresh; labels without a row are passed over.
void ProfileEditor::_set_shield_castle_selection(const std::vector<std::string>& targets) {
  if (!w_.shield_castle_tree) return;
  const std::set<std::string> wanted(targets.begin(), targets.end());
  std::vector<TclObj> chosen;
  for (const TclObj& item : w_.shield_castle_tree->call("children", {""}).elements()) {
    const auto target = w_.shield_castle_targets.find(item.str());
    if (target != w_.shield_castle_targets.end() && wanted.contains(item_label(target->second))) {
      chosen.push_back(item);
    }
  }
  const std::vector<TclObj> current = w_.shield_castle_tree->call("selection").elements();
  if (!current.empty()) w_.shield_castle_tree->call("selection", {"remove", TclObj::list(current)});
  if (!chosen.empty()) w_.shield_castle_tree->call("selection", {"add", TclObj::list(chosen)});
  // Read back from the tree, not copied from `targets`, so the remembered choice holds only
  // castles that have a row.
  shield_castle_selection_ = _selected_shield_castles();
}

void ProfileEditor::_shield_castle_selection_changed() {
  if (w_.loading_profile() || refreshing_shield_castles_) return;
  std::vector<std::string> selection = _selected_shield_castles();
  // _set_shield_castle_selection stores the choice it leaves behind, so an event that reports that
  // same choice is not taken for an edit.
  if (selection == shield_castle_selection_) return;
  shield_castle_selection_ = std::move(selection);
  _mark_profile_dirty("city_shield_castle");
}

void ProfileEditor::_clear_shield_castle_selection() {
  if (!w_.shield_castle_tree) return;
  const std::vector<TclObj> current = w_.shield_castle_tree->call("selection").elements();
  if (current.empty()) return;
  w_.shield_castle_tree->call("selection", {"remove", TclObj::list(current)});
  // Emptied here so that the selection event caused by the removal finds no difference and does
  // not mark the profile again.
  shield_castle_selection_.clear();
  _mark_profile_dirty("city_shield_castle");
}

void ProfileEditor::_shield_castle_xscroll(const std::string& first, const std::string& last) {
  if (!shield_castle_horizontal_scrollbar) return;
  shield_castle_horizontal_scrollbar->call("set", {first, last});
  const double from = TclObj(first).to_double();
  const double to = TclObj(last).to_double();
  // Fractions of 0 and 0.8 mean a part is hidden and show the bar; 0 and 1 remove it. The small
  // margins absorb rounding.
  if (from > 0.001 || to < 0.999) {
    shield_castle_horizontal_scrollbar->grid({{"-row", 1}, {"-column", 0}, {"-sticky", "ew"}});
  } else {
    w_.app.call({"grid", "remove", shield_castle_horizontal_scrollbar->path()});
  }
}

// Reads the shown stream's castles, refills the tree, fits columns and row height to the content,
// then selects again by label. `preserve` gives the labels to select; without it the present
// selection is kept. With no stream shown the list is empty.
void ProfileEditor::_refresh_shield_castles(
    const std::optional<std::vector<std::string>>& preserve) {
  std::vector<CastleTarget> targets;
  bool read = true;
  try {
    const Json data = load_account_data(w_.controller->accounts_path());
    if (w_.profile_index) {
      const Json emulators = data.contains("emulators") ? data["emulators"] : Json::object();
      targets = castle_targets(emulators, *w_.profile_index);
    }
  } catch (const ValueError&) {  // AccountDataError
    read = false;
  } catch (const OSError&) {
    read = false;
  }
  // Must be taken before the rows are deleted below, since deleting them also loses their
  // selection.
  const std::vector<std::string> restore = preserve ? *preserve : _selected_shield_castles();
  // A read that failed for a moment keeps the remembered choice: an empty list
  // must not become an empty stored selection.
  const std::vector<std::string> remembered = shield_castle_selection_;
  if (!w_.shield_castle_tree) return;
  Widget& tree = *w_.shield_castle_tree;
  {
    // While set, _shield_castle_selection_changed ignores events, so emptying and refilling the
    // tree does not count as the user's edit.
    refreshing_shield_castles_ = true;
    const FlagReset reset{refreshing_shield_castles_};
    const std::vector<TclObj> rows = tree.call("children", {""}).elements();
    if (!rows.empty()) tree.call("delete", {TclObj::list(rows)});
    w_.shield_castle_targets.clear();
    for (std::size_t n = 0; n < targets.size(); ++n) {
      // The ids are row numbers for this fill only; shield_castle_targets, cleared just before,
      // maps them back to castles.
      const std::string id = "shield-castle-" + std::to_string(n);
      tree.call("insert", {"", "end", "-id", id, "-values",
                           TclObj::list({targets[n].castle, targets[n].email})});
      w_.shield_castle_targets.emplace(id, targets[n]);
    }
    // An empty list still takes the height of one row.
    tree.configure({{"-height", static_cast<long long>(std::max<std::size_t>(targets.size(), 1))}});
    const TclObj font = TclObj::list({"Consolas", 9});
    const auto measure = [&](const std::string& text) {
      return w_.app.call({"font", "measure", font, "-displayof", w_.root.path(), text}).to_int();
    };
    // Each column fits its widest text plus 30 pixels, above a floor: a nickname measuring 200
    // gives 230, while one of 100 leaves the column at 180 unless the heading needs more.
    long long castle_width = std::max(180LL, measure("Castle nickname") + 30);
    long long gmail_width = std::max(200LL, measure("Gmail") + 30);
    for (const CastleTarget& target : targets) {
      castle_width = std::max(castle_width, measure(target.castle) + 30);
      gmail_width = std::max(gmail_width, measure(target.email) + 30);
    }
    tree.call("column", {"castle", "-width", castle_width});
    tree.call("column", {"gmail", "-width", gmail_width});
    if (shield_castle_hint) {
      const bool empty_stream = w_.profile_index && targets.empty();
      shield_castle_hint->configure({{"-text", empty_stream ? "No castles configured" : ""}});
    }
    if (shield_castle_row) {
      // Tk recomputes requested sizes when idle, so this brings them up to date with the new rows
      // before they are read.
      w_.app.call({"update", "idletasks"});
      const auto requested = [&](const std::optional<Widget>& widget) -> long long {
        return widget ? widget->winfo("reqheight").to_int() : 0;
      };
      // The scroll bar's height is counted even while it is hidden, so the row need not grow when
      // it appears. Requests of 40, 17 and 20 add up with the 22 to 99, which the minimum raises
      // to 118.
      const long long height =
          tree.winfo("reqheight").to_int() + requested(shield_castle_horizontal_scrollbar) +
          std::max(requested(shield_castle_hint), requested(shield_castle_clear_button)) + 22;
      shield_castle_row->configure({{"-height", std::max<long long>(kMinimumRowHeight, height)}});
    }
    _set_shield_castle_selection(restore);
  }
  if (!read) {
    // The setter has just stored what the emptied tree holds, so the earlier copy is put back, and
    // the return skips the comparison below.
    shield_castle_selection_ = remembered;
    return;
  }
  // A label that no longer has a row makes the two differ: restoring A and B when only A is listed
  // leaves A alone, and that loss counts as an edit.
  if (!w_.loading_profile() && shield_castle_selection_ != restore) {
    _mark_profile_dirty("city_shield_castle");
  }
}

}  // namespace zuv
