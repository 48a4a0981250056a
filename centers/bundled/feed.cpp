// Reading the feed file into the center's messages and AD answers.
#include "feed.h"

#include <map>
#include <optional>
#include <utility>

#include "keys.h"
#include "platform/utf8.h"

namespace halvorne {
namespace {

// Field positions of a "msg" line, after the type.
enum MsgField : size_t {
  // Positions count from the field after the type, so ParseFeed finds field i at f[i + 1]. The
  // order is the file format itself: moving an entry changes how existing feeds are read.
  kArea,
  kTaxpayer,
  kAccount,
  kId,
  kBizCode,
  kTitle,
  kBizName,
  kPublishDate,
  kValidStart,
  kValidEnd,
  kOrigin,
  kLevel,
  kDataType,
  kIsRead,
  kIsHandle,
  kAppointment,
  kMsgFieldCount
};
// Area, taxpayer, account, ID, business code and title must be present: kTitle is 5, so a line
// needs at least 6 fields and may have up to 16.
constexpr size_t kMsgRequired = kTitle + 1;
constexpr size_t kAdFields = 4;  // areaCode|softcode|origin|answer

// Walks the text one sequence at a time: the lead byte gives the number n of continuation bytes
// and the top bits of the code point, and each continuation byte adds six bits. Empty text is
// valid.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are not accepted as lead bytes because they could only spell code points below
      // 0x80, so two-byte sequences need no length test further down.
      n = 1;
      cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    // Index i + n must still lie inside the text. E4 B8 at the very end has n = 2 and is refused
    // here, before a byte past the end is read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode: E0 80 80 decodes to 0, which
    // is below 0x800, and ED A0 80 decodes to 0xD800.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at unescaped '|' and resolves the escapes \| \\ \n \t; false on any other escape.
bool SplitFields(std::string_view line, std::vector<std::u16string>& fields, std::string& why) {
  // Working on bytes is enough, since in UTF-8 the bytes of '|' and '\' do not occur inside longer
  // sequences. On failure `fields` keeps its old content.
  std::string current;
  std::vector<std::string> raw;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      if (i + 1 >= line.size()) {
        why = "a backslash ends the line";
        return false;
      }
      const char e = line[++i];
      switch (e) {
        case '|':
          current += '|';
          break;
        case '\\':
          current += '\\';
          break;
        case 'n':
          current += '\n';
          break;
        case 't':
          current += '\t';
          break;
        default:
          why = std::string("unknown escape \\") + e;
          return false;
      }
    } else if (c == '|') {
      raw.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next field is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  // What follows the last '|' is a field too, even when empty: "a||" gives three. Success
  // therefore means at least one field, which is why ParseFeed may read f[0] unchecked.
  raw.push_back(std::move(current));
  fields.clear();
  for (const std::string& f : raw) {
    std::u16string wide;
    // Trimming comes after the escapes are resolved, so an escaped tab at the edge of a field is
    // dropped like a typed one, while an escaped newline stays.
    qv::utf8::AppendUtf16(Trim(f), wide);
    fields.push_back(std::move(wide));
  }
  return true;
}

// Empty counts as 0 because the flag columns are optional; nullopt marks text that is neither 0
// nor 1.
std::optional<int32_t> Flag(const std::u16string& text) {
  if (text.empty() || text == u"0") return 0;
  if (text == u"1") return 1;
  return std::nullopt;
}

// A value in a parameter text ends at ';', so an area code holding one could not equal a requested
// area. The wildcard "*" passes.
bool PlainArea(const std::u16string& area) {
  if (area.empty()) return false;
  for (char16_t c : area) {
    if (c < 0x20 || c == u';' || c == u'=') return false;
  }
  return true;
}

}  // namespace

Feed ParseFeed(std::string_view bytes) {
  Feed feed;
  // With the byte order mark left in place, the type on the first line would not compare equal to
  // "msg" or "ad".
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // (taxpayerNo, personAccount, ID) -> first line, to report duplicates.
  std::map<std::pair<std::pair<std::u16string, std::u16string>, int32_t>, int> seen;
  std::vector<std::u16string> f;
  int lineNo = 0;
  size_t pos = 0;
  // The `<=` lets an empty file, or the empty rest after a final newline, through as one blank
  // line; the breaks on end == bytes.size() then leave the loop.
  while (pos <= bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view content = Trim(line);
    if (content.empty() || content.front() == '#') {
      if (end == bytes.size()) break;
      continue;
    }
    auto problem = [&](std::string reason) {
      feed.problems.push_back({lineNo, std::move(reason)});
    };
    std::string why;
    // This test must precede the split, so that the conversion to UTF-16 works on valid text.
    if (!ValidUtf8(content)) {
      problem("the line is not valid UTF-8");
    } else if (!SplitFields(content, f, why)) {
      problem(why);
    } else if (f[0] == u"msg") {
      const size_t n = f.size() - 1;
      if (n < kMsgRequired || n > kMsgFieldCount) {
        problem("a msg line has " + std::to_string(n) + " fields after the type, expected " +
                std::to_string(kMsgRequired) + " to " + std::to_string(kMsgFieldCount));
      } else {
        // Optional fields that were left out become empty strings, so the reads below stay in
        // range whatever the line's length.
        f.resize(kMsgFieldCount + 1);
        auto field = [&](MsgField i) -> std::u16string& { return f[i + 1]; };
        const auto id = ToPositiveId(field(kId));
        const auto isRead = Flag(field(kIsRead));
        const auto isHandle = Flag(field(kIsHandle));
        if (!PlainArea(field(kArea))) {
          problem("the area code is empty or holds ';', '=' or a control character");
        } else if (field(kAccount).empty()) {
          problem("the person account is empty");
        } else if (!id) {
          problem("the ID is not a number from 1 to 2147483647");
        } else if (!isRead || !isHandle) {
          problem("isRead and isHandle must be empty, 0 or 1");
        } else {
          // The area is not part of the key: the same ID for the same account under two areas
          // counts as a duplicate, and the first line wins.
          auto key = std::make_pair(std::make_pair(field(kTaxpayer), field(kAccount)), *id);
          auto [it, fresh] = seen.emplace(key, lineNo);
          if (!fresh) {
            problem("ID " + std::to_string(*id) +
                    " is given twice for this account (first on line " +
                    std::to_string(it->second) + ")");
          } else {
            FeedMessage m;
            m.lineNo = lineNo;
            m.areaCode = field(kArea);
            m.taxpayerNo = field(kTaxpayer);
            m.personAccount = field(kAccount);
            MsgRecord& r = m.record;
            r.ID = *id;
            r.bizCode = field(kBizCode);
            r.title = field(kTitle);
            r.bizName = field(kBizName);
            r.publishDate = field(kPublishDate);
            r.validStartDate = field(kValidStart);
            r.validEndDate = field(kValidEnd);
            r.origin = field(kOrigin);
            r.level = field(kLevel);
            r.dataType = field(kDataType);
            r.isRead = *isRead;
            r.isHandle = *isHandle;
            r.appointment = field(kAppointment);
            r.extraText1 = u"feed";
            feed.messages.push_back(std::move(m));
          }
        }
      }
    } else if (f[0] == u"ad") {
      if (f.size() - 1 != kAdFields) {
        problem("an ad line has " + std::to_string(f.size() - 1) +
                " fields after the type, expected 4");
      } else if (!PlainArea(f[1])) {
        problem("the area code is empty or holds ';', '=' or a control character");
      } else if (f[2].empty()) {
        problem("the softcode is empty");
      } else {
        // Origin and answer are taken as they are and may be empty.
        feed.ads.push_back({lineNo, f[1], f[2], f[3], f[4]});
      }
    } else {
      problem("unknown entry type (expected msg or ad)");
    }
    if (end == bytes.size()) break;
  }
  return feed;
}

}  // namespace halvorne
