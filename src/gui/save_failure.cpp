#include "gui/save_failure.hpp"

namespace zuv {
namespace {

std::string not_saved(std::string_view what, std::string_view verb, std::string_view error) {
  std::string text(what);
  text += ' ';
  text += verb;
  text += " not saved: ";
  text += error;
  return text;
}

}  // namespace

std::string was_not_saved(std::string_view what, std::string_view error) {
  return not_saved(what, "was", error);
}

std::string were_not_saved(std::string_view what, std::string_view error) {
  return not_saved(what, "were", error);
}

}  // namespace zuv
