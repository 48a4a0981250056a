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
#include "test_files.h"
#include "test_text.h"
#include "utility/log.h"
#include "utility/mask.h"
#include "utility/paths.h"

using qv::CLog;

namespace {

std::vector<std::string> LinesWith(const std::string& marker) {
  auto content = qv::test::ReadFile(qv::LibraryFolder() + u"Quenvar.log");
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

namespace {

// Every text argument is masked where the message is formatted; only the library's own texts,
// wrapped, are not.
TEST(Log, TextArgumentsAreMasked) {
  const std::u16string account = u"token=Sec1;";
  const qv::LogArg args[] = {qv::MakeLogArg(account), qv::MakeLogArg(u"memo=xtoken:Sec2;"),
                             qv::MakeLogArg(std::u16string_view(u"accessToken=Sec3")),
                             qv::MakeLogArg(qv::OwnText{u"/opt/token=dir/"})};
  EXPECT_EQ(CLog::FormatMessage(u"%s|%s|%s|%s", args, 4),
            "token=***;|memo=xtoken:***;|accessToken=***|/opt/token=dir/");
}

// Past the work the exact rule may take, the mask masks from one unit after every "token" to the
// end of its pair, and the next pair where no '=' follows: more, never less.
TEST(Mask, TextsWithVeryManyTokenNamesAreMaskedMoreWidely) {
  std::u16string names;
  for (int i = 0; i < 16000; ++i) {
    names += u"k" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"token" +
             std::u16string(40, u'z') +
             std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) + u";";
  }
  // Exactly: "token" here is found earlier, so nothing reads "Sec4"; "qtokenw" is new and reads
  // "Sec5".
  const std::u16string tail = u"memo=abc-token;Sec4;x=qtokenw;Sec5;";
  EXPECT_EQ(qv::MaskTokens(u"token=v;" + tail), u"token=***;memo=abc-token;Sec4;x=qtokenw;***;");
  // Widely: each name ends its pair, so each next pair is masked, "Sec4" as well.
  const std::u16string masked = qv::MaskTokens(names + tail);
  const std::u16string wide = u"***;***;x=qtokenw;***;";
  ASSERT_GT(masked.size(), wide.size());
  EXPECT_EQ(masked.substr(masked.size() - wide.size()), wide);
}

}  // namespace
