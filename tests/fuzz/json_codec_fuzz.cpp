// Feeds arbitrary text to the JSON reader. A document it reads must survive every
// writer option: written, read again, the value is equal and writing it again gives
// the same text. The reader refuses only with the value-error family, or with the
// nesting-depth RuntimeError; the writer refuses nothing it was given by the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/exceptions.hpp"
#include "core/json.hpp"

namespace {

// A lone surrogate read from an escape is written unescaped as its three-byte form
// (ED A0-BF ..), as a Python str holds it; only the strict encoding before a file write
// refuses it, so such a text is not read back.
bool has_surrogate_form(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xED && next >= 0xA0 && next <= 0xBF) return true;
  }
  return false;
}

bool is_depth_error(std::string_view message) {
  return message.starts_with("maximum recursion depth exceeded while decoding a JSON ");
}

zuv::DumpOptions options_of(unsigned bits) {
  zuv::DumpOptions options;
  if (bits & 1U) options.indent = 2;
  if (bits & 2U) options.separators = std::make_pair(std::string(","), std::string(":"));
  options.ensure_ascii = (bits & 4U) != 0;
  options.sort_keys = (bits & 8U) != 0;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zuv::Json value;
  try {
    value = zuv::json_loads(text);
  } catch (const zuv::ValueError&) {
    return 0;
  } catch (const zuv::RuntimeError& e) {
    if (!is_depth_error(e.what())) std::abort();
    return 0;
  }
  for (unsigned bits = 0; bits < 16; ++bits) {
    const auto options = options_of(bits);
    const std::string written = zuv::json_dumps(value, options);
    if (!options.ensure_ascii && has_surrogate_form(written)) continue;
    const auto again = zuv::json_loads(written);
    if (!zuv::json_equal(value, again)) std::abort();
    if (zuv::json_dumps(again, options) != written) std::abort();
  }
  return 0;
}
