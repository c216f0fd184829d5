// One UI-hierarchy dump of one device: dump to a fresh file, read it, remove it.
#include <unicode/uchar.h>

#include <exception>
#include <string>

#include "android/adb_client.hpp"
#include "core/command_budget.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

constexpr std::size_t kMaxHierarchyBytes = 1048576;

// Word characters as a Unicode regular expression's \w sees them: letters,
// characters with a numeric value, and the underscore.
bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  return (U_GET_GC_MASK(cp) & U_GC_L_MASK) != 0 ||
         u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Some line (start of text or after LF) begins, after optional white space, with
// the word ERROR in any letter case.
bool has_error_line(std::string_view text) {
  std::size_t line = 0;
  while (line <= text.size()) {
    std::size_t pos = line;
    // White space may run over line ends; every LF starts a line of its own.
    while (pos < text.size()) {
      std::size_t next = pos;
      if (!is_space(next_code_point(text, next))) break;
      pos = next;
    }
    if (pos + 5 <= text.size()) {
      bool word = true;
      for (std::size_t i = 0; i < 5 && word; ++i) {
        word = (text[pos + i] & ~0x20) == "ERROR"[i];
      }
      if (word) {
        std::size_t after = pos + 5;
        if (after == text.size() || !is_word_char(next_code_point(text, after))) return true;
      }
    }
    const std::size_t lf = text.find('\n', line);
    if (lf == std::string_view::npos) break;
    line = lf + 1;
  }
  return false;
}

}  // namespace

std::string ADBClient::ui_hierarchy(const ADBTarget& address) const {
  const std::string file = "/data/local/tmp/zuvbot-ui-" + uuid4_hex() + ".xml";
  std::string text;
  std::exception_ptr outcome;
  try {
    const std::string dumped =
        strip(decode_utf8_replace(target(address, {"shell", "uiautomator", "dump", file}, true)));
    if (has_error_line(dumped)) throw AndroidHierarchyError(dumped);
    std::string content;
    try {
      content = target(address, {"shell", "cat", file});
    } catch (const CommandError& error) {
      const std::string_view message = error.what();
      if (message.find("cat:") != std::string_view::npos &&
          message.find("No such file or directory") != std::string_view::npos) {
        std::throw_with_nested(AndroidHierarchyError(error.what()));
      }
      throw;
    }
    if (content.empty() || content.size() > kMaxHierarchyBytes) {
      throw ParseError("Android UI hierarchy is empty or exceeds its size limit");
    }
    try {
      text = decode_utf8_sig_strict(content);
    } catch (const UnicodeDecodeError&) {
      std::throw_with_nested(ParseError("Android UI hierarchy is not valid UTF-8"));
    }
  } catch (...) {
    outcome = std::current_exception();
  }
  // The file goes whatever happened; only a Stop raised by the removal itself
  // replaces the outcome above.
  try {
    const auto budget = cleanup_budget();
    (void)target(address, {"shell", "rm", "-f", file});
  } catch (const CommandError&) {
  } catch (const OSError&) {
  }
  if (outcome) std::rethrow_exception(outcome);
  return text;
}

}  // namespace zuv
