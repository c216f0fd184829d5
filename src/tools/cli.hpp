// The developer command line: one run performs one subcommand (list, doctor,
// screenshot, tap, swipe, back, home) against the LDPlayer console and adb and
// prints one JSON object. It builds its own runner, clients and emulator
// manager and shares nothing with a running desktop but the cross-process lock
// files of the ADB server lease and of the targets.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace zuv {

class RunControl;

// Runs one command line (the arguments without the program's name). The result
// goes to `out`, indented by 2 with one line end; a failure goes to `err` as a
// one-line object {"status": "FAIL", "error": ..., "evidence_dir": ...}; a usage
// error as the parser's usage line and an error line. Returns 0, 1 (a failure,
// or a doctor report with the status "FAIL") or 2 (a usage error: nothing has
// run then). Blocks for the host commands. Every other error ends the run with
// the failure object and 1 as well: no input ends the process abnormally.
// `control`, when given, is the Stop control of every host command and wait of the
// run: once it is stopped, the running command is ended with its process group and
// the run fails with "Stopped by a termination request".
int cli_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             RunControl* control = nullptr);

// The same on standard output and standard error, as the process's entry: SIGINT,
// SIGTERM and SIGHUP (Ctrl+C, a service manager, the terminal closing) stop the run
// as above, and it then returns 128 plus the signal's number (130 after Ctrl+C).
int cli_main(const std::vector<std::string>& args);

// A new evidence folder path for one run (nothing is created): "ZuvBot",
// "diagnostics", then "<UTC %Y%m%dT%H%M%S_%fZ>_<8 hex digits of a random UUID>"
// in the per-user data folder.
std::filesystem::path new_evidence_dir();

}  // namespace zuv
