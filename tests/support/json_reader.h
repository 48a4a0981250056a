// The strict JSON reader of the tests and the fuzz targets (RFC 8259 grammar, no extensions;
// RapidJSON underneath), header-only so the fuzzers can use it without the test harness.
//
// Escapes are decoded, \uXXXX (surrogate pairs joined) into UTF-8. Parse keeps the bytes of a
// string as they come (the host's code page); ParseUtf8 also requires them to be UTF-8. An unpaired
// surrogate escape, a raw control character or zero byte, trailing text or a number outside the
// grammar make the text invalid. A number beyond a double's range is still JSON and is given back
// as written.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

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
  const Value* Find(std::string_view key) const {
    if (!IsObject()) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &members[i];
    return nullptr;
  }
  // Member / element; throws std::out_of_range when absent (gtest reports it).
  const Value& operator[](std::string_view key) const {
    const Value* v = Find(key);
    if (v == nullptr) throw std::out_of_range("JSON member missing: " + std::string(key));
    return *v;
  }
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  const Value& operator[](size_t index) const {
    if (!IsArray() || index >= array.size())
      throw std::out_of_range("JSON element missing: " + std::to_string(index));
    return array[index];
  }
  const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }
  size_t size() const { return IsArray() ? array.size() : members.size(); }
  std::vector<std::string> Keys() const { return keys; }
  // An integral number that fits in 64 bits, else nullopt.
  std::optional<int64_t> IntIf() const {
    if (!IsNumber()) return std::nullopt;
    int64_t out = 0;
    const char* end = number.data() + number.size();
    auto [ptr, ec] = std::from_chars(number.data(), end, out);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return out;
  }
  // The same, for tests: throws std::invalid_argument unless it is such a number.
  int64_t Int() const {
    const std::optional<int64_t> v = IntIf();
    if (!v) throw std::invalid_argument("JSON value is not an integer: " + number);
    return *v;
  }
};

namespace detail {

constexpr size_t kMaxDepth = 256;

// UTF-8 for escapes; the bytes of the text pass as they come. RapidJSON lets a lone low-surrogate
// escape through; it and \u0000 come out as a zero byte and a tag, so the builder can refuse the
// first and restore the second (a raw zero byte is never inside a string).
struct Bytes : rapidjson::UTF8<> {
  template <typename OutputStream>
  static void Encode(OutputStream& os, unsigned codepoint) {
    if (codepoint == 0 || (codepoint >= 0xDC00 && codepoint <= 0xDFFF)) {
      os.Put('\0');
      os.Put(codepoint == 0 ? '0' : 's');
      return;
    }
    rapidjson::UTF8<>::Encode(os, codepoint);
  }
};

using Stream = rapidjson::GenericStringStream<Bytes>;

// Builds the tree from the reader's events. Each open container is the last element of its
// parent, which does not grow until it closes, so the pointers stay valid.
class Builder : public rapidjson::BaseReaderHandler<Bytes, Builder> {
 public:
  Builder(const Stream& in, const std::map<size_t, std::string>& bigNumbers)
      : in_(in), bigNumbers_(bigNumbers) {}

  Value root;
  std::string error;

  bool Null() { return Add(Value::Type::Null) != nullptr; }
  bool Bool(bool b) {
    Add(Value::Type::Bool)->boolean = b;
    return true;
  }
  // A number beyond a double's range arrives as its stand-in (see Parse), found by its offset:
  // the reader reports a number with the stream still at its start.
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    auto big = bigNumbers_.find(in_.Tell());
    Add(Value::Type::Number)->number =
        big != bigNumbers_.end() ? big->second : std::string(s, length);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    std::string text;
    if (!Decode(s, length, text)) return false;
    Add(Value::Type::String)->string = std::move(text);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) { return Decode(s, length, key_); }
  bool StartObject() { return Open(Value::Type::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Value::Type::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  bool Decode(const char* s, rapidjson::SizeType length, std::string& out) {
    out.clear();
    for (rapidjson::SizeType i = 0; i < length; ++i) {
      if (s[i] != '\0') {
        out.push_back(s[i]);
      } else if (s[++i] == '0') {
        out.push_back('\0');
      } else {
        error = "unpaired low surrogate";
        return false;
      }
    }
    return true;
  }
  Value* Add(Value::Type type) {
    Value* v = &root;
    if (!open_.empty()) {
      Value& parent = *open_.back();
      if (parent.IsObject()) {
        parent.keys.push_back(std::move(key_));
        v = &parent.members.emplace_back();
      } else {
        v = &parent.array.emplace_back();
      }
    }
    v->type = type;
    return v;
  }
  bool Open(Value::Type type) {
    if (open_.size() >= kMaxDepth) {
      error = "nested too deeply";
      return false;
    }
    open_.push_back(Add(type));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  const Stream& in_;
  const std::map<size_t, std::string>& bigNumbers_;
  std::vector<Value*> open_;
  std::string key_;
};

// The number grammar of RFC 8259, on the whole text.
inline bool IsNumberText(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

template <unsigned kExtraFlags>
std::optional<Value> Parse(std::string_view text, std::string* error) {
  // The reader stops at a zero byte; a raw one is never valid in a JSON text.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
    if (error) *error = "raw zero byte at offset " + std::to_string(zero);
    return std::nullopt;
  }
  std::string copy(text);
  // The grammar lets a number exceed every double, and RapidJSON refuses one past 1e308: such a
  // number is checked against the grammar alone, stood in for by "1" padded with blanks to its
  // length (so later offsets stay), and given back as written.
  std::map<size_t, std::string> bigNumbers;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | kExtraFlags;
  for (;;) {
    Stream in(copy.c_str());
    rapidjson::GenericReader<Bytes, Bytes> reader;
    Builder builder(in, bigNumbers);
    const rapidjson::ParseResult result = reader.Parse<kFlags>(in, builder);
    if (!result.IsError()) return std::move(builder.root);
    const size_t at = result.Offset();
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
      size_t end = copy.find_first_not_of("+-.eE0123456789", at);
      if (end == std::string::npos) end = copy.size();
      std::string number = copy.substr(at, end - at);
      if (IsNumberText(number)) {
        copy.replace(at, end - at, "1" + std::string(end - at - 1, ' '));
        bigNumbers[at] = std::move(number);
        continue;
      }
    }
    if (error) {
      *error =
          (builder.error.empty() ? rapidjson::GetParseError_En(result.Code()) : builder.error) +
          std::string(" at offset ") + std::to_string(at);
    }
    return std::nullopt;
  }
}

}  // namespace detail

// Parses a whole document; nullopt with a message (and byte offset) when it is not valid JSON.
inline std::optional<Value> Parse(std::string_view text, std::string* error = nullptr) {
  return detail::Parse<0>(text, error);
}
// The same, and every string must be UTF-8.
inline std::optional<Value> ParseUtf8(std::string_view text, std::string* error = nullptr) {
  return detail::Parse<rapidjson::kParseValidateEncodingFlag>(text, error);
}
inline bool IsValid(std::string_view text, std::string* error = nullptr) {
  return Parse(text, error).has_value();
}
inline bool IsValidUtf8(std::string_view text, std::string* error = nullptr) {
  return ParseUtf8(text, error).has_value();
}

}  // namespace qv::test::json
