// A JSON reader and pretty printer for what the library hands a host. Strings keep their bytes (the
// host's code page) and their \uXXXX escapes as written, so printing never re-encodes a text the
// console may not hold; Text() decodes the other escapes.
#ifndef QVHOST_JSON_PRETTY_H
#define QVHOST_JSON_PRETTY_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvhost {

struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
  std::string raw;  // number or literal as written; string contents as written, without quotes
  std::vector<JsonValue> items;   // array elements, or object member values
  std::vector<std::string> keys;  // object member keys as written, in document order

  const JsonValue* Find(std::string_view key) const;
  std::string Text() const;  // string value with \" \\ \/ \n \r \t \b \f decoded
  long long Int(long long fallback = 0) const;
};

// The whole text as one JSON value (surrounding blanks allowed); nullopt otherwise.
std::optional<JsonValue> ParseJson(std::string_view text);
// Two spaces per level, every line starting with `indent`.
std::string PrettyJson(const JsonValue& value, const std::string& indent = "");

}  // namespace qvhost

#endif  // QVHOST_JSON_PRETTY_H
