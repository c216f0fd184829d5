// Writing an export text to a file the user chooses: the dialog, cancel, the exact
// bytes, text that has no UTF-8 form, and failed writes that leave the file they
// would replace as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/atomic_write.hpp"
#include "gui/profile_editor.hpp"
#include "gui/scripted_dialogs.hpp"
#include "gui/tk_fixture.hpp"
#include "platform/files.hpp"
#include "support/test_env.hpp"

namespace zuv::save_json_file_test {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture: the Tk application, scripted dialogs that hand out the prepared
// answers and record what was asked, and an empty temporary folder. A test sets the answer, calls
// save_json_file, then compares the return value, the recorded dialogs and the folder.
class SaveJsonFileTest : public testing::TkTest {
 protected:
  // Directory iteration has no fixed order, so the names are sorted before they are compared. Only
  // direct entries are listed.
  std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void put(const fs::path& path, const std::string& bytes) { atomic_write(path, bytes); }

  testing::ScriptedDialogs dialogs;
  testing::TempDir tmp;
};

TEST_F(SaveJsonFileTest, CancelAsksOnlyTheDialogAndTouchesNothing) {
  // An empty optional stands for a cancelled dialog.
  dialogs.text_answers = {std::nullopt};
  EXPECT_FALSE(save_json_file(dialogs, root(), "zuvbot-lord-skills-global.json", "{}\n"));
  ASSERT_EQ(dialogs.asked.size(), 1U);
  EXPECT_EQ(dialogs.asked[0].kind, "save");
  EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
  EXPECT_EQ(dialogs.asked[0].text, "zuvbot-lord-skills-global.json");
  EXPECT_TRUE(folder_listing(tmp.path()).empty());
}

TEST_F(SaveJsonFileTest, TheTextIsWrittenByteForByte) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"line feeds and a final one", "{\n  \"a\": \"\xc3\xa9\"\n}\n"},
      {"no final newline", "[1, 2]"},
      {"a carriage return stays one", "x\r\ny"},
      {"four-byte character", "\"\xf0\x9f\x98\x80\""},
      {"empty", ""},
  };
  const fs::path path = tmp.path() / "out.json";
  // The old content is longer than each case, so a write that failed to truncate would leave a
  // tail behind and break the comparison.
  put(path, "old, longer content than any case");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.text_answers = {path.string()};
    EXPECT_TRUE(save_json_file(dialogs, root(), "x.json", c.content));
    EXPECT_EQ(platform::read_file(path), c.content);
  }
  EXPECT_EQ(folder_listing(tmp.path()), (std::vector<std::string>{"out.json"}));
  // The record is not cleared between passes, so five cases give five entries; a message box in
  // one of them would raise the count.
  EXPECT_EQ(dialogs.asked.size(), std::size(cases));  // only the dialogs
}

// Text read from Tk holding a lone surrogate has no UTF-8 form: the box, and no
// file is opened.
TEST_F(SaveJsonFileTest, ALoneSurrogateShowsTheBoxBeforeAnyFileIsTouched) {
  // Tk's format turns 0xD800 into a lone surrogate. The characters before it, {"a": "x, take
  // positions 0 to 7, hence position 8 in the expected message.
  const std::string from_tk = app().call({"format", "{\"a\": \"x%cy\"}\n", 0xD800}).str();
  const fs::path path = tmp.path() / "kept.json";
  put(path, "old content");
  dialogs.text_answers = {path.string()};
  EXPECT_FALSE(save_json_file(dialogs, root(), "x.json", from_tk, "Export accounts JSON"));
  ASSERT_EQ(dialogs.asked.size(), 2U);
  // The title passed in goes to the error box only; the file dialog keeps its own.
  EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
  EXPECT_EQ(dialogs.asked[1].kind, "error");
  EXPECT_EQ(dialogs.asked[1].title, "Export accounts JSON");
  EXPECT_EQ(dialogs.asked[1].text,
            "'utf-8' codec can't encode character '\\ud800' in position 8: surrogates not allowed");
  EXPECT_EQ(dialogs.asked[1].parent, ".");
  EXPECT_EQ(platform::read_file(path), "old content");
  EXPECT_EQ(folder_listing(tmp.path()), (std::vector<std::string>{"kept.json"}));
}

TEST_F(SaveJsonFileTest, AFailedWriteShowsTheSystemsMessageAndKeepsTheOldFile) {
  const fs::path folder = tmp.path() / "exports";
  fs::create_directories(folder);
  put(folder / "kept.json", "old content");
  put(tmp.path() / "blocker", "a file, not a folder");
  // A folder that holds another one cannot be replaced by a file. It has to be made now, while its
  // parent is still writable.
  fs::create_directories(folder / "a folder.json" / "inside");

  struct Case {
    const char* name;
    fs::path target;
    bool applies;
  };
  // A read-only folder stops only a user without the right to override it.
  fs::permissions(folder, fs::perms(0555));
  bool read_only_holds = false;
  // The probe finds out whether the permissions bind this user. If the write succeeds, the
  // read-only case is skipped, and the probe is removed so that the last listing stays exact.
  try {
    put(folder / "probe", "");
    fs::remove(folder / "probe");
  } catch (const std::exception&) {
    read_only_holds = true;
  }
  // The second case fails for every user, because a path cannot pass through a regular file.
  const Case cases[] = {
      {"read-only folder", folder / "kept.json", read_only_holds},
      {"folder is a file", tmp.path() / "blocker" / "x.json", true},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count of two means one file dialog and one box.
    dialogs.asked.clear();
    dialogs.text_answers = {c.target.string()};
    EXPECT_FALSE(save_json_file(dialogs, root(), "x.json", "{}\n", "Export accounts JSON"));
    ASSERT_EQ(dialogs.asked.size(), 2U);
    EXPECT_EQ(dialogs.asked[0].title, "Export JSON");
    EXPECT_EQ(dialogs.asked[1].kind, "error");
    EXPECT_EQ(dialogs.asked[1].title, "Export accounts JSON");
    EXPECT_FALSE(dialogs.asked[1].text.empty());
  }
  // The folder must be writable again, or the next save would already fail on creating a file and
  // not reach its last step.
  fs::permissions(folder, fs::perms(0755));

  // A target that is a folder: the write fails at the last step.
  dialogs.asked.clear();
  dialogs.text_answers = {(folder / "a folder.json").string()};
  EXPECT_FALSE(save_json_file(dialogs, root(), "x.json", "{}\n"));
  ASSERT_EQ(dialogs.asked.size(), 2U);
  // Without a title argument the box is called "Export JSON".
  EXPECT_EQ(dialogs.asked[1].title, "Export JSON");

  EXPECT_EQ(platform::read_file(folder / "kept.json"), "old content");
  // Neither the probe nor a leftover of the failed writes may appear here.
  EXPECT_EQ(folder_listing(folder), (std::vector<std::string>{"a folder.json", "kept.json"}))
      << "no temporary file left behind";
  EXPECT_TRUE(background_errors.empty());
}

}  // namespace
}  // namespace zuv::save_json_file_test
