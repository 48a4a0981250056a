// The token mask against a brute-force reading of what it promises.
//
// Keys a center may look up: every name in the text (letters, digits, '_' and non-ASCII units,
// optionally led by ';') and the key of every pair (the text before its first '='), when it holds
// "token" in any case. For each, the key rule's first occurrence gives the unit it skips; the value
// after it must be masked: from there to the end of its pair, or the whole next pair when the
// skipped unit is a ';'. With the values of pairs whose key holds "token", that is exactly what the
// mask may change, and the result must be exactly that. Separately, no non-empty value that such a
// lookup returns may appear in the masked text unless the text holds it elsewhere too.
#include <set>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "fuzz_common.h"
#include "utility/log.h"

namespace {

using qv::kTokenMask;

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool HoldsToken(std::u16string_view s) {
  static constexpr std::u16string_view kToken = u"token";
  for (size_t i = 0; i + kToken.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < kToken.size() && Lower(s[i + k]) == kToken[k]) ++k;
    if (k == kToken.size()) return true;
  }
  return false;
}

bool IsNameUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c >= 0x80;
}

struct Segment {
  size_t begin, end, cut;
  bool whole;
};

std::vector<Segment> Segments(std::u16string_view s) {
  std::vector<Segment> out;
  for (size_t begin = 0;;) {
    const size_t semi = s.find(u';', begin);
    const size_t end = semi == std::u16string_view::npos ? s.size() : semi;
    out.push_back({begin, end, end, false});
    if (semi == std::u16string_view::npos) return out;
    begin = semi + 1;
  }
}

// The text with every mask replaced by `blank`, a unit that does not occur in the input: a value
// such as "ken*" can be spelled by the kept key and the mask ("token***"), which is no leak.
std::u16string Blank(std::u16string_view text, char16_t blank) {
  std::u16string out(text);
  for (size_t at = out.find(kTokenMask); at != std::u16string::npos;
       at = out.find(kTokenMask, at + kTokenMask.size())) {
    out.replace(at, kTokenMask.size(), kTokenMask.size(), blank);
  }
  return out;
}

char16_t AbsentUnit(std::u16string_view text) {
  std::vector<bool> seen(65536, false);
  for (char16_t c : text) seen[c] = true;
  char16_t c = 1;
  while (seen[c]) ++c;
  return c;
}

bool OnlyMask(std::u16string_view v) {
  return v.find_first_not_of(kTokenMask) == std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small: the reference tries every name of the text.
  const std::u16string text = qv::fuzz::ConsumeText(in, 300);
  const std::u16string masked = qv::MaskTokens(text);
  const char16_t blank = AbsentUnit(text);

  std::set<std::u16string> keys;
  for (size_t s = 0; s < text.size(); ++s) {
    size_t e = s + (text[s] == u';' ? 1 : 0);
    for (; e < text.size() && IsNameUnit(text[e]); ++e) {
      const std::u16string key = text.substr(s, e + 1 - s);
      if (HoldsToken(key)) keys.insert(key);
    }
  }
  std::vector<Segment> segments = Segments(text);
  for (Segment& g : segments) {
    const std::u16string_view pair = std::u16string_view(text).substr(g.begin, g.end - g.begin);
    const size_t eq = pair.find(u'=');
    if (eq == std::u16string_view::npos || !HoldsToken(pair.substr(0, eq))) continue;
    keys.insert(std::u16string(pair.substr(0, eq)));
    g.cut = g.begin + eq + 1;  // the pair's own value
  }

  auto segmentOf = [&](size_t pos) {
    size_t j = 0;
    while (j + 1 < segments.size() && segments[j + 1].begin <= pos) ++j;
    return j;
  };
  const std::u16string visible = Blank(masked, blank);
  for (const std::u16string& key : keys) {
    const size_t at = text.find(key);
    const size_t skipped = at + key.size();
    if (skipped < text.size()) {
      const size_t j = segmentOf(skipped);
      if (skipped == segments[j].end) {
        if (j + 1 < segments.size()) segments[j + 1].whole = true;
      } else {
        segments[j].cut = std::min(segments[j].cut, skipped + 1);
      }
    }
    const qv::KeyLookup read = qv::FindKey(text, key);
    if (read.value.empty() || OnlyMask(read.value)) continue;
    const size_t begin = static_cast<size_t>(read.value.data() - text.data());
    std::u16string elsewhere = text.substr(0, begin);
    elsewhere += u'\x1';
    elsewhere += text.substr(begin + read.value.size());
    FUZZ_CHECK(visible.find(read.value) == std::u16string::npos ||
                   elsewhere.find(read.value) != std::u16string::npos,
               "a value read for a key holding \"token\" reached the masked text");
  }

  std::u16string expected;
  for (size_t j = 0; j < segments.size(); ++j) {
    const Segment& g = segments[j];
    if (j > 0) expected += u';';
    if (g.whole) {
      if (g.end > g.begin) expected += kTokenMask;
    } else {
      expected += text.substr(g.begin, g.cut - g.begin);
      if (g.cut < g.end) expected += kTokenMask;
    }
  }
  FUZZ_CHECK(masked == expected, "the mask differs from what the key rule needs");

  // As the log writes it: one line.
  const qv::LogArg arg = qv::MakeLogArg(masked);
  const std::string line = qv::CLog::FormatMessage(u"%s", &arg, 1);
  FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
             "a log message broke its line");
  return 0;
}
