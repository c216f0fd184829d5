/*
 * Builds each message from four pieces: subject, verb, fixed outcome and error text. The public
 * functions differ only in the verb and outcome they hand to composed().
 */
#include "gui/save_failure.hpp"

namespace zuv {
namespace {

std::string composed(std::string_view what, std::string_view verb, std::string_view outcome,
                     std::string_view error) {
  std::string text(what);
  text += ' ';
  text += verb;
  text += outcome;
  text += error;
  return text;
}

// The outcomes start with a space because composed() puts one only between subject and verb,
// giving "The plan was not saved: ".
constexpr std::string_view kNotSaved = " not saved: ";
constexpr std::string_view kUnsynced = " saved, but may not survive a power cut: ";

}  // namespace

std::string was_not_saved(std::string_view what, std::string_view error) {
  return composed(what, "was", kNotSaved, error);
}

std::string were_not_saved(std::string_view what, std::string_view error) {
  return composed(what, "were", kNotSaved, error);
}

std::string was_saved_unsynced(std::string_view what, std::string_view error) {
  return composed(what, "was", kUnsynced, error);
}

std::string were_saved_unsynced(std::string_view what, std::string_view error) {
  return composed(what, "were", kUnsynced, error);
}

}  // namespace zuv
