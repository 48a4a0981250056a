// The log file: line layout, escaping, type-checked formatting, many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "services/log.h"
#include "services/paths.h"
#include "test_files.h"
#include "test_text.h"

namespace {

std::vector<std::string> LinesWith(const std::string& marker) {
  auto content = qv::test::ReadFile(qv::GetDllPath(u"Quenvar.dll") + u"Quenvar.log");
  std::vector<std::string> lines;
  if (!content) return lines;
  std::istringstream in(*content);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::string Marker(const char* name) {
  static std::atomic<int> serial{0};
  // The thread id keeps markers apart when several test processes share the log.
  // The thread id and the start time keep markers apart when several test processes share the
  // log, now and across runs.
  static const std::string process =
      std::to_string(qv::platform::CurrentThreadId()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return std::string(name) + "-" + process + "-" + std::to_string(serial++);
}

TEST(Log, LineLayout) {
  std::string marker = Marker("layout");
  CLog::Instance()->LogEx(1, u"CQuenvar::GetRemoteData", 321, u"areacode=%s,division=%s",
                          qv::test::U16(marker), std::u16string(u"\u5206"));
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), 1u);
  std::regex layout(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} L1 T\d+ CQuenvar::GetRemoteData:321 )"
                    R"(areacode=\S+,division=\xE5\x88\x86$)");
  EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
}

TEST(Log, CarriageReturnAndLineFeedAreEscaped) {
  std::string marker = Marker("crlf");
  CLog::Instance()->LogEx(1, u"T", 1, u"%s", qv::test::U16(marker + "\r\nforged line\n"));
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(marker + "\\r\\nforged line\\n"), std::string::npos) << lines[0];
  for (const auto& line : LinesWith("forged line")) EXPECT_NE(line.rfind("forged line", 0), 0u);
}

TEST(Log, FormatConversions) {
  const std::u16string txt = u"txt";
  const qv::LogArg args[] = {qv::MakeLogArg(txt), qv::MakeLogArg(-42), qv::MakeLogArg(7)};
  EXPECT_EQ(CLog::FormatMessage(u"%s|%d|%ld|100%%", args, 3), "txt|-42|7|100%");
  // A conversion without a matching argument, or of the wrong kind, is marked, never read.
  EXPECT_EQ(CLog::FormatMessage(u"%d %s %s", args, 2), "<?> <?> <?>");
  EXPECT_EQ(CLog::FormatMessage(u"%x%", args, 3), "<?><?>");
  // Host text is an argument: its own % signs are not conversions.
  const qv::LogArg host[] = {qv::MakeLogArg(u"%s%n%d")};
  EXPECT_EQ(CLog::FormatMessage(u"%s", host, 1), "%s%n%d");
}

TEST(Log, ManyThreadsWriteWholeLines) {
  std::string marker = Marker("threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        CLog::Instance()->LogEx(1, u"T", t, u"%s %d end", qv::test::U16(marker), i);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = LinesWith(marker);
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
  }
}

}  // namespace
