// The files the stand-ins share: a reader of a growing log gets only whole lines, and a
// file replaced while others read it is read whole, the old content or the new.
#include "shared_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_env.hpp"

namespace zuv::sim {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using zuv::testing::TempDir;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void append_raw(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Whether `text` is `size` bytes of one letter and a line end, as the writers below write.
bool whole_version(const std::string& text, std::size_t size) {
  return text.size() == size && text.back() == '\n' &&
         text.find_first_not_of(text.front()) == size - 1;
}

TEST(WholeLines, TakesOnlyTheLinesThatHaveTheirEnd) {
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"nothing", "", {}},
      {"one line being written", R"({"point": "bootstrap.an)", {}},
      {"one whole line", "a\n", {"a"}},
      {"a whole line and one being written",
       "{\"point\": \"a\"}\n{\"point\": \"b",
       {R"({"point": "a"})"}},
      {"empty lines", "\n\na\n", {"", "", "a"}},
      {"a CR before the line end stays", "a\r\nb\r", {"a\r"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whole_lines(c.text), c.lines) << c.name;
}

TEST(ReadWholeLines, LeavesOutTheLineBeingWrittenUntilItsEndComes) {
  const TempDir dir;
  const fs::path log = dir.path() / "calls.jsonl";
  EXPECT_EQ(read_whole_lines(log), Lines{});  // not made yet

  append_raw(log, "{\"point\": \"a\"}\n{\"point\": \"b");
  EXPECT_EQ(read_whole_lines(log), (Lines{R"({"point": "a"})"}));
  append_raw(log, "\"}\n");
  EXPECT_EQ(read_whole_lines(log), (Lines{R"({"point": "a"})", R"({"point": "b"})"}));

  EXPECT_THROW((void)read_whole_lines(dir.path()), std::system_error);  // a folder
}

// Two writers replace one file over and over while a reader reads it in a loop: every
// read finds one writer's whole version, and no temporary file is left behind.
TEST(WriteFileAtomic, AReaderNeverSeesAFileHalfReplaced) {
  const TempDir dir;
  const fs::path path = dir.path() / "script.json";
  constexpr std::size_t kSize = 256 * 1024;
  constexpr int kRounds = 150;
  const auto version = [](char letter) { return std::string(kSize - 1, letter) + "\n"; };
  write_file_atomic(path, version('a'));

  std::atomic<int> writing{2};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (const char first : {'a', 'n'}) {
      writers.emplace_back([&, first] {
        try {
          for (int round = 0; round < kRounds; ++round)
            write_file_atomic(path, version(static_cast<char>(first + round % 13)));
        } catch (...) {
          ++failures;
        }
        --writing;
      });
    }
    int reads = 0;
    int torn = 0;
    while (writing > 0 || reads == 0) {
      ++reads;
      if (!whole_version(slurp(path), kSize)) ++torn;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  }
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(whole_version(slurp(path), kSize));
  const auto entries = std::distance(fs::directory_iterator(dir.path()), {});
  EXPECT_EQ(entries, 1);

  EXPECT_THROW(write_file_atomic(dir.path() / "missing" / "script.json", "{}"), std::system_error);
}

// Two writers append lines longer than a page (a read can end inside one) while a
// reader reads the whole lines in a loop: each line is one writer's whole line.
TEST(AppendLines, TheLinesOfTwoWritersNeverMixAndAReaderGetsOnlyWholeOnes) {
  const TempDir dir;
  const fs::path log = dir.path() / "app.log";
  constexpr std::size_t kLine = 10000;
  constexpr int kRounds = 200;

  std::atomic<int> writing{2};
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (const char letter : {'a', 'b'}) {
      writers.emplace_back([&, letter] {
        try {
          for (int round = 0; round < kRounds; ++round)
            append_lines(log, std::string(kLine, letter) + "\n");
        } catch (...) {
          ++failures;
        }
        --writing;
      });
    }
    int torn = 0;
    while (writing > 0) {
      for (const std::string& line : read_whole_lines(log))
        if (!whole_version(line + "\n", kLine + 1)) ++torn;
    }
    EXPECT_EQ(torn, 0);
  }
  EXPECT_EQ(failures, 0);
  const Lines lines = read_whole_lines(log);
  EXPECT_EQ(lines.size(), 2u * kRounds);
  EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
    return whole_version(line + "\n", kLine + 1);
  }));
  EXPECT_EQ(slurp(log).size(), 2u * kRounds * (kLine + 1));  // nothing outside the lines
}

// The device and the console both change a device's config.json: a change made while
// the other's is under way is kept, not written over.
TEST(ChangeFileLocked, TwoWritersAtOnceLoseNoChange) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 2; ++writer) {
      writers.emplace_back([&] {
        try {
          for (int round = 0; round < kRounds; ++round) {
            change_file_locked(file, [](const std::optional<std::string>& text) {
              const int count = text ? std::stoi(*text) : 0;
              return std::optional<std::string>(std::to_string(count + 1) + "\n");
            });
          }
        } catch (...) {
          ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(slurp(file), std::to_string(2 * kRounds) + "\n");
  // None leaves the file as it was.
  change_file_locked(file, [](const std::optional<std::string>&) { return std::nullopt; });
  EXPECT_EQ(slurp(file), std::to_string(2 * kRounds) + "\n");
  change_file_locked(dir.path() / "missing", [](const std::optional<std::string>& text) {
    EXPECT_FALSE(text.has_value());
    return std::optional<std::string>();
  });
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace zuv::sim
