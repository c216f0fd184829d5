/*
 * Runs command lines in a small subset of the Unix shell language. A line is split into tokens,
 * grouped into commands joined by connectors, and then run one command at a time, so a syntax
 * error anywhere stops the whole line before its first command. Each command writes through its
 * own router, which sends output to the caller or holds it for files until the command ends. The
 * last exit status is the shared state: it decides "&&" and "||", fills in "$?" and serves as the
 * default for "exit".
 */
#include "shell.hpp"

#include <fstream>
#include <map>
#include <optional>

#include "commands.hpp"

namespace zuv::sim {

void ShellOutput::write(int fd, std::string_view data) {
  if (data.empty()) return;
  // Joining only neighbours keeps the order between descriptors: writes to 1, 1, 2, 1 give three
  // chunks.
  if (!chunks.empty() && chunks.back().first == fd) {
    chunks.back().second += data;
  } else {
    chunks.emplace_back(fd, std::string(data));
  }
}

std::string ShellOutput::merged() const {
  std::string all;
  for (const auto& [fd, data] : chunks)
    all += data;
  return all;
}

std::string ShellOutput::of(int fd) const {
  std::string all;
  for (const auto& [chunk_fd, data] : chunks) {
    if (chunk_fd == fd) all += data;
  }
  return all;
}

namespace {

enum class TokenKind { kWord, kSequence, kAnd, kOr, kRedirect, kUnsupported };

struct Token {
  TokenKind kind = TokenKind::kWord;
  std::string text;  // the word, or the operator as written
  Redirect redirect;
};

// Stands for "$?" in a parsed word until the command runs.
constexpr char kLastStatus = '\x01';

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_operator_start(char c) {
  return c == ';' || c == '&' || c == '|' || c == '>' || c == '<' || c == '\n';
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Quotes and escapes are resolved here, so later steps see plain text: a quoted ";" is part of a
// word and never an operator.
std::variant<std::vector<Token>, SyntaxError> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    // Seen only where a token would start; in "a#b" the sign belongs to the word.
    if (c == '#') {  // a comment runs to the end of the line
      while (i < line.size() && line[i] != '\n')
        ++i;
      continue;
    }
    if (c == ';' || c == '\n') {
      tokens.push_back({TokenKind::kSequence, std::string(1, c), {}});
      ++i;
      continue;
    }
    if (c == '&' || c == '|') {
      if (i + 1 < line.size() && line[i + 1] == c) {
        tokens.push_back({c == '&' ? TokenKind::kAnd : TokenKind::kOr, std::string(2, c), {}});
        i += 2;
      } else {
        // A single "&" or "|" becomes a token of its own so that the parser can name it in the
        // error.
        tokens.push_back({TokenKind::kUnsupported, std::string(1, c), {}});
        ++i;
      }
      continue;
    }
    // A word, possibly a descriptor number right before a redirection.
    std::string word;
    // Remembers quoting, because a quoted number before ">" is a word: "2">x writes descriptor 1
    // to x and passes 2 as an argument.
    bool quoted = false;
    // Adjacent pieces join into one word: a'b c'"d" gives "ab cd".
    while (i < line.size() && !is_blank(line[i]) && !is_operator_start(line[i])) {
      const char w = line[i];
      if (w == '\'') {
        const std::size_t end = line.find('\'', i + 1);
        if (end == std::string_view::npos) return SyntaxError{"no closing quote"};
        // Taken literally, so "$?" and backslashes inside single quotes keep their characters.
        word.append(line.substr(i + 1, end - i - 1));
        quoted = true;
        i = end + 1;
      } else if (w == '"') {
        ++i;
        quoted = true;
        bool closed = false;
        while (i < line.size()) {
          if (line[i] == '"') {
            closed = true;
            ++i;
            break;
          }
          // Within double quotes a backslash escapes just these characters and stays in the word
          // before others. Before a newline both vanish, which continues the line.
          if (line[i] == '\\' && i + 1 < line.size() &&
              std::string_view("\\\"$`\n").find(line[i + 1]) != std::string_view::npos) {
            if (line[i + 1] != '\n') word.push_back(line[i + 1]);
            i += 2;
            continue;
          }
          if (line.substr(i, 2) == "$?") {
            word.push_back(kLastStatus);
            i += 2;
            continue;
          }
          word.push_back(line[i++]);
        }
        if (!closed) return SyntaxError{"no closing quote"};
      } else if (w == '\\') {
        if (i + 1 < line.size() && line[i + 1] != '\n') word.push_back(line[i + 1]);
        quoted = true;
        // After a backslash at the very end i is one past size(), so the tests that follow must
        // compare with < and not with !=.
        i += 2;
      } else if (line.substr(i, 2) == "$?") {
        word.push_back(kLastStatus);
        i += 2;
      } else {
        word.push_back(w);
        ++i;
      }
    }
    const bool at_redirect = i < line.size() && (line[i] == '>' || line[i] == '<');
    // Digits directly before ">" name the descriptor: "echo 2>x" redirects 2, "echo 2 >x" prints 2
    // into x. In "a2>x" the word a2 is stored first, and the next round meets ">" with an empty
    // word.
    if (at_redirect && (word.empty() || (!quoted && all_digits(word)))) {
      Token token{TokenKind::kRedirect, {}, {}};
      token.redirect.fd = word.empty() ? (line[i] == '<' ? 0 : 1) : std::stoi(word);
      if (line[i] == '<') return SyntaxError{"input redirection is not supported"};
      ++i;
      if (i < line.size() && line[i] == '>') {
        token.redirect.kind = Redirect::Kind::kAppend;
        ++i;
      } else if (i < line.size() && line[i] == '&') {
        // "2>&1" gives fd 2 and to_fd 1; a number must follow the "&".
        token.redirect.kind = Redirect::Kind::kDuplicate;
        ++i;
        std::string digits;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
          digits.push_back(line[i++]);
        if (digits.empty()) return SyntaxError{"bad file descriptor in redirection"};
        token.redirect.to_fd = std::stoi(digits);
      }
      token.text = ">";
      tokens.push_back(std::move(token));
      continue;
    }
    // The word may be empty: a pair of quotes with nothing between still counts as an argument.
    tokens.push_back({TokenKind::kWord, std::move(word), {}});
  }
  return tokens;
}

std::string describe(const Token* token) {
  return token == nullptr ? "unexpected end of line" : "'" + token->text + "' unexpected";
}

}  // namespace

// Each item carries the connector that stands before it: "a && b; c" gives kFirst, kAnd,
// kSequence.
std::variant<std::vector<ListItem>, SyntaxError> parse_command_line(std::string_view line) {
  auto lexed = tokenize(line);
  if (auto* error = std::get_if<SyntaxError>(&lexed)) return *error;
  const auto& tokens = std::get<std::vector<Token>>(lexed);

  std::vector<ListItem> items;
  ListItem current;
  // Makes "a &&" an error at the end of the line, while "a;" is complete.
  bool pending_connector = false;  // "&&" or "||" that still needs its command
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    switch (token.kind) {
      case TokenKind::kWord:
        current.command.words.push_back(token.text);
        pending_connector = false;
        break;
      case TokenKind::kRedirect: {
        Redirect redirect = token.redirect;
        // A duplicate already has its number from the tokenizer; the other kinds take the next
        // word as their file, and i moves past it so that it does not become an argument.
        if (redirect.kind != Redirect::Kind::kDuplicate) {
          if (i + 1 >= tokens.size() || tokens[i + 1].kind != TokenKind::kWord) {
            return SyntaxError{describe(i + 1 < tokens.size() ? &tokens[i + 1] : nullptr)};
          }
          redirect.target = tokens[++i].text;
        }
        current.command.redirects.push_back(std::move(redirect));
        pending_connector = false;
        break;
      }
      case TokenKind::kUnsupported:
        return SyntaxError{describe(&token)};
      case TokenKind::kSequence:
      case TokenKind::kAnd:
      case TokenKind::kOr: {
        // An operator needs a command before it, so "; a" and "a ;; b" are rejected. A redirection
        // alone counts as a command.
        if (current.command.words.empty() && current.command.redirects.empty()) {
          // Blank lines are allowed anywhere, also after "&&" and "||".
          if (token.text == "\n") break;
          return SyntaxError{describe(&token)};
        }
        items.push_back(std::move(current));
        current = ListItem{};
        // Stored on the item now starting. A newline after "&&" leaves it in place, so the command
        // on the next line still depends on the one before.
        current.connector = token.kind == TokenKind::kAnd  ? Connector::kAnd
                            : token.kind == TokenKind::kOr ? Connector::kOr
                                                           : Connector::kSequence;
        pending_connector = token.kind != TokenKind::kSequence;
        break;
      }
    }
  }
  if (pending_connector) return SyntaxError{describe(nullptr)};
  if (!current.command.words.empty() || !current.command.redirects.empty()) {
    items.push_back(std::move(current));
  }
  if (!items.empty()) items.front().connector = Connector::kFirst;
  return items;
}

namespace {

// Routes a command's descriptors 1 and 2 to the terminal, a file or nowhere.
class Router : public CommandIo {
 public:
  struct Target {
    enum class Kind { kTerminal, kFile, kNull } kind = Kind::kTerminal;
    // For kTerminal, the descriptor the text appears on; after "2>&1" it is 1 for text written to
    // 2.
    int terminal_fd = 1;
    std::filesystem::path file;
  };

  explicit Router(ShellOutput& terminal) : terminal_(terminal) {
    targets_[1] = {Target::Kind::kTerminal, 1, {}};
    targets_[2] = {Target::Kind::kTerminal, 2, {}};
  }

  void write(int fd, std::string_view data) override {
    const auto found = targets_.find(fd);
    // Output to a descriptor that was never set up is dropped silently.
    if (found == targets_.end()) return;
    const Target& target = found->second;
    switch (target.kind) {
      case Target::Kind::kTerminal:
        terminal_.write(target.terminal_fd, data);
        break;
      case Target::Kind::kFile:
        // Held until flush(), so a command that reads the file it writes to finds it as apply()
        // left it. Descriptors that lead to the same file share one buffer, which keeps their
        // writes in order.
        pending_[target.file] += data;
        break;
      case Target::Kind::kNull:
        break;
    }
  }

  // Applies one redirection; an error message when the file cannot be created.
  std::optional<std::string> apply(const Redirect& redirect, const DeviceState& state) {
    if (redirect.kind == Redirect::Kind::kDuplicate) {
      const auto source = targets_.find(redirect.to_fd);
      if (source == targets_.end()) return std::to_string(redirect.to_fd) + ": bad file descriptor";
      // Copies the target as it is now, so order matters: ">x 2>&1" sends both to x, but "2>&1 >x"
      // leaves errors on the terminal's descriptor 1.
      targets_[redirect.fd] = source->second;
      return std::nullopt;
    }
    const DevicePath where = state.resolve(redirect.target);
    switch (where.kind) {
      case DevicePath::Kind::kDevNull:
        targets_[redirect.fd] = {Target::Kind::kNull, 0, {}};
        return std::nullopt;
      case DevicePath::Kind::kTmpDir:
        return "can't create " + redirect.target + ": Is a directory";
      case DevicePath::Kind::kOther:
        return "can't create " + redirect.target + ": Permission denied";
      case DevicePath::Kind::kTmpFile:
        break;
    }
    // Opened and closed at once for the effect on disk: the file exists, or is emptied, even when
    // the command writes nothing.
    if (redirect.kind == Redirect::Kind::kWrite) {
      std::ofstream(where.host, std::ios::binary | std::ios::trunc);
    } else {
      std::ofstream(where.host, std::ios::binary | std::ios::app);
    }
    targets_[redirect.fd] = {Target::Kind::kFile, 0, where.host};
    return std::nullopt;
  }

  // Writes what went to files, in the order the files were named.
  void flush() {
    for (const auto& [file, data] : pending_) {
      // Appends for both kinds, since apply() has already emptied a file meant to be overwritten.
      std::ofstream out(file, std::ios::binary | std::ios::app);
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    pending_.clear();
  }

 private:
  ShellOutput& terminal_;
  std::map<int, Target> targets_;
  std::map<std::filesystem::path, std::string> pending_;
};

}  // namespace

int Shell::run(std::string_view line, ShellOutput& out) {
  auto parsed = parse_command_line(line);
  if (auto* error = std::get_if<SyntaxError>(&parsed)) {
    out.write(2, "/system/bin/sh: syntax error: " + error->message + "\n");
    last_status_ = 1;
    return last_status_;
  }
  for (const ListItem& item : std::get<std::vector<ListItem>>(parsed)) {
    if (exited_) break;
    // A skipped command leaves the status alone, so in "x && y || z" a failing x skips y and still
    // lets z run.
    if (item.connector == Connector::kAnd && last_status_ != 0) continue;
    if (item.connector == Connector::kOr && last_status_ == 0) continue;
    last_status_ = run_command(item.command, out);
  }
  return last_status_;
}

int Shell::run_command(const SimpleCommand& command, ShellOutput& out) {
  Router router(out);
  // Applied from left to right before the command. The first failure keeps the command from
  // running, but files opened by earlier redirections stay created or emptied.
  for (const Redirect& redirect : command.redirects) {
    if (auto error = router.apply(redirect, state_)) {
      // Goes to out and not through the router, so "2>/dev/null" on the same command does not hide
      // it.
      out.write(2, "/system/bin/sh: " + *error + "\n");
      return 1;
    }
  }
  // A line such as ">a" has done its work by creating the file.
  if (command.words.empty()) return 0;
  std::vector<std::string> words = command.words;
  for (std::string& word : words) {
    for (std::size_t at = 0; (at = word.find(kLastStatus, at)) != std::string::npos;) {
      // Filled in only now, because in "x; echo $?" the status is not known while the line is
      // parsed.
      const std::string status = std::to_string(last_status_);
      word.replace(at, 1, status);
      // Continues behind the inserted digits: 127 moves on by three.
      at += status.size();
    }
  }
  const std::string& name = words.front();
  int status = 0;
  if (name == "exit") {
    exited_ = true;
    // Kept to eight bits: "exit 300" gives 44. Without a plain number the previous status stands.
    status = words.size() > 1 && all_digits(words[1]) ? std::stoi(words[1]) & 0xff : last_status_;
  } else if (const Builtin builtin = find_builtin(name)) {
    status = builtin(*this, router, words);
  } else {
    // Sent through the router, so here "2>/dev/null" does silence the message.
    router.err("/system/bin/sh: " + name + ": not found\n");
    status = 127;
  }
  // Has to follow the command in every case, or output held for files would be lost with the
  // router.
  router.flush();
  return status;
}

}  // namespace zuv::sim
