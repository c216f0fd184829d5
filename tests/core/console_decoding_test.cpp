#include "core/console_decoding.hpp"
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/code_page_tables.hpp"
#include "core/errors.hpp"
#include "core/exceptions.hpp"
#include "scoped_temp_dir.hpp"

namespace zuv::console_decoding_test {
namespace {

constexpr const char* kCannotDecode =
    "Cannot decode console output; specify --encoding (raw bytes are retained).";

TEST(DecodeOutput, PicksTheFirstAcceptableCandidate) {
  struct Case {
    const char* name;
    std::string raw;
    std::optional<std::string> encoding;
    unsigned oem;
    unsigned ansi;
    std::optional<DecodedOutput> expected;  // none: ParseError
  };
  const Case cases[] = {
      {"empty", "", std::nullopt, 437, 1252, DecodedOutput{"", "utf-8-sig"}},
      {"utf-8 with mark", "\xEF\xBB\xBFOK \xD0\x96\r\n", std::nullopt, 437, 1252,
       DecodedOutput{"OK \xD0\x96\r\n", "utf-8-sig"}},
      {"utf-8 without mark", "OK \xD0\x96\r\n", std::nullopt, 437, 1252,
       DecodedOutput{"OK \xD0\x96\r\n", "utf-8-sig"}},
      {"only the first mark goes", "\xEF\xBB\xBF\xEF\xBB\xBFx", std::nullopt, 437, 1252,
       DecodedOutput{"\xEF\xBB\xBFx", "utf-8-sig"}},
      {"DEL and C1 controls are text", "\x7F\xC2\x85", std::nullopt, 437, 1252,
       DecodedOutput{"\x7F\xC2\x85", "utf-8-sig"}},
      {"tabs and CR LF", "a\tb\r\nc\rd\n", std::nullopt, 437, 1252,
       DecodedOutput{"a\tb\r\nc\rd\n", "utf-8-sig"}},
      {"OEM before ANSI", "caf\x82", std::nullopt, 437, 1252,
       DecodedOutput{"caf\xC3\xA9", "cp437"}},
      {"cyrillic OEM 866", "\x8F\xE0\xA8\xA2\xA5\xE2", std::nullopt, 866, 1251,
       DecodedOutput{"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "cp866"}},
      {"ANSI when OEM leaves a byte undefined", "\xAA", std::nullopt, 1253, 1252,
       DecodedOutput{"\xC2\xAA", "cp1252"}},
      {"equal code pages tried once", "\xE9", std::nullopt, 1252, 1252,
       DecodedOutput{"\xC3\xA9", "cp1252"}},
      {"escape rejected everywhere", "\x1B[0mok", std::nullopt, 437, 1252, std::nullopt},
      {"NUL rejected", std::string("a\0b", 3), std::nullopt, 437, 1252, std::nullopt},
      {"form feed rejected", "a\fb", std::nullopt, 437, 1252, std::nullopt},
      {"given code page only", "\xCF\xF0\xE8", "cp1251", 437, 1252,
       DecodedOutput{"\xD0\x9F\xD1\x80\xD0\xB8", "cp1251"}},
      {"given name kept as written", "\xCF", "Windows-1251", 437, 1252,
       DecodedOutput{"\xD0\x9F", "Windows-1251"}},
      {"no fallback from a given code page", "\x98", "cp1251", 437, 1252, std::nullopt},
      {"no fallback to utf-8 after a control", "ok\x1B", "cp1251", 437, 1252, std::nullopt},
      {"unknown given name", "ok", "klingon", 437, 1252, std::nullopt},
      {"empty name counts as none", "ok", "", 437, 1252, DecodedOutput{"ok", "utf-8-sig"}},
      {"unsupported code pages are skipped", "\xE9", std::nullopt, 1200, 1252,
       DecodedOutput{"\xC3\xA9", "cp1252"}},
      {"Japanese OEM", "\x83\x65\x83\x58\x83\x67 1", std::nullopt, 932, 932,
       DecodedOutput{"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 1", "cp932"}},
      {"Chinese OEM through gbk", "\xC4\xA3\xC4\xE2\xC6\xF7", std::nullopt, 936, 936,
       DecodedOutput{"\xE6\xA8\xA1\xE6\x8B\x9F\xE5\x99\xA8", "cp936"}},
      {"cut-short double byte falls through to ANSI", "ok\x83", std::nullopt, 932, 1252,
       DecodedOutput{"ok\xC6\x92", "cp1252"}},
      {"given KOI8-R", "\xF0\xD2\xC9", "koi8-r", 437, 1252,
       DecodedOutput{"\xD0\x9F\xD1\x80\xD0\xB8", "koi8-r"}},
      {"given UTF-16 with its mark", std::string("\xFF\xFEo\0k\0", 6), "utf-16", 437, 1252,
       DecodedOutput{"ok", "utf-16"}},
      {"UTF-16 lone surrogate", std::string("\x00\xD8o\0", 4), "utf-16-le", 437, 1252,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      const auto got = decode_output(c.raw, c.encoding, c.oem, c.ansi);
      EXPECT_EQ(got.text, c.expected->text);
      EXPECT_EQ(got.encoding, c.expected->encoding);
    } else {
      try {
        decode_output(c.raw, c.encoding, c.oem, c.ansi);
        ADD_FAILURE() << "no ParseError";
      } catch (const ParseError& e) {
        EXPECT_STREQ(e.what(), kCannotDecode);
      }
    }
  }
}

TEST(DecodeOutput, UsesThePlatformCodePagesByDefault) {
  const auto got = decode_output("caf\x82");
  EXPECT_EQ(got.encoding, "cp437");
  EXPECT_EQ(got.text, "caf\xC3\xA9");
}

// Runs python3 over "codec hex" lines; each answer is the UTF-8 of the strict
// decoding in hex, or "error" when the codec refuses the bytes.
std::vector<std::string> python_decodings(const std::vector<std::string>& requests) {
  testing::ScopedTempDir dir;
  {
    std::ofstream input(dir / "in.txt");
    for (const auto& r : requests)
      input << r << "\n";
    std::ofstream script(dir / "decode.py");
    script << "import sys\n"
              "for line in open(sys.argv[1]):\n"
              "    codec, _, data = line.rstrip('\\n').partition(' ')\n"
              "    try:\n"
              "        print(bytes.fromhex(data).decode(codec).encode('utf-8').hex())\n"
              "    except UnicodeDecodeError:\n"
              "        print('error')\n";
  }
  const std::string command =
      "python3 " + (dir / "decode.py").string() + " " + (dir / "in.txt").string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::vector<std::string> answers;
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    answers.push_back(answer);
  }
  return answers;
}

std::string hex_of(std::string_view bytes) {
  return hex_lower(bytes);
}

// Every byte of every code page, and the hard cases of UTF-8, decode exactly as
// in Python: same characters, and undefined exactly where Python's codec is.
TEST(DecodeStrict, MatchesPythonByteForByte) {
  std::vector<std::pair<std::string, std::string>> cases;  // codec, bytes
  std::vector<std::string> codecs = {"ascii", "latin-1"};
  for (const auto& table : code_page_tables())
    codecs.emplace_back(table.codec);
  for (const auto& codec : codecs) {
    for (int b = 0; b < 256; ++b)
      cases.emplace_back(codec, std::string(1, static_cast<char>(b)));
  }
  const char* utf8_cases[] = {
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x80\xAF",      // overlong three bytes
      "\xE0\xA0\x80",      // smallest three-byte form
      "\xED\x9F\xBF",      // last before the surrogates
      "\xED\xA0\x80",      // a surrogate
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x8F\xBF\xBF",  // overlong four bytes
      "\xF0\x9F\x98\x80",  // an emoji
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",  // no such lead byte
      "\xE2\x82",          // truncated
      "a\x80",             // stray continuation
      "\xEF\xBB\xBFx",     // the mark stays in plain utf-8
      "\xFF",
  };
  for (const char* bytes : utf8_cases) {
    cases.emplace_back("utf-8", bytes);
    cases.emplace_back("utf-8-sig", bytes);
  }
  std::vector<std::string> requests;
  for (const auto& [codec, bytes] : cases)
    requests.push_back(codec + " " + hex_of(bytes));
  const auto answers = python_decodings(requests);
  ASSERT_EQ(answers.size(), cases.size()) << "python3 did not answer every case";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string mine;
    try {
      mine = hex_of(decode_strict(cases[i].second, cases[i].first));
    } catch (const UnicodeDecodeError&) {
      mine = "error";
    }
    EXPECT_EQ(mine, answers[i]) << requests[i];
  }
}

// Python's codec registry answers the same for every name here, except the last
// six: codecs Python has but this program does not decode.
TEST(DecodeStrict, ResolvesNamesAsPythonDoes) {
  // Aliases are looked up by binary search.
  EXPECT_TRUE(
      std::is_sorted(codec_aliases().begin(), codec_aliases().end(),
                     [](const CodecAlias& a, const CodecAlias& b) { return a.alias < b.alias; }));
  struct Case {
    const char* name;
    bool known;
  };
  const Case cases[] = {
      {"cp1251", true},      {"CP1251", true},       {"windows-1252", true}, {"Windows_1252", true},
      {"1251", true},        {"ibm437", true},       {"  cp1251  ", true},   {"-cp1252", true},
      {"UTF8", true},        {"U8", true},           {"utf_8-sig", true},    {"cp65001", true},
      {"ISO-8859-1", true},  {"latin1", true},       {"us-ascii", true},     {"CP-1251", false},
      {"cp 1251", false},    {"cp__1252", false},    {"cp.1251", false},     {"cp1251.", false},
      {"cp\xC3\xA9", false}, {"mbcs", false},        {"oem", false},         {"", false},
      {"cp932", true},       {"MS932", true},        {"cp936", true},        {"GBK", true},
      {"ms949", true},       {"uhc", true},          {"950", true},          {"koi8-r", true},
      {"KOI8_U", true},      {"UTF-16", true},       {"utf16", true},        {"UTF-16LE", true},
      {"utf_16_be", true},   {"windows-936", false}, {"shift_jis", false},   {"big5", false},
      {"euc_kr", false},     {"utf-32", false},      {"rot13", false},
  };
  for (const auto& c : cases) {
    bool known = true;
    try {
      decode_strict("", c.name);
    } catch (const LookupError& e) {
      known = false;
      EXPECT_EQ(std::string(e.what()), std::string("unknown encoding: ") + c.name);
    }
    EXPECT_EQ(known, c.known) << c.name;
  }
}

// Runs python3 over "codec hex" lines; each answer is "ok " and the hex of the
// UTF-8 of the strict decoding, or "error " and the UnicodeDecodeError's text.
std::vector<std::string> python_answers(const std::vector<std::string>& requests) {
  testing::ScopedTempDir dir;
  {
    std::ofstream input(dir / "in.txt");
    for (const auto& r : requests)
      input << r << "\n";
    std::ofstream script(dir / "decode.py");
    script
        << "import sys\n"
           "out = []\n"
           "for line in open(sys.argv[1]):\n"
           "    codec, _, data = line.rstrip('\\n').partition(' ')\n"
           "    try:\n"
           "        out.append('ok ' + bytes.fromhex(data).decode(codec).encode('utf-8').hex())\n"
           "    except UnicodeDecodeError as e:\n"
           "        out.append('error ' + str(e))\n"
           "sys.stdout.write(''.join(a + '\\n' for a in out))\n";
  }
  const std::string command =
      "python3 " + (dir / "decode.py").string() + " " + (dir / "in.txt").string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::vector<std::string> answers;
  char line[4096];
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string answer(line);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    answers.push_back(answer);
  }
  return answers;
}

std::string my_answer(std::string_view bytes, std::string_view codec) {
  try {
    return "ok " + hex_of(decode_strict(bytes, codec));
  } catch (const UnicodeDecodeError& e) {
    return std::string("error ") + e.what();
  }
}

// The double-byte code pages on every byte and every two-byte sequence that
// starts above ASCII, KOI8 on every byte, and the hard cases of each: same
// characters, refused exactly where Python refuses, with Python's message.
TEST(DecodeStrict, ConverterCodecsMatchPython) {
  std::vector<std::pair<std::string, std::string>> cases;  // codec, bytes
  for (const char* codec : {"cp932", "gbk", "cp949", "cp950"}) {
    for (int b = 0; b < 256; ++b)
      cases.emplace_back(codec, std::string(1, static_cast<char>(b)));
    for (int lead = 0x80; lead < 256; ++lead) {
      for (int trail = 0; trail < 256; ++trail)
        cases.emplace_back(codec, std::string{static_cast<char>(lead), static_cast<char>(trail)});
    }
    for (const char* bytes : {
             "abc\x81",       // cut short after text
             "\x81\x81\x81",  // a whole character, then a lone lead
             "\x81"
             "a\x82\xA0",                 // a lead before ASCII, then more
             "\xC6\xA1\xC7\xFC\xC8\x40",  // cp950's extension and past it
             "\xA4\xA4\xA4\xE5",
             "\xB0\xA1\xB0\xA2",
             "\x88\x9F\x88\xA0x",
             "\xF0\x40\xF9\xFC",  // user-defined areas
             "x\x80y",
             "x\xFFy",
             "\xFD\xFE\xFF\xA0",
         })
      cases.emplace_back(codec, bytes);
  }
  for (const char* codec : {"koi8_r", "koi8-u"}) {
    for (int b = 0; b < 256; ++b)
      cases.emplace_back(codec, std::string(1, static_cast<char>(b)));
  }
  const std::string utf16_cases[] = {
      std::string(""),
      std::string("a", 1),     // odd length
      std::string("a\0b", 3),  // odd length after a character
      std::string("\xFF\xFE"
                  "a\0",
                  4),                              // little-endian mark
      std::string("\xFE\xFF\0a", 4),               // big-endian mark
      std::string("\xFE\xFF\0", 3),                // big-endian mark, cut short
      std::string("\xFE\xFF\xDC\0", 4),            // big-endian mark, lone low surrogate
      std::string("\xFF\xFE\xFF\xFE", 4),          // a second mark is a character
      std::string("\x3D\xD8\x00\xDE", 4),          // a surrogate pair
      std::string("\x00\xDE\x3D\xD8", 4),          // the pair reversed
      std::string("\x3D\xD8", 2),                  // high surrogate at the end
      std::string("\x3D\xD8x", 3),                 // high surrogate, one byte more
      std::string("\x3D\xD8x\0", 4),               // high surrogate before a character
      std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6),  // two highs, one low
      std::string("\x00\xDC", 2),                  // lone low surrogate
      std::string("\xFE\xFF\xFF\xFF", 4),          // noncharacters
      std::string("a\0\r\0\n\0", 6),
  };
  for (const auto& bytes : utf16_cases) {
    for (const char* codec : {"utf-16", "utf-16-le", "utf-16-be"})
      cases.emplace_back(codec, bytes);
  }
  std::vector<std::string> requests;
  for (const auto& [codec, bytes] : cases)
    requests.push_back(codec + " " + hex_of(bytes));
  const auto answers = python_answers(requests);
  ASSERT_EQ(answers.size(), cases.size()) << "python3 did not answer every case";
  int differences = 0;
  for (std::size_t i = 0; i < cases.size() && differences < 20; ++i) {
    const std::string mine = my_answer(cases[i].second, cases[i].first);
    if (mine != answers[i]) ++differences;
    EXPECT_EQ(mine, answers[i]) << requests[i];
  }
}

}  // namespace
}  // namespace zuv::console_decoding_test
