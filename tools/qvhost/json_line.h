// One JSON object a line, for --json: {"event":"...", ...}. Texts are UTF-8 and are escaped as
// JSON requires; nothing else is changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qvhost {

// Builds the object in out_ from left to right: the constructor opens it with the event, each call
// adds one pair, and Line closes it. Keys are written in call order and duplicates are not
// detected.
class JsonLine {
 public:
  explicit JsonLine(std::string_view event) {
    out_ = "{\"event\":";
    Append(event);
  }
  JsonLine& Text(std::string_view key, std::string_view value) {
    Key(key);
    Append(value);
    return *this;
  }
  JsonLine& Number(std::string_view key, int64_t value) {
    Key(key);
    out_ += std::to_string(value);
    return *this;
  }
  JsonLine& Flag(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
  }
  // Closes a copy, so out_ stays open and could take more pairs.
  std::string Line() const { return out_ + "}\n"; }

 private:
  void Key(std::string_view key) {
    // The event is already there, so a comma is right before every key.
    out_ += ',';
    Append(key);
    out_ += ':';
  }
  void Append(std::string_view text) {
    out_ += '"';
    for (char c : text) {
      // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would pass for a control
      // character below 0x20.
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (c == '\r') {
        out_ += "\\r";
      } else if (c == '\t') {
        out_ += "\\t";
      } else if (u < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04X", u);
        out_ += buf;
      } else {
        out_ += c;
      }
    }
    out_ += '"';
  }

  std::string out_;
};

}  // namespace qvhost
