// A strict JSON reader for the fuzz targets (RFC 8259 grammar, no extensions; RapidJSON
// underneath). Strings must be UTF-8; escapes are decoded, \uXXXX into UTF-8 with surrogate pairs
// joined. Invalid UTF-8, an unpaired surrogate escape, a raw control character or trailing text
// make the document invalid.
#pragma once

#include <cstdint>
#include <map>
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
  // Numbers beyond a double's range, by the offset of their stand-in (see Parse): the reader
  // reports a number with the stream still at its start.
  const rapidjson::GenericStringStream<StrictUtf8>* in = nullptr;
  const std::map<size_t, std::string>* bigNumbers = nullptr;

  bool Null() { return Add(Value::Type::Null) != nullptr; }
  bool Bool(bool b) {
    Add(Value::Type::Bool)->boolean = b;
    return true;
  }
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    auto big = bigNumbers->find(in->Tell());
    Add(Value::Type::Number)->text =
        big != bigNumbers->end() ? big->second : std::string(s, length);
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

// The number grammar of RFC 8259, on the whole text.
inline bool IsNumberText(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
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

inline std::optional<Value> Parse(std::string_view text) {
  // The reader stops at a zero byte; a raw one is never valid in a JSON text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string copy(text);
  // The grammar lets a number exceed every double, and RapidJSON refuses one past 1e308: such a
  // number is checked against the grammar alone, stood in for by "1" padded with blanks to its
  // length (so later offsets stay), and given back as written.
  std::map<size_t, std::string> bigNumbers;
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  for (;;) {
    rapidjson::GenericStringStream<StrictUtf8> in(copy.c_str());
    rapidjson::GenericReader<StrictUtf8, StrictUtf8> reader;
    Builder builder;
    builder.in = &in;
    builder.bigNumbers = &bigNumbers;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(in, builder);
    if (!result.IsError()) return std::move(builder.root);
    if (result.Code() != rapidjson::kParseErrorNumberTooBig) return std::nullopt;
    const size_t at = result.Offset();
    size_t end = copy.find_first_not_of("+-.eE0123456789", at);
    if (end == std::string::npos) end = copy.size();
    std::string number = copy.substr(at, end - at);
    if (!IsNumberText(number)) return std::nullopt;
    copy.replace(at, end - at, "1" + std::string(end - at - 1, ' '));
    bigNumbers[at] = std::move(number);
  }
}
inline bool IsValid(std::string_view text) { return Parse(text).has_value(); }

}  // namespace qv::fuzz::json
