// The token mask: no value that the key rule can read for a key holding "token" (any case) may
// stay where it was, and nothing else is changed.
//
// Pairs are the ';'-separated segments, and the mask keeps them: the masked text has as many
// segments. For every occurrence of "token" (any case) the key rule reads a value starting one
// unexamined character after it and running to the next ';': a suffix of the same segment, or the
// whole next segment when the occurrence closes its segment. Such a value must not end its masked
// segment (unless it is made only of mask characters). A segment with no occurrence, that follows
// no segment closed by one, is copied unchanged. The value that FindKey(text, "token") yields, the
// one the exports check, must not appear in the masked text at all unless it appears elsewhere.
#include <string>
#include <vector>

#include "core/frame.h"
#include "fuzz_common.h"
#include "services/log.h"

namespace {

using qv::kTokenMask;

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Offsets of every occurrence of "token", any case.
std::vector<size_t> Occurrences(std::u16string_view s) {
  static constexpr std::u16string_view kToken = u"token";
  std::vector<size_t> at;
  for (size_t i = 0; i + kToken.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < kToken.size() && Lower(s[i + k]) == kToken[k]) ++k;
    if (k == kToken.size()) at.push_back(i);
  }
  return at;
}

std::vector<std::u16string_view> Segments(std::u16string_view s) {
  std::vector<std::u16string_view> out;
  for (;;) {
    const size_t semi = s.find(u';');
    out.push_back(s.substr(0, semi));
    if (semi == std::u16string_view::npos) return out;
    s.remove_prefix(semi + 1);
  }
}

bool EndsWith(std::u16string_view s, std::u16string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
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
  while (seen[c]) ++c;  // at most 4096 units are in use
  return c;
}

bool OnlyMask(std::u16string_view v) {
  return v.find_first_not_of(kTokenMask) == std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::u16string text = qv::fuzz::ConsumeText(in, 4096);
  const std::u16string masked = qv::MaskTokens(text);
  const char16_t blank = AbsentUnit(text);

  const auto original = Segments(text);
  const auto result = Segments(masked);
  FUZZ_CHECK(original.size() == result.size(), "the mask must keep every ';'");

  std::vector<bool> mayChange(original.size(), false);
  for (size_t j = 0; j < original.size(); ++j) {
    for (size_t o : Occurrences(original[j])) {
      mayChange[j] = true;
      const size_t start = o + 6;  // one unexamined character after the key
      if (start < original[j].size()) {
        const std::u16string_view value = original[j].substr(start);
        FUZZ_CHECK(!EndsWith(Blank(result[j], blank), value) || OnlyMask(value),
                   "a token value stayed");
      } else if (start == original[j].size() + 1 && j + 1 < original.size()) {
        // The occurrence closes its segment: the ';' is skipped, the value is the next segment.
        const std::u16string_view value = original[j + 1];
        mayChange[j + 1] = true;
        FUZZ_CHECK(
            value.empty() || !EndsWith(Blank(result[j + 1], blank), value) || OnlyMask(value),
            "a token value after ';' stayed");
      }
    }
  }
  for (size_t j = 0; j < original.size(); ++j) {
    if (!mayChange[j]) FUZZ_CHECK(original[j] == result[j], "a pair without a token changed");
  }

  // The value the exports read for "token".
  const qv::KeyLookup token = qv::FindKey(text, u"token");
  if (token.found && !token.value.empty() && !OnlyMask(token.value)) {
    const size_t begin = static_cast<size_t>(token.value.data() - text.data());
    std::u16string elsewhere = text.substr(0, begin);
    elsewhere += u'\x1';
    elsewhere += text.substr(begin + token.value.size());
    const std::u16string visible = Blank(masked, blank);
    FUZZ_CHECK(visible.find(token.value) == std::u16string::npos ||
                   elsewhere.find(token.value) != std::u16string::npos,
               "the checked token value reached the masked text");
  }

  // As the log writes it: one line.
  const qv::LogArg arg = qv::MakeLogArg(masked);
  const std::string line = qv::CLog::FormatMessage(u"%s", &arg, 1);
  FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos,
             "a log message broke its line");
  return 0;
}
