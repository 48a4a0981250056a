#include "messages/json_text.h"

namespace qv::json {

namespace {
bool NeedsEscape(char16_t c) { return c < 0x20 || c == u'"' || c == u'\\'; }
}  // namespace

void AppendEscaped(std::u16string& out, std::u16string_view text) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!NeedsEscape(c)) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case u'"':
        out.append(u"\\\"");
        break;
      case u'\\':
        out.append(u"\\\\");
        break;
      case u'\b':
        out.append(u"\\b");
        break;
      case u'\f':
        out.append(u"\\f");
        break;
      case u'\n':
        out.append(u"\\n");
        break;
      case u'\r':
        out.append(u"\\r");
        break;
      case u'\t':
        out.append(u"\\t");
        break;
      default: {
        static constexpr char16_t kHex[] = u"0123456789abcdef";
        char16_t esc[6] = {u'\\', u'u', u'0', u'0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
}

bool IsJsonNumber(std::u16string_view s) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= u'0' && s[k] <= u'9'; };
  if (i < s.size() && s[i] == u'-') ++i;
  if (!digit(i)) return false;
  if (s[i] == u'0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == u'.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

void AppendOrigin(std::u16string& out, const std::u16string& origin) {
  std::u16string_view value = UpToZero(origin);
  if (IsJsonNumber(value)) {
    out.append(value);
    return;
  }
  out.push_back(u'"');
  AppendEscaped(out, value);
  out.push_back(u'"');
}

}  // namespace qv::json
