/*
 * Parses a JSON text into a tree of Value nodes and reads members, elements and integers back out
 * of it. Parse runs RapidJSON's event reader over a copy of the text, and the reader calls Builder
 * for values, keys and brackets. Builder puts each new node under the innermost open container.
 * The Bytes encoding marks the two special kinds of escape with a zero byte, which Builder::Decode
 * resolves. A handler that returns false stops the parse, and its own message then goes before
 * RapidJSON's.
 */
#include "test_json.h"

#include <charconv>
#include <stdexcept>

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace qv::test::json {
namespace {

// Containers open at once: the 256th is accepted, the 257th refused. Destroying a Value recurses
// into its children, so this bounds that recursion too.
constexpr size_t kMaxDepth = 256;

// UTF-8 for escapes, raw bytes copied as they come. RapidJSON lets a lone low-surrogate escape
// through; it and \u0000 come out as a zero byte and a tag, so the handler can refuse the first and
// restore the second (a raw zero byte is never inside a string).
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

class Builder : public rapidjson::BaseReaderHandler<Bytes, Builder> {
 public:
  Value root;
  std::string error;

  bool Null() { return Add(Value::Type::Null) != nullptr; }
  bool Bool(bool b) {
    Value* v = Add(Value::Type::Bool);
    v->boolean = b;
    return true;
  }
  // Reached because of kParseNumbersAsStringsFlag: the digits are kept as text, so no precision is
  // lost to a double.
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    Add(Value::Type::Number)->number.assign(s, length);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    std::string text;
    // Decoding comes first, so a refused string adds no node.
    return Decode(s, length, text) && (Add(Value::Type::String)->string = std::move(text), true);
  }
  // The key waits in key_ until Add creates its value and moves it into the parent, which keeps
  // keys and members the same length.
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
        // A marker is two bytes long, and the ++i above has already stepped onto the second: 'a',
        // 0, '0', 'b' decodes to 'a', 0, 'b'.
        out.push_back('\0');
      } else {
        error = "unpaired low surrogate";
        return false;
      }
    }
    return true;
  }
  // Each open container is the last element of its parent, which does not grow until it closes.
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

  std::vector<Value*> open_;
  std::string key_;
};

}  // namespace

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return &members[i];
  return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
  const Value* v = Find(key);
  if (v == nullptr) throw std::out_of_range("JSON member missing: " + std::string(key));
  return *v;
}

const Value& Value::operator[](size_t index) const {
  if (!IsArray() || index >= array.size())
    throw std::out_of_range("JSON element missing: " + std::to_string(index));
  return array[index];
}

std::vector<std::string> Value::Keys() const { return keys; }

int64_t Value::Int() const {
  int64_t out = 0;
  const char* end = number.data() + number.size();
  // from_chars stops at the first character that cannot continue an integer, so "1.5" and "1e3"
  // leave ptr short of end, and 9223372036854775808 sets ec. A value that is no number has empty
  // text and fails as well.
  auto [ptr, ec] = std::from_chars(number.data(), end, out);
  if (!IsNumber() || ec != std::errc() || ptr != end)
    throw std::invalid_argument("JSON value is not an integer: " + number);
  return out;
}

std::optional<Value> Parse(std::string_view text, std::string* error) {
  // The reader stops at a zero byte; a raw one is never valid in a JSON text.
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) {
    if (error) *error = "raw zero byte at offset " + std::to_string(zero);
    return std::nullopt;
  }
  // The stream reads up to a terminating zero, which a string_view need not have.
  const std::string copy(text);
  rapidjson::GenericStringStream<Bytes> in(copy.c_str());
  rapidjson::GenericReader<Bytes, Bytes> reader;
  Builder builder;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(in, builder);
  if (result.IsError()) {
    if (error) {
      *error =
          (builder.error.empty() ? rapidjson::GetParseError_En(result.Code()) : builder.error) +
          std::string(" at offset ") + std::to_string(result.Offset());
    }
    return std::nullopt;
  }
  // root is a member, so without the move the whole tree would be copied.
  return std::move(builder.root);
}

}  // namespace qv::test::json
