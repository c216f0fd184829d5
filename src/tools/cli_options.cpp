/*
 * Turns the argument list into a CliOptions, following the rules of Python's argparse. Tables of
 * option rows describe the global options and the subcommands, and the same tables feed parsing,
 * usage lines and help texts. One parser level reads the global options up to the first plain
 * argument; a callback then hands the rest to a second level built for that subcommand. Both
 * levels write into one CliOptions and one list of unknown arguments, which is reported last.
 * Errors and help leave as exceptions, so a caller gets options back only from a complete,
 * accepted command line.
 */
#include "tools/cli_options.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "core/exceptions.hpp"
#include "core/numbers.hpp"
#include "core/py_repr.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// The kind picks the conversion in ParserLevel::take and whether a value follows: kFlag takes
// none. kAppend goes through the same store call as kText, so adding to a list instead of
// overwriting is up to its callback.
enum class Kind { kText, kFloat, kInt, kFlag, kAppend };

// One row of an option table. The callback that matches the kind has to be set, because take()
// calls it without a check: store for kText and kAppend, store_float for kFloat, store_int for
// kInt. A kFlag row needs none.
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

// The pointer to member selects the CliOptions field, so the callback holds no reference to a
// CliOptions and the row can be built before one exists.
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

// Builds the metavar from the name without its two dashes, in capitals: "--x1" gives "X1". The
// target field is optional, so it stays empty until the option is read.
OptionSpec required_int(std::string name, std::optional<std::int64_t> CliOptions::*field) {
  std::string metavar = name.substr(2);
  std::transform(metavar.begin(), metavar.end(), metavar.begin(), ::toupper);
  OptionSpec option{std::move(name), Kind::kInt, std::move(metavar), ""};
  option.required = true;
  option.store_int = [field](CliOptions& o, std::int64_t v) { o.*field = v; };
  return option;
}

// The order here is the order in the usage line and in the help. A call returns a new vector, so
// pointers into one result do not match the rows of another.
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
  // Written out by hand because output_dir is a plain string with a default, while text_option
  // takes a pointer to an optional field.
  OptionSpec output{"--output-dir", Kind::kText, "OUTPUT_DIR",
                    "Screenshot directory (default: data/screenshots under the current directory)"};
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

// Required options stand bare and the others in brackets, as in "usage: ferolin-dev tap [-h]
// --index INDEX --x X --y Y". The main parser passes its list of subcommands as the tail.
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
      // Pads the name to 16 columns, so "list" is followed by 12 spaces. The subtraction is
      // unsigned, so a name with a help text must not be longer than 16 characters.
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
    // Help starts in column 24: "  --timeout TIMEOUT" has 19 characters and gets 5 spaces, while "
    // --ldconsole LDCONSOLE" has 23 and moves its help to the next line.
    if (!option.help.empty()) {
      // At least two spaces before the help, else it starts on a line of its own.
      line += line.size() <= 22 ? std::string(24 - line.size(), ' ') : "\n" + std::string(24, ' ');
      line += option.help;
    }
    text += line + "\n";
  }
  return text;
}

// argparse reads "-5", "-.5" or "-1.5" (its pattern ^-\d+$|^-\d*\.\d+$, with \d
// any decimal digit and $ also before a final line end) as a value, not an option.
bool looks_like_negative_number(std::string_view token) {
  if (token.ends_with('\n')) token.remove_suffix(1);
  if (token.size() < 2 || token[0] != '-') return false;
  std::size_t whole = 0, fraction = 0;
  bool point = false;
  for (std::size_t pos = 1; pos < token.size();) {
    const char32_t c = next_code_point(token, pos);
    if (c == '.' && !point) {
      point = true;
    } else if (is_decimal(c)) {
      ++(point ? fraction : whole);
    } else {
      return false;
    }
  }
  // At least one digit is needed at the end: "-5" and "-.5" pass, "-5." and "-." do not.
  return point ? fraction > 0 : whole > 0;
}

// One spelling of an option: -h and --help share the help option (nullptr).
struct OptionString {
  std::string text;
  const OptionSpec* declared;
};

// What the parser makes of one argument before it reads any: a plain argument,
// an option (its spelling and any "=value" or the rest of "-hxyz"), or the "--"
// after which every argument is a plain one.
struct Classified {
  enum Role { kArgument, kOption, kSeparator } role = kArgument;
  const OptionString* option = nullptr;  // nullptr: an option this parser does not know
  std::optional<std::string> explicit_value;
};

// One parser, the main one or a subcommand's, read the way argparse reads it.
class ParserLevel {
 public:
  // Keeps pointers into specs, both for lookup and for seen(), so the vector must outlive this
  // object and must not be changed meanwhile. The help comes as a function so that its text is
  // built only when help is asked for.
  ParserLevel(std::string prog, std::string usage, const std::vector<OptionSpec>& specs,
              std::function<std::string()> help)
      : prog_(std::move(prog)), usage_(std::move(usage)), help_(std::move(help)) {
    strings_.push_back({"-h", nullptr});
    strings_.push_back({"--help", nullptr});
    for (const auto& declared : specs)
      strings_.push_back({declared.name, &declared});
  }

  // Reports under this level's own usage line and program name, so a bad value after "tap" shows
  // the usage of tap.
  [[noreturn]] void fail(const std::string& message) const {
    throw CliUsageError(usage_, prog_, message);
  }

  // Every argument classified; an ambiguous prefix fails here, before any is read.
  std::vector<Classified> classify(const std::vector<std::string>& args) const {
    std::vector<Classified> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--") {
        out.push_back({Classified::kSeparator});
        // Fills the classes up to the length of args, so the two vectors keep matching indexes and
        // a later "--index" counts as plain text.
        out.resize(args.size(), Classified{Classified::kArgument});
        break;
      }
      out.push_back(classify(args[i]));
    }
    return out;
  }

  // Reads the options from `args` into `options`. An argument where the parser
  // takes its subcommand goes with all that follows to `subcommand` when given;
  // everything else this parser does not know is appended to `unknown`.
  void read(const std::vector<std::string>& args, CliOptions& options,
            std::vector<std::string>& unknown,
            const std::function<void(const std::vector<std::string>&)>& subcommand) {
    // Runs over the whole list, including what belongs to the subcommand. At the main level "tap
    // --e 1" therefore fails as ambiguous between --encoding and --evidence-dir before tap is
    // looked up.
    const std::vector<Classified> classes = classify(args);
    std::size_t i = 0;
    while (i < args.size()) {
      if (classes[i].role != Classified::kOption) {
        // The subcommand is the first plain argument, after any "--".
        const bool plain_follows = classes[i].role == Classified::kArgument || i + 1 < args.size();
        if (subcommand && !subcommand_read_ && plain_follows) {
          subcommand_read_ = true;
          subcommand({args.begin() + static_cast<std::ptrdiff_t>(i), args.end()});
          return;
        }
        unknown.push_back(args[i++]);
        continue;
      }
      i = read_option(args, classes, i, options, unknown);
    }
  }

  bool subcommand_read() const { return subcommand_read_; }
  // Compares addresses, so declared must be an element of the vector given to the constructor, not
  // an equal copy.
  bool seen(const OptionSpec& declared) const {
    return std::find(seen_.begin(), seen_.end(), &declared) != seen_.end();
  }

 private:
  const OptionString* find(std::string_view text) const {
    for (const auto& option : strings_)
      if (option.text == text) return &option;
    return nullptr;
  }

  static std::string name_of(const OptionString& option) {
    return option.declared ? option.declared->name : "-h/--help";
  }

  static bool takes_value(const OptionString& option) {
    return option.declared && option.declared->kind != Kind::kFlag;
  }

  // The tests run from exact to loose: the whole text, the part before "=", then a prefix. A text
  // that matches no option is tried as a negative number and as a text with a blank, and what is
  // left becomes an unknown option.
  Classified classify(const std::string& arg) const {
    Classified plain{Classified::kArgument};
    if (arg.empty() || arg[0] != '-') return plain;
    if (const auto* option = find(arg)) return {Classified::kOption, option};
    if (arg.size() == 1) return plain;
    const auto equals = arg.find('=');
    if (equals != std::string::npos) {
      // "--timeout=5" gives --timeout with the value "5"; an empty value, as in "--adb=", is kept
      // and differs from no value.
      if (const auto* option = find(std::string_view(arg).substr(0, equals)))
        return {Classified::kOption, option, arg.substr(equals + 1)};
    }
    std::vector<Classified> matches;
    if (arg[1] == '-') {
      // A long option by a unique prefix, its value after the first "=".
      const std::string prefix = arg.substr(0, equals);
      std::optional<std::string> value;
      if (equals != std::string::npos) value = arg.substr(equals + 1);
      for (const auto& option : strings_)
        if (option.text.starts_with(prefix))
          matches.push_back({Classified::kOption, &option, value});
    } else {
      // A single-dash option with its value or further switches joined on.
      for (const auto& option : strings_) {
        if (option.text == std::string_view(arg).substr(0, 2)) {
          matches.push_back({Classified::kOption, &option, arg.substr(2)});
        } else if (option.text.starts_with(arg)) {
          matches.push_back({Classified::kOption, &option});
        }
      }
    }
    // In swipe, "--x" matches both --x1 and --x2 and is refused rather than resolved to the first.
    if (matches.size() > 1) {
      std::string message = "ambiguous option: " + arg + " could match ";
      for (std::size_t m = 0; m < matches.size(); ++m)
        message.append(m == 0 ? "" : ", ").append(matches[m].option->text);
      fail(message);
    }
    if (matches.size() == 1) return matches.front();
    if (looks_like_negative_number(arg)) return plain;
    // A text with a blank is a value even when it starts with "-".
    if (arg.find(' ') != std::string::npos) return plain;
    return {Classified::kOption};
  }

  // Returns the index of the first argument it did not use. Values are first collected in found
  // and stored afterwards, so a malformed group of switches stores nothing.
  std::size_t read_option(const std::vector<std::string>& args,
                          const std::vector<Classified>& classes, std::size_t i,
                          CliOptions& options, std::vector<std::string>& unknown) {
    const OptionString* option = classes[i].option;
    if (!option) {
      // An unknown option takes no value with it: in "--foo 5 tap" the 5 is read next as a plain
      // argument and fails as the subcommand.
      unknown.push_back(args[i]);
      return i + 1;
    }
    std::optional<std::string> explicit_value = classes[i].explicit_value;
    // The options found in this argument, each with its value, taken once all are found.
    std::vector<std::pair<const OptionString*, std::optional<std::string>>> found;
    std::size_t next = i + 1;
    while (true) {
      if (!explicit_value) {
        if (takes_value(*option)) {
          // The class decides, not the text: "--timeout -5" is accepted because -5 was classified
          // as plain, while another option or "--" in that place is an error.
          if (i + 1 >= args.size() || classes[i + 1].role != Classified::kArgument)
            fail("argument " + name_of(*option) + ": expected one argument");
          found.emplace_back(option, args[i + 1]);
          next = i + 2;
        } else {
          found.emplace_back(option, std::nullopt);
        }
        break;
      }
      if (takes_value(*option)) {
        found.emplace_back(option, explicit_value);
        break;
      }
      const std::string ignored = "argument " + name_of(*option) + ": ignored explicit argument " +
                                  repr_str(*explicit_value);
      // "-hh": a single-dash switch may have another one joined on.
      if (option->text[1] == '-' || explicit_value->empty()) fail(ignored);
      // Tracing "-hh": the first h is noted, the second is looked up as "-h" and nothing is left,
      // so the next pass adds it and ends. "-hx" fails at the lookup, before any help is shown.
      found.emplace_back(option, std::nullopt);
      std::size_t pos = 0;
      // Steps over one whole code point, so a character of several bytes is not split.
      next_code_point(*explicit_value, pos);
      option = find("-" + explicit_value->substr(0, pos));
      if (!option) fail(ignored);
      explicit_value = explicit_value->size() > pos
                           ? std::optional<std::string>(explicit_value->substr(pos))
                           : std::nullopt;
    }
    for (const auto& [taken, value] : found)
      take(*taken, value, options);
    return next;
  }

  void take(const OptionString& option, const std::optional<std::string>& value,
            CliOptions& options) {
    // Help ends the parse at once: "tap -h" gives the help although --index is missing, since the
    // check for required options comes later.
    if (!option.declared) throw CliHelp{help_()};
    const OptionSpec& declared = *option.declared;
    seen_.push_back(&declared);
    switch (declared.kind) {
      case Kind::kFlag:
        // The tables hold one flag, --capture-binary, so its field is set directly and not through
        // a callback.
        options.capture_binary = true;
        break;
      case Kind::kFloat: {
        double parsed = 0;
        try {
          parsed = parse_float(*value);
        } catch (const ValueError&) {
          fail("argument " + declared.name + ": invalid float value: " + repr_str(*value));
        }
        declared.store_float(options, parsed);
        break;
      }
      case Kind::kInt: {
        // Stays empty when parse_int raises ValueError, so the test after the block turns a failed
        // conversion into the usage error. Ranges are not checked here: "--x -5" stores -5.
        std::optional<std::int64_t> parsed;
        try {
          parsed = parse_int(*value).value;
        } catch (const ValueError&) {
        }
        if (!parsed) fail("argument " + declared.name + ": invalid int value: " + repr_str(*value));
        declared.store_int(options, *parsed);
        break;
      }
      default:
        declared.store(options, *value);
    }
  }

  std::string prog_;
  std::string usage_;
  std::function<std::string()> help_;
  std::vector<OptionString> strings_;
  std::vector<const OptionSpec*> seen_;
  // Set before the callback runs; parse() uses it to tell an absent subcommand from one that was
  // read.
  bool subcommand_read_ = false;
};

}  // namespace

std::string CliParser::usage() const {
  // Appended rather than prefixed: gcc 12 warns (-Wrestrict) about " " + string.
  return usage_of(prog_, global_options(), std::string(" ").append(command_choices()) + " ...");
}

std::string CliParser::help() const {
  return help_text(usage(), "Zuv Vezer 3.1 and verified LDPlayer utilities", global_options(),
                   true);
}

// Errors have a fixed order: those met while reading come first, then missing options of the
// subcommand or a missing subcommand, and last the unknown arguments.
CliOptions CliParser::parse(const std::vector<std::string>& args) const {
  CliOptions options;
  // Both tables must stay alive until the end, since the parser levels and sub point into them.
  const auto globals = global_options();
  const auto subs = subcommands();
  ParserLevel main_level(prog_, usage(), globals, [this] { return help(); });
  // Unknown arguments are reported only once everything else parsed, so that a
  // missing subcommand or option is named first.
  std::vector<std::string> unknown;
  main_level.read(args, options, unknown, [&](const std::vector<std::string>& rest) {
    const std::string& name = rest.front();
    const auto sub =
        std::find_if(subs.begin(), subs.end(), [&](const Subcommand& s) { return s.name == name; });
    if (sub == subs.end()) {
      std::string choices;
      for (const auto& s : subs)
        choices += (choices.empty() ? "" : ", ") + repr_str(s.name);
      main_level.fail("argument command: invalid choice: " + repr_str(name) + " (choose from " +
                      choices + ")");
    }
    options.command = name;
    const std::string sub_prog = prog_ + " " + name;
    const std::string sub_usage = usage_of(sub_prog, sub->options, "");
    ParserLevel sub_level(sub_prog, sub_usage, sub->options,
                          [&] { return help_text(sub_usage, sub->help, sub->options, false); });
    // Starts after the name. A global option placed here is unknown to this level: "back --index 0
    // --adb x" ends as "unrecognized arguments: --adb x".
    sub_level.read({rest.begin() + 1, rest.end()}, options, unknown, nullptr);
    std::string missing;
    // Missing options are gathered so that one message names them together, in table order: "tap
    // --x 5" reports "--index, --y".
    for (const auto& option : sub->options) {
      if (option.required && !sub_level.seen(option))
        missing += (missing.empty() ? "" : ", ") + option.name;
    }
    if (!missing.empty()) sub_level.fail("the following arguments are required: " + missing);
  });
  if (!main_level.subcommand_read())
    main_level.fail("the following arguments are required: command");
  // Holds the leftovers of both levels in the order they were given and reports them under the
  // main usage.
  if (!unknown.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < unknown.size(); ++i)
      joined.append(i == 0 ? "" : " ").append(unknown[i]);
    main_level.fail("unrecognized arguments: " + joined);
  }
  return options;
}

CliParser cli_parser() {
  return CliParser();
}

}  // namespace zuv
