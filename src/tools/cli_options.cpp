#include "tools/cli_options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "core/exceptions.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

enum class Kind { kText, kFloat, kInt, kFlag, kAppend };

struct OptionSpec {
  std::string name;
  Kind kind;
  std::string metavar;
  std::string help;
  bool required = false;
  std::function<void(CliOptions&, const std::string&)> store;
  std::function<void(CliOptions&, double)> store_float;
  std::function<void(CliOptions&, std::int64_t)> store_int;
};

struct Subcommand {
  std::string name;
  std::string help;
  std::vector<OptionSpec> options;
};

OptionSpec text_option(std::string name, std::string metavar, std::string help,
                       std::optional<std::string> CliOptions::*field) {
  OptionSpec option{std::move(name), Kind::kText, std::move(metavar), std::move(help)};
  option.store = [field](CliOptions& o, const std::string& v) { o.*field = v; };
  return option;
}

OptionSpec int_option(std::string name, std::string metavar, std::string help,
                      std::int64_t CliOptions::*field) {
  OptionSpec option{std::move(name), Kind::kInt, std::move(metavar), std::move(help)};
  option.store_int = [field](CliOptions& o, std::int64_t v) { o.*field = v; };
  return option;
}

OptionSpec required_int(std::string name, std::optional<std::int64_t> CliOptions::*field) {
  std::string metavar = name.substr(2);
  std::transform(metavar.begin(), metavar.end(), metavar.begin(), ::toupper);
  OptionSpec option{std::move(name), Kind::kInt, std::move(metavar), ""};
  option.required = true;
  option.store_int = [field](CliOptions& o, std::int64_t v) { o.*field = v; };
  return option;
}

std::vector<OptionSpec> global_options() {
  std::vector<OptionSpec> specs;
  specs.push_back(text_option("--ldconsole", "LDCONSOLE",
                              "Explicit ldconsole.exe / dnconsole.exe path",
                              &CliOptions::ldconsole));
  specs.push_back(text_option("--adb", "ADB",
                              "Explicit adb.exe path (default: same installation as LDConsole)",
                              &CliOptions::adb));
  specs.push_back(text_option("--encoding", "ENCODING",
                              "LDConsole legacy stdout encoding override, e.g. cp1251",
                              &CliOptions::encoding));
  OptionSpec timeout{"--timeout", Kind::kFloat, "TIMEOUT", "Per-process timeout in seconds"};
  timeout.store_float = [](CliOptions& o, double v) { o.timeout = v; };
  specs.push_back(timeout);
  OptionSpec connect{"--connect", Kind::kAppend, "127.0.0.1:PORT",
                     "Explicit known local ADB endpoint; connection alone never proves mapping"};
  connect.store = [](CliOptions& o, const std::string& v) { o.connect.push_back(v); };
  specs.push_back(connect);
  OptionSpec output{"--output-dir", Kind::kText, "OUTPUT_DIR", ""};
  output.store = [](CliOptions& o, const std::string& v) { o.output_dir = v; };
  specs.push_back(output);
  specs.push_back(text_option("--evidence-dir", "EVIDENCE_DIR", "Local command journal directory",
                              &CliOptions::evidence_dir));
  specs.push_back(
      OptionSpec{"--capture-binary", Kind::kFlag, "", "Save bounded binary stdout diagnostics"});
  specs.push_back(
      int_option("--max-capture-bytes", "MAX_CAPTURE_BYTES", "", &CliOptions::max_capture_bytes));
  specs.push_back(int_option("--max-log-bytes", "MAX_LOG_BYTES", "", &CliOptions::max_log_bytes));
  specs.push_back(int_option("--max-evidence-bytes", "MAX_EVIDENCE_BYTES", "",
                             &CliOptions::max_evidence_bytes));
  specs.push_back(
      int_option("--max-capture-files", "MAX_CAPTURE_FILES", "", &CliOptions::max_capture_files));
  return specs;
}

std::vector<Subcommand> subcommands() {
  OptionSpec report = text_option(
      "--report", "REPORT", "Local JSON report (default: evidence directory)", &CliOptions::report);
  OptionSpec duration = int_option("--duration", "DURATION", "", &CliOptions::duration);
  return {
      {"list", "List actual LDPlayer records and ADB devices", {}},
      {"doctor", "Probe tools, devices and prove index/serial mapping", {report}},
      {"screenshot", "", {required_int("--index", &CliOptions::index)}},
      {"tap",
       "",
       {required_int("--index", &CliOptions::index), required_int("--x", &CliOptions::x),
        required_int("--y", &CliOptions::y)}},
      {"swipe",
       "",
       {required_int("--index", &CliOptions::index), required_int("--x1", &CliOptions::x1),
        required_int("--y1", &CliOptions::y1), required_int("--x2", &CliOptions::x2),
        required_int("--y2", &CliOptions::y2), duration}},
      {"back", "", {required_int("--index", &CliOptions::index)}},
      {"home", "", {required_int("--index", &CliOptions::index)}},
  };
}

// Python float() of a text: white space around, a sign, decimal digits of any
// script with single underscores between digits, a fraction and exponent, or
// inf/infinity/nan in any case.
std::optional<double> parse_float(const std::string& text) {
  const std::string stripped = strip(text);
  std::string ascii;
  std::size_t pos = 0;
  char previous = '\0';
  while (pos < stripped.size()) {
    const char32_t c = next_code_point(stripped, pos);
    if (c == '_') {
      if (!(previous >= '0' && previous <= '9')) return std::nullopt;
      previous = '_';
      continue;
    }
    if (previous == '_' && !decimal_value(c)) return std::nullopt;
    if (const auto digit = decimal_value(c)) {
      previous = static_cast<char>('0' + *digit);
    } else if (c < 0x80) {
      previous = static_cast<char>(c);
    } else {
      return std::nullopt;
    }
    ascii += previous;
  }
  if (previous == '_' || ascii.empty()) return std::nullopt;
  std::string body = ascii;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  const std::string folded = lower(body);
  double value = 0;
  if (folded == "inf" || folded == "infinity") {
    value = INFINITY;
  } else if (folded == "nan") {
    value = NAN;
  } else {
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
      return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::invalid_argument || end != body.data() + body.size()) return std::nullopt;
    // Past the double range float() gives inf or 0.0, as strtod does.
    if (ec == std::errc::result_out_of_range) value = std::strtod(body.c_str(), nullptr);
  }
  return negative ? -value : value;
}

// argparse takes "-5" or "-.5" (-DIGITS or -DIGITS*.DIGITS+) as a value, anything
// else starting with "-" as an option.
bool looks_like_negative_number(const std::string& token) {
  if (token.size() < 2 || token[0] != '-') return false;
  const std::string rest = token.substr(1);
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto point = rest.find('.');
  if (point == std::string::npos) return std::all_of(rest.begin(), rest.end(), is_digit);
  const std::string whole = rest.substr(0, point);
  const std::string fraction = rest.substr(point + 1);
  return std::all_of(whole.begin(), whole.end(), is_digit) && !fraction.empty() &&
         std::all_of(fraction.begin(), fraction.end(), is_digit);
}

class Walker {
 public:
  Walker(const std::vector<std::string>& args, std::size_t start) : args_(args), pos_(start) {}
  bool done() const { return pos_ >= args_.size(); }
  const std::string& peek() const { return args_[pos_]; }
  std::string take() { return args_[pos_++]; }
  std::size_t pos() const { return pos_; }

 private:
  const std::vector<std::string>& args_;
  std::size_t pos_;
};

std::string usage_of(const std::string& prog, const std::vector<OptionSpec>& specs,
                     const std::string& tail) {
  std::string usage = "usage: " + prog + " [-h]";
  for (const auto& option : specs) {
    std::string part = option.name;
    if (option.kind != Kind::kFlag) part += " " + option.metavar;
    usage += option.required ? " " + part : " [" + part + "]";
  }
  return usage + tail;
}

std::string command_choices() {
  std::string choices;
  for (const auto& sub : subcommands())
    choices += (choices.empty() ? "" : ",") + sub.name;
  return "{" + choices + "}";
}

std::string help_text(const std::string& usage, const std::string& description,
                      const std::vector<OptionSpec>& specs, bool with_commands) {
  std::string text = usage + "\n\n";
  if (!description.empty()) text += description + "\n\n";
  if (with_commands) {
    text += "positional arguments:\n  " + command_choices() + "\n";
    for (const auto& sub : subcommands()) {
      text += "    " + sub.name;
      if (!sub.help.empty())
        text += std::string(std::max<std::size_t>(2, 16 - sub.name.size()), ' ') + sub.help;
      text += "\n";
    }
    text += "\n";
  }
  text += "options:\n  -h, --help            show this help message and exit\n";
  for (const auto& option : specs) {
    std::string line =
        "  " + option.name + (option.kind == Kind::kFlag ? "" : " " + option.metavar);
    if (!option.help.empty()) {
      line += line.size() < 24 ? std::string(24 - line.size(), ' ') : "\n" + std::string(24, ' ');
      line += option.help;
    }
    text += line + "\n";
  }
  return text;
}

// Reads the options of one parser until a token that is no option of it.
void read_options(Walker& walker, const std::vector<OptionSpec>& specs, CliOptions& options,
                  std::vector<std::string>& seen, const std::function<void()>& on_help,
                  const std::function<void(const std::string&)>& fail, bool stop_at_positional,
                  std::vector<std::string>& unknown) {
  while (!walker.done()) {
    const std::string token = walker.peek();
    if (token == "-h" || token == "--help") on_help();
    // "--" counts as a plain word: the subcommand's name or an unknown argument.
    if (!token.starts_with("-") || token == "-" || token == "--" ||
        looks_like_negative_number(token)) {
      if (stop_at_positional) return;
      unknown.push_back(walker.take());
      continue;
    }
    walker.take();
    const auto equals = token.find('=');
    const std::string name = token.substr(0, equals);
    std::vector<const OptionSpec*> matches;
    for (const auto& option : specs) {
      if (option.name == name) {
        matches = {&option};
        break;
      }
      if (name.size() > 2 && option.name.starts_with(name)) matches.push_back(&option);
    }
    if (matches.empty()) {
      unknown.push_back(token);
      continue;
    }
    if (matches.size() > 1) {
      std::string message = "ambiguous option: " + name + " could match ";
      for (std::size_t i = 0; i < matches.size(); ++i)
        message.append(i == 0 ? "" : ", ").append(matches[i]->name);
      fail(message);
    }
    const OptionSpec& option = *matches.front();
    seen.push_back(option.name);
    if (option.kind == Kind::kFlag) {
      if (equals != std::string::npos)
        fail("argument " + option.name + ": ignored explicit argument " +
             repr_str(token.substr(equals + 1)));
      options.capture_binary = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = token.substr(equals + 1);
    } else {
      if (walker.done() || (walker.peek().starts_with("-") &&
                            !looks_like_negative_number(walker.peek()) && walker.peek() != "-")) {
        fail("argument " + option.name + ": expected one argument");
      }
      value = walker.take();
    }
    switch (option.kind) {
      case Kind::kFloat: {
        const auto parsed = parse_float(value);
        if (!parsed) fail("argument " + option.name + ": invalid float value: " + repr_str(value));
        option.store_float(options, *parsed);
        break;
      }
      case Kind::kInt: {
        std::optional<std::int64_t> parsed;
        try {
          parsed = parse_int(value).value;
        } catch (const ValueError&) {
        }
        if (!parsed) fail("argument " + option.name + ": invalid int value: " + repr_str(value));
        option.store_int(options, *parsed);
        break;
      }
      default:
        option.store(options, value);
    }
  }
}

}  // namespace

std::string CliParser::usage() const {
  // Appended rather than prefixed: gcc 12 warns (-Wrestrict) about " " + string.
  return usage_of(prog_, global_options(), std::string(" ").append(command_choices()) + " ...");
}

std::string CliParser::help() const {
  return help_text(usage(), "Zuv Vezer 3.1 and verified LDPlayer utilities", global_options(),
                   true);
}

CliOptions CliParser::parse(const std::vector<std::string>& args) const {
  CliOptions options;
  Walker walker(args, 0);
  std::vector<std::string> seen;
  std::vector<std::string> unknown;
  const auto fail_main = [&](const std::string& message) {
    throw CliUsageError(usage(), prog_, message);
  };
  // Unknown arguments are reported only once everything else parsed, so that a
  // missing subcommand or option is named first.
  read_options(
      walker, global_options(), options, seen, [&] { throw CliHelp{help()}; }, fail_main, true,
      unknown);
  if (walker.done()) fail_main("the following arguments are required: command");
  const std::string name = walker.take();
  const auto subs = subcommands();
  const auto sub =
      std::find_if(subs.begin(), subs.end(), [&](const Subcommand& s) { return s.name == name; });
  if (sub == subs.end()) {
    std::string choices;
    for (const auto& s : subs)
      choices += (choices.empty() ? "" : ", ") + repr_str(s.name);
    fail_main("argument command: invalid choice: " + repr_str(name) + " (choose from " + choices +
              ")");
  }
  options.command = name;
  const std::string sub_prog = prog_ + " " + name;
  const std::string sub_usage = usage_of(sub_prog, sub->options, "");
  std::vector<std::string> sub_seen;
  read_options(
      walker, sub->options, options, sub_seen,
      [&] { throw CliHelp{help_text(sub_usage, sub->help, sub->options, false)}; },
      [&](const std::string& message) { throw CliUsageError(sub_usage, sub_prog, message); }, false,
      unknown);
  std::string missing;
  for (const auto& option : sub->options) {
    if (option.required &&
        std::find(sub_seen.begin(), sub_seen.end(), option.name) == sub_seen.end()) {
      missing += (missing.empty() ? "" : ", ") + option.name;
    }
  }
  if (!missing.empty()) {
    throw CliUsageError(sub_usage, sub_prog, "the following arguments are required: " + missing);
  }
  if (!unknown.empty()) {
    std::string joined;
    for (const auto& u : unknown)
      joined += (joined.empty() ? "" : " ") + u;
    fail_main("unrecognized arguments: " + joined);
  }
  return options;
}

CliParser cli_parser() {
  return CliParser();
}

}  // namespace zuv
