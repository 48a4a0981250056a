// The RapidJSON baseline of the list benchmarks: RapidJSON 1.1's writer building GetMsgList's
// document from the same records (UTF-16 in, UTF-8 out, the appointment's Base64 included), what
// a straightforward implementer writes. Shared by qv_bench and qv_list_split.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "quenvar/center.h"

namespace qvbench {

using Utf16In = rapidjson::UTF16<char16_t>;
using Utf8Out = rapidjson::UTF8<char>;
using JsonBuffer = rapidjson::GenericStringBuffer<Utf8Out>;
using JsonWriter = rapidjson::Writer<JsonBuffer, Utf16In, Utf8Out>;

// Converts UTF-16 to UTF-8, replacing what `out` held. The length of each sequence follows from
// the code point: U+5173 takes the three-byte branch and gives E5 85 B3.
inline void Utf8Of(std::u16string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // The bound on i + 1 keeps the read of the second half within the text.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      // Joins a surrogate pair and steps over its second half: D83D DCE8 gives 0x10000 + (0x3D <<
      // 10) + 0xE8 = 0x1F4E8, written below as F0 9F 93 A8.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

inline void Base64Of(const std::string& bytes, std::u16string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.clear();
  size_t i = 0;
  // The cast to uint8_t comes first because char may be signed: a byte such as 0xE5 would
  // otherwise widen to 0xFFFFFFE5 and spoil the upper bits of v.
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E and gives "TWFu". The
  // first index needs no mask, since v has no bits above the 24th.
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 6) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[v & 63]));
  }
  // One or two bytes left over are padded to a full group of four: "M" gives "TQ==", "Ma" gives
  // "TWE=". With a length divisible by three, neither branch runs.
  if (i + 1 == bytes.size()) {
    const uint32_t v = b(i) << 16;
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.append(u"==");
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (b(i) << 16) | (b(i + 1) << 8);
    out.push_back(static_cast<char16_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<char16_t>(kAlphabet[(v >> 6) & 63]));
    out.push_back(u'=');
  }
}

// The key is widened char by char, which is right for ASCII keys only. The value goes with its
// length, so a null character inside it does not end it.
inline void String(JsonWriter& w, const char* key, const std::u16string& value) {
  std::u16string wide(key, key + std::char_traits<char>::length(key));
  w.Key(wide.c_str());
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// The same document as GetMsgList's: same keys, order, escapes, Base64 appointment, bare origin
// (the records' origins are numbers).
inline void RapidJsonDocument(const MsgRecord* records, int32_t count, int32_t total,
                              JsonBuffer& out, std::string& scratch, std::u16string& base64) {
  // Clear keeps the buffer's memory, so a caller that passes the same buffer again avoids most
  // allocations.
  out.Clear();
  JsonWriter w(out);
  w.StartObject();
  w.Key(u"msgList");
  w.StartArray();
  for (int32_t i = 0; i < count; ++i) {
    const MsgRecord& r = records[i];
    w.StartObject();
    w.Key(u"ID");
    w.Int(r.ID);
    String(w, "title", r.title);
    w.Key(u"isRead");
    w.Int(r.isRead);
    w.Key(u"isHandle");
    w.Int(r.isHandle);
    String(w, "bizCode", r.bizCode);
    String(w, "bizName", r.bizName);
    String(w, "dataType", r.dataType);
    String(w, "level", r.level);
    String(w, "validStartDate", r.validStartDate);
    String(w, "validEndDate", r.validEndDate);
    String(w, "publishDate", r.publishDate);
    // The order matters: the appointment becomes UTF-8 in `scratch`, then Base64 in `base64`. Both
    // helpers clear their output first, so nothing carries over from the previous record.
    Utf8Of(r.appointment, scratch);
    Base64Of(scratch, base64);
    String(w, "appointment", base64);
    w.Key(u"origin");
    // RawValue adds no quotes and no escapes, so the text must already be a JSON number: an origin
    // of "1" appears as 1.
    w.RawValue(r.origin.data(), r.origin.size(), rapidjson::kNumberType);
    w.EndObject();
  }
  w.EndArray();
  w.Key(u"total");
  w.Int(total);
  w.EndObject();
}

}  // namespace qvbench
