// The POSIX INI reader: decoding of file bytes and the lookup. Any text: the answer is a trimmed
// piece of one line, at most 255 units. A section and key planted at the top of arbitrary text
// are found, whatever the case of the query, with one pair of surrounding quotes removed.
#include <string>

#include "fuzz_common.h"
#include "platform/ini_text.h"
#include "platform/utf8.h"

namespace {

bool IsSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// A name of plain characters with no space at either end.
std::u16string Name(FuzzedDataProvider& in) {
  static const char16_t kChars[] = u"abcXYZ019_.-ab c";
  std::u16string s;
  const size_t n = in.ConsumeIntegralInRange<size_t>(1, 12);
  for (size_t i = 0; i < n; ++i) s.push_back(kChars[in.ConsumeIntegralInRange<size_t>(0, 15)]);
  while (!s.empty() && s.back() == u' ') s.pop_back();
  while (!s.empty() && s.front() == u' ') s.erase(0, 1);
  return s.empty() ? u"k" : s;
}

std::u16string FlipCase(FuzzedDataProvider& in, std::u16string s) {
  for (char16_t& c : s) {
    if (!in.ConsumeBool()) continue;
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // arbitrary file bytes, arbitrary query
      const std::string bytes = in.ConsumeRandomLengthString(4096);
      const std::u16string section = qv::fuzz::ConsumeText(in, 16);
      const std::u16string key = qv::fuzz::ConsumeText(in, 16);
      const std::u16string text = qv::ini::DecodeFile(bytes);
      const std::u16string value = qv::ini::Lookup(text, section, key);
      FUZZ_CHECK(value.size() <= qv::ini::kMaxValueUnits, "value bound");
      FUZZ_CHECK(value.find(u'\n') == std::u16string::npos, "one line");
      // Blanks may stay inside a pair of quotes that was removed: ' x ' gives " x ".
      const bool quoted = text.find(u'"' + value + u'"') != std::u16string::npos ||
                          text.find(u'\'' + value + u'\'') != std::u16string::npos;
      FUZZ_CHECK(value.size() >= 255 || value.empty() || quoted ||
                     (!IsSpace(value.front()) && !IsSpace(value.back())) || value.front() == u'"' ||
                     value.front() == u'\'',
                 "trimmed");
      FUZZ_CHECK(text.find(value) != std::u16string::npos, "a piece of the text");
      break;
    }
    case 1: {  // planted at the top
      const std::u16string section = Name(in);
      const std::u16string key = Name(in);
      std::u16string value = qv::fuzz::ConsumeText(in, 300);
      for (char16_t& c : value)
        if (c == u'\n') c = u'n';
      while (!value.empty() && IsSpace(value.back())) value.pop_back();
      while (!value.empty() && IsSpace(value.front())) value.erase(0, 1);
      std::u16string expected = value;
      if (expected.size() >= 2 && (expected.front() == u'"' || expected.front() == u'\'') &&
          expected.back() == expected.front())
        expected = expected.substr(1, expected.size() - 2);
      if (expected.size() > qv::ini::kMaxValueUnits) expected.resize(qv::ini::kMaxValueUnits);
      const std::u16string rest = qv::fuzz::ConsumeText(in, 1024);
      const std::u16string text = u"[" + section + u"]\r\n" + key + u" = " + value + u"\n" + rest;
      const std::u16string got =
          qv::ini::Lookup(text, FlipCase(in, section), u" " + FlipCase(in, key));
      FUZZ_CHECK(got == expected, "planted value");
      break;
    }
    case 2: {  // decoding: UTF-16LE with BOM and UTF-8 with BOM give the text back
      std::u16string text = qv::fuzz::ConsumeUnits(in, 512);
      std::string le = "\xFF\xFE";
      for (char16_t c : text) {
        le.push_back(static_cast<char>(c & 0xFF));
        le.push_back(static_cast<char>(c >> 8));
      }
      FUZZ_CHECK(qv::ini::DecodeFile(le) == text, "UTF-16LE");
      // Replace unpaired surrogates: UTF-8 cannot carry them.
      std::u16string clean;
      qv::utf8::AppendUtf16(qv::utf8::ToUtf8(text), clean);
      FUZZ_CHECK(qv::ini::DecodeFile("\xEF\xBB\xBF" + qv::utf8::ToUtf8(clean)) == clean, "UTF-8");
      break;
    }
  }
  return 0;
}
