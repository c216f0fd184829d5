// What the ZudiDuzarur RSS editor's form and its farm table share: the field
// conversions, and the words every farm row repeats.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_fwd.hpp"
#include "gui/auto_rss_editor.hpp"
#include "gui/tcl_obj.hpp"

namespace zuv {

// int() of a form field. Raises ValueError, also for a value beyond 64 bits.
std::int64_t auto_rss_whole_number(const std::string& text);
// A stored number as the form shows it (a text stays as it is).
std::string auto_rss_decimal_text(const Json& value);

// Tcl keeps what it made of a value (an option's place in a widget's table, a
// list) with the value itself: words made once and reused spare that work on each
// of the many calls a farm table takes.
struct AutoRSSSettingsEditor::FarmWords {
  TclObj frame{"ttk::frame"};
  TclObj entry{"ttk::entry"};
  TclObj button{"ttk::button"};
  TclObj grid{"grid"};
  TclObj configure{"configure"};
  TclObj columnconfigure{"columnconfigure"};
  TclObj style{"-style"};
  TclObj panel{"Panel.TFrame"};
  TclObj textvariable{"-textvariable"};
  TclObj width{"-width"};
  TclObj height{"-height"};
  TclObj twelve{12};
  TclObj state{"-state"};
  TclObj text{"-text"};
  TclObj remove_text{"Delete"};
  TclObj command{"-command"};
  TclObj row{"-row"};
  TclObj column{"-column"};
  TclObj zero{0};
  TclObj three{3};
  TclObj sticky{"-sticky"};
  TclObj ew{"ew"};
  TclObj padx{"-padx"};
  TclObj pady{"-pady"};
  TclObj two{2};
  TclObj weight{"-weight"};
  TclObj minsize{"-minsize"};
  TclObj entry_padx{TclObj::list({2, 7})};
  TclObj button_padx{TclObj::list({2, 4})};
  TclObj bindtags{"bindtags"};
  TclObj entry_class{"TEntry"};
  TclObj button_class{"TButton"};
  TclObj all{"all"};
  TclObj create{"create"};
  TclObj window{"window"};
  TclObj anchor{"-anchor"};
  TclObj nw{"nw"};
  TclObj window_option{"-window"};
  TclObj tags{"-tags"};
  TclObj lower{"lower"};
  // The command of every Delete button, given the row's position.
  TclObj remove;
  // The bind tags of every farm widget: the table's own (wheel, Tab), then the one
  // that keeps the focused widget on screen.
  TclObj tag;
  TclObj focus_tag;
};

}  // namespace zuv
