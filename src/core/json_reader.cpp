// The JSON reader: a hand-written scanner that builds ordered values directly
// and reports errors with the messages and positions of CPython's json module.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json.hpp"
#include "core/json_internal.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace json_reader {
namespace {

using json_internal::utf8_sequence_length;

// Parses one JSON text in a single forward pass by recursive descent. json_loads builds a Reader,
// whose read_document calls read_value; that picks a reader by the first character, and arrays and
// objects call it again one level deeper. The readers share the cursor p_, which each leaves just
// past what it consumed, and errors leave by exception, most of them through fail, which works out
// the position only then. Objects gather their members in scratch lists kept by depth. A Reader
// serves one document.
constexpr std::size_t kMaxDepth = 1000;
// Python refuses to convert longer digit strings to int.
constexpr std::size_t kMaxIntDigits = 4300;

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes a string may hold as they are: not a quote, backslash, control
// character, nor the start of a multi-byte sequence (checked separately).
constexpr auto kPlainStringByte = [] {
  // Entries start as false, so bytes from 0x80 up and control characters below 0x20 stop the fast
  // scan in read_string. 0x7F counts as plain.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c)
    table[c] = c != '"' && c != '\\';
  return table;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p, or -1.
long read_hex4(const char* p) {
  // The caller must have checked that four bytes are readable; the loop tests no end. Since -1
  // marks a bad digit, the result is signed.
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Holds pointers into the caller's text without copying it, so the text must outlive the Reader.
// The values it returns own their strings.
class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Json read_document() {
    // Tested before white space is skipped, so only a mark at the very start gets this message.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
    }
    skip_space();
    Json value = read_value(0);
    skip_space();
    // A second value is refused here: "1 2" fails with "Extra data" at char 2.
    if (p_ != end_) fail("Extra data", p_);
    return value;
  }

 private:
  [[noreturn]] void fail(const char* msg, const char* at) const {
    // The text a Python caller parses is already decoded: an encoding error
    // anywhere wins over the syntax error.
    const std::string_view text(begin_, static_cast<std::size_t>(end_ - begin_));
    if (!is_valid_utf8(text)) json_internal::raise_not_utf8(text);
    // Positions count characters, not bytes, so UTF-8 continuation bytes (10xxxxxx) are skipped.
    // For an error at the x of "[1,", a line feed, " x]", five characters precede it: pos is 5,
    // lineno 2 and colno 2.
    std::size_t pos = 0;
    std::size_t lineno = 1;
    std::size_t col = 0;  // characters since the last line feed
    for (const char* q = begin_; q < at; ++q) {
      const auto c = static_cast<unsigned char>(*q);
      if ((c & 0xC0) == 0x80) continue;
      ++pos;
      ++col;
      if (c == '\n') {
        ++lineno;
        col = 0;
      }
    }
    throw JsonDecodeError(msg, pos, lineno, col + 1);
  }

  void skip_space() {
    while (p_ < end_ && is_space(*p_))
      ++p_;
  }

  bool at_literal(const char* word, std::size_t n) const {
    // The length test guards memcmp from reading past the end of the text.
    return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0;
  }

  // depth is the number of containers around the value. White space before the value must already
  // be skipped; white space after it is left to the caller.
  Json read_value(std::size_t depth) {
    if (p_ == end_) fail("Expecting value", p_);
    switch (*p_) {
      case '"':
        ++p_;
        return Json(read_string());
      case '{':
        return read_object(depth + 1);
      case '[':
        return read_array(depth + 1);
      case 'n':
        if (at_literal("null", 4)) {
          p_ += 4;
          return Json(nullptr);
        }
        break;
      case 't':
        if (at_literal("true", 4)) {
          p_ += 4;
          return Json(true);
        }
        break;
      case 'f':
        if (at_literal("false", 5)) {
          p_ += 5;
          return Json(false);
        }
        break;
      case 'N':
        if (at_literal("NaN", 3)) {
          p_ += 3;
          return Json(std::numeric_limits<double>::quiet_NaN());
        }
        break;
      case 'I':
        if (at_literal("Infinity", 8)) {
          p_ += 8;
          return Json(std::numeric_limits<double>::infinity());
        }
        break;
      case '-':
        // Tried before the number reader, which would take the minus sign and then refuse the I.
        if (at_literal("-Infinity", 9)) {
          p_ += 9;
          return Json(-std::numeric_limits<double>::infinity());
        }
        break;
      default:
        break;
    }
    // A broken word such as "nul" also lands here. It starts with neither a digit nor a minus, so
    // read_number reports "Expecting value" at its first character.
    return read_number();
  }

  // Runs before the container is read, to bound the recursion and so the use of the stack. The
  // outermost container has depth 1: 1000 nested levels pass and the next one throws.
  void enter(std::size_t depth, const char* what) const {
    if (depth > kMaxDepth) {
      throw RuntimeError(std::string("maximum recursion depth exceeded while decoding a JSON ") +
                         what + " from a unicode string");
    }
  }

  Json read_array(std::size_t depth) {
    enter(depth, "array");
    ++p_;
    Json out(Json::value_t::array);
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return out;
    }
    for (;;) {
      // After a comma a value is required. In "[1,]" read_value meets the bracket and fails with
      // "Expecting value" at char 3.
      items.push_back(read_value(depth));
      skip_space();
      if (p_ < end_ && *p_ == ']') {
        ++p_;
        return out;
      }
      if (p_ == end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
      ++p_;
      skip_space();
    }
  }

  Json read_object(std::size_t depth) {
    enter(depth, "object");
    ++p_;
    // Members gather in a reusable scratch list (keys movable, repeats
    // resolved) and move into the ordered object once, at its final size.
    if (scratch_.size() <= depth) scratch_.resize(depth + 1);
    // The frame is moved out rather than referenced, because a nested object may resize scratch_
    // and leave a reference dangling.
    Frame frame = std::move(scratch_[depth]);
    frame.members.clear();
    skip_space();
    // At the end of the text the loop is entered as well, so that a lone "{" gets the property
    // name error.
    if (p_ == end_ || *p_ != '}') {
      for (;;) {
        // This also refuses a trailing comma: in {"a":1,} the closing brace stands where a key
        // must start.
        if (p_ == end_ || *p_ != '"') fail("Expecting property name enclosed in double quotes", p_);
        ++p_;
        std::string key = read_string();
        skip_space();
        if (p_ == end_ || *p_ != ':') fail("Expecting ':' delimiter", p_);
        ++p_;
        skip_space();
        Json value = read_value(depth);
        // When this returns kNone, the index may already count the key at the next position, so
        // the append below must follow before any other lookup.
        const std::size_t existing = find_member(frame, key);
        if (existing == kNone) {
          frame.members.emplace_back(std::move(key), std::move(value));
        } else {
          // A repeated key keeps its first place and takes the last value.
          frame.members[existing].second = std::move(value);
        }
        skip_space();
        if (p_ < end_ && *p_ == '}') break;
        if (p_ == end_ || *p_ != ',') fail("Expecting ',' delimiter", p_);
        ++p_;
        skip_space();
      }
    }
    // Steps over the closing brace, for the empty object and the filled one alike.
    ++p_;
    Json out(Json::value_t::object);
    auto& object = out.get_ref<Json::object_t&>();
    // ordered_map is a vector of pairs; the keys are already unique.
    auto& slots = static_cast<Json::object_t::Container&>(object);
    // Filling the underlying vector avoids the ordered map's own insert, which searches all
    // earlier keys and would make wide objects quadratic.
    slots.reserve(frame.members.size());
    for (auto& [k, v] : frame.members)
      slots.emplace_back(std::move(k), std::move(v));
    frame.members.clear();
    // Hands the emptied lists back, so the next object at this depth reuses their memory.
    scratch_[depth] = std::move(frame);
    return out;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The members of one object being read, and once it grows past a few, a
  // hash index of their positions so that wide objects stay linear to read.
  struct Frame {
    std::vector<std::pair<std::string, Json>> members;
    // A slot holds a member's position plus 1, and 0 means free. The size is a power of two. Below
    // 17 members the content may be left over from an earlier object and is not read.
    std::vector<std::uint32_t> index;
  };

  // Position of key among the members, or kNone; in that case the caller
  // appends it, and the index already counts it at that position.
  static std::size_t find_member(Frame& frame, const std::string& key) {
    constexpr std::size_t kLinear = 16;
    const auto& members = frame.members;
    if (members.size() < kLinear) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
      return kNone;
    }
    // With 16 members the search is linear one last time. A new key then starts the index with 64
    // slots: the 16 members are entered, and the key itself at position 16, where the caller will
    // append it.
    if (members.size() == kLinear) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == key) return i;
      }
      rebuild_index(frame, 64);
      insert_index(frame.index, key, members.size());
      return kNone;
    }
    // The mask replaces a modulo and works only because the size is a power of two. Probing goes
    // slot by slot and ends, since at least half of the slots stay free.
    const std::size_t mask = frame.index.size() - 1;
    for (std::size_t h = std::hash<std::string>{}(key)&mask;; h = (h + 1) & mask) {
      const std::uint32_t slot = frame.index[h];
      if (slot == 0) {
        // Keeps the index at most half full. With 64 slots the 32nd key still fits (32 * 2 = 64);
        // the 33rd doubles the index to 128. The new key is not yet among the members, so it is
        // entered separately after the rebuild.
        if ((members.size() + 1) * 2 > frame.index.size()) {
          rebuild_index(frame, frame.index.size() * 2);
          insert_index(frame.index, key, members.size());
        } else {
          frame.index[h] = static_cast<std::uint32_t>(members.size() + 1);
        }
        return kNone;
      }
      // Different keys can share a run of slots, so the key itself is compared before the slot
      // counts as a match.
      if (members[slot - 1].first == key) return slot - 1;
    }
  }

  // Expects a key that is not in the index yet and at least one free slot; without one the probe
  // would not end.
  static void insert_index(std::vector<std::uint32_t>& index, const std::string& key,
                           std::size_t position) {
    const std::size_t mask = index.size() - 1;
    std::size_t h = std::hash<std::string>{}(key)&mask;
    while (index[h] != 0)
      h = (h + 1) & mask;
    index[h] = static_cast<std::uint32_t>(position + 1);
  }

  static void rebuild_index(Frame& frame, std::size_t size) {
    // Zeroing the slots also drops positions left from an earlier object that used this frame.
    frame.index.assign(size, 0);
    for (std::size_t i = 0; i < frame.members.size(); ++i) {
      insert_index(frame.index, frame.members[i].first, i);
    }
  }

  // p_ is just past the opening quote; leaves p_ past the closing one.
  std::string read_string() {
    // The opening quote, where Python places the error for an unterminated string.
    const char* const start = p_ - 1;
    std::string out;
    // Start of the bytes not yet copied. They are appended in one run at an escape or at the
    // closing quote, not one by one.
    const char* chunk = p_;
    for (;;) {
      while (p_ < end_ && kPlainStringByte[static_cast<unsigned char>(*p_)])
        ++p_;
      if (p_ == end_) fail("Unterminated string starting at", start);
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(chunk, p_);
        ++p_;
        return out;
      }
      if (c >= 0x80) {
        // Multi-byte characters are only checked here; they stay in the current run and are copied
        // with it. The false refuses surrogates encoded directly in the input, though escapes may
        // produce them.
        const int n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                           reinterpret_cast<const unsigned char*>(end_), false);
        if (n == 0) json_internal::raise_not_utf8({begin_, std::size_t(end_ - begin_)});
        p_ += n;
        continue;
      }
      if (c < 0x20) fail("Invalid control character at", p_);
      // The pending run has to be written before the escape's character to keep the order, and the
      // next run starts after the escape.
      out.append(chunk, p_);
      read_escape(out, start);
      chunk = p_;
    }
  }

  // p_ is at a backslash inside the string that starts at start.
  void read_escape(std::string& out, const char* start) {
    ++p_;
    if (p_ == end_) fail("Unterminated string starting at", start);
    const char e = *p_;
    if (e != 'u') {
      char c = 0;
      switch (e) {
        case '"':
          c = '"';
          break;
        case '\\':
          c = '\\';
          break;
        case '/':
          c = '/';
          break;
        case 'b':
          c = '\b';
          break;
        case 'f':
          c = '\f';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        default:
          // p_ is already past the backslash, so one step back puts the error on it.
          fail("Invalid \\escape", p_ - 1);
      }
      out += c;
      ++p_;
      return;
    }
    // Four hex digits, and the string must go on after them.
    const char* const u = p_;
    // Needs the u, four digits and one more byte. A text that ends right after the digits is
    // therefore reported as a bad escape, not as an unterminated string.
    if (end_ - u <= 5) fail("Invalid \\uXXXX escape", u);
    long cp = read_hex4(u + 1);
    if (cp < 0) fail("Invalid \\uXXXX escape", u);
    p_ = u + 5;
    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ > 6 && p_[0] == '\\' && p_[1] == 'u') {
      const long low = read_hex4(p_ + 2);
      if (low < 0) fail("Invalid \\uXXXX escape", p_ + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        p_ += 6;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate keeps its three-byte form (Python keeps it in the str).
      out += static_cast<char>(0xE0 | (cp >> 12));
      // For U+D800 the three bytes come out as ED A0 80.
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      append_utf8(out, static_cast<char32_t>(cp));
    }
  }

  // Finds the longest valid number from p_ and leaves what follows to the caller. read_value has
  // made sure that at least one character is there.
  Json read_number() {
    const char* const start = p_;
    const char* q = p_;
    if (*q == '-') {
      ++q;
      if (q == end_) fail("Expecting value", start);
    }
    if (*q >= '1' && *q <= '9') {
      ++q;
      while (q < end_ && is_digit(*q))
        ++q;
    } else if (*q == '0') {
      // Nothing may follow a leading zero as part of the whole number: "01" reads as 0, and the 1
      // is then refused as extra data.
      ++q;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    // A point counts only with a digit after it; "1." reads as the whole number 1 and leaves the
    // point.
    if (end_ - q > 1 && *q == '.' && is_digit(q[1])) {
      is_float = true;
      q += 2;
      while (q < end_ && is_digit(*q))
        ++q;
    }
    if (end_ - q > 1 && (*q == 'e' || *q == 'E')) {
      const char* const e_start = q;
      ++q;
      if (end_ - q > 1 && (*q == '-' || *q == '+')) ++q;
      while (q < end_ && is_digit(*q))
        ++q;
      // "1e" and "1e+" are the number 1 followed by other text.
      if (is_digit(q[-1])) {
        is_float = true;
      } else {
        // Goes back to before the e, so a fraction read earlier still decides whether this is a
        // float.
        q = e_start;
      }
    }
    p_ = q;
    const std::string_view text(start, static_cast<std::size_t>(q - start));
    return is_float ? Json(parse_float(text)) : parse_int(text);
  }

  static double parse_float(std::string_view text) {
    double value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and underflow with the same code and leaves value alone, so the
    // rest works out which of the two it was.
    if (res.ec != std::errc::result_out_of_range) return value;
    // Too large or too small for a double: Python reads infinity or zero.
    const bool negative = text.front() == '-';
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    long exponent = 0;
    if (e != std::string_view::npos) {
      const char* s = text.data() + e + 1;
      // from_chars accepts a minus but no plus.
      if (*s == '+') ++s;
      // Saturate: only the sign of an absurd exponent matters.
      if (std::from_chars(s, text.data() + text.size(), exponent).ec != std::errc{}) {
        exponent = *s == '-' ? -100000 : 100000;
      }
    }
    // Decimal exponent of the leading digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    double magnitude = 0.0;
    // Finds the power of ten of the first nonzero digit. "123e400" has lead 2, and 402 is above
    // zero: infinity. "0.001e-400" has lead -3, and -403 gives zero. The sign is enough, as
    // out-of-range values lie far from 1. A mantissa of zeros stays zero.
    if (first != std::string_view::npos) {
      const long lead =
          first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
      if (lead + exponent > 0) magnitude = std::numeric_limits<double>::infinity();
    }
    return negative ? -magnitude : magnitude;
  }

  static Json parse_int(std::string_view text) {
    const bool negative = text.front() == '-';
    const std::string_view digits = text.substr(negative ? 1 : 0);
    // The sign does not count towards the limit. This is a plain ValueError without a position,
    // not a JsonDecodeError.
    if (digits.size() > kMaxIntDigits) {
      throw ValueError("Exceeds the limit (4300 digits) for integer string conversion: value has " +
                       std::to_string(digits.size()) +
                       " digits; use sys.set_int_max_str_digits() to increase the limit");
    }
    // Eighteen nines are below 2**63, so this short path cannot overflow.
    if (digits.size() <= 18) {
      std::int64_t v = 0;
      for (char c : digits)
        v = v * 10 + (c - '0');
      return Json(negative ? -v : v);
    }
    if (negative) {
      std::int64_t v = 0;
      // Parsed with its sign, so that -2**63 fits, although 2**63 does not fit a signed integer.
      const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
      if (res.ec == std::errc{}) return Json(v);
    } else {
      std::uint64_t v = 0;
      const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (res.ec == std::errc{}) {
        // Values up to 2**63 - 1 are stored as signed, like the short ones, so equal numbers get
        // the same kind; json_identical compares kinds.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Json(static_cast<std::int64_t>(v));
        }
        return Json(v);
      }
    }
    // Reached only when 64 bits do not suffice. The text is kept with its minus sign.
    return json_internal::make_big_int(text);
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  // Indexed by depth. It grows to the deepest object met and is kept until the Reader ends.
  std::vector<Frame> scratch_;
};

}  // namespace
}  // namespace json_reader

// The base class is initialised first, so its message is built from msg before msg is moved into
// msg_.
JsonDecodeError::JsonDecodeError(std::string msg, std::size_t pos, std::size_t lineno,
                                 std::size_t colno)
    : ValueError(msg + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) +
                 " (char " + std::to_string(pos) + ")"),
      msg_(std::move(msg)),
      pos_(pos),
      lineno_(lineno),
      colno_(colno) {}

Json json_loads(std::string_view text) {
  return json_reader::Reader(text).read_document();
}

}  // namespace zuv
