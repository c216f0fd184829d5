// The shared-library loader: the program's own modules folder, missing modules,
// libraries that are no proper modules, and folders and files another user could
// replace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "modules/game_bot.hpp"
#include "modules/game_tasks.hpp"
#include "modules/module_library.hpp"
#include "support/test_env.hpp"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using testing::error_text;

// Both the expected default folder and the source of the library copied by the fixture below.
const fs::path kStandIns = fs::path(ZUV_BINARY_DIR) / "modules";

TEST(ModuleLoader, TheBuildsStandInsAreTheModulesOutsideARelease) {
  EXPECT_EQ(modules_dir(), kStandIns);
  ModuleRegistry modules(std::make_shared<SharedLibraryModuleLoader>());
  // Constructing the registry loads nothing. The import on the next line loads the bot's module,
  // and packet_capture stays unloaded although its library lies in the same folder.
  EXPECT_FALSE(modules.is_loaded("zuv.vezer31_bot"));
  EXPECT_EQ(modules.import_as<BotModule>().game_start_timeout(), 300.0);
  EXPECT_TRUE(modules.is_loaded("zuv.vezer31_bot"));
  EXPECT_FALSE(modules.is_loaded("zuv.packet_capture"));
  // The name is well formed, so this is the loader's answer for a library that is not in the
  // folder.
  EXPECT_EQ(error_text<ModuleNotFoundError>([&] { modules.import_module("zuv.vezer32_bot"); }),
            "No module named 'zuv.vezer32_bot'");
}

TEST(ModuleLoader, TheProcessRegistryLoadsFromTheProgramsModulesFolder) {
  ModuleRegistry& modules = process_modules();
  EXPECT_EQ(&modules, &process_modules());
  // The process registry is shared by whatever runs in this process, so this holds only as long as
  // no earlier test here has imported the gameplay module through it.
  EXPECT_FALSE(modules.is_loaded("zuv.packet_gameplay"));
  modules.import_as<GameplayModule>();
  EXPECT_TRUE(modules.is_loaded("zuv.packet_gameplay"));
}

TEST(ModuleLoader, LibrariesThatAreNoProperModulesAreRefused) {
  SharedLibraryModuleLoader loader{fs::path(ZUV_TEST_MODULE_DIR)};
  // The two libraries fail at different steps: the first opens but lacks the symbol, the second
  // has it but its entry point returns null for the version asked.
  EXPECT_EQ(error_text<ImportError>([&] { loader.load("zuv.no_entry"); }),
            "Module 'zuv.no_entry' has no entry point 'zuv_module_entry'");
  EXPECT_EQ(error_text<ImportError>([&] { loader.load("zuv.other_version"); }),
            "Module 'zuv.other_version' was built for another version of the interfaces");
}

// A private modules folder below a fresh temporary folder, with copies of stand-ins.
class UnsafeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    // The modes are set outright because the umask shapes a new folder's mode and a copied file
    // takes over that of its source. Each test thus starts from a folder and a library that load.
    fs::permissions(folder_, fs::perms(0755));
    fs::copy_file(kStandIns / "zuv.construction_transport.so", library_);
    fs::permissions(library_, fs::perms(0755));
  }
  // The loader's text, or "loaded".
  std::string load(const fs::path& folder) {
    // A new loader for each attempt, so that no result can come from an earlier one. An exception
    // that is no ImportError escapes and fails the test.
    SharedLibraryModuleLoader loader(folder);
    try {
      return loader.load("zuv.construction_transport") != nullptr ? "loaded" : "null";
    } catch (const ImportError& e) {
      return e.what();
    }
  }

  // The three members are initialised in this order, and each path is built from the one before
  // it, so they must not be reordered.
  testing::TempDir temp_;
  fs::path folder_ = temp_.path() / "modules";
  fs::path library_ = folder_ / "zuv.construction_transport.so";
};

TEST_F(UnsafeFolderTest, OnlyFilesNoOtherUserCanReplaceAreLoaded) {
  const std::string refused = "Refusing to load module 'zuv.construction_transport': ";
  const std::string file = "'" + library_.string() + "' is unsafe: ";
  const std::string folder = "'" + folder_.string() + "' is unsafe: ";
  struct Case {
    unsigned folder_mode;
    unsigned file_mode;
    std::string expected;
  };
  // In octal, 0775 adds the group's write bit and 0757 that of others. 01777 has both, and the
  // expected text shows that the group is tested first. Modes stricter than the usual ones, such
  // as 0700 with 0500, are accepted.
  for (const Case& c : std::vector<Case>{
           {0755, 0755, "loaded"},
           {0700, 0500, "loaded"},
           {0775, 0755, refused + folder + "its group can write to it"},
           {0757, 0755, refused + folder + "other users can write to it"},
           // The sticky bit serves folders above the modules folder, not the folder itself.
           {01777, 0755, refused + folder + "its group can write to it"},
           {0755, 0775, refused + file + "its group can write to it"},
           {0755, 0757, refused + file + "other users can write to it"},
       }) {
    // Both modes are set in every round, so that a row does not inherit the unsafe mode of the row
    // before it.
    fs::permissions(folder_, fs::perms(c.folder_mode));
    fs::permissions(library_, fs::perms(c.file_mode));
    EXPECT_EQ(load(folder_), c.expected) << std::oct << c.folder_mode << " " << c.file_mode;
  }
}

TEST_F(UnsafeFolderTest, AFolderAboveMayBeSharedOnlyWithTheStickyBit) {
  // The modules folder keeps its own 0755 here, yet is refused: whoever can write to the folder
  // above could swap the whole modules folder for another.
  fs::permissions(temp_.path(), fs::perms(0757));
  EXPECT_EQ(load(folder_), "Refusing to load module 'zuv.construction_transport': '" +
                               temp_.path().string() + "' is unsafe: other users can write to it");
  // With the sticky bit, users who can write to the folder may still not rename or remove entries
  // that belong to someone else, as in /tmp.
  fs::permissions(temp_.path(), fs::perms(01777));
  EXPECT_EQ(load(folder_), "loaded");
}

TEST_F(UnsafeFolderTest, ALinkIsJudgedByWhereItLeads) {
  const fs::path shared = temp_.path() / "shared";
  fs::create_directories(shared);
  // The library's path stays inside the proper folder while the file moves to a folder that others
  // can write to. A check of the link's own folder alone would pass it.
  fs::rename(library_, shared / "real.so");
  // Opened up last, once the file is in place. The text names this folder, not the one that holds
  // the link.
  fs::permissions(shared, fs::perms(0757));
  fs::create_symlink(shared / "real.so", library_);
  EXPECT_EQ(load(folder_), "Refusing to load module 'zuv.construction_transport': '" +
                               shared.string() + "' is unsafe: other users can write to it");
}

TEST_F(UnsafeFolderTest, AFileOfAnotherUserIsRefused) {
  // Changing a file's owner takes root, so elsewhere the test is skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
  ASSERT_EQ(::chown(library_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(load(folder_), "Refusing to load module 'zuv.construction_transport': '" +
                               library_.string() + "' is unsafe: it belongs to another user");
}

TEST_F(UnsafeFolderTest, NeitherARelativeFolderNorTheWorkingFolderIsSearched) {
  const fs::path before = fs::current_path();
  // The library lies in the working folder now, so a loader that accepted "." would find it and
  // answer "loaded".
  fs::current_path(folder_);
  EXPECT_EQ(load("."),
            "Refusing to load module 'zuv.construction_transport': the modules folder '.' is not "
            "an absolute path");
  EXPECT_EQ(load(""),
            "Refusing to load module 'zuv.construction_transport': the modules folder '' is not "
            "an absolute path");
  // The working folder belongs to the whole process and must be put back, or later tests would run
  // inside a temporary folder.
  fs::current_path(before);
  // The program's own folder has no such module, whatever the working folder holds.
  ModuleRegistry modules(std::make_shared<SharedLibraryModuleLoader>());
  // Gives the working folder a real library under the very name imported below, so the import
  // could succeed if that folder were searched.
  fs::copy_file(library_, folder_ / "zuv.working_folder_module.so");
  fs::current_path(folder_);
  EXPECT_EQ(
      error_text<ModuleNotFoundError>([&] { modules.import_module("zuv.working_folder_module"); }),
      "No module named 'zuv.working_folder_module'");
  fs::current_path(before);
}

TEST_F(UnsafeFolderTest, AFileThatIsNoLibraryFailsWithTheSystemLoadersText) {
  fs::remove(library_);
  { std::ofstream(library_) << "not a library"; }
  // A mode that passes the permission tests, so the failure has to come from opening the file as a
  // library.
  fs::permissions(library_, fs::perms(0644));
  const std::string text = load(folder_);
  // The system's wording is not fixed here; it is enough that the text names the file and is no
  // refusal by the permission tests.
  EXPECT_NE(text.find(library_.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("Refusing"), std::string::npos) << text;
}

}  // namespace
}  // namespace zuv
