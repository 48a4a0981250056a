// The UTF-8 and Base64 writers of json_blocks.h compiled for SSSE3: its byte shuffles write a
// block of units of one and three bytes, and twelve bytes of Base64, in a few instructions.
// json_text.cpp calls these only when the processor has SSSE3 (on a processor without x86's
// vector instructions this file holds the plain copies, never called).
#include "messages/json_blocks.h"

namespace qv::json::ssse3 {

char* PutUtf8Text(char* w, const char16_t* p, const char16_t* end) {
  return PutUtf8Run<true>(w, p, end).w;
}

char* PutBase64(char* w, const char16_t* p, const char16_t* end) {
  return PutBase64Text(w, p, end);
}

}  // namespace qv::json::ssse3
