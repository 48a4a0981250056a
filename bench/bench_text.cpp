// Text: the code-page conversions (UTF-8 locale) against iconv on the same texts, and a log entry
// against a plain buffered write of the same line, from one thread and from eight at once.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.h"
#include "frame/frame.h"
#include "platform/platform.h"
#include "platform/posix/iconv_reference.h"
#include "utility/log.h"

namespace qvbench {

namespace {

// ---- Conversions ----

// Texts of about `bytes` bytes of UTF-8, cut at a character boundary: mostly ASCII (parameter
// text with a Chinese title), or mostly CJK (message text with digits and punctuation).
std::string Text(bool cjk, size_t bytes) {
  const std::string_view seed =
      cjk ? std::string_view(
                "关于2024年度个人所得税综合所得汇算清缴的通知，请于6月30日前完成申报。")
          : std::string_view(
                "taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;title=汇算清缴;"
                "publishDate=2024-05-01 09:30:00;bizCode=GS-1001;");
  std::string text;
  while (text.size() < bytes) text += seed;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

struct TextCase {
  bool cjk;
  size_t bytes;
};

const char* Kind(const TextCase& c) { return c.cjk ? "cjk" : "ascii"; }

void BM_Utf8ToUtf16(benchmark::State& state, TextCase c, bool iconv) {
  const std::string text = Text(c.cjk, c.bytes);
  const std::u16string expected = qv::platform::NarrowToWide(text.c_str());
  std::u16string out;
  for (auto _ : state) {
    if (iconv) {
      out.assign(text.size(), u'\0');  // never more units than bytes
      out.resize(qv::platform::reference::IconvUtf8ToUtf16(text, out.data(), out.size()));
    } else {
      out = qv::platform::NarrowToWide(text.c_str());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  if (out != expected) state.SkipWithError("the conversions differ");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Into a buffer large enough, as answers reach the host's buffer: the library measures first and
// then writes (what CopyResult does); iconv writes until the input ends.
void BM_Utf16ToUtf8(benchmark::State& state, TextCase c, bool iconv) {
  const std::string text = Text(c.cjk, c.bytes);
  const std::u16string wide = qv::platform::NarrowToWide(text.c_str());
  std::vector<char> buffer(text.size() * 2 + 16);
  size_t n = 0;
  for (auto _ : state) {
    if (iconv) {
      n = qv::platform::reference::IconvUtf16ToUtf8(wide, buffer.data(), buffer.size());
    } else {
      const size_t needed = qv::platform::NarrowSize(wide);
      n = needed < buffer.size() ? qv::platform::WideToNarrowInto(wide, buffer.data(), needed) : 0;
    }
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  if (std::string_view(buffer.data(), n) != text) state.SkipWithError("the conversions differ");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// ---- The log ----

// GetUnreadMsgCount's entry line with a typical parameter text, token masked.
const std::u16string& EntryText() {
  static const std::u16string text = qv::MaskTokens(
      u"taxpayerNo=91440300MA5EXAMPLE;personAccount=13800000000;"
      u"token=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMzgwMDAwMDAwMCJ9.c2ln;");
  return text;
}

void LogOnce() { qv::CLog::Instance()->LogEx(1, u"GetUnreadMsgCount", 57, u"%s", EntryText()); }

// The line the log writes, read back from its file: the plain write writes the same bytes.
const std::string& EntryLine() {
  static const std::string line = [] {
    Bench& b = TheBench();
    EmptyFile(b.coreLog);
    LogOnce();
    std::ifstream in(b.coreLog, std::ios::binary);
    std::string l;
    std::getline(in, l);
    EmptyFile(b.coreLog);
    return l.empty() ? l : l + "\n";
  }();
  return line;
}

void BM_LogEntry(benchmark::State& state) {
  if (!Ready(state)) return;
  if (EntryLine().empty()) {
    state.SkipWithError("the log wrote nothing");
    return;
  }
  for (auto _ : state) LogOnce();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(EntryLine().size()));
  if (state.thread_index() == 0)
    state.counters["line_bytes"] = static_cast<double>(EntryLine().size());
}

// One FILE in append mode for the whole run, shared by every thread, as a program with one log
// stream would have it; fwrite and fflush lock it themselves.
std::FILE* PlainFile() {
  static std::FILE* const file = std::fopen(TheBench().plainLog.c_str(), "ab");
  return file;
}

void BM_PlainWrite(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::string& line = EntryLine();
  std::FILE* file = PlainFile();
  if (file == nullptr || line.empty()) {
    state.SkipWithError("no file or no line to write");
    return;
  }
  for (auto _ : state) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  if (state.thread_index() == 0) state.counters["line_bytes"] = static_cast<double>(line.size());
}

// The files are emptied between runs so the log does not grow without end.
void EmptyLogs(const benchmark::State&) {
  EmptyFile(TheBench().coreLog);
  EmptyFile(TheBench().plainLog);
}

}  // namespace

void RegisterTextBenchmarks() {
  for (TextCase c : {TextCase{false, 200}, TextCase{true, 200}, TextCase{false, 64 * 1024},
                     TextCase{true, 64 * 1024}}) {
    const std::string suffix = std::string("/") + Kind(c) + "/" + std::to_string(c.bytes);
    for (bool iconv : {false, true}) {
      const std::string who = iconv ? "Iconv" : "Library";
      benchmark::RegisterBenchmark(("BM_Utf8ToUtf16/" + who + suffix).c_str(), BM_Utf8ToUtf16, c,
                                   iconv);
      benchmark::RegisterBenchmark(("BM_Utf16ToUtf8/" + who + suffix).c_str(), BM_Utf16ToUtf8, c,
                                   iconv);
    }
  }
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark("BM_LogEntry", BM_LogEntry)
        ->Threads(threads)
        ->UseRealTime()
        ->Teardown(EmptyLogs);
    benchmark::RegisterBenchmark("BM_PlainWrite", BM_PlainWrite)
        ->Threads(threads)
        ->UseRealTime()
        ->Teardown(EmptyLogs);
  }
}

}  // namespace qvbench
