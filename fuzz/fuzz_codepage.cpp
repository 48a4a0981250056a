// The code-page conversions. Our UTF-8 routine: representable text (no unpaired surrogate)
// round-trips wide -> narrow -> wide, sizes agree with what is written, any byte string decodes
// to well-formed UTF-16 and decoding is stable. The platform conversions in a UTF-8 locale agree
// with it; in the "C" locale (ASCII) ASCII text round-trips and nothing else leaves ASCII. The
// JSON form equals one written independently: what the code page holds as it is, everything else
// as \u escapes (a pair for a supplementary character, \ufffd for an unpaired surrogate).
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_common.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace {

bool WellFormed(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool Ascii(std::u16string_view s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

// The JSON narrow form of `wide` in UTF-8 (`utf8`) or ASCII.
std::string ExpectedJson(std::u16string_view wide, bool utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [](std::string& out, uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
  };
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    const bool lone = !pair && c >= 0xD800 && c <= 0xDFFF;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (lone) {
      escape(out, 0xFFFD);
    } else if (utf8) {
      out += qv::utf8::ToUtf8(wide.substr(i, pair ? 2 : 1));
    } else {
      escape(out, c);
      if (pair) escape(out, wide[i + 1]);
    }
    if (pair) ++i;
  }
  return out;
}

void CheckJson(const std::u16string& wide, bool utf8) {
  const std::string json = qv::platform::JsonToNarrow(wide);
  FUZZ_CHECK(json == ExpectedJson(wide, utf8), "JSON form");
  FUZZ_CHECK(qv::platform::JsonNarrowSize(wide) == json.size(), "JsonNarrowSize");
  std::string into(json.size(), '\0');
  FUZZ_CHECK(
      qv::platform::JsonToNarrowInto(wide, into.data(), into.size()) == json.size() && into == json,
      "JsonToNarrowInto");
}

void CheckUtf8Locale(const std::u16string& wide, const std::string& bytes) {
  CheckJson(wide, true);
  const std::string narrow = qv::platform::WideToNarrow(wide);
  FUZZ_CHECK(narrow == qv::utf8::ToUtf8(wide), "platform agrees with the routine");
  FUZZ_CHECK(qv::platform::NarrowSize(wide) == narrow.size(), "NarrowSize");
  std::string into(narrow.size(), '\0');
  FUZZ_CHECK(qv::platform::WideToNarrowInto(wide, into.data(), into.size()) == narrow.size() &&
                 into == narrow,
             "WideToNarrowInto");
  if (WellFormed(wide)) FUZZ_CHECK(qv::platform::NarrowToWide(narrow) == wide, "round trip");
  std::u16string decoded;
  qv::utf8::AppendUtf16(bytes, decoded);
  FUZZ_CHECK(qv::platform::NarrowToWide(bytes) == decoded, "narrow to wide");
  // A zero-terminated pointer stops at the first zero byte.
  FUZZ_CHECK(qv::platform::NarrowToWide(bytes.c_str()) ==
                 qv::platform::NarrowToWide(std::string_view(bytes.c_str())),
             "pointer form");
}

void CheckCLocale(const std::u16string& wide, const std::string& bytes) {
  CheckJson(wide, false);
  const std::string narrow = qv::platform::WideToNarrow(wide);
  for (char c : narrow) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "ASCII only");
  FUZZ_CHECK(qv::platform::NarrowSize(wide) == narrow.size(), "NarrowSize (C)");
  if (Ascii(wide)) {
    FUZZ_CHECK(narrow.size() == wide.size(), "ASCII keeps its length");
    FUZZ_CHECK(qv::platform::NarrowToWide(narrow) == wide, "ASCII round trip");
  }
  (void)qv::platform::NarrowToWide(bytes);  // invalid input never fails
}

// A thread of its own in the "C" locale: the platform has no way back for a thread.
class CLocaleThread {
 public:
  CLocaleThread() : thread_([this] { Loop(); }) {}
  void Run(const std::u16string& wide, const std::string& bytes) {
    std::unique_lock lock(mu_);
    wide_ = &wide;
    bytes_ = &bytes;
    ready_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !ready_; });
  }

 private:
  void Loop() {
    FUZZ_CHECK(qv::platform::UseCLocaleOnThisThread(), "C locale");
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return ready_; });
      CheckCLocale(*wide_, *bytes_);
      ready_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const std::u16string* wide_ = nullptr;
  const std::string* bytes_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C.UTF-8");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool cLocale = in.ConsumeProbability<float>() < 0.2f;
  const std::u16string wide = qv::fuzz::ConsumeUnits(in, 2048);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  // The routine itself.
  const std::string utf8 = qv::utf8::ToUtf8(wide);
  FUZZ_CHECK(utf8.size() == qv::utf8::Utf8Size(wide), "Utf8Size");
  std::u16string back;
  qv::utf8::AppendUtf16(utf8, back);
  if (WellFormed(wide)) FUZZ_CHECK(back == wide, "UTF-8 round trip");
  std::u16string decoded;
  qv::utf8::AppendUtf16(bytes, decoded);
  FUZZ_CHECK(WellFormed(decoded), "decoding gives well-formed UTF-16");
  std::u16string again;
  qv::utf8::AppendUtf16(qv::utf8::ToUtf8(decoded), again);
  FUZZ_CHECK(again == decoded, "decoding is stable");
  FUZZ_CHECK(decoded.size() <= bytes.size(), "never more units than bytes");

  if (cLocale) {
    static CLocaleThread* const worker = new CLocaleThread();
    worker->Run(wide, bytes);
  } else {
    CheckUtf8Locale(wide, bytes);
  }
  return 0;
}
