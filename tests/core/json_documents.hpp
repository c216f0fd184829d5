// Seeded generator of JSON documents for the differential tests: valid text in
// every shape the reader must handle, and the same text broken at random.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/numbers.hpp"

namespace zuv::testing {

// Builds JSON text from a seeded engine, appending to one string passed down by reference. value()
// picks a kind and hands over to a scalar writer or to array() and object(), which call value()
// again at a greater depth until only scalars are allowed. broken() starts from valid() and
// damages its bytes. All choices draw from rng_, so the seed and the order of calls fix the
// documents, and one draw more or less changes those that follow.
class JsonDocuments {
 public:
  explicit JsonDocuments(std::uint64_t seed) : rng_(seed) {}

  std::string valid() {
    std::string doc;
    space(doc);
    value(doc, 0);
    space(doc);
    return doc;
  }

  // A valid document with one to three bytes deleted, inserted or replaced,
  // or cut short; may also break its UTF-8.
  std::string broken() {
    // The edits are blind, so the result can still be valid JSON, for example when a space is
    // deleted. A caller cannot count on an error and needs a reference answer.
    std::string doc = valid();
    static constexpr char kNoise[] = "\"\\,:[]{}x\x01\n-.e0 uE+tnNI\x80\xff";
    const int edits = 1 + pick(3);
    for (int i = 0; i < edits; ++i) {
      // An earlier cut may have left nothing, and pick(0) would divide by zero. Otherwise at is
      // below the size, so an insertion never lands after the last byte.
      const std::size_t at = doc.empty() ? 0 : static_cast<std::size_t>(pick(doc.size()));
      const char noise = kNoise[pick(sizeof kNoise - 1)];
      switch (pick(4)) {
        case 0:
          if (!doc.empty()) doc.erase(at, 1);
          break;
        case 1:
          doc.insert(at, 1, noise);
          break;
        case 2:
          if (!doc.empty()) doc[at] = noise;
          break;
        default:
          doc.resize(at);
          break;
      }
    }
    return doc;
  }

 private:
  // Gives 0 to n - 1; n must not be zero.
  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

  void space(std::string& out) {
    static constexpr const char* kSpaces[] = {"", "", "", " ", "\n", "  ", "\t", "\r\n", " \n  "};
    out += kSpaces[pick(std::size(kSpaces))];
  }

  void value(std::string& out, int depth) {
    // Kinds 6 to 8 are the containers. Past depth 3 only 0 to 5 can come up, so the recursion ends
    // after at most four nested containers.
    const int kind = static_cast<int>(pick(depth > 3 ? 6 : 9));
    switch (kind) {
      case 0:
        literal(out);
        break;
      case 1:
      case 2:
        number(out);
        break;
      case 3:
      case 4:
      case 5:
        string(out, false);
        break;
      case 6:
      case 7:
        object(out, depth);
        break;
      default:
        array(out, depth);
        break;
    }
  }

  void literal(std::string& out) {
    static constexpr const char* kWords[] = {"true", "false",    "null",
                                             "NaN",  "Infinity", "-Infinity"};
    out += kWords[pick(std::size(kWords))];
  }

  void number(std::string& out) {
    switch (pick(6)) {
      case 0:
        // The shift keeps the sign and drops 0 to 63 low bits, which varies the magnitude; a shift
        // of 63 leaves 0 or -1.
        out += std::to_string(static_cast<std::int64_t>(rng_()) >> pick(64));
        break;
      case 1: {  // past 64 bits, or right at the edges
        static constexpr const char* kEdges[] = {"9223372036854775807",
                                                 "9223372036854775808",
                                                 "-9223372036854775808",
                                                 "-9223372036854775809",
                                                 "18446744073709551615",
                                                 "18446744073709551616",
                                                 "-0",
                                                 "0"};
        if (pick(2) == 0) {
          out += kEdges[pick(std::size(kEdges))];
        } else {
          if (pick(2) == 0) out += '-';
          // A first digit of 1 to 9 avoids a leading zero, which JSON forbids. With 18 to 47 more
          // there are 19 to 48 digits, and the shortest may still fit in 64 bits.
          out += static_cast<char>('1' + pick(9));
          for (std::uint64_t i = 0, n = 18 + pick(30); i < n; ++i) {
            out += static_cast<char>('0' + pick(10));
          }
        }
        break;
      }
      case 2: {  // any double, as Python would write it
        double v = 0;
        const std::uint64_t bits = rng_();
        std::memcpy(&v, &bits, sizeof v);
        std::string text = float_repr(v);
        // Random bits can form a NaN or an infinity, whose spellings here are not valid in a
        // document, so a plain number replaces them.
        if (text == "nan" || text == "inf" || text == "-inf") text = "1.5";
        out += text;
        break;
      }
      default: {  // hand-written forms: fraction, exponent, capital E, signs
        if (pick(3) == 0) out += '-';
        // to_string adds no leading zeros, so the integer part stays valid. The exponent can reach
        // 499, so values such as 5e400 and 5e-400 leave the range of a double.
        out += pick(3) == 0 ? "0" : std::to_string(pick(100000));
        if (pick(2) == 0) out += "." + std::to_string(pick(1000));
        if (pick(2) == 0) {
          out += pick(2) == 0 ? 'e' : 'E';
          static constexpr const char* kSigns[] = {"", "+", "-"};
          out += kSigns[pick(3)];
          out += std::to_string(pick(2) == 0 ? pick(30) : pick(500));
        }
        break;
      }
    }
  }

  void string(std::string& out, bool key) {
    static constexpr const char* kPieces[] = {"a",
                                              "Bc",
                                              "key",
                                              " ",
                                              "\xc3\xa9",
                                              "\xe4\xb8\xad",
                                              "\xf0\x9f\x98\x80",
                                              "\xe2\x80\xa8",
                                              "\x7f",
                                              "\xef\xbb\xbf",
                                              "\\n",
                                              "\\\"",
                                              "\\\\",
                                              "\\/",
                                              "\\t\\b\\f\\r",
                                              "\\u00e9",
                                              "\\u0000",
                                              "\\u001F",
                                              "\\uD83D\\uDE00",
                                              "\\ud800",
                                              "\\udc00x",
                                              "\\uDBFF\\uDFFF",
                                              "\\ud800\\u0041",
                                              "\\uFEFF",
                                              "'",
                                              "}",
                                              "]",
                                              ",",
                                              ":"};
    if (key && pick(2) == 0) {
      // Few distinct keys, so that objects repeat them.
      static constexpr const char* kKeys[] = {"\"a\"", "\"b\"", "\"\"", "\"\\u0061\""};
      out += kKeys[pick(std::size(kKeys))];
      return;
    }
    out += '"';
    for (std::uint64_t i = 0, n = pick(6); i < n; ++i)
      out += kPieces[pick(std::size(kPieces))];
    out += '"';
  }

  void array(std::string& out, int depth) {
    out += '[';
    space(out);
    for (std::uint64_t i = 0, n = pick(5); i < n; ++i) {
      if (i > 0) {
        out += ',';
        space(out);
      }
      value(out, depth + 1);
      space(out);
    }
    out += ']';
  }

  void object(std::string& out, int depth) {
    out += '{';
    space(out);
    // Sometimes wide, so that repeated keys are found through the index.
    const std::uint64_t n = pick(8) == 0 ? 30 + pick(40) : pick(5);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i > 0) {
        out += ',';
        space(out);
      }
      if (n > 16 && pick(3) != 0) {
        out += "\"k" + std::to_string(pick(n)) + "\"";
      } else {
        string(out, true);
      }
      space(out);
      out += ':';
      space(out);
      // A wide object counts as two levels to limit the size: one at depth 0 may hold another at
      // depth 2, whose values at depth 4 are scalars.
      value(out, n > 16 ? depth + 2 : depth + 1);
      space(out);
    }
    out += '}';
  }

  std::mt19937_64 rng_;
};

}  // namespace zuv::testing
