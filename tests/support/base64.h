// Base64 of a text's UTF-8 bytes: what the list entries' "appointment" must hold, written apart
// from the library's renderer so the tests can check it.
#pragma once

#include <string>
#include <string_view>

namespace qv::test {

// Standard alphabet, padded, no line breaks, over the UTF-8 bytes of the text.
std::u16string EncodeBase64(std::u16string_view text);
// Appends the encoding to `out` without a temporary wide string.
void AppendBase64(std::u16string& out, std::u16string_view text);

}  // namespace qv::test
