/*
 * Parses JSON text by recursive descent into a tree of Json values and answers lookups on that
 * tree. Parse empties the result and hands it to a JsonParser, whose value method picks a branch
 * from the next character and is called again by array and object for nested items. The parsing
 * methods share one cursor and one error text, and a false return travels straight up to the
 * caller. Lookups that find nothing yield a shared null value, so chained indexing needs no
 * checks.
 */
#include "json.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace varnex_test {

namespace {
// A static object, so the reference returned by a failed lookup stays valid after the call.
const Json& nullJson() {
  static const Json kNull;
  return kNull;
}
}  // namespace

// Keeps only a reference to the text, which must outlive the parser. The cursor is never rewound,
// so one instance serves one parse.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  bool parse(Json* out, std::string* error) {
    skipSpace();
    if (!value(out)) {
      *error = error_.empty() ? "syntax error" : error_;
      return false;
    }
    skipSpace();
    // One value must fill the whole text: "1 2" stops with the cursor at 2, short of the size 3,
    // and is refused.
    if (pos_ != s_.size()) {
      *error = "trailing characters at " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      pos_++;
  }
  // Returns false so that a caller can record the error and leave in one statement. The position
  // is a byte offset counted from 0.
  bool fail(const std::string& what) {
    error_ = what + " at " + std::to_string(pos_);
    return false;
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare clips its range at the end of the text, so a cut-off "tru" is a mismatch and not a
    // read past the end.
    if (s_.compare(pos_, n, word) != 0) return fail("bad literal");
    pos_ += n;
    return true;
  }
  // Expects leading whitespace to be skipped already. The kind is set before the content is
  // parsed, so after a failure the output may be partly filled.
  bool value(Json* out) {
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out->kind_ = Json::Kind::String;
      return string(&out->text_);
    }
    if (c == 't') {
      out->kind_ = Json::Kind::Bool;
      out->bool_ = true;
      return literal("true");
    }
    if (c == 'f') {
      out->kind_ = Json::Kind::Bool;
      out->bool_ = false;
      return literal("false");
    }
    if (c == 'n') {
      out->kind_ = Json::Kind::Null;
      return literal("null");
    }
    return number(out);
  }
  // Stores the longest run of number characters as text and leaves conversion to the accessors.
  // Since value sends every unrecognised first character here, an empty run is what reports a bad
  // value.
  bool number(Json* out) {
    size_t start = pos_;
    if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) pos_++;
    while (pos_ < s_.size() &&
           (isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' || s_[pos_] == 'e' ||
            s_[pos_] == 'E' || s_[pos_] == '-' || s_[pos_] == '+'))
      pos_++;
    if (pos_ == start) return fail("bad value");
    out->kind_ = Json::Kind::Number;
    out->text_ = s_.substr(start, pos_ - start);
    return true;
  }
  // Serves both string values and object keys. The cursor must be on the opening quote, which is
  // skipped unchecked; unescaped bytes are copied as they are.
  bool string(std::string* out) {
    pos_++;  // opening quote
    out->clear();
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return fail("bad escape");
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out->push_back('\n');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return fail("bad escape");
          unsigned long cp = std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16);
          pos_ += 4;
          // The size of the code selects one, two or three UTF-8 bytes. For 00e9, 0xE9 is below
          // 0x800 and becomes 0xC3 0xA9.
          if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          } else {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
          }
          break;
        }
        // Covers the quote, backslash and slash, which stand for themselves.
        default:
          out->push_back(e);
          break;
      }
    }
    if (pos_ >= s_.size()) return fail("unterminated string");
    pos_++;
    return true;
  }
  bool array(Json* out) {
    out->kind_ = Json::Kind::Array;
    pos_++;
    skipSpace();
    // Empty arrays must be handled before the loop, which demands a value at the start and after
    // each comma; "[1,]" therefore fails.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      pos_++;
      return true;
    }
    for (;;) {
      Json item;
      skipSpace();
      if (!value(&item)) return false;
      out->items_.push_back(std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        pos_++;
        return true;
      }
      return fail("expected , or ]");
    }
  }
  bool object(Json* out) {
    out->kind_ = Json::Kind::Object;
    pos_++;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      pos_++;
      return true;
    }
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected key");
      std::string key;
      if (!string(&key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected :");
      pos_++;
      skipSpace();
      Json item;
      if (!value(&item)) return false;
      // Members stay in text order and repeated keys are all stored; lookup by key then finds the
      // first.
      out->members_.emplace_back(std::move(key), std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        pos_++;
        return true;
      }
      return fail("expected , or }");
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

// The reset matters when out is reused, because array and object append to the existing vectors.
bool Json::Parse(const std::string& text, Json* out, std::string* error) {
  *out = Json();
  return JsonParser(text).parse(out, error);
}

bool Json::ParseFile(const std::string& path, Json* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return Parse(ss.str(), out, error);
}

double Json::asDouble() const {
  return kind_ == Kind::Number ? std::strtod(text_.c_str(), nullptr) : 0.0;
}

// Converts the stored text directly, as a double would round large integers. Parsing stops at the
// first character that is no digit, so "1.5" gives 1.
int64_t Json::asInt() const {
  return kind_ == Kind::Number ? static_cast<int64_t>(std::strtoll(text_.c_str(), nullptr, 10)) : 0;
}

// Needed for values above the signed 64-bit maximum, which strtoll would clamp.
uint64_t Json::asUInt() const {
  return kind_ == Kind::Number ? static_cast<uint64_t>(std::strtoull(text_.c_str(), nullptr, 10))
                               : 0;
}

const Json& Json::operator[](size_t i) const { return i < items_.size() ? items_[i] : nullJson(); }

bool Json::has(const std::string& key) const {
  for (const auto& m : members_)
    if (m.first == key) return true;
  return false;
}

const Json& Json::operator[](const std::string& key) const {
  for (const auto& m : members_)
    if (m.first == key) return m.second;
  return nullJson();
}

// A directory that cannot be opened gives an empty list.
std::vector<std::string> JsonFileStems(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // The size test comes first so that the subtraction cannot wrap, and it drops a file named
      // just ".json".
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0)
        names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace varnex_test
