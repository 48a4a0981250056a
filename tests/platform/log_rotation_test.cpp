// The size limit of Quenvar.log through the real library: the setting in Quenvar.ini, rotation to
// Quenvar.log.1, and several processes writing across many rotations while a viewer holds the old
// file open.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

std::vector<std::string> FileLines(const LibraryFolder& lib, std::u16string_view name) {
  return Lines(ReadFile(lib.File(name)).value_or(std::string()));
}

std::unique_ptr<LibraryFolder> FolderWithSettings(const char* ini, bool lockBlocked = false,
                                                  bool utf16 = false) {
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  auto lib = LibraryFolder::Create(options);
  if (lib == nullptr) return nullptr;
  if (ini != nullptr && utf16) {
    EXPECT_TRUE(WriteUtf16File(lib->File(u"Quenvar.ini"), U16(ini)));
  } else if (ini != nullptr) {
    EXPECT_TRUE(WriteFile(lib->File(u"Quenvar.ini"), ini));
  }
  if (lockBlocked) {
    EXPECT_TRUE(MakeFolders(lib->File(u"Quenvar.log.lock")));
  }
  if (!lib->Load()) return nullptr;
  return lib;
}

// ---- One process: what the setting does ------------------------------------------------------

struct LimitCase {
  const char* name;
  const char* ini;    // null: no Quenvar.ini
  size_t entryBytes;  // parameter text of each entry
  int entries;
  // Entries expected in Quenvar.log.1 (0: no backup) and in Quenvar.log.
  size_t inBackup;
  size_t inLog;
  // A folder named Quenvar.log.lock: no lock file can be made.
  bool lockBlocked = false;
  // Quenvar.ini as UTF-16LE with a byte order mark.
  bool utf16 = false;
  // Lines that say the MaxSize value was ignored.
  size_t notices = 0;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

bool IsNotice(const std::string& line) { return line.find("MaxSize=") != std::string::npos; }

class LogLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LogLimitTest, BackupAndLogHoldTheLastEntries) {
  const LimitCase& c = GetParam();
  auto lib = FolderWithSettings(c.ini, c.lockBlocked, c.utf16);
  ASSERT_NE(lib, nullptr);
  for (int i = 0; i < c.entries; ++i) {
    std::string params = "n=" + std::to_string(1000 + i) + ";x=";
    params.append(c.entryBytes - params.size() - 1, 'x');
    params += ';';
    int32_t count = 0;
    lib->api().GetUnreadMsgCount(params.c_str(), &count);
  }
  auto backup = FileLines(*lib, u"Quenvar.log.1");
  auto log = FileLines(*lib, u"Quenvar.log");
  // The notice comes first, once; the entries follow it.
  size_t notices = 0;
  for (auto* file : {&backup, &log}) {
    const auto entries = std::remove_if(file->begin(), file->end(), IsNotice);
    notices += static_cast<size_t>(file->end() - entries);
    file->erase(entries, file->end());
  }
  EXPECT_EQ(notices, c.notices);
  ASSERT_EQ(backup.size(), c.inBackup);
  ASSERT_EQ(log.size(), c.inLog);
  // The newest entries, in order, each whole.
  std::vector<std::string> kept = backup;
  kept.insert(kept.end(), log.begin(), log.end());
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string serial = "n=" + std::to_string(1000 + c.entries - kept.size() + i) + ";";
    EXPECT_NE(kept[i].find(" " + serial), std::string::npos) << i << ": " << kept[i].substr(0, 80);
    EXPECT_EQ(kept[i].substr(kept[i].size() - 2), ";\n");
  }
  EXPECT_FALSE(FileExists(lib->File(u"Quenvar.log.2")));
  // The folder outlives the run (a loaded library cannot always be removed); its logs need not.
  RemovePath(lib->File(u"Quenvar.log"));
  RemovePath(lib->File(u"Quenvar.log.1"));
}

constexpr size_t kMiB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Log, LogLimitTest,
    ::testing::Values(
        // 10 MiB by default: nine entries of just over 1 MiB fit, the tenth starts a new file.
        LimitCase{"DefaultTenMiB", nullptr, kMiB, 11, 9, 2},
        // Only decimal digits count (blanks around them are trimmed as every INI value is);
        // anything else keeps the default and says so once.
        LimitCase{"MalformedKeepsTheDefault", "[Log]\nMaxSize=big\n", kMiB, 11, 9, 2, false, false,
                  1},
        LimitCase{"Hex", "[Log]\nMaxSize=0x1000\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"Kilobytes", "[Log]\nMaxSize=4KB\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"KiloSuffix", "[Log]\nMaxSize=4k\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"Exponent", "[Log]\nMaxSize=1e4\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"InnerBlank", "[Log]\nMaxSize=4 096\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"Negative", "[Log]\nMaxSize=-1\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"Plus", "[Log]\nMaxSize=+4096\n", kMiB, 11, 9, 2, false, false, 1},
        LimitCase{"Overflow", "[Log]\nMaxSize=18446744073709551616\n", kMiB, 11, 9, 2, false, false,
                  1},
        LimitCase{"Huge", "[Log]\nMaxSize=99999999999999999999999999\n", kMiB, 11, 9, 2, false,
                  false, 1},
        // The largest count is a limit no log reaches.
        LimitCase{"Largest", "[Log]\nMaxSize=18446744073709551615\n", kMiB, 11, 0, 11},
        // Three entries of just over 1 MiB to a file: 3, 3, 3, 2.
        LimitCase{"Blanks", "[Log]\nMaxSize = \t 3500000 \t\n", kMiB, 11, 3, 2},
        LimitCase{"Utf16File", "[Log]\r\nMaxSize=3500000\r\n", kMiB, 11, 3, 2, false, true},
        LimitCase{"Utf16FileHex", "[Log]\r\nMaxSize=0x1000\r\n", kMiB, 11, 9, 2, false, true, 1},
        LimitCase{"ZeroNeverRotates", "[Log]\nMaxSize=0\n", kMiB, 11, 0, 11},
        // 1,000 bytes: entries of about 160 bytes, six to a file.
        LimitCase{"SmallLimit", "[log]\nmaxsize = 1000\n", 100, 20, 6, 2},
        // An entry larger than the limit still goes whole into a file of its own.
        LimitCase{"EntryLargerThanTheLimit", "[Log]\nMaxSize=10\n", 100, 3, 1, 1},
        // Without a usable lock file the log's own lock is taken, and the limit holds.
        LimitCase{"NoLockFile", "[Log]\nMaxSize=1000\n", 100, 20, 6, 2, true}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return p.param.name; });

// ---- Several processes -----------------------------------------------------------------------

constexpr int kWriters = 4;
constexpr int kEntriesPerWriter = 2000;
constexpr size_t kLineBytes = 100;
constexpr size_t kEntriesPerFile = 16;  // the limit is exactly this many lines

// "GetUnreadMsgCount:<line>" as the library writes it, from one entry in a folder of its own.
std::string LabelOfEntry() {
  auto lib = FolderWithSettings(nullptr);
  if (lib == nullptr) return std::string();
  int32_t count = 0;
  lib->api().GetUnreadMsgCount("calibration;", &count);
  const std::string line = lib->ReadLog();
  const size_t thread = line.find(" T");
  const size_t label = line.find(' ', thread + 2);
  const size_t end = line.find(' ', label + 1);
  if (thread == std::string::npos || label == std::string::npos || end == std::string::npos)
    return std::string();
  return line.substr(label + 1, end - label - 1);
}

std::string Quoted(const std::u16string& path) { return "\"" + Utf8(path) + "\""; }

int RunWriter(const LibraryFolder& lib, int writer, size_t labelBytes) {
  // Without its trailing separator, which would escape the closing quote on Windows.
  const std::u16string folder = lib.path().substr(0, lib.path().size() - 1);
  std::string command = Quoted(BinFolder() + u"qv_log_writer_host") + " " + Quoted(folder) + " " +
                        std::to_string(writer) + " " + std::to_string(kEntriesPerWriter) + " " +
                        std::to_string(kLineBytes) + " " + std::to_string(labelBytes);
#if defined(_WIN32)
  command = "\"" + command + "\"";  // cmd /c drops the outer pair of quotes
#endif
  return std::system(command.c_str());
}

TEST(LogProcesses, EveryEntryOnceAndWholeAcrossManyRotations) {
  const std::string label = LabelOfEntry();
  ASSERT_FALSE(label.empty());
  const std::string ini =
      "[Log]\nMaxSize=" + std::to_string(kEntriesPerFile * kLineBytes) + "\nTrace=0\n";
  auto lib = FolderWithSettings(ini.c_str());
  ASSERT_NE(lib, nullptr);

  // A viewer following the log: opened before the first entry, it holds Quenvar.log, then
  // Quenvar.log.1, then the file that the next rotation removes.
  platform::AppendFile viewer;
  ASSERT_TRUE(viewer.Open(lib->File(u"Quenvar.log")));

  std::vector<int> results(kWriters, -1);
  std::vector<std::thread> processes;
  for (int w = 0; w < kWriters; ++w)
    processes.emplace_back([&, w] { results[w] = RunWriter(*lib, w, label.size()); });
  bool ready = false;
  for (int i = 0; i < 15000 && !ready; ++i) {
    ready = true;
    for (int w = 0; w < kWriters; ++w)
      ready = ready && FileExists(lib->File(u"ready." + U16(std::to_string(w))));
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ready) << "the writers did not start";
  EXPECT_TRUE(WriteFile(lib->File(u"go"), ""));
  for (auto& p : processes) p.join();
  for (int w = 0; w < kWriters; ++w) ASSERT_EQ(results[w], 0) << "writer " << w;
  viewer.Close();

  // Every rotation happened when the next entry would have passed the limit, and every entry is
  // exactly kLineBytes long, so each rotated file holds kEntriesPerFile lines and the last two
  // files hold exactly the newest entries.
  const size_t total = kWriters * kEntriesPerWriter;
  const auto backup = FileLines(*lib, u"Quenvar.log.1");
  const auto log = FileLines(*lib, u"Quenvar.log");
  ASSERT_EQ(backup.size(), kEntriesPerFile);
  ASSERT_EQ(log.size(), (total - 1) % kEntriesPerFile + 1);

  // Each writer's entries in the window: its newest ones, in order, none twice, none missing.
  ExpectNewestEntries(backup, log, kLineBytes, kEntriesPerWriter, kWriters);

  // Nothing else is left beside the log: a backup renamed aside vanishes with its last handle.
  EXPECT_TRUE(OtherNames(lib->path()).empty());
}

}  // namespace
}  // namespace qv::test
