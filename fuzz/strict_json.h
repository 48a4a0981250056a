// A strict JSON reader for the fuzz targets (RFC 8259 grammar, no extensions; RapidJSON
// underneath). Strings must be UTF-8; escapes are decoded, \uXXXX into UTF-8 with surrogate pairs
// joined. Invalid UTF-8, an unpaired surrogate escape, a raw control character or trailing text
// make the document invalid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace qv::fuzz::json {

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;               // a string's bytes, or a number exactly as written
  std::vector<Value> items;       // array elements, or object member values
  std::vector<std::string> keys;  // object member keys, in document order

  bool IsNumber() const { return type == Type::Number; }
  bool IsString() const { return type == Type::String; }
  bool IsArray() const { return type == Type::Array; }
  bool IsObject() const { return type == Type::Object; }
  size_t size() const { return items.size(); }
  const Value& operator[](size_t i) const { return items[i]; }
  // The first member of that key, or null.
  const Value* Find(std::string_view key) const {
    if (!IsObject()) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
  // An integral number that fits in 64 bits, else nullopt.
  std::optional<int64_t> Int() const {
    if (!IsNumber() || text.find_first_of(".eE") != std::string::npos) return std::nullopt;
    int64_t v = 0;
    size_t i = text[0] == '-' ? 1 : 0;
    if (text.size() - i > 18) return std::nullopt;
    for (; i < text.size(); ++i) v = v * 10 + (text[i] - '0');
    return text[0] == '-' ? -v : v;
  }
};

// RapidJSON validates the UTF-8 of every string; it lets a lone low-surrogate escape through, so
// that one (and \u0000, to tell them apart) comes out as a zero byte and a tag, which a raw zero
// byte inside a string can never be.
struct StrictUtf8 : rapidjson::UTF8<> {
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

// Builds the tree from the reader's events. Each open container is the last element of its
// parent, which does not grow until it closes, so the pointers stay valid.
class Builder : public rapidjson::BaseReaderHandler<StrictUtf8, Builder> {
 public:
  Value root;

  bool Null() { return Add(Value::Type::Null) != nullptr; }
  bool Bool(bool b) {
    Add(Value::Type::Bool)->boolean = b;
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    Add(Value::Type::Number)->text.assign(s, length);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    std::string text;
    if (!Decode(s, length, text)) return false;
    Add(Value::Type::String)->text = std::move(text);
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) { return Decode(s, length, key_); }
  bool StartObject() { return Open(Value::Type::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Value::Type::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  static bool Decode(const char* s, rapidjson::SizeType length, std::string& out) {
    out.clear();
    for (rapidjson::SizeType i = 0; i < length; ++i) {
      if (s[i] != '\0') {
        out += s[i];
      } else if (s[++i] == '0') {
        out += '\0';
      } else {
        return false;  // unpaired low surrogate
      }
    }
    return true;
  }
  Value* Add(Value::Type type) {
    Value* v = &root;
    if (!open_.empty()) {
      Value& parent = *open_.back();
      if (parent.IsObject()) parent.keys.push_back(std::move(key_));
      v = &parent.items.emplace_back();
    }
    v->type = type;
    return v;
  }
  bool Open(Value::Type type) {
    if (open_.size() > 64) return false;
    open_.push_back(Add(type));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::vector<Value*> open_;
  std::string key_;
};

inline std::optional<Value> Parse(std::string_view text) {
  // The reader stops at a zero byte; a raw one is never valid in a JSON text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  rapidjson::GenericStringStream<StrictUtf8> in(copy.c_str());
  rapidjson::GenericReader<StrictUtf8, StrictUtf8> reader;
  Builder builder;
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(in, builder).IsError()) return std::nullopt;
  return std::move(builder.root);
}
inline bool IsValid(std::string_view text) { return Parse(text).has_value(); }

}  // namespace qv::fuzz::json
