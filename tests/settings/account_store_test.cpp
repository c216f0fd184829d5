/*
 * Exercises loading, saving, migrating and parsing of the accounts file on real files, comparing
 * exact messages, bytes and folder contents. A typical test places bytes at target, calls a load
 * or a save, then checks what the folder holds and that a refusal kept the old bytes. Loading can
 * write: a version-1 file is backed up and then replaced by its version-2 form, and a pending
 * import journal is replayed before the read. Device failures are produced with a file size limit,
 * links, folders in a file's place and a system call filter, so some tests change process or
 * thread state.
 */
#include "settings/account_store.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "settings/account_queues.hpp"
#include "settings/config_journal.hpp"
#include "support/error_text.hpp"

namespace zuv::account_store_test {
namespace {
namespace fs = std::filesystem;
using testing::error_text;
using testing::ScopedTempDir;
using testing::slurp;
using testing::spit;

// The spaces around the address make the raw bytes differ from the normalised data, so a test can
// tell an untouched copy from a rewritten one.
constexpr const char* kV1 =
    R"j({"version": 1, "accounts": [{"email": " a@b.co ", "castles": ["Keep"]}]})j";

// A data folder with the accounts file in it.
class AccountFile : public ::testing::Test {
 protected:
  ScopedTempDir folder;
  fs::path target = folder / "gmail-castle-accounts.json";

  // Sorted because directory iteration has no fixed order. Whatever lies in the folder is listed,
  // so a leftover temporary file makes the comparisons fail too.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A load that succeeds gives "<no error>", so a comparison with an expected message then fails
  // instead of passing unnoticed.
  std::string load_refusal() {
    return error_text<AccountDataError>([&] { (void)load_account_data(target); });
  }
  // load_refusal as on a device that holds no file past `limit` bytes.
  std::string load_refusal_with_file_limit(rlim_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG (errno 27) instead of ending
    // the process.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Only the soft limit is lowered. A process without privileges could not raise a lowered hard
    // limit again, and the tests after this one would inherit it.
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so nothing but the load runs under it, and the
    // message is kept until the old limit is back.
    std::string message = load_refusal();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, SIG_DFL);
    return message;
  }
};

TEST_F(AccountFile, MissingFileReadsEmptyAndCreatesNothing) {
  // The parent folder is missing as well, so the empty listing shows that the read created neither
  // folder nor file.
  const fs::path deeper = folder / "none" / "gmail-castle-accounts.json";
  EXPECT_EQ(json_dumps(load_account_data(deeper)), R"j({"version": 2, "emulators": {}})j");
  EXPECT_TRUE(names().empty());
}

TEST_F(AccountFile, RefusesWhatIsNotAVersionTwoFile) {
  // The keys are looked at before the version: "version" with "accounts" gets the short message,
  // other objects the one that expects version 2. The version must be an integer, so true does not
  // pass for 1, nor 2.0 for 2. Byte positions count from 0: 35 bytes stand before the 0xff.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Saved account data is invalid: Expecting value: line 1 column 1 (char 0)"},
      {"{\"version\": 2, \"emulators\": {\"1\": [\xff]}}",
       "Saved account data is invalid: 'utf-8' codec can't decode byte 0xff in position 35: "
       "invalid start byte"},
      {"\xef\xbb\xbf{\"version\": 2, \"emulators\": {}}",
       "Saved account data is invalid: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 "
       "column 1 (char 0)"},
      {"[]", "Saved accounts must be a version 2 per-emulator object."},
      {R"j({"version": 2, "emulators": {}, "extra": 1})j",
       "Saved accounts must be a version 2 per-emulator object."},
      {R"j({"version": 2, "accounts": []})j", "Unsupported saved account version."},
      {R"j({"version": true, "accounts": []})j", "Unsupported saved account version."},
      {R"j({"version": 1, "emulators": {}})j",
       "Unsupported saved account version. Expected version 2."},
      {R"j({"version": true, "emulators": {}})j",
       "Unsupported saved account version. Expected version 2."},
      {R"j({"version": 2.0, "emulators": {}})j",
       "Unsupported saved account version. Expected version 2."},
      {R"j({"version": "2", "emulators": {}})j",
       "Unsupported saved account version. Expected version 2."},
      {R"j({"emulators": {}})j", "Unsupported saved account version. Expected version 2."},
      {R"j({"version": 2})j", "Version 2 saved accounts are missing 'emulators'."},
      {R"j({"version": 2, "emulators": {"01": []}})j", "Invalid LDPlayer index: 01."},
      {R"j({"version": 2, "emulators": {}, "unassigned_legacy": {}})j",
       "'accounts' must be a JSON array."},
      {R"j({"version": 1, "accounts": [{"email": "nope", "castles": []}]})j",
       "accounts[0].email is not a valid email address."},
  };
  for (const auto& [content, message] : cases) {
    spit(target, content);
    EXPECT_EQ(load_refusal(), message) << content;
    EXPECT_EQ(slurp(target), content);
    // The last case is a version-1 file with a bad address. It is refused without leaving a backup
    // behind, so the folder still holds one file.
    EXPECT_EQ(names(), std::vector<std::string>{"gmail-castle-accounts.json"});
  }
}

TEST_F(AccountFile, VersionTwoReadsNormalisedAndIsNeverRewritten) {
  // Stream 10 stands before 2, "version" is not first, the address has a space and the unassigned
  // queue is null. The loaded form puts the first three right and drops the null as if the key
  // were absent.
  const std::string stored =
      R"j({"emulators": {"10": [], "2": [{"email": " a@b.co", "castles": []}]},
          "version": 2, "unassigned_legacy": null})j";
  spit(target, stored);
  const Json first = load_account_data(target);
  EXPECT_EQ(
      json_dumps(first),
      R"j({"version": 2, "emulators": {"2": [{"email": "a@b.co", "castles": []}], "10": []}})j");
  EXPECT_EQ(load_account_data(target), first);
  // The tidying happens in memory only; the stored bytes keep their odd order and spacing.
  EXPECT_EQ(slurp(target), stored);

  // Unlike null, an empty unassigned queue is kept as a value of its own.
  spit(target, R"j({"version": 2, "emulators": {}, "unassigned_legacy": []})j");
  EXPECT_EQ(json_dumps(load_account_data(target)),
            R"j({"version": 2, "emulators": {}, "unassigned_legacy": []})j");
}

TEST_F(AccountFile, VersionOneIsBackedUpOnceAndMigrated) {
  spit(target, kV1);
  const Json migrated = load_account_data(target);
  // Version 1 names no stream, so its accounts cannot be placed under "emulators" and wait in the
  // unassigned queue.
  const char* expected =
      R"j({"version": 2, "emulators": {}, "unassigned_legacy": [{"email": "a@b.co", "castles": ["Keep"]}]})j";
  EXPECT_EQ(json_dumps(migrated), expected);
  // The backup holds the original bytes, spaces included, not the normalised data.
  EXPECT_EQ(slurp(folder / "gmail-castle-accounts.json.v1.bak"), kV1);
  EXPECT_EQ(slurp(target), account_file_text(migrated));
  // This second load meets a version-2 file and must give what the migration returned.
  EXPECT_EQ(json_dumps(load_account_data(target)), expected);
  EXPECT_EQ(names(), (std::vector<std::string>{"gmail-castle-accounts.json",
                                               "gmail-castle-accounts.json.v1.bak"}));

  // The same bytes again reuse the backup; an empty list stays an empty list.
  spit(target, kV1);
  (void)load_account_data(target);
  EXPECT_EQ(names().size(), 2u);
  spit(target, R"j({"accounts": [], "version": 1})j");
  EXPECT_EQ(json_dumps(load_account_data(target)),
            R"j({"version": 2, "emulators": {}, "unassigned_legacy": []})j");
}

TEST_F(AccountFile, OtherBytesUnderTheBackupNameGetAFreshBackup) {
  spit(folder / "gmail-castle-accounts.json.v1.bak", "older");
  spit(target, kV1);
  (void)load_account_data(target);
  EXPECT_EQ(slurp(folder / "gmail-castle-accounts.json.v1.bak"), "older");
  // Sorted names put the fresh backup at index 1: after ".v1" comes "-" in its name and "." in the
  // plain one, and "-" sorts first.
  const std::vector<std::string> all = names();
  // Stops the test here when the count is wrong, because all[1] would otherwise read past the end.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(
      std::regex_match(all[1], std::regex(R"(gmail-castle-accounts\.json\.v1-[0-9a-f]{32}\.bak)")))
      << all[1];
  EXPECT_EQ(slurp(folder / all[1]), kV1);
}

TEST_F(AccountFile, BackupFailuresLeaveTheVersionOneFile) {
  spit(target, kV1);
  // A folder under the backup name cannot be read as a file, which gives EISDIR (errno 21). The
  // migration has to stop, since it cannot tell whether its bytes are already kept.
  fs::create_directory(folder / "gmail-castle-accounts.json.v1.bak");
  // rfind with position 0 matches only at the start, so it tests a prefix and leaves the rest of
  // the system's message open.
  EXPECT_EQ(load_refusal().rfind("Could not verify the existing v1 account backup: [Errno 21]", 0),
            0u)
      << load_refusal();
  fs::remove(folder / "gmail-castle-accounts.json.v1.bak");
  // A link planted under the backup name is never followed.
  fs::create_symlink(folder / "elsewhere", folder / "gmail-castle-accounts.json.v1.bak");
  // The link dangles, so a lookup that follows it finds nothing. Creating the backup must still
  // fail with EEXIST (errno 17) rather than write through the link to "elsewhere".
  EXPECT_EQ(load_refusal().rfind("Could not preserve the v1 account backup: [Errno 17]", 0), 0u)
      << load_refusal();
  EXPECT_FALSE(fs::exists(folder / "elsewhere"));
  EXPECT_EQ(slurp(target), kV1);
}

// The device fills while the backup is written (the file size limit refuses
// the bytes after the first `limit`): no backup is left, the version-1 file
// stays, and the next start backs it up whole under the plain name.
TEST_F(AccountFile, AFailedBackupWriteLeavesNoBackup) {
  std::string v1 = R"j({"version": 1, "accounts": [)j";
  for (int i = 0; i < 200; ++i)
    v1 += std::string(i ? ", " : "") + R"j({"email": "user)j" + std::to_string(i) +
          R"j(@example.com", "castles": ["Keep", "Tower"]})j";
  v1 += "]}";
  // Guarantees that the larger limit, 4096, cuts the backup in the middle instead of letting it
  // fit.
  ASSERT_GT(v1.size(), 8192u);
  const fs::path backup = folder / "gmail-castle-accounts.json.v1.bak";
  // Limit 0 refuses the very first byte, while 4096 lets a part through before the failure.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}}) {
    SCOPED_TRACE(limit);
    // Written anew for each limit, because the successful load at the end of a round leaves a
    // version-2 file here.
    spit(target, v1);
    const std::string message = load_refusal_with_file_limit(limit);
    EXPECT_EQ(
        message.rfind("Could not preserve the v1 account backup: [Errno 27] File too large", 0), 0u)
        << message;
    EXPECT_EQ(names(), std::vector<std::string>{"gmail-castle-accounts.json"});
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
    EXPECT_TRUE(slurp(target) == v1);

    (void)load_account_data(target);
    // The plain name shows that nothing was left under it: other bytes there would have forced a
    // backup with a random name.
    EXPECT_EQ(names(), (std::vector<std::string>{"gmail-castle-accounts.json",
                                                 "gmail-castle-accounts.json.v1.bak"}));
    EXPECT_EQ(slurp(backup).size(), v1.size());
    EXPECT_TRUE(slurp(backup) == v1);
    // Clears the way for the next limit, which expects a folder holding the accounts file alone.
    fs::remove(backup);
  }
}

// Runs `body` on a thread of its own that meets the system as on a file system with
// neither RENAME_NOREPLACE nor hard links (VirtualBox shared folders, sshfs without its
// link extension): renameat2 fails with EINVAL, link and linkat with EPERM. The filter
// ends with the thread; false where it cannot be set up.
bool run_without_hard_links(const std::function<void()>& body) {
#if defined(__x86_64__)
  bool installed = false;
  // A seccomp filter cannot be taken off again, so on the main thread it would bind the tests that
  // follow. The body must catch its own exceptions, since one that leaves a thread function ends
  // the process.
  std::thread([&] {
    // The low 16 bits of a filter's return value carry the errno that the blocked call reports.
    const auto answer = [](int error) {
      return static_cast<__u32>(SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA));
    };
    // The last two numbers of a jump say how many instructions to skip on a match and on a
    // mismatch, so adding one means recounting them. Another architecture is allowed at once,
    // because its call numbers mean other calls. A match on link skips the linkat test and lands
    // on the EPERM answer; a mismatch on linkat skips that answer and reaches the final allow.
    // Plain rename is not filtered and still works.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(EINVAL)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, answer(EPERM)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without the flag to apply it to every thread, the filter binds this one alone.
    installed = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
    // Both calls must have succeeded: without the no-new-privileges flag, an ordinary process may
    // not install a filter. A body run without the filter would test the normal path and prove
    // nothing.
    if (installed) body();
  }).join();
  // The join has finished by now, so reading the flag set by the other thread is no race.
  return installed;
#else
  (void)body;
  // The filter is written for x86-64 call numbers; elsewhere the body is not run and the caller
  // can skip its test.
  return false;
#endif
}

// The version-1 file is backed up and migrated on a file system without hard links too.
TEST_F(AccountFile, VersionOneLoadsWhereTheFileSystemHasNoHardLinks) {
  spit(target, kV1);
  // Takes either the loaded data or the error text, so a failure inside the thread shows up in the
  // comparison below.
  std::string outcome;
  const bool ran = run_without_hard_links([&] {
    try {
      outcome = json_dumps(load_account_data(target));
    } catch (const std::exception& e) {
      outcome = e.what();
    }
  });
  // A system may forbid seccomp filters, for instance in a container; that says nothing about the
  // store, so the test is skipped, not failed.
  if (!ran) GTEST_SKIP() << "no seccomp filter on this system";
  EXPECT_EQ(
      outcome,
      R"j({"version": 2, "emulators": {}, "unassigned_legacy": [{"email": "a@b.co", "castles": ["Keep"]}]})j");
  EXPECT_EQ(slurp(folder / "gmail-castle-accounts.json.v1.bak"), kV1);
  EXPECT_EQ(names(), (std::vector<std::string>{"gmail-castle-accounts.json",
                                               "gmail-castle-accounts.json.v1.bak"}));
}

// The migrated file cannot be written (it is longer than the device takes,
// the backup is not): the version-1 file stays, and the next read reuses the backup.
TEST_F(AccountFile, FailedMigrationKeepsTheVersionOneFileAndItsBackup) {
  spit(target, kV1);
  // The limit is exactly the length of the version-1 text, so its backup just fits.
  const rlim_t limit = std::string_view(kV1).size();
  // Checks the premise of the test: if the indented version-2 text fitted too, the migration would
  // succeed.
  ASSERT_GT(
      account_file_text(
          json_loads(
              R"j({"version": 2, "emulators": {}, "unassigned_legacy": [{"email": "a@b.co", "castles": ["Keep"]}]})j"))
          .size(),
      limit);
  // The first attempt creates the backup and the second finds it. The count stays at two files
  // both times, so neither a second backup nor a partial file is left.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string message = load_refusal_with_file_limit(limit);
    EXPECT_EQ(message.rfind("Could not migrate the v1 account file: [Errno 27]", 0), 0u) << message;
    EXPECT_EQ(slurp(target), kV1);
    EXPECT_EQ(names().size(), 2u);
  }
  EXPECT_EQ(slurp(folder / "gmail-castle-accounts.json.v1.bak"), kV1);
}

TEST_F(AccountFile, SavedFileForm) {
  // Stream 10 comes before 3 and "b" switches off "B". The file orders streams as numbers and
  // takes the spelling of the switched-off name from the castle list.
  const Json emulators = json_loads(
      R"j({"10": [], "3": [{"email": "\u00e9@b.co", "castles": ["\u010ca", "B"], "disabled_castles": ["b"]}]})j");
  const Json legacy = Json::array();
  save_account_data(emulators, &legacy, target);
  EXPECT_EQ(
      slurp(target),
      "{\n  \"version\": 2,\n  \"emulators\": {\n    \"3\": [\n      {\n        \"email\": "
      "\"\u00e9@b.co\",\n        \"castles\": [\n          \"\u010ca\",\n          \"B\"\n     "
      "   ],\n        \"disabled_castles\": [\n          \"B\"\n        ]\n      }\n    ],\n  "
      "  \"10\": []\n  },\n  \"unassigned_legacy\": []\n}\n");
  // An empty unassigned queue passed by pointer is written as [] and survives the reading.
  EXPECT_EQ(load_account_data(target), _account_payload(emulators, &legacy));

  // Without an unassigned queue the file has none.
  save_account_data(emulators, nullptr, target);
  EXPECT_FALSE(load_account_data(target).contains("unassigned_legacy"));
}

// A save writes its input's normal form without building it: the same bytes as
// the file form of the validated copy.
TEST_F(AccountFile, SavedTextIsTheFileFormOfTheValidatedData) {
  // A null pointer and a pointer to a JSON null are separate inputs, so both are here. The last
  // case mixes streams and keys out of order, outer spaces including a no-break space,
  // switched-off names in another letter case, an empty "disabled_castles", and quotes,
  // backslashes and control characters that need escaping.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", nullptr},
      {"{}", "[]"},
      {"{}", "null"},
      {R"j({"7": [], "3": []})j", nullptr},
      {R"j({"12": [{"castles": [], "email": " a@b.co\u00a0"}],
           "2": [{"email": "\u00e9@b.co ", "castles": [" \u00c9 ", "Keep", "B"],
                  "disabled_castles": ["b", "\u00e9"]},
                 {"email": "c@d.ef", "castles": ["X"], "disabled_castles": []},
                 {"email": "g@h.ij", "disabled_castles": ["x"], "castles": ["X", "y"]}]})j",
       R"j([{"email": "l@m.no", "castles": ["\"q\"\\ \u0001\u007f"],
             "disabled_castles": ["\"Q\"\\ \u0001\u007f"]}])j"},
  };
  for (const auto& [emulators, legacy] : cases) {
    SCOPED_TRACE(emulators);
    const Json map = json_loads(emulators);
    const std::optional<Json> queue =
        legacy ? std::optional<Json>(json_loads(legacy)) : std::nullopt;
    // Points into queue, which lives until the end of the round and so outlasts both calls that
    // use it.
    const Json* unassigned = queue ? &*queue : nullptr;
    save_account_data(map, unassigned, target);
    EXPECT_EQ(slurp(target), account_file_text(_account_payload(map, unassigned)));
  }
}

TEST_F(AccountFile, SaveRefusals) {
  save_account_data(Json::object(), nullptr, target);
  const std::string before = slurp(target);
  // Any file at the journal's path counts as a pending import for a save, even this empty object.
  // A save only refuses; it does not replay the journal as a load does.
  spit(transaction_path(folder / "vezer31-settings.json"), "{}");
  const Json bad = json_loads(R"j({"1": "x"})j");
  // The bad data are reported although a journal is pending, so validation comes first.
  EXPECT_EQ(error_text<AccountDataError>([&] { save_account_data(bad, nullptr, target); }),
            "'accounts' must be a JSON array.");
  EXPECT_EQ(error_text<AccountDataError>(
                [&] { save_account_data(json_loads(R"j({"1": []})j"), nullptr, target); }),
            "A staged configuration import is pending. Reopen Ferolin to recover it.");
  EXPECT_EQ(slurp(target), before);
  // Must go before the next cases, which would otherwise stop at the pending import.
  fs::remove(transaction_path(folder / "vezer31-settings.json"));

  // A lone surrogate read from an escape cannot be written as UTF-8.
  const Json surrogate = json_loads(R"j({"1": [{"email": "\ud800@b.co", "castles": []}]})j");
  // The position counts characters in the indented file text, not in the input: 54 for the four
  // opening lines and the brace line, then 18 up to the address, gives 72.
  EXPECT_EQ(error_text<AccountDataError>([&] { save_account_data(surrogate, nullptr, target); }),
            "Could not save Gmail accounts: 'utf-8' codec can't encode character '\\ud800' in "
            "position 72: surrogates not allowed");
  EXPECT_EQ(slurp(target), before);

  // A regular file stands where the parent folder should be, so the folder cannot be made. Only
  // the start of the message is compared here.
  spit(folder / "plain-file", "");
  EXPECT_EQ(error_text<AccountDataError>([&] {
              save_account_data(Json::object(), nullptr, folder / "plain-file" / "accounts.json");
            }).rfind("Could not save Gmail accounts: [Errno ", 0),
            0u);
}

// Each I/O failure of the file gives its own message, naming the entry that blocks it,
// and leaves what was there.
TEST_F(AccountFile, InputOutputFailuresNameTheFile) {
  const fs::path settings = folder / "vezer31-settings.json";
  const fs::path journal = transaction_path(settings);
  const fs::path plain_file = folder / "plain-file";
  // prepare builds the obstacle, act must run into it, and message is the full expected text with
  // its path.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> act;
    std::string message;
  };
  const Json queue = json_loads(R"j([{"email": "a@b.co", "castles": ["K"]}])j");
  const Case cases[] = {
      {"read of a folder", [&] { fs::create_directory(target); },
       [&] { (void)load_account_data(target); },
       "Could not read saved Gmail accounts: [Errno 21] Is a directory: '" + target.string() + "'"},
      {"read before a queue's write", [&] { fs::create_directory(target); },
       [&] { save_accounts_for(1, queue, target); },
       "Could not read saved Gmail accounts: [Errno 21] Is a directory: '" + target.string() + "'"},
      {"write into a file's place", [&] { spit(plain_file, "p"); },
       [&] { save_account_data(Json::object(), nullptr, plain_file / "accounts.json"); },
       "Could not save Gmail accounts: [Errno 17] File exists: '" + plain_file.string() + "'"},
      {"journal that cannot be looked up",
       [&] {
         save_account_data(Json::object(), nullptr, target);
         // A link to itself cannot be resolved and gives ELOOP (errno 40), which is not the same
         // as "not there". Taking it for a missing journal would let the save go ahead although an
         // import might be pending.
         fs::create_symlink(journal, journal);
       },
       [&] { save_account_data(json_loads(R"j({"1": []})j"), nullptr, target); },
       "Could not save Gmail accounts: [Errno 40] Too many levels of symbolic links: '" +
           journal.string() + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder, so the obstacle of one case cannot cause the failure of the next.
    // remove_all is needed because target may be a folder by now.
    for (const auto& entry : fs::directory_iterator(folder.path()))
      fs::remove_all(entry.path());
    c.prepare();
    // Taken after prepare, so the obstacle itself belongs to the state that must be kept.
    const std::vector<std::string> before = names();
    // target may be a folder or absent here; only a regular file has bytes to compare afterwards.
    const std::string old_file = fs::is_regular_file(target) ? slurp(target) : "";
    EXPECT_EQ(error_text<AccountDataError>(c.act), c.message);
    EXPECT_EQ(names(), before);
    if (!old_file.empty()) EXPECT_EQ(slurp(target), old_file);
  }
}

TEST_F(AccountFile, PendingJournalIsReplayedBeforeTheRead) {
  const fs::path settings = folder / "vezer31-settings.json";
  const std::string accounts = R"j({"version": 2, "emulators": {"4": []}})j";
  // The journal carries both paths and both new texts, so replaying it can finish the import
  // without other input.
  spit(transaction_path(settings), config_journal_text(settings, target, "{}", accounts));
  EXPECT_EQ(json_dumps(load_account_data(target)), R"j({"version": 2, "emulators": {"4": []}})j");
  // The staged text is stored byte for byte, on one line, and not put into the store's indented
  // form.
  EXPECT_EQ(slurp(target), accounts);
  EXPECT_EQ(slurp(settings), "{}");
  // The journal is gone after the replay; left in place, it would be applied again over later
  // saves.
  EXPECT_FALSE(fs::exists(transaction_path(settings)));

  // Valid JSON but not a journal: the load is refused instead of ignoring it and reading accounts
  // that may be half imported.
  spit(transaction_path(settings), "[]");
  EXPECT_EQ(load_refusal().rfind("Could not recover the staged settings/accounts import: Staged "
                                 "config import journal is invalid",
                                 0),
            0u)
      << load_refusal();
}

TEST_F(AccountFile, OneStreamsList) {
  save_account_data(json_loads(R"j({"2": [{"email": "a@b.co", "castles": ["K"]}]})j"), nullptr,
                    target);
  Json queue = load_accounts(target, 2);
  EXPECT_EQ(json_dumps(queue), R"j([{"email": "a@b.co", "castles": ["K"]}])j");
  // The returned list belongs to the caller; emptying it must not change what the next load
  // returns.
  queue.clear();
  EXPECT_EQ(load_accounts(target, 2).size(), 1u);
  EXPECT_EQ(json_dumps(load_accounts(target, 3)), "[]");
  // The index is refused before anything is read, a pending journal included.
  spit(transaction_path(folder / "vezer31-settings.json"), "[]");
  EXPECT_EQ(error_text<AccountDataError>([&] { (void)load_accounts(target, -1); }),
            "LDPlayer index must be a non-negative integer.");
}

TEST(ParseAccountsJson, ReadsOnlyTheAccountsOnlyForm) {
  EXPECT_EQ(json_dumps(parse_accounts_json(R"j({"version": 1, "accounts": []})j")), "[]");
  // Key order does not matter, and the address is normalised as in the stored file.
  EXPECT_EQ(json_dumps(parse_accounts_json(
                R"j({"accounts": [{"email": "a@b.co ", "castles": []}], "version": 1})j")),
            R"j([{"email": "a@b.co", "castles": []}])j");
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid JSON at line 1, column 1: Expecting value."},
      {"{\n  \"version\": 1,\n  x",
       "Invalid JSON at line 3, column 3: Expecting property name enclosed in double quotes."},
      // Every refusal of the reader keeps the same form, at the place of the fault.
      {"{\"accounts\": " + std::string(1000, '[') + std::string(1000, ']') + "}",
       "Invalid JSON at line 1, column 1013: nested too deeply."},
      {"{\"version\": 1,\n \"accounts\": [\"\xC3\"]}",
       "Invalid JSON at line 2, column 16: 'utf-8' codec can't decode byte 0xc3 in position 30: "
       "invalid continuation byte."},
      {"{\"version\": " + std::string(4301, '1') + "}",
       "Invalid JSON at line 1, column 13: Exceeds the limit (4300 digits) for integer string "
       "conversion: value has 4301 digits; use sys.set_int_max_str_digits() to increase the "
       "limit."},
      {R"j({"version": 1, "accounts": [], "x": 0})j",
       "Accounts-only JSON must contain 'version' and 'accounts'."},
      {R"j([])j", "Accounts-only JSON must contain 'version' and 'accounts'."},
      {R"j({"version": 2, "accounts": []})j",
       "Unsupported accounts-only version. Expected version 1."},
      {R"j({"version": true, "accounts": []})j",
       "Unsupported accounts-only version. Expected version 1."},
      {R"j({"version": 1, "accounts": {}})j", "'accounts' must be a JSON array."},
  };
  // In C++17 a structured binding cannot be captured by a plain [&], so the lambda takes text
  // through a named capture.
  for (const auto& [text, message] : cases)
    EXPECT_EQ(error_text<AccountDataError>([&, &text = text] { (void)parse_accounts_json(text); }),
              message)
        << text;
}

// A reader that found a version-1 file must not migrate it over what a writer
// saved meanwhile: the migration rereads the file under the accounts lock.
TEST_F(AccountFile, MigrationWaitsForTheAccountsLockAndRereads) {
  spit(target, kV1);
  // The mutex is recursive, so this thread can save while holding it, but the reader on another
  // thread has to wait.
  std::unique_lock<std::recursive_mutex> held(account_data_lock());
  // The async policy forces a real thread; a deferred call would start only in get and never
  // compete for the lock.
  auto reader = std::async(std::launch::async, [&] { return load_account_data(target); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  save_account_data(json_loads(R"j({"5": []})j"), nullptr, target);
  // Has to come before reader.get(), which would otherwise wait forever for a reader that waits
  // for this lock.
  held.unlock();
  EXPECT_EQ(json_dumps(reader.get()), R"j({"version": 2, "emulators": {"5": []}})j");
  // No backup exists, so the reader looked at the file again before it began to migrate, not just
  // before the final write.
  EXPECT_FALSE(fs::exists(folder / "gmail-castle-accounts.json.v1.bak"));
}

}  // namespace
}  // namespace zuv::account_store_test
