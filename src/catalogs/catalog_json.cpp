#include "catalogs/catalog_json.hpp"

#include <limits>
#include <sstream>

#include "core/exceptions.hpp"

namespace zuv::catalog_json {

bool is_whole(const Json& value) {
  return value.is_number_integer();
}

std::optional<std::int64_t> whole_value(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string repr_text(std::string_view text) {
  const bool double_quotes =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = double_quotes ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xf];
      out += kHex[static_cast<unsigned char>(c) & 0xf];
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

namespace {

[[noreturn]] void decode_error(std::string_view bytes, std::size_t pos, const char* reason) {
  std::ostringstream msg;
  msg << "'utf-8' codec can't decode byte 0x" << std::hex
      << (static_cast<unsigned>(bytes[pos]) & 0xff) << std::dec << " in position " << pos << ": "
      << reason;
  throw UnicodeDecodeError(msg.str());
}

}  // namespace

void check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xbf;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      decode_error(bytes, i, "invalid start byte");
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= bytes.size()) decode_error(bytes, i, "unexpected end of data");
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xbf;
      if (c < min || c > max) decode_error(bytes, i, "invalid continuation byte");
    }
    i += len;
  }
}

Json loads(std::string_view text) {
  if (text.rfind("\xef\xbb\xbf", 0) == 0) {
    throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
  }
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw ValueError(e.what());
  }
}

std::int64_t parse_int(std::string_view text) {
  const auto invalid = [&] {
    return ValueError("invalid literal for int() with base 10: " + repr_text(text));
  };
  std::string_view s = text;
  const auto space = [](char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
  };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_') throw invalid();
  unsigned long long value = 0;
  bool overflow = false;
  char prev = 0;
  for (const char c : s) {
    if (c == '_') {
      if (prev == '_') throw invalid();
    } else if (c >= '0' && c <= '9') {
      if (value > (std::numeric_limits<unsigned long long>::max() - 9) / 10) overflow = true;
      value = value * 10 + static_cast<unsigned>(c - '0');
    } else {
      throw invalid();
    }
    prev = c;
  }
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (overflow || value > limit + (negative ? 1 : 0))
    throw ValueError("whole number out of range: " + repr_text(text));
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

}  // namespace zuv::catalog_json
