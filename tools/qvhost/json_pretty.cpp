// The JSON reader and pretty printer of qvhost's output.
#include "json_pretty.h"

#include <cstdlib>

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

namespace qvhost {
namespace {

// The source and target encoding of the reader: bytes are copied as they come (the host's code page
// need not be UTF-8), and a \uXXXX escape that is not plain ASCII comes out as a zero byte and its
// four hex digits, so the printer can write it back as it was. A zero byte cannot occur otherwise:
// the reader rejects a raw one inside a string, and \u0000 takes the same form.
struct CodePageBytes {
  using Ch = char;
  enum { supportUnicode = 1 };

  template <typename OutputStream>
  static void Encode(OutputStream& os, unsigned codepoint) {
    if (codepoint != 0 && codepoint < 0x80) {
      os.Put(static_cast<Ch>(codepoint));
      return;
    }
    auto escape = [&os](unsigned unit) {
      os.Put('\0');
      for (int shift = 12; shift >= 0; shift -= 4)
        os.Put("0123456789abcdef"[(unit >> shift) & 0xF]);
    };
    if (codepoint >= 0x10000) {
      codepoint -= 0x10000;
      escape(0xD800 + (codepoint >> 10));
      escape(0xDC00 + (codepoint & 0x3FF));
    } else {
      escape(codepoint);
    }
  }
  template <typename InputStream>
  static bool Decode(InputStream& is, unsigned* codepoint) {
    *codepoint = static_cast<unsigned char>(is.Take());
    return true;
  }
  template <typename InputStream, typename OutputStream>
  static bool Validate(InputStream& is, OutputStream& os) {
    os.Put(is.Take());
    return true;
  }
  template <typename InputStream>
  static Ch TakeBOM(InputStream& is) {
    return is.Take();
  }
  template <typename InputStream>
  static Ch Take(InputStream& is) {
    return is.Take();
  }
  template <typename OutputStream>
  static void PutBOM(OutputStream&) {}
  template <typename OutputStream>
  static void Put(OutputStream& os, Ch c) {
    os.Put(c);
  }
};

// The decoded string back in escaped form: what Text() decodes and the printer writes.
std::string Escaped(const char* s, rapidjson::SizeType length) {
  std::string out;
  out.reserve(length);
  for (rapidjson::SizeType i = 0; i < length; ++i) {
    const char c = s[i];
    if (c == '\0' && i + 4 < length) {
      out += "\\u";
      out.append(s + i + 1, 4);
      i += 4;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += "0123456789abcdef"[(c >> 4) & 0xF];
          out += "0123456789abcdef"[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Builds the tree from the reader's events. Each open container is the last element of its
// parent's vector, which does not grow until the container closes, so the pointers stay valid.
class Builder : public rapidjson::BaseReaderHandler<CodePageBytes, Builder> {
 public:
  static constexpr size_t kMaxDepth = 200;
  JsonValue root;

  bool Null() { return Add(JsonValue::Type::Null, "null") != nullptr; }
  bool Bool(bool b) { return Add(JsonValue::Type::Bool, b ? "true" : "false") != nullptr; }
  bool RawNumber(const char* s, rapidjson::SizeType length, bool) {
    return Add(JsonValue::Type::Number, std::string(s, length)) != nullptr;
  }
  bool String(const char* s, rapidjson::SizeType length, bool) {
    return Add(JsonValue::Type::String, Escaped(s, length)) != nullptr;
  }
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    key_ = Escaped(s, length);
    return true;
  }
  bool StartObject() { return Open(JsonValue::Type::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JsonValue::Type::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  JsonValue* Add(JsonValue::Type type, std::string raw) {
    JsonValue* v = &root;
    if (!open_.empty()) {
      JsonValue& parent = *open_.back();
      if (parent.type == JsonValue::Type::Object) parent.keys.push_back(std::move(key_));
      v = &parent.items.emplace_back();
    }
    v->type = type;
    v->raw = std::move(raw);
    return v;
  }
  bool Open(JsonValue::Type type) {
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(Add(type, {}));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::vector<JsonValue*> open_;
  std::string key_;
};

void Print(const JsonValue& v, const std::string& indent, std::string& out) {
  const std::string inner = indent + "  ";
  switch (v.type) {
    case JsonValue::Type::Object:
      if (v.items.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (size_t k = 0; k < v.items.size(); ++k) {
        out += inner + "\"" + v.keys[k] + "\": ";
        Print(v.items[k], inner, out);
        out += k + 1 < v.items.size() ? ",\n" : "\n";
      }
      out += indent + "}";
      return;
    case JsonValue::Type::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t k = 0; k < v.items.size(); ++k) {
        out += inner;
        Print(v.items[k], inner, out);
        out += k + 1 < v.items.size() ? ",\n" : "\n";
      }
      out += indent + "]";
      return;
    case JsonValue::Type::String:
      out += "\"" + v.raw + "\"";
      return;
    default:
      out += v.raw;
  }
}

}  // namespace

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] == key) return &items[k];
  }
  return nullptr;
}

std::string JsonValue::Text() const {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        out += "\\u";
        break;  // left as written
      default:
        out += e;
    }
  }
  return out;
}

long long JsonValue::Int(long long fallback) const {
  if (type != Type::Number) return fallback;
  return std::strtoll(raw.c_str(), nullptr, 10);
}

std::optional<JsonValue> ParseJson(std::string_view text) {
  // The reader stops at a zero byte, which is never part of a JSON text.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  rapidjson::GenericStringStream<CodePageBytes> in(copy.c_str());
  rapidjson::GenericReader<CodePageBytes, CodePageBytes> reader;
  Builder builder;
  constexpr unsigned kFlags =
      rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<kFlags>(in, builder).IsError()) return std::nullopt;
  return std::move(builder.root);
}

std::string PrettyJson(const JsonValue& value, const std::string& indent) {
  std::string out = indent;
  Print(value, indent, out);
  return out;
}

}  // namespace qvhost
