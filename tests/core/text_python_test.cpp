// Differential tests: the text rules against python3 on the same inputs, a table
// of hand-picked cases plus seeded generated ones, compared byte for byte.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <functional>
#include <map>
#include <random>

#include "../oracle/python_oracle.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"

namespace zuv::text_python_test {
namespace {

using testing::ask_python;
using testing::OracleAnswer;
using testing::OracleRequest;
using Fields = std::vector<std::string>;
using namespace std::string_literals;

// One past U+10FFFF, the last code point. Loops therefore run while c is below it, and the bitmaps
// can be indexed by the code point itself.
constexpr char32_t kCodePoints = 0x110000;

// Surrogates have no UTF-8 form of their own, so the per-character comparisons and the generator
// leave them out.
bool is_surrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Each field is a hex range with both ends included: "41-5A" gives {0x41, 0x5A}. A field with no
// dash becomes a run of one, because find returns npos and npos + 1 wraps to 0, so both substr
// calls yield the whole field: "41" gives {0x41, 0x41}.
std::vector<std::pair<char32_t, char32_t>> parse_runs(const Fields& fields) {
  std::vector<std::pair<char32_t, char32_t>> runs;
  for (const auto& f : fields) {
    const auto dash = f.find('-');
    runs.emplace_back(std::stoul(f.substr(0, dash), nullptr, 16),
                      std::stoul(f.substr(dash + 1), nullptr, 16));
  }
  return runs;
}

// Expands the runs to one bit per code point, which makes each lookup in the whole-range loops a
// plain index. The writes are not range checked, so the end of a run must lie below kCodePoints.
std::vector<bool> runs_to_bitmap(const Fields& fields) {
  std::vector<bool> bits(kCodePoints);
  for (const auto& [first, last] : parse_runs(fields)) {
    for (char32_t c = first; c <= last; ++c)
      bits[c] = true;
  }
  return bits;
}

// "cp:value" fields as a map.
std::map<char32_t, std::string> parse_table(const Fields& fields) {
  std::map<char32_t, std::string> table;
  for (const auto& f : fields) {
    const auto colon = f.find(':');
    // The key is hex, but the value stays as text because its form depends on the table: a decimal
    // digit's value for decimal_table, hex bytes for the case and NFC tables. A repeated key keeps
    // the last value.
    table[std::stoul(f.substr(0, colon), nullptr, 16)] = f.substr(colon + 1);
  }
  return table;
}

// Turns pairs of hex digits into bytes: "c3a9" becomes the two bytes C3 A9. The i + 1 bound means
// an unpaired last digit is dropped, and an empty input gives an empty string.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// Code points whose assignment differs between python's Unicode data and
// ICU's (python3.11 has Unicode 14, ICU 72 has 15): every property of them
// depends on the version, so the comparisons leave them out.
const std::vector<bool>& version_dependent() {
  // Built on the first call and kept, since it costs a python3 request and a scan of all code
  // points, while the generator looks up a bit for many of the characters it draws.
  static const std::vector<bool> bits = [] {
    const std::vector<bool> py_unassigned =
        runs_to_bitmap(ask_python(OracleRequest{"unassigned_runs", {}}).fields);
    std::vector<bool> out(kCodePoints);
    for (char32_t c = 0; c < kCodePoints; ++c) {
      const bool icu_unassigned = u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED;
      // A bit is set when exactly one side knows the character. U+11F50, new in Unicode 15, is
      // assigned in ICU and unassigned in python3.11, so it is marked. Surrogates stay unmarked,
      // which is why callers test is_surrogate separately.
      out[c] = !is_surrogate(c) && icu_unassigned != py_unassigned[c];
    }
    return out;
  }();
  return bits;
}

// Spelled as Python prints a bool, because answers are compared as text.
Fields yes_no(bool b) {
  return {b ? "True" : "False"};
}

// Our answer to one oracle request.
OracleAnswer ours(const OracleRequest& r) {
  // Maps an operation name to the call that answers it. The lambdas read their arguments by
  // position without checking the count, so a request must carry as many as its operation uses:
  // three for split_sep, the last being maxsplit in decimal. A new operation needs an entry here
  // under the name the oracle uses, or at() throws.
  static const std::map<std::string, std::function<Fields(const Fields&)>> kOps = {
      {"strip", [](const Fields& a) { return Fields{strip(a[0])}; }},
      {"lstrip", [](const Fields& a) { return Fields{lstrip(a[0])}; }},
      {"rstrip", [](const Fields& a) { return Fields{rstrip(a[0])}; }},
      {"strip_chars", [](const Fields& a) { return Fields{strip(a[0], a[1])}; }},
      {"lstrip_chars", [](const Fields& a) { return Fields{lstrip(a[0], a[1])}; }},
      {"rstrip_chars", [](const Fields& a) { return Fields{rstrip(a[0], a[1])}; }},
      {"split", [](const Fields& a) { return split(a[0], std::stoi(a[1])); }},
      {"split_sep", [](const Fields& a) { return split(a[0], a[1], std::stoi(a[2])); }},
      {"splitlines", [](const Fields& a) { return splitlines(a[0], a[1] == "1"); }},
      {"isspace", [](const Fields& a) { return yes_no(all_space(a[0])); }},
      {"isdecimal", [](const Fields& a) { return yes_no(all_decimal(a[0])); }},
      {"isdigit", [](const Fields& a) { return yes_no(all_digit(a[0])); }},
      {"isprintable", [](const Fields& a) { return yes_no(all_printable(a[0])); }},
      {"int", [](const Fields& a) { return Fields{parse_int(a[0]).decimal()}; }},
      {"casefold", [](const Fields& a) { return Fields{casefold(a[0])}; }},
      {"lower", [](const Fields& a) { return Fields{lower(a[0])}; }},
      {"title", [](const Fields& a) { return Fields{title(a[0])}; }},
      {"upper", [](const Fields& a) { return Fields{upper(a[0])}; }},
      {"nfc", [](const Fields& a) { return Fields{nfc(a[0])}; }},
      {"name_identity", [](const Fields& a) { return Fields{name_identity(a[0])}; }},
      {"len", [](const Fields& a) { return Fields{std::to_string(code_point_length(a[0]))}; }},
      {"repr", [](const Fields& a) { return Fields{repr_str(a[0])}; }},
      {"utf8", [](const Fields& a) { return Fields{decode_utf8_strict(a[0])}; }},
      {"utf8_sig", [](const Fields& a) { return Fields{decode_utf8_sig_strict(a[0])}; }},
      {"utf8_replace", [](const Fields& a) { return Fields{decode_utf8_replace(a[0])}; }},
      {"utf8_encode_json_text",
       [](const Fields& a) {
         // The text arrives as a JSON document so that a lone surrogate can travel as an ASCII
         // escape and come into being only in json_loads. The result is copied into a string
         // within the same expression, while the decoded temporary still exists.
         return Fields{std::string(encode_utf8_strict(json_loads(a[0]).get<std::string>()))};
       }},
  };
  OracleAnswer answer;
  // A ValueError is an answer to compare, not a test failure: its message must equal Python's. ok
  // is set last, so a throwing operation does not count as a success. Exceptions of unrelated
  // types pass through and fail the test.
  try {
    answer.fields = kOps.at(r.op)(r.args);
    answer.ok = true;
  } catch (const ValueError& e) {
    answer.error = e.what();
  }
  return answer;
}

// For failure messages only. Fields go through repr_str so that differences in white space,
// control characters or invisible characters can be seen.
std::string show(const OracleAnswer& a) {
  if (!a.ok) return "error " + repr_str(a.error);
  std::string out;
  for (const auto& f : a.fields)
    out += repr_str(f) + " ";
  return out;
}

// Sends every request to python3 and compares our answers with its.
void expect_same_as_python(const std::vector<OracleRequest>& requests) {
  // All requests go out in one batch, and the answers are matched to them by index, so the oracle
  // has to answer in request order.
  const std::vector<OracleAnswer> theirs = ask_python(requests);
  int failures = 0;
  // Stops after 20 mismatches, so that one broken rule does not flood the log with thousands of
  // reports.
  for (std::size_t i = 0; i < requests.size() && failures < 20; ++i) {
    const OracleAnswer mine = ours(requests[i]);
    // Success flag, fields and error text all have to agree. Two failures with different messages
    // count as a mismatch.
    if (mine.ok != theirs[i].ok || mine.fields != theirs[i].fields ||
        mine.error != theirs[i].error) {
      ++failures;
      std::string args;
      for (const auto& a : requests[i].args)
        args += repr_str(a) + " ";
      ADD_FAILURE() << requests[i].op << " " << args << "\n  ours:   " << show(mine)
                    << "\n  python: " << show(theirs[i]);
    }
  }
}

// --- Whole-range character properties --------------------------------------

TEST(TextAgainstPython, CharacterPropertiesOverTheWholeRange) {
  // The answers are picked by position below, so the order of these five requests must match the
  // indexes 0 to 4.
  const auto answers = ask_python({{"space_runs", {}},
                                   {"linebreak_runs", {}},
                                   {"printable_runs", {}},
                                   {"digit_runs", {}},
                                   {"decimal_table", {}}});
  const auto space = runs_to_bitmap(answers[0].fields);
  const auto line_break = runs_to_bitmap(answers[1].fields);
  const auto printable = runs_to_bitmap(answers[2].fields);
  const auto digit = runs_to_bitmap(answers[3].fields);
  const auto decimal = parse_table(answers[4].fields);
  const auto& skip = version_dependent();
  int failures = 0;
  for (char32_t c = 0; c < kCodePoints && failures < 20; ++c) {
    if (is_surrogate(c) || skip[c]) continue;
    const auto it = decimal.find(c);
    // A character missing from the decimal table has no decimal value, which decimal_value reports
    // as nullopt. Zero is a real value: U+0660 must give 0, not nullopt.
    const std::optional<int> want =
        it == decimal.end() ? std::nullopt : std::optional<int>(std::stoi(it->second));
    // is_decimal is checked against the presence of a value, which keeps it in step with
    // decimal_value. The report names only the code point, so finding the property that differs
    // means testing them one by one.
    if (is_space(c) != space[c] || is_line_break(c) != line_break[c] ||
        is_printable(c) != printable[c] || is_digit(c) != digit[c] || decimal_value(c) != want ||
        is_decimal(c) != want.has_value()) {
      ++failures;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

// Converts single characters only. Rules that look at neighbours, such as final sigma or the
// composition of a letter with a following accent, are left to the string tests.
TEST(TextAgainstPython, CaseMappingsAndNfcOfEachCharacter) {
  const auto answers = ask_python(
      {{"lower_table", {}}, {"upper_table", {}}, {"casefold_table", {}}, {"nfc_table", {}}});
  // k indexes both this array and the answers, so the functions must stand in the order of the
  // requests above.
  const std::function<std::string(std::string_view)> ours_of[] = {lower, upper, casefold, nfc};
  const auto& skip = version_dependent();
  for (int k = 0; k < 4; ++k) {
    const auto table = parse_table(answers[k].fields);
    // Counted afresh for each mapping, so that failures in one do not hide those in the next.
    int failures = 0;
    for (char32_t c = 0; c < kCodePoints && failures < 20; ++c) {
      // Unassigned and private-use characters map to themselves in both.
      const auto type = u_charType(static_cast<UChar32>(c));
      if (is_surrogate(c) || skip[c] || type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR) {
        continue;
      }
      const std::string one = encode_utf8(c);
      const auto it = table.find(c);
      // A character absent from the table is expected to map to itself. With an upper_table entry
      // "df:5353", U+00DF must become the bytes 53 53, "SS".
      const std::string want = it == table.end() ? one : unhex(it->second);
      const std::string got = ours_of[k](one);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "mapping " << k << " of U+" << std::hex << static_cast<unsigned>(c)
                      << ": ours " << repr_str(got) << ", python " << repr_str(want);
      }
    }
  }
}

// --- Generated text ----------------------------------------------------------

// Characters the rules single out, so that generated text meets them often.
const std::u32string kInteresting =
    U" \t\n\r\v\f\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"
    U"\u200b\u180e\ufeff\u00ad\x00\x7f\x80\x9f\ue000\U000f0000\ufffe\ufffd"
    U"_+-0123456789\u0660\u0669\u06f5\u0966\uff10\uff19\U0001d7ce\U000104a0\u00b2\u2460\u1369"
    U"'\"\\xaZ\u00df\u1e9e\u0130\u0131\u03a3\u03c3\u03c2\u01c5\u0149\u0390\ufb01\u212a\u212b"
    U"\u0345\u13a0\uab70\u10d0\u1c90\u0301\u0308\u0327\u0323\u1100\u1161\u11a8\uac00\u00c5"
    U"\u0041\u030a\u1e0a\u0323\u00e9\u4e00\U0001f600"s;

// Draws test inputs from one seeded engine, so a run can be repeated. Each draw advances the
// shared state: adding, removing or reordering a call changes everything generated after it. The
// seed fixes the sequence for one standard library only, as uniform_int_distribution may differ
// between libraries.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1, since the distribution's bounds would otherwise
  // be reversed; callers that index a string check that it is not empty.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Three draws in ten give printable ASCII, five give a character from kInteresting, one gives
  // any below U+3000 and one gives any at all. A uniform choice over the whole range would hardly
  // ever hit white space, digits or quotes.
  char32_t character() {
    const int pick = below(10);
    // below(0x5F) ends at 0x5E, so the range is 0x20 to 0x7E and excludes DEL.
    if (pick < 3) return static_cast<char32_t>(0x20 + below(0x5F));
    if (pick < 8) return kInteresting[below(static_cast<int>(kInteresting.size()))];
    // Redraws until the character is usable: a surrogate cannot be encoded, and a
    // version-dependent character would make the two sides differ for no fault of the rules.
    for (;;) {
      const auto c = static_cast<char32_t>(below(pick == 8 ? 0x3000 : 0x110000));
      if (!is_surrogate(c) && !version_dependent()[c]) return c;
    }
  }

  // The length is counted in code points, from 0 to max_length inclusive, so empty texts occur
  // too. The result is UTF-8 and may be longer in bytes.
  std::string text(int max_length) {
    std::u32string out;
    for (int n = below(max_length + 1); n > 0; --n)
      out += character();
    return from_code_points(out);
  }

  // Mostly well-formed numbers with the odd flaw.
  std::string number_text() {
    static const std::u32string kSpaces = U" \t\n\v\f\r\x1c\x85\xa0\u2003\u3000";
    // The zero of seven decimal scripts. Their digits follow in order, so zero plus 5 is the five
    // of that script: U+0660 + 5 is U+0665. The bounds 11 and 7 used below are the lengths of
    // these two strings and must change with them.
    static const std::u32string kZeros = U"0\u0660\u06f0\u0966\uff10\U0001d7ce\U000104a0";
    std::u32string out;
    // Adds nothing in two calls out of three, otherwise up to two white-space characters.
    const auto spaces = [&] {
      for (int n = below(3) == 0 ? below(3) : 0; n > 0; --n)
        out += kSpaces[below(11)];
    };
    spaces();
    if (below(3) == 0) out += below(2) ? U'-' : U'+';
    // A quarter of the numbers have 0 to 29 digits, which reaches both the empty number and values
    // past the 19 digits of the int64 limits. The others have 1 to 8.
    const int digits = below(4) == 0 ? below(30) : 1 + below(8);
    for (int i = 0; i < digits; ++i) {
      out += below(4) == 0 ? kZeros[below(7)] + below(10) : U'0' + below(10);
      // An underscore is valid only between digits. Here it may also follow the last one, as in
      // "12_", which gives the parser something to reject.
      if (below(8) == 0) out += U'_';
    }
    spaces();
    // One text in ten gets an arbitrary character at any position, the end included, hence the +
    // 1.
    if (below(10) == 0) out.insert(below(static_cast<int>(out.size()) + 1), 1, character());
    return from_code_points(out);
  }

  // Byte strings built from valid, truncated and broken UTF-8 pieces.
  std::string bytes() {
    static const std::vector<std::string> kBroken = {
        "\x80",         "\xbf",         "\xc0\xaf",         "\xc1\xbf",     "\xc2",
        "\xe0\x80\x80", "\xe0\xa0",     "\xed\xa0\x80",     "\xed\x9f\xbf", "\xef\xbb\xbf",
        "\xf0\x80\x80", "\xf0\x90\x80", "\xf4\x90\x80\x80", "\xf4\x8f\xbf", "\xf5\x80",
        "\xf8",         "\xff",         "\xfe\xfe",         "\xe2\x82",     "\xf0\x9f\x98"};
    std::string out;
    // A byte order mark at the front in a quarter of the cases, because utf8_sig treats it
    // differently from the plain decoder.
    if (below(4) == 0) out += "\xef\xbb\xbf";
    for (int n = below(7); n > 0; --n) {
      // A quarter of the pieces come from kBroken, a quarter are single random bytes and half are
      // whole characters. Neighbouring pieces can combine: "\xc2" followed by a random 0x80 makes
      // a valid U+0080.
      const int pick = below(4);
      if (pick == 0) {
        out += kBroken[below(static_cast<int>(kBroken.size()))];
      } else if (pick == 1) {
        out += static_cast<char>(below(256));
      } else {
        out += encode_utf8(character());
      }
    }
    return out;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// Shared by the title and string tests. The entry with "\x00" needs its s suffix, as a plain
// literal would end at the NUL when converted to std::string. The Greek line covers capital sigma,
// whose lower case depends on its place in the word.
const std::vector<std::string> kHandPicked = {
    "",
    " ",
    "  a  b  ",
    "\x1c\x1d\x1e\x1fx\x1f",
    "\u00a0\u3000word\u2028",
    "\u200bword\u200b",
    "a\r\nb\rc\nd\r\r\ne\x0b\x0c\x1c\x1d\x1e\u0085\u2028\u2029f",
    "line\n",
    "\n\n",
    "\r\n",
    "Stra\u00dfe \u0130stanbul \u0131 \u1e9e",
    "\u039f\u0394\u039f\u03a3 \u03a3\u0391\u03a3.",
    "\u01c4\u01c5\u01c6 \u0149 \u0390 \ufb03 \u212a",
    "e\u0301 A\u030a \u1100\u1161\u11a8 \u0041\u0323\u0307",
    "it's",
    "say \"hi\"",
    "both ' and \"",
    "back\\slash\ttab\x00nul\x7f\u0080\u009f\u00ad\ue000\U000f0000\ufffe"s,
    "\U0001f600 \u0378",
    "\u0663\u0664\u2462\u00b9",
    "12",
};

// Labels built from catalog keys follow str.title(); the keys are ASCII, but the
// rule is Python's for any text.
TEST(TextAgainstPython, TitleCase) {
  // The added texts probe where a word starts: str.title() capitalises a letter after any uncased
  // character, so "o'neil x-ray" becomes "O'Neil X-Ray" and "a1b2 c_d" becomes "A1B2 C_D".
  std::vector<std::string> texts = kHandPicked;
  for (const char* t : {"resources", "city_defense", "guardian_force", "a1b2 c_d", "o'neil x-ray",
                        "\u01c6x \u01c5y", "\u00df\u00e9 \ufb03n", "\u0130stanbul",
                        "\u03a3\u03b1\u03a3 \u03a3\u0345", "\u0345a", "HELLO wORLD"}) {
    texts.emplace_back(t);
  }
  std::vector<OracleRequest> requests;
  for (const std::string& t : texts)
    requests.push_back({"title", {t}});
  const std::vector<OracleAnswer> expected = ask_python(requests);
  // Guards the indexing below: a short reply ends the test here instead of reading past the end.
  ASSERT_EQ(expected.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const OracleAnswer got = ours(requests[i]);
    EXPECT_EQ(got.fields, expected[i].fields) << repr_str(requests[i].args[0]);
  }
}

TEST(TextAgainstPython, HandPickedAndGeneratedStrings) {
  std::vector<std::string> texts = kHandPicked;
  Generator gen(20261217);
  // Every fourth text may reach 40 characters and the others 10. Short texts make it likelier that
  // a special character stands at an edge, where stripping and splitting act.
  for (int i = 0; i < 3000; ++i)
    texts.push_back(gen.text(i % 4 == 0 ? 40 : 10));
  std::vector<OracleRequest> requests;
  for (const std::string& t : texts) {
    for (const char* op :
         {"strip", "lstrip", "rstrip", "isspace", "isdecimal", "isdigit", "isprintable", "casefold",
          "lower", "upper", "nfc", "name_identity", "len", "repr"}) {
      requests.push_back({op, {t}});
    }
    // From -1 to 3, where -1 means no limit. Both kinds of split use the same value.
    const std::string maxsplit = std::to_string(gen.below(5) - 1);
    requests.push_back({"split", {t, maxsplit}});
    requests.push_back({"splitlines", {t, gen.below(2) ? "1" : "0"}});
    // May come out empty, and an empty set strips nothing.
    const std::string chars = gen.text(3);
    for (const char* op : {"strip_chars", "lstrip_chars", "rstrip_chars"}) {
      requests.push_back({op, {t, chars}});
    }
    // A separator taken from the text itself, so that it is found.
    const std::u32string cps = to_code_points(t);
    std::string sep = gen.text(2);
    // Two times in three the separator is one or two code points of the text. It is cut from code
    // points, not bytes, so that it stays valid UTF-8; substr shortens it at the end of the text.
    // Otherwise the random one stays, and if that is empty both sides must report the same error.
    if (!cps.empty() && gen.below(3) != 0) {
      const int from = gen.below(static_cast<int>(cps.size()));
      sep = from_code_points(cps.substr(from, 1 + gen.below(2)));
    }
    requests.push_back({"split_sep", {t, sep, maxsplit}});
  }
  // Puts the empty-separator error in the batch whatever the generator drew.
  requests.push_back({"split_sep", {"a", "", "-1"}});
  expect_same_as_python(requests);
}

TEST(TextAgainstPython, IntOfText) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "+0",
                                    "007",
                                    "1_000",
                                    "1__000",
                                    "_1",
                                    "1_",
                                    "+_1",
                                    "- 1",
                                    "--1",
                                    "+",
                                    "",
                                    " \t\n\v\f\r42\r\n",
                                    "\u001c5",
                                    "5\x1c",
                                    "\u00855\u3000",
                                    "\u0665\u0666",
                                    "-\u0663_\u0664",
                                    "\U0001d7d9",
                                    "\u00b2",
                                    "\u2460",
                                    "0x10",
                                    "1e3",
                                    "1.0",
                                    "12abc",
                                    "abc",
                                    "1\x00"s,
                                    "\u0665x",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "-9223372036854775808",
                                    "-9223372036854775809",
                                    "000000000000000000000000000009",
                                    std::string(300, 'x'),
                                    std::string(4300, '7'),
                                    std::string(4301, '7'),
                                    std::string(4301, '7') + "x",
                                    "1" + std::string(4300, '0') + "_0",
                                    "it's",
                                    "\u00e9\u00e9"};
  Generator gen(7);
  for (int i = 0; i < 3000; ++i)
    texts.push_back(gen.number_text());
  std::vector<OracleRequest> requests;
  for (const auto& t : texts)
    requests.push_back({"int", {t}});
  expect_same_as_python(requests);
}

TEST(TextAgainstPython, Utf8Decoding) {
  // "a\xff" and "b" are separate literals because b is a hex digit and would join the escape. The
  // last entry passes its length, since it begins with a NUL.
  std::vector<std::string> inputs = {
      "",
      "plain",
      "\xef\xbb\xbf",
      "\xef\xbb\xbf\xef\xbb\xbf"
      "x",
      "\xef\xbb",
      "\xef\xbb\xbf\xff",
      "a\xff"
      "b",
      "\xc0\x80",
      "\xe0\x80\xaf",
      "\xed\xa0\x80\xed\xb0\x80",
      "\xf4\x90\x80\x80",
      "\xf0\x9f\x98",
      "\xf0\x9f\x98"
      "x",
      "\xe2\x82",
      "\xe2\x82\xac",
      "\xf8\x88\x80\x80\x80",
      "\xfc\x84\x80\x80\x80\x80",
      "\xf0\x9f\x98\x80",
      std::string("\x00\x7f", 2),
  };
  Generator gen(99);
  for (int i = 0; i < 3000; ++i)
    inputs.push_back(gen.bytes());
  std::vector<OracleRequest> requests;
  for (const auto& b : inputs) {
    for (const char* op : {"utf8", "utf8_sig", "utf8_replace"})
      requests.push_back({op, {b}});
  }
  expect_same_as_python(requests);
  // Lenient readers see what the replace decoder sees.
  for (const auto& b : inputs) {
    // These checks need no oracle: they tie the lenient functions to the decoder just compared
    // with Python, on the same inputs. For "a\xff" followed by "b", the code points must be a,
    // U+FFFD and b, and the length 3.
    const std::string replaced = decode_utf8_replace(b);
    EXPECT_EQ(from_code_points(to_code_points(b)), replaced);
    EXPECT_EQ(code_point_length(b), code_point_length(replaced));
    bool strict_ok = true;
    try {
      (void)decode_utf8_strict(b);
    } catch (const UnicodeDecodeError&) {
      strict_ok = false;
    }
    EXPECT_EQ(is_valid_utf8(b), strict_ok);
  }
}

// Texts read from JSON may hold lone surrogates; encoding them for a file or a
// message fails as Python's strict encoder does, positions in code points.
TEST(TextAgainstPython, Utf8EncodingOfTextsWithSurrogates) {
  // Runs of eight ASCII bytes and more take the encoder's word-at-a-time path.
  const std::vector<std::string> pieces = {
      "a",       "\\u00e9", "\\ud83d\\ude00", "\\ud83d",           "\\ude00", "\\udbff",
      "\\u20ac", " ",       "eight ch",       "a longer ASCII run"};
  std::vector<std::string> docs = {"\"\"",
                                   "\"\\ud83d\"",
                                   "\"ab\\ud83d\"",
                                   "\"\\ud83d\\ud83d\"",
                                   "\"x\\ude00\\ud83dy\"",
                                   "\"\\ud83d\\ude00\\udc00\""};
  // Uses the engine's raw output with % and no distribution, so the documents are the same with
  // every standard library. Up to six pieces are joined, and a lone high piece followed by a lone
  // low one forms a valid pair.
  std::mt19937 rng(1417);
  for (int i = 0; i < 400; ++i) {
    std::string doc = "\"";
    for (int n = static_cast<int>(rng() % 7); n > 0; --n)
      doc += pieces[rng() % pieces.size()];
    docs.push_back(doc + "\"");
  }
  std::vector<OracleRequest> requests;
  for (const auto& d : docs)
    requests.push_back({"utf8_encode_json_text", {d}});
  expect_same_as_python(requests);
  // States the failure outright, so that it is checked even if both sides of the comparison were
  // to accept the text.
  EXPECT_THROW((void)encode_utf8_strict(json_loads("\"\\ud83d\"").get<std::string>()), ValueError);
  // Bytes that are no text at all fail as strict decoding does.
  EXPECT_THROW((void)encode_utf8_strict("a\xff"), UnicodeDecodeError);
}

}  // namespace
}  // namespace zuv::text_python_test
