// ferolin-dev run as a user would, against small fake console and adb programs
// whose answers each test chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "tools/cli_run.hpp"
#include "tools/fake_tools.hpp"

namespace zuv::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(FakeToolsTest, UsageErrorsRunNothingAndEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    // The last line expected on standard error, without its line breaks.
    std::string error_line;
  };
  // The value nan compares false with any number and inf is above zero, so a plain "not above
  // zero" test would pass both; they must be refused like 0 and -1.5. The fifth case shows that
  // --timeout is known before the subcommand but not after it.
  const std::vector<Case> cases = {
      {{"--timeout", "0", "list"}, "ferolin-dev: error: --timeout must be positive"},
      {{"--timeout", "-1.5", "doctor"}, "ferolin-dev: error: --timeout must be positive"},
      {{"--timeout", "nan", "list"}, "ferolin-dev: error: --timeout must be positive"},
      {{"--timeout", "inf", "list"}, "ferolin-dev: error: --timeout must be positive"},
      {{"doctor", "--timeout", "5"}, "ferolin-dev: error: unrecognized arguments: --timeout 5"},
      {{}, "ferolin-dev: error: the following arguments are required: command"},
      {{"tap", "--index", "0", "--x", "1"},
       "ferolin-dev tap: error: the following arguments are required: --y"},
      {{"screenshot", "--index", "1.5"},
       "ferolin-dev screenshot: error: argument --index: invalid int value: '1.5'"},
  };
  for (const auto& c : cases) {
    const CliRun result = run(c.args);
    EXPECT_EQ(result.status, 2) << c.error_line;
    EXPECT_EQ(result.out, "");
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(result.err.rfind("usage: ferolin-dev", 0), 0u) << result.err;
    // The leading line break requires the error to be a whole line, not the end of a longer one.
    const std::string tail = "\n" + c.error_line + "\n";
    EXPECT_TRUE(result.err.ends_with(tail)) << result.err;
  }
  // Checked once after the loop, so it covers all cases: a single one that made the folder or
  // started a fake program would leave its trace here.
  EXPECT_FALSE(fs::exists(root_ / "appdata"));
  EXPECT_FALSE(fs::exists(tools_ / "console.calls"));
  EXPECT_FALSE(fs::exists(tools_ / "adb.calls"));
}

TEST_F(FakeToolsTest, HelpGoesToStandardOutput) {
  const CliRun result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Zuv Vezer 3.1 and verified LDPlayer utilities"), std::string::npos);
  EXPECT_NE(result.out.find("Probe tools, devices and prove index/serial mapping"),
            std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST_F(FakeToolsTest, ListPrintsTheInstancesAndDevicesExactly) {
  // The CRLF ends must not reach raw_record, and the é must come out as itself, not as an escape.
  // In these ten-field records the two -1 values become pid and vbox_pid, and the last three
  // fields become width, height and dpi.
  tool_file("list2.txt", "0,Main é,0,0,0,-1,-1,960,540,240\r\n1,Farm,0,0,0,-1,-1,1280,720,320\r\n");
  tool_file("devices.txt",
            "List of devices attached\nemulator-5554          device product:SM model:SM_G988 "
            "device:z3q transport_id:3\n\n");
  // The "." is there to be dropped: the report must show the folder as root_/evidence/run1.
  const fs::path evidence = root_ / "evidence" / "." / "run1";
  const CliRun result = run({"--evidence-dir", evidence.string(), "list"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Compared as text, not as parsed JSON, so the member order, the indentation and the final line
  // break are fixed along with the values.
  const std::string expected = R"({
  "instances": [
    {
      "index": 0,
      "name": "Main é",
      "is_running": false,
      "source_format": "extended10",
      "raw_record": "0,Main é,0,0,0,-1,-1,960,540,240",
      "metadata": {
        "window_handle": 0,
        "bind_handle": 0,
        "pid": -1,
        "vbox_pid": -1,
        "width": 960,
        "height": 540,
        "dpi": 240,
        "android_started": 0
      }
    },
    {
      "index": 1,
      "name": "Farm",
      "is_running": false,
      "source_format": "extended10",
      "raw_record": "1,Farm,0,0,0,-1,-1,1280,720,320",
      "metadata": {
        "window_handle": 0,
        "bind_handle": 0,
        "pid": -1,
        "vbox_pid": -1,
        "width": 1280,
        "height": 720,
        "dpi": 320,
        "android_started": 0
      }
    }
  ],
  "devices": [
    {
      "serial": "emulator-5554",
      "state": "device",
      "attributes": {
        "product": "SM",
        "model": "SM_G988",
        "device": "z3q",
        "transport_id": "3"
      }
    }
  ],
  "encoding": "utf-8-sig",
  "evidence_dir": ")" + (root_ / "evidence" / "run1").string() +
                               "\"\n}\n";
  EXPECT_EQ(result.out, expected);
  // One console call in total: listing does not also ask for help or version text, as the doctor
  // command does.
  EXPECT_EQ(calls("console"), "list2\n");
  EXPECT_TRUE(fs::exists(root_ / "evidence" / "run1" / "commands.jsonl"));
}

// A Chinese Windows console: instance names in GBK, named as its code page.
TEST_F(FakeToolsTest, ListDecodesTheGivenDoubleByteCodePage) {
  // The name is six bytes forming three double-byte characters, then a space and a digit. Decoded
  // and printed as UTF-8 the three characters take nine bytes. This record has seven fields,
  // without the sizes used in the other tests.
  tool_file("list2.txt", "0,\xC4\xA3\xC4\xE2\xC6\xF7 1,0,0,0,-1,-1\r\n");
  const CliRun result = run({"--encoding", "cp936", "list"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Json printed = json_loads(result.out);
  EXPECT_EQ(printed["instances"][0]["name"], "\xE6\xA8\xA1\xE6\x8B\x9F\xE5\x99\xA8 1");
  // The encoding is reported under the name it was given, not under another name for the same code
  // page.
  EXPECT_EQ(printed["encoding"], "cp936");
}

TEST_F(FakeToolsTest, ListWithNothingPrintsEmptyArrays) {
  const CliRun result = run({"list"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  ASSERT_EQ(result.status, 0) << result.err;
  const Json printed = json_loads(result.out);
  EXPECT_EQ(printed["instances"], Json::array());
  EXPECT_EQ(printed["devices"], Json::array());
  // Parsing cannot tell "[]" from an empty array spread over lines, so the layout is looked up in
  // the raw text.
  EXPECT_NE(result.out.find("  \"instances\": [],\n  \"devices\": [],\n"), std::string::npos);
  // The evidence folder: a UTC stamp, "_" and 8 hex digits, made by the journal.
  const fs::path evidence = evidence_dir();
  ASSERT_FALSE(evidence.empty());
  EXPECT_EQ(printed["evidence_dir"], evidence.string());
  const std::string name = evidence.filename().string();
  // The parts add up as 8 characters, "T", 6 characters, "_", 6 characters, "Z_" and 8 hex digits:
  // 8+1+6+1+6+2+8 = 32. A shorter name must end the test here, because the positions read below
  // would not exist.
  ASSERT_EQ(name.size(), 32u) << name;
  EXPECT_EQ(name[8], 'T');
  EXPECT_EQ(name.substr(15, 1), "_");
  EXPECT_EQ(name.substr(22, 2), "Z_");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 24), std::string::npos) << name;
  EXPECT_TRUE(fs::exists(evidence / "commands.jsonl"));
}

TEST_F(FakeToolsTest, FailuresPrintOneLineObjectAndStatusOne) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;    // replaces the fixture's
    std::map<std::string, std::string> files;  // tool files written first
    std::string error;
    // Also the expected presence of the evidence folder: a run refused before it starts a host
    // program must leave no folder behind.
    bool host_program_ran;
  };
  const std::string missing = (root_ / "nowhere" / "ldconsole.exe").string();
  // The first case uses equal limits of 100 to show that equality is refused too, not just a log
  // limit above the total. In the undecodable list the byte 0xE9 lies outside ASCII, whose highest
  // value is 0x7F. An unknown encoding name is refused before the console is called.
  const std::vector<Case> cases = {
      {"log limit not below total",
       {"--max-log-bytes", "100", "--max-evidence-bytes", "100", "list"},
       {},
       {},
       "Journal total limit must exceed log limit",
       false},
      {"zero limit",
       {"--max-capture-files", "0", "list"},
       {},
       {},
       "Journal limits must be positive integers",
       false},
      {"lan endpoint",
       {"--connect", "192.168.1.5:5555", "list"},
       {},
       {},
       "--connect requires an explicit local endpoint, e.g. 127.0.0.1:5555",
       false},
      {"missing console",
       {"list"},
       {{"ZUV_LDCONSOLE", missing}},
       {},
       "LDConsole does not exist: " + missing,
       false},
      {"failing list",
       {"list"},
       {},
       {{"list2.fail", "console exploded\n"}},
       "ldconsole.exe: exit 3: console exploded",
       true},
      {"undecodable list",
       {"--encoding", "ascii", "list"},
       {},
       {{"list2.txt", "0,\xe9\xe9\r\n"}},
       "Cannot decode console output; specify --encoding (raw bytes are retained).",
       true},
      {"unknown encoding",
       {"--encoding", "cp-1251", "list"},
       {},
       {},
       "unknown encoding: cp-1251",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files)
      tool_file(name, text);
    // The environment is put back after the run; otherwise the missing console path would make the
    // cases after it fail for the wrong reason.
    const auto saved = env_;
    for (const auto& [name, value] : c.env)
      env_[name] = value;
    // The loop variable refers into the vector, so the pointer difference is the case's position:
    // 0 for the first, 6 for the last. A folder per case keeps the existence check below from
    // seeing one made by an earlier case.
    const fs::path evidence = root_ / ("evidence-" + std::to_string(&c - cases.data()));
    // Placed ahead of the case's own arguments because the global options have to precede the
    // subcommand.
    std::vector<std::string> args = {"--evidence-dir", evidence.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun result = run(args);
    env_ = saved;
    for (const auto& [name, text] : c.files)
      fs::remove(tools_ / name);
    // The undecodable case replaces list2.txt and the cleanup above deletes it, so an empty list
    // is written again for the next case.
    tool_file("list2.txt", "");

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Members are added in the order they must be printed, since the comparison below is made on
    // the text.
    Json failure = Json::object();
    failure["status"] = "FAIL";
    failure["error"] = c.error;
    failure["evidence_dir"] = evidence.string();
    DumpOptions one_line;
    one_line.ensure_ascii = false;
    EXPECT_EQ(result.err, json_dumps(failure, one_line) + "\n");
    EXPECT_EQ(fs::exists(evidence), c.host_program_ran);
  }
}

// With its temporary folder on a file system whose locks fail, the listing ends at
// the shared ADB server lease with the system's error, which names the lock file,
// instead of waiting it out and calling the lease busy.
TEST_F(FakeToolsTest, AFileSystemWithoutLocksEndsTheListWithTheSystemsError) {
  // The dynamic linker loads the named library ahead of the others, so its lock functions can
  // stand in for the system's. The variable on the next line chooses the error, here 37, which
  // Linux reports as "No locks available".
  env_["LD_PRELOAD"] = NO_FILE_LOCKS;
  env_["ZUV_LOCK_ERRNO"] = "37";
  const CliRun result = run({"list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const Json failure = json_loads(result.err);
  const std::string error = failure["error"].get<std::string>();
  const fs::path locks = user_temp_in(root_ / "tmp") / "zuv-bot-locks";
  // The part of the file name between "adb-" and "-operations.lock" is not fixed here, so the
  // message is checked by its beginning and its end.
  const std::string start = "[Errno 37] No locks available: '" + (locks / "adb-").string();
  EXPECT_TRUE(error.starts_with(start)) << error;
  // Which folder's file system gives no locks, and that TMPDIR chooses it.
  EXPECT_TRUE(error.ends_with("-operations.lock'. The file system of " + locks.string() +
                              " gives no file locks. That folder lies in the temporary folder " +
                              (root_ / "tmp").string() +
                              " (TMPDIR when set, else /tmp): point TMPDIR to a folder on a file "
                              "system with locks."))
      << error;
  EXPECT_EQ(calls("adb"), "");  // nothing ran without the lease
}

TEST_F(FakeToolsTest, EmptyPathsNameTheWorkingFolderAndNeverAbort) {
  // The "=" form passes an empty value. It resolves to the working folder, which then serves as
  // the evidence folder.
  const CliRun listed = run({"--evidence-dir=", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(json_loads(listed.out)["evidence_dir"], work_.string());

  // The working folder is no file to write the report to: an ordinary failure.
  const fs::path evidence = root_ / "evidence";
  // An empty report path also resolves to the working folder, and a directory cannot be opened for
  // writing as a file. The evidence folder is given separately so that the report path is the one
  // thing at fault.
  const CliRun doctor = run({"--evidence-dir", evidence.string(), "doctor", "--report", ""});
  EXPECT_EQ(doctor.status, 1) << doctor.err;
  EXPECT_EQ(doctor.out, "");
  const Json failure = json_loads(doctor.err);
  EXPECT_EQ(failure["status"], "FAIL");
  EXPECT_EQ(failure["evidence_dir"], evidence.string());
  EXPECT_TRUE(fs::is_directory(work_));
}

TEST_F(FakeToolsTest, RemovedWorkingFolderEndsWithTheFailureObject) {
  // Neither the evidence folder nor the failure's own folder can be made
  // absolute: the failure still comes out, showing the folder as given.
  const std::string script = "cd '" + (root_ / "gone").string() + "' && rmdir '" +
                             (root_ / "gone").string() +
                             "' && exec '" FEROLIN_DEV "' --evidence-dir ev list";
  // The folder must exist for the shell to enter it. The shell then removes it and uses exec, so
  // the program starts in a working folder that is already gone and its exit status is the one
  // returned.
  fs::create_directories(root_ / "gone");
  const CliRun result = run_program_in("/bin/sh", {"-c", script}, env_, work_, root_ / "captures");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  const Json failure = json_loads(result.err);
  EXPECT_EQ(failure["status"], "FAIL");
  EXPECT_EQ(failure["evidence_dir"], "ev");
}

TEST_F(FakeToolsTest, ConnectsEveryEndpointInOrderBeforeTheSubcommand) {
  const CliRun result = run({"--connect", "localhost:5555", "--connect", "127.0.0.1:5556", "list"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string log = calls("adb");
  // The line break in the search text makes the match run to the end of the logged call, so a
  // longer port number would not count.
  const auto first = log.find("connect localhost:5555\n");
  const auto second = log.find("connect 127.0.0.1:5556\n");
  const auto listing = log.find("devices -l\n");
  // All three must be found before they are compared: npos is the largest value, so a missing
  // listing would pass the final "less than" check.
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(listing, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, listing);
}

TEST_F(FakeToolsTest, ConnectStopsAtTheFirstRefusedEndpoint) {
  // Port 99999 is above 65535, the highest there is, and is refused before adb is called for it.
  // The log therefore ends after the first endpoint, with neither the third one nor a listing in
  // it.
  const CliRun result = run({"--connect", "localhost:5555", "--connect", "localhost:99999",
                             "--connect", "127.0.0.1:5556", "list"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("\"error\": \"Invalid ADB port\""), std::string::npos) << result.err;
  EXPECT_EQ(calls("adb"), "connect localhost:5555\n");
}

// The doctor report's members in their order, with the values a test does not fix
// replaced by their kind.
std::vector<std::string> keys_of(const Json& object) {
  // Items are visited in the object's own order. The lists compared with the result are not
  // alphabetical, so the checks rely on Json keeping its members in insertion order.
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

TEST_F(FakeToolsTest, DoctorWithoutRunningInstanceFailsAndWritesTheReport) {
  // Index 1 is starting (flag absent): it does not count as running either.
  tool_file("list2.txt",
            "0,Main,0,0,0,-1,-1,960,540,240\r\n1,Boot,66,0,2,4242,4343,960,540,240\r\n");
  // A failed diagnosis still yields a full report on standard output. Status 1 with an empty
  // standard error sets it apart from a command that could not finish and prints the failure
  // object.
  const CliRun result = run({"doctor"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  const Json report = json_loads(result.out);
  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"timestamp", "type", "status", "host_tools", "evidence_dir",
                                      "instances", "devices", "mapping", "errors", "smoke_tests",
                                      "castles_observed", "coverage", "castle_method",
                                      "real_multi_instance", "report_path"}));
  EXPECT_EQ(report["status"], "FAIL");
  EXPECT_EQ(report["type"], "local-integration");
  EXPECT_EQ(report["errors"],
            Json::array({"No running Android instance; launch LDPlayer and retry"}));
  // The start flag 2 is neither a yes nor a no, so the value is null, unlike the false given for
  // flag 0 in the listing test.
  EXPECT_EQ(report["instances"][1]["is_running"], nullptr);
  EXPECT_EQ(report["real_multi_instance"]["status"], "BLOCKED");
  EXPECT_EQ(report["real_multi_instance"]["reason"],
            "Requires screenshots A/B and a semantic isolation check on 2+ running instances");
  // One row per instance is present even though none of them was running, so a reader can see why
  // each is unmapped.
  EXPECT_EQ(report["mapping"].size(), 2u);
  EXPECT_EQ(report["smoke_tests"], Json::array());
  EXPECT_EQ(report["castles_observed"], nullptr);
  EXPECT_EQ(report["coverage"], "unknown");
  EXPECT_EQ(report["castle_method"], "not checked");
  const Json& tools = report["host_tools"];
  EXPECT_EQ(keys_of(tools),
            (std::vector<std::string>{"platform", "runtime", "ldconsole", "adb",
                                      "ldconsole_version", "adb_version", "ldconsole_encoding"}));
  // The expected path is made canonical because the report shows the console's path with links and
  // relative parts resolved.
  EXPECT_EQ(tools["ldconsole"], fs::canonical(console_).string());
  // The help text ends in CRLF, which must not be part of the recorded version.
  EXPECT_EQ(tools["ldconsole_version"], "LDPlayer console 9.1.22");
  EXPECT_EQ(tools["adb_version"],
            "Android Debug Bridge version 1.0.41\nVersion 34.0.4-fake\nInstalled as adb");
  const std::string timestamp = report["timestamp"];
  // The offset form "+00:00" marks UTC. Position 10 follows the ten characters of a date such as
  // 2000-01-31, so a "T" there, not a space, separates date and time.
  EXPECT_TRUE(timestamp.ends_with("+00:00")) << timestamp;
  EXPECT_EQ(timestamp[10], 'T');

  const fs::path evidence = evidence_dir();
  ASSERT_FALSE(evidence.empty());
  EXPECT_EQ(report["evidence_dir"], evidence.string());
  EXPECT_EQ(report["report_path"], (evidence / "doctor.json").string());
  // The file is the printed object without the line end.
  EXPECT_EQ(slurp(evidence / "doctor.json") + "\n", result.out);
}

TEST_F(FakeToolsTest, DoctorReportGoesToTheGivenPathWithItsFoldersCreated) {
  const fs::path report_path = root_ / "reports" / "deep" / "r.json";
  fs::create_directories(work_ / "reports");
  // The relative path starts at the working folder: ".." leads up to root_ and "." drops out,
  // which gives root_/reports/deep/r.json. The folder "deep" does not exist beforehand and has to
  // be created.
  const CliRun result = run({"doctor", "--report", "../reports/deep/./r.json"});
  SCOPED_TRACE("printed: " + result.out + result.err);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(json_loads(result.out)["report_path"], report_path.string());
  EXPECT_EQ(slurp(report_path) + "\n", result.out);
  // A given path replaces the default place; no second copy goes to the evidence folder.
  EXPECT_FALSE(fs::exists(evidence_dir() / "doctor.json"));
}

TEST_F(FakeToolsTest, DoctorRecordsFailedReadsInOrderAndGoesOn) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> errors;
    std::vector<std::string> missing_tools;  // host_tools members left out
    // True when both listings were read. The report gains its real_multi_instance member from that
    // point on.
    bool proof_ran;
  };
  const std::string none = "No running Android instance; launch LDPlayer and retry";
  // Errors are listed in the order of the steps: console help, adb version, then the missing
  // instance. Failed version reads do not end the run, but a failed listing does, so its case
  // lacks the "No running" line. Blank help output is no error and is recorded as an empty
  // version. The device case leaves its errors empty because its message is checked by a part of
  // it below.
  const std::vector<Case> cases = {
      {"help and version fail",
       {{"help.fail", "no help\n"}, {"version.fail", "no version\n"}},
       {"ldconsole.exe: exit 3: no help", "adb.exe: exit 3: no version", none},
       {"ldconsole_version", "adb_version"},
       true},
      {"instance list fails",
       {{"list2.fail", "no list\n"}},
       {"ldconsole.exe: exit 3: no list"},
       {"ldconsole_encoding"},
       false},
      {"device list fails", {{"devices.fail", "no devices\n"}}, {}, {}, false},
      {"empty help", {{"help.txt", " \r\n"}}, {none}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files)
      tool_file(name, text);
    const fs::path report_path = root_ / (c.name + ".json");
    const CliRun result = run({"doctor", "--report", report_path.string()});
    for (const auto& [name, text] : c.files)
      fs::remove(tools_ / name);
    // The last case overwrites help.txt and the cleanup deletes it, so the usual text is written
    // back after each run.
    tool_file("help.txt", "LDPlayer console 9.1.22\r\n");

    EXPECT_EQ(result.status, 1) << result.err;
    // Stops before parsing: with a failure object on standard error, standard output would be
    // empty and no JSON could be read from it.
    ASSERT_EQ(result.err, "");
    const Json report = json_loads(result.out);
    EXPECT_EQ(report["status"], "FAIL");
    if (c.name == "device list fails") {
      ASSERT_EQ(report["errors"].size(), 1u);
      EXPECT_NE(report["errors"][0].get<std::string>().find("no devices"), std::string::npos);
    } else {
      EXPECT_EQ(report["errors"], Json(c.errors));
    }
    for (const auto& key : c.missing_tools)
      EXPECT_FALSE(report["host_tools"].contains(key)) << key;
    EXPECT_EQ(report.contains("real_multi_instance"), c.proof_ran);
    if (c.name == "empty help") {
      EXPECT_EQ(report["host_tools"]["ldconsole_version"], "");
    }
    EXPECT_EQ(slurp(report_path) + "\n", result.out);
  }
}

TEST_F(FakeToolsTest, DoctorWhoseReportCannotBeWrittenFails) {
  // A directory already holds the name of the default report file, so writing the file fails
  // whatever the user's permissions are.
  fs::create_directories(root_ / "taken" / "doctor.json");
  const CliRun result = run({"--evidence-dir", (root_ / "taken").string(), "doctor"});
  EXPECT_EQ(result.status, 1);
  // The finished report must not be printed when it could not be saved; the caller gets the
  // failure object alone. The directory in the way is left in place.
  EXPECT_EQ(result.out, "");
  const Json failure = json_loads(result.err);
  EXPECT_EQ(failure["status"], "FAIL");
  EXPECT_EQ(failure["evidence_dir"], (root_ / "taken").string());
  EXPECT_TRUE(fs::is_directory(root_ / "taken" / "doctor.json"));
}

}  // namespace
}  // namespace zuv::testing
