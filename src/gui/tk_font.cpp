/*
 * Turns a family, size and style words into either a list for a -font option or a named Tk font
 * that can be measured. The named font refers to its application by plain pointer, so the
 * application must outlive it.
 */
#include "gui/tk_font.hpp"

#include <vector>

#include "gui/tk_app.hpp"

namespace zuv {

TclObj font_description(std::string_view family, int size,
                        std::initializer_list<std::string_view> styles) {
  // As list elements, a family with spaces stays one word.
  std::vector<TclObj> words{family, size};
  for (std::string_view style : styles)
    words.emplace_back(style);
  return TclObj::list(words);
}

TkFont::TkFont(TkApp& app, std::string_view family, int size,
               std::initializer_list<std::string_view> styles)
    : app_(&app) {
  // The styles "bold" and "underline" add `-weight bold -underline 1`. An unknown style throws
  // before Tk has created anything.
  std::vector<TclObj> words{"font", "create", "-family", family, "-size", size};
  for (std::string_view style : styles) {
    if (style == "bold" || style == "normal") {
      words.emplace_back("-weight");
    } else if (style == "italic" || style == "roman") {
      words.emplace_back("-slant");
    } else if (style == "underline" || style == "overstrike") {
      // Appended rather than prefixed: gcc 12 warns (-Wrestrict) about "-" + string.
      words.emplace_back(std::string("-").append(style));
      words.emplace_back(1);
      continue;
    } else {
      throw TclError("unknown font style \"" + std::string(style) + "\"");
    }
    words.emplace_back(style);
  }
  // No name is passed, so Tk picks an unused one.
  name_ = app_->call(words).str();
}

TkFont::~TkFont() {
  try {
    // Without a root the font is already gone.
    if (app_->root_exists()) app_->call({"font", "delete", name_});
  } catch (const TclError&) {
    // Already gone with its application.
  }
}

int TkFont::measure(std::string_view text) const {
  return static_cast<int>(app_->call({"font", "measure", name_, text}).to_int());
}

int TkFont::metric(std::string_view option) const {
  return static_cast<int>(app_->call({"font", "metrics", name_, option}).to_int());
}

std::string TkFont::actual_family() const {
  return app_->call({"font", "actual", name_, "-family"}).str();
}

}  // namespace zuv
