// The developer command line's options and their parser. Global options stand
// before the subcommand, the subcommand's own options after it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuv {

struct CliOptions {
  std::optional<std::string> ldconsole;
  std::optional<std::string> adb;
  std::optional<std::string> encoding;
  double timeout = 20.0;
  std::vector<std::string> connect;
  std::string output_dir = "data/screenshots";
  std::optional<std::string> evidence_dir;
  bool capture_binary = false;
  std::int64_t max_capture_bytes = 65536;
  std::int64_t max_log_bytes = 1048576;
  std::int64_t max_evidence_bytes = 16777216;
  std::int64_t max_capture_files = 512;

  std::string command;  // list, doctor, screenshot, tap, swipe, back, home
  std::optional<std::string> report;
  std::optional<std::int64_t> index, x, y, x1, y1, x2, y2;
  std::int64_t duration = 350;
};

// A usage error: `usage` is the usage line of the parser that failed.
class CliUsageError : public std::exception {
 public:
  CliUsageError(std::string usage, std::string prog, std::string message)
      : usage_(std::move(usage)), prog_(std::move(prog)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  // "usage: ...\n<prog>: error: <message>\n", as written to standard error.
  std::string text() const { return usage_ + "\n" + prog_ + ": error: " + message_ + "\n"; }

 private:
  std::string usage_, prog_, message_;
};

// -h or --help: the help text to print on standard output (status 0).
struct CliHelp {
  std::string text;
};

class CliParser {
 public:
  explicit CliParser(std::string prog = "ferolin-dev") : prog_(std::move(prog)) {}
  // Raises CliUsageError, or CliHelp when help was asked for.
  CliOptions parse(const std::vector<std::string>& args) const;
  std::string usage() const;
  std::string help() const;
  // A usage error of this parser, as its own checks raise them.
  CliUsageError error(std::string message) const { return {usage(), prog_, std::move(message)}; }

 private:
  std::string prog_;
};

// A new parser with the options and subcommands of the developer command line.
CliParser cli_parser();

}  // namespace zuv
