/*
 * Turns JSON text into a tree that keeps number tokens and member order, and writes such a tree
 * back as indented text. Parsing goes over the text twice: the codec first rejects bad input, then
 * a recursive reader walks it with one shared position and few checks of its own. Writing recurses
 * the same way, passing the depth down. Strings go through the codec in both directions, so only
 * literals keep their source spelling.
 */
#include "login_cache/verbatim_json.hpp"

#include "core/json.hpp"

namespace zuv {
namespace {

// Reads a document already known to be valid JSON.
class VerbatimReader {
 public:
  explicit VerbatimReader(std::string_view text) : text_(text) {}

  VerbatimJson read() {
    skip_space();
    return read_value();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Expects pos_ on the opening quote and leaves it just past the closing one. The slice given to
  // the codec includes both quotes, so the codec does the unescaping.
  std::string read_string() {
    const std::size_t start = pos_++;
    while (text_[pos_] != '"') {
      pos_ += text_[pos_] == '\\' ? 2 : 1;
    }
    ++pos_;
    return json_loads(text_.substr(start, pos_ - start)).get<std::string>();
  }

  // Expects pos_ on the value's first character and leaves it right after the last one; blanks
  // around the value are the caller's to skip.
  VerbatimJson read_value() {
    VerbatimJson out;
    const char c = text_[pos_];
    if (c == '"') {
      out.kind = VerbatimJson::Kind::string;
      out.text = read_string();
    } else if (c == '[') {
      out.kind = VerbatimJson::Kind::array;
      ++pos_;
      skip_space();
      while (text_[pos_] != ']') {
        out.items.push_back(read_value());
        skip_space();
        if (text_[pos_] == ',') ++pos_;
        skip_space();
      }
      ++pos_;
    } else if (c == '{') {
      out.kind = VerbatimJson::Kind::object;
      ++pos_;
      skip_space();
      while (text_[pos_] != '}') {
        std::string key = read_string();
        skip_space();
        ++pos_;  // ':'
        skip_space();
        VerbatimJson value = read_value();
        // The pointer leads into out.members, so it is used before anything is appended. For
        // {"a":1,"b":2,"a":3} the members end as a=3, b=2.
        if (VerbatimJson* earlier = out.find(key)) {
          *earlier = std::move(value);
        } else {
          out.members.push_back({std::move(key), std::move(value)});
        }
        skip_space();
        if (text_[pos_] == ',') ++pos_;
        skip_space();
      }
      ++pos_;
    } else {
      const std::size_t start = pos_;
      // The end-of-text test matters for a bare top-level literal such as 12, which no delimiter
      // follows. The kind stays at its default, literal.
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ']' &&
             text_[pos_] != '}' && text_[pos_] != ' ' && text_[pos_] != '\t' &&
             text_[pos_] != '\n' && text_[pos_] != '\r') {
        ++pos_;
      }
      out.text = std::string(text_.substr(start, pos_ - start));
    }
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string dump_text(const std::string& text) {
  DumpOptions options;
  options.ensure_ascii = false;
  return json_dumps(Json(text), options);
}

void dump_into(std::string& out, const VerbatimJson& value, std::size_t level) {
  // Items sit one level deeper than their closing bracket: at level 1 they get four blanks and the
  // bracket gets two.
  const std::string inner(2 * (level + 1), ' ');
  switch (value.kind) {
    case VerbatimJson::Kind::literal:
      out += value.text;
      return;
    case VerbatimJson::Kind::string:
      out += dump_text(value.text);
      return;
    case VerbatimJson::Kind::array:
      if (value.items.empty()) {
        out += "[]";
        return;
      }
      out += "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += inner;
        dump_into(out, value.items[i], level + 1);
      }
      out += "\n" + std::string(2 * level, ' ') + "]";
      return;
    case VerbatimJson::Kind::object:
      if (value.members.empty()) {
        out += "{}";
        return;
      }
      out += "{";
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += inner;
        out += dump_text(value.members[i].first);
        out += ": ";
        dump_into(out, value.members[i].second, level + 1);
      }
      out += "\n" + std::string(2 * level, ' ') + "}";
      return;
  }
}

}  // namespace

VerbatimJson VerbatimJson::parse(std::string_view document) {
  // The codec decides what is JSON, with its errors; the walk below only keeps
  // the text of what it accepted.
  (void)json_loads(document);
  return VerbatimReader(document).read();
}

// Scans linearly; a value that is not an object has no members and gives null. The pointer leads
// into the vector, so adding a member can invalidate it.
VerbatimJson* VerbatimJson::find(std::string_view key) {
  for (auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

const VerbatimJson* VerbatimJson::find(std::string_view key) const {
  return const_cast<VerbatimJson*>(this)->find(key);
}

// Rebuilds the tree bottom-up; literals are parsed here from their kept text.
Json VerbatimJson::value() const {
  switch (kind) {
    case Kind::literal:
      return json_loads(text);
    case Kind::string:
      return Json(text);
    case Kind::array: {
      Json out = Json::array();
      for (const VerbatimJson& item : items)
        out.push_back(item.value());
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      for (const auto& [name, member] : members)
        out[name] = member.value();
      return out;
    }
  }
  return nullptr;
}

std::string VerbatimJson::dump() const {
  std::string out;
  dump_into(out, *this, 0);
  return out;
}

}  // namespace zuv
