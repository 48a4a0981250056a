// A strict JSON reader (RapidJSON underneath) for checking the documents the library writes.
// Strings keep their bytes as they come (the host's code page); escapes are decoded, \uXXXX
// (surrogate pairs joined) into UTF-8. An unpaired surrogate escape, a raw control character,
// trailing text or a number outside the JSON grammar make the text invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test::json {

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string number;  // the number exactly as written
  std::string string;
  std::vector<Value> array;
  std::vector<std::string> keys;  // object member keys, in document order
  std::vector<Value> members;     // object member values, in the order of keys

  bool IsNull() const { return type == Type::Null; }
  bool IsBool() const { return type == Type::Bool; }
  bool IsNumber() const { return type == Type::Number; }
  bool IsString() const { return type == Type::String; }
  bool IsArray() const { return type == Type::Array; }
  bool IsObject() const { return type == Type::Object; }

  // Member by key (the first one), or null when absent or not an object.
  const Value* Find(std::string_view key) const;
  // Member / element; throws std::out_of_range when absent (gtest reports it).
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& operator[](size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
  size_t size() const { return IsArray() ? array.size() : members.size(); }
  std::vector<std::string> Keys() const;
  // The number as an integer; throws std::invalid_argument unless it is an integral number.
  int64_t Int() const;
};

// Parses a whole document; nullopt with a message (and byte offset) when it is not valid JSON.
std::optional<Value> Parse(std::string_view text, std::string* error = nullptr);
inline bool IsValid(std::string_view text, std::string* error = nullptr) {
  return Parse(text, error).has_value();
}

}  // namespace qv::test::json
