// Base64 of the UTF-8 bytes of a text: the RFC 4648 vectors and texts beyond ASCII.
#include <gtest/gtest.h>

#include "base64.h"

namespace {

struct Base64Case {
  std::u16string text;
  std::u16string encoded;
};

TEST(Base64, Rfc4648VectorsAndUtf8Bytes) {
  const Base64Case cases[] = {
      {u"", u""},
      {u"f", u"Zg=="},
      {u"fo", u"Zm8="},
      {u"foo", u"Zm9v"},
      {u"foob", u"Zm9vYg=="},
      {u"fooba", u"Zm9vYmE="},
      {u"foobar", u"Zm9vYmFy"},
      {u"\u00e9", u"w6k="},            // C3 A9
      {u"\u4e2d\u6587", u"5Lit5paH"},  // E4 B8 AD E6 96 87
      {u"\U0001F600", u"8J+YgA=="},    // a surrogate pair is one four-byte character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::test::EncodeBase64(c.text), c.encoded);
  }
}

TEST(Base64, LongTextHasNoLineBreaks) {
  std::u16string text(1000, u'x');
  std::u16string encoded = qv::test::EncodeBase64(text);
  EXPECT_EQ(encoded.size(), (1000 + 2) / 3 * 4);
  EXPECT_EQ(encoded.find(u'\n'), std::u16string::npos);
}

}  // namespace
