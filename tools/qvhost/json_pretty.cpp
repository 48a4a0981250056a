#include "json_pretty.h"

#include <cctype>
#include <cstdlib>

namespace qvhost {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue v;
    if (!Value(v, 0)) return std::nullopt;
    Blank();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 200;

  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }

  bool Literal(std::string_view word, JsonValue& v, JsonValue::Type type) {
    if (s_.substr(i_, word.size()) != word) return false;
    v.type = type;
    v.raw = word;
    i_ += word.size();
    return true;
  }

  bool String(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const size_t start = ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_])))
              return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    out = std::string(s_.substr(start, i_ - start));
    ++i_;
    return true;
  }

  bool Number(JsonValue& v) {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    auto digits = [&] {
      const size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    v.type = JsonValue::Type::Number;
    v.raw = std::string(s_.substr(start, i_ - start));
    return true;
  }

  bool Value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return false;
    Blank();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{') {
      v.type = JsonValue::Type::Object;
      ++i_;
      Blank();
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
      for (;;) {
        Blank();
        std::string key;
        if (!String(key)) return false;
        Blank();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        JsonValue member;
        if (!Value(member, depth + 1)) return false;
        v.members.emplace_back(std::move(key), std::move(member));
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.type = JsonValue::Type::Array;
      ++i_;
      Blank();
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
      for (;;) {
        JsonValue item;
        if (!Value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        Blank();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') {
      v.type = JsonValue::Type::String;
      return String(v.raw);
    }
    if (c == 't') return Literal("true", v, JsonValue::Type::Bool);
    if (c == 'f') return Literal("false", v, JsonValue::Type::Bool);
    if (c == 'n') return Literal("null", v, JsonValue::Type::Null);
    return Number(v);
  }

  std::string_view s_;
  size_t i_ = 0;
};

void Print(const JsonValue& v, const std::string& indent, std::string& out) {
  const std::string inner = indent + "  ";
  switch (v.type) {
    case JsonValue::Type::Object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (size_t k = 0; k < v.members.size(); ++k) {
        out += inner + "\"" + v.members[k].first + "\": ";
        Print(v.members[k].second, inner, out);
        out += k + 1 < v.members.size() ? ",\n" : "\n";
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
  for (const auto& [k, value] : members) {
    if (k == key) return &value;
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

std::optional<JsonValue> ParseJson(std::string_view text) { return Reader(text).Document(); }

std::string PrettyJson(const JsonValue& value, const std::string& indent) {
  std::string out = indent;
  Print(value, indent, out);
  return out;
}

}  // namespace qvhost
