// The JSON writer: Python's json.dumps, byte for byte.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_internal.hpp"
#include "core/numbers.hpp"

namespace zuv {
namespace {

using json_internal::utf8_sequence_length;

constexpr char kHex[] = "0123456789abcdef";

// What a byte below 0x80 becomes inside a string: 0 as it is, else the letter
// of its short escape, or 'u' for \u00XX.
constexpr auto kEscape = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 'u';
  // The short escapes must follow the loop, because they overwrite the 'u' it put in these slots.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Only the low 16 bits of unit are written, so a code point from 0x10000 up must be split by the
// caller first.
void append_u_escape(std::string& out, std::uint32_t unit) {
  const char buf[6] = {
      '\\',           'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
      kHex[unit & 15]};
  out.append(buf, 6);
}

}  // namespace

// Copies text in runs: the bytes from chunk up to p need no change and are not in out yet, so each
// escape first flushes that run, then moves chunk past itself. The result is true only when
// ensure_ascii is off and a surrogate was copied as it stands. On text that is not UTF-8, out may
// already hold the opening quote and earlier runs.
bool append_json_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* chunk = p;
  bool surrogate = false;
  while (p < end) {
    // Eight plain bytes at a time (no control character, quote, backslash or
    // byte from 0x7F up): most text is nothing else.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
      // Each term sets the top bit of a matching byte; w itself does so for 0x80 and up. A borrow
      // can falsely mark bytes above a real match, but never in a word without one, so the test of
      // the whole word is exact.
      const std::uint64_t special = ((w - 0x20 * kOnes) & ~w) | has_zero(w ^ ('"' * kOnes)) |
                                    has_zero(w ^ ('\\' * kOnes)) | has_zero(w ^ (0x7F * kOnes)) | w;
      if ((special & kHigh) != 0) break;
      p += 8;
    }
    // The fast loop can stop exactly at the end, where there is no byte left to read.
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (kEscape[c] == 0 && !(c == 0x7F && ensure_ascii)) {
        ++p;
        continue;
      }
      out.append(reinterpret_cast<const char*>(chunk), reinterpret_cast<const char*>(p));
      const char e = kEscape[c];
      if (e == 'u' || e == 0) {
        append_u_escape(out, c);
      } else {
        out += '\\';
        out += e;
      }
      chunk = ++p;
      continue;
    }
    const int n = utf8_sequence_length(p, end, true);
    // The loop relies on this call not returning, since an n of 0 would leave p where it is.
    if (n == 0) json_internal::raise_not_utf8(text);
    if (!ensure_ascii) {
      // A lead byte 0xED followed by 0xA0 or more encodes U+D800 to U+DFFF.
      surrogate = surrogate || (c == 0xED && p[1] >= 0xA0);
      p += n;
      continue;
    }
    out.append(reinterpret_cast<const char*>(chunk), reinterpret_cast<const char*>(p));
    // The mask drops the length bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. C3
    // A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = c & (0x7F >> n);
    for (int i = 1; i < n; ++i)
      cp = (cp << 6) | (p[i] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    p += n;
    chunk = p;
  }
  out.append(reinterpret_cast<const char*>(chunk), reinterpret_cast<const char*>(p));
  out += '"';
  return surrogate;
}

void append_json_float(std::string& out, double value) {
  if (std::isfinite(value)) {
    append_float_repr(out, value);
    return;
  }
  out += std::isnan(value) ? "NaN" : (value > 0 ? "Infinity" : "-Infinity");
}

namespace {

class Writer {
 public:
  Writer(const DumpOptions& options, std::string& out) : options_(options), out_(out) {
    // A negative indent counts as 0, which still breaks lines but adds no blanks.
    if (options.indent) indent_.assign(static_cast<std::size_t>(std::max(0, *options.indent)), ' ');
    if (options.separators) {
      item_separator_ = options.separators->first;
      key_separator_ = options.separators->second;
    } else {
      item_separator_ = options.indent ? "," : ", ";
      key_separator_ = ": ";
    }
  }

  // Recurses through write_array and write_object, so stack use grows with nesting. level is the
  // number of containers around value and matters only to newline.
  void write(const Json& value, std::size_t level) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += value.get_ref<const Json::boolean_t&>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        append_number(value.get_ref<const Json::number_integer_t&>());
        return;
      case Json::value_t::number_unsigned:
        append_number(value.get_ref<const Json::number_unsigned_t&>());
        return;
      case Json::value_t::number_float:
        write_float(value.get_ref<const Json::number_float_t&>());
        return;
      case Json::value_t::string:
        write_string(value.get_ref<const Json::string_t&>());
        return;
      case Json::value_t::array:
        write_array(value.get_ref<const Json::array_t&>(), level);
        return;
      case Json::value_t::object:
        write_object(value.get_ref<const Json::object_t&>(), level);
        return;
      case Json::value_t::binary:
        // Integers too big for 64 bits travel as binary values; their digits go out unquoted, like
        // any number.
        if (json_internal::is_big_int(value)) {
          out_ += json_internal::big_int_digits(value);
          return;
        }
        throw TypeError("Object of type bytes is not JSON serializable");
      case Json::value_t::discarded:
        break;
    }
    throw TypeError("Object of type discarded is not JSON serializable");
  }

 private:
  template <typename Int>
  void append_number(Int v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }

  void write_float(double v) {
    // The check belongs here because append_json_float writes NaN and the infinities
    // unconditionally.
    if (!std::isfinite(v) && !options_.allow_nan)
      throw ValueError("Out of range float values are not JSON compliant");
    append_json_float(out_, v);
  }

  // One append per line start: a line feed and `level` indents, cut from a
  // prefix grown to the deepest level met.
  void newline(std::size_t level) {
    // With an indent of 2, level 2 needs 1 + 2 * 2 = 5 characters. With an empty indent the size
    // stays 1, which line_start_ already has, so the loop below cannot spin.
    const std::size_t size = 1 + level * indent_.size();
    while (line_start_.size() < size)
      line_start_ += indent_;
    out_.append(line_start_, 0, size);
  }

  void write_array(const Json::array_t& items, std::size_t level) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : items) {
      if (!first) out_ += item_separator_;
      first = false;
      if (options_.indent) newline(level + 1);
      write(item, level + 1);
    }
    if (options_.indent) newline(level);
    out_ += ']';
  }

  void write_object(const Json::object_t& members, std::size_t level) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    auto write_member = [&](const std::string& key, const Json& item) {
      if (!first) out_ += item_separator_;
      first = false;
      if (options_.indent) newline(level + 1);
      write_string(key);
      out_ += key_separator_;
      write(item, level + 1);
    };
    if (options_.sort_keys) {
      // Byte order of UTF-8 is code point order, which is Python's str order.
      std::vector<const Json::object_t::value_type*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members)
        sorted.push_back(&m);
      // std::string compares bytes as unsigned, which the order described above depends on.
      std::sort(sorted.begin(), sorted.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      for (const auto* m : sorted)
        write_member(m->first, m->second);
    } else {
      for (const auto& [key, item] : members)
        write_member(key, item);
    }
    if (options_.indent) newline(level);
    out_ += '}';
  }

  void write_string(const std::string& text) {
    (void)append_json_string(out_, text, options_.ensure_ascii);
  }

  // Both references must outlive the Writer; json_dumps uses it within a single expression.
  const DumpOptions& options_;
  std::string& out_;
  std::string indent_;
  std::string line_start_ = "\n";
  std::string item_separator_;
  std::string key_separator_;
};

}  // namespace

std::string json_dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  Writer(options, out).write(value, 0);
  return out;
}

}  // namespace zuv
