// A tiny JSON reader for the test sidecar files: objects, arrays, strings,
// numbers, true, false and null.  Numbers keep their text so that 64-bit
// integers survive unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnex_test {

class Json {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Json() = default;

  // Parses text; on a syntax error returns false and sets *error.
  static bool Parse(const std::string& text, Json* out, std::string* error);
  // Reads and parses a file; false with *error set when it cannot.
  static bool ParseFile(const std::string& path, Json* out, std::string* error);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool asBool() const { return bool_; }
  double asDouble() const;
  int64_t asInt() const;
  uint64_t asUInt() const;
  const std::string& asString() const { return text_; }

  // Arrays.
  size_t size() const { return kind_ == Kind::Array ? items_.size() : members_.size(); }
  const Json& operator[](size_t i) const;
  const std::vector<Json>& items() const { return items_; }

  // Objects: a missing key yields a null value.
  bool has(const std::string& key) const;
  const Json& operator[](const std::string& key) const;
  const std::vector<std::pair<std::string, Json>>& members() const { return members_; }

 private:
  friend class JsonParser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;  // string value, or the number's text
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// The names, without ".json", of the JSON files in `dir`, sorted: the interop files of
// test/interop are listed by their sidecars.
std::vector<std::string> JsonFileStems(const std::string& dir);

}  // namespace varnex_test
