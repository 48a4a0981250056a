// Text escaping and the JSON number test shared by every document.
#include "messages/json_text.h"

#include "messages/list_render.h"

namespace qv::json {

void AppendEscaped(std::u16string& out, std::u16string_view text) {
  // The list renderer's text writer: clean runs eight units at a time.
  listdoc::AppendEscapedText(out, text);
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

}  // namespace qv::json
