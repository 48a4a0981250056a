// Quenvar.log and Quenvar.log.lock in every state a host, a copy or a file system can leave them
// in: two host processes write at once, each in a child process with a bounded wait. In every
// state each entry is written once and whole, the current file and the backup stay within the
// limit, and no writer hangs or dies of a signal. Natively also a full file system (a private
// tmpfs) and a host that forks while it logs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "platform/for_tests.h"
#include "platform/platform.h"
#include "qv_test.h"

namespace qv::test {
namespace {

constexpr int kEntries = 300;  // per writer
constexpr size_t kLineBytes = 100;
constexpr size_t kEntriesPerFile = 16;  // the limit is exactly this many lines
constexpr uint32_t kWaitMs = 60000;

std::u16string WriterProgram() {
#if defined(_WIN32)
  return BinFolder() + u"qv_log_writer_host.exe";
#else
  return BinFolder() + u"qv_log_writer_host";
#endif
}

// A folder with the library (not loaded here; its test variant when asked) and a limit of
// `maxBytes`.
std::unique_ptr<LibraryFolder> WriterFolder(size_t maxBytes = kEntriesPerFile * kLineBytes,
                                            bool testVariant = false) {
  LibraryFolder::Options options;
  options.center = CenterVariant::kNone;
  options.load = false;
  auto lib = LibraryFolder::Create(options);
  if (lib == nullptr) return nullptr;
  const std::string ini = "[Log]\nMaxSize=" + std::to_string(maxBytes) + "\n";
  EXPECT_TRUE(WriteFile(lib->File(u"Quenvar.ini"), ini));
  const std::u16string library = lib->File(std::u16string(platform::LibraryFileName()));
  EXPECT_TRUE(platform::CopyFileReplace(BuiltLibrary(testVariant), library));
  return lib;
}

std::u16string FolderArg(const LibraryFolder& lib) {
  return lib.path().substr(0, lib.path().size() - 1);  // without its trailing separator
}

// "GetUnreadMsgCount:<line>" as the library writes it, from one entry in a folder of its own.
const std::string& Label() {
  static const std::string label = [] {
    auto lib = WriterFolder();
    if (lib == nullptr) return std::string();
    platform::RunProcess(WriterProgram(), {FolderArg(*lib), u"0", u"1", u"100", u"20", u"now"},
                         kWaitMs);
    const std::string line = lib->ReadLog();
    const size_t thread = line.find(" T");
    const size_t start = line.find(' ', thread + 2);
    const size_t end = line.find(' ', start + 1);
    if (thread == std::string::npos || start == std::string::npos || end == std::string::npos)
      return std::string();
    return line.substr(start + 1, end - start - 1);
  }();
  return label;
}

std::vector<std::u16string> WriterArgs(const LibraryFolder& lib, int writer,
                                       const std::vector<std::u16string>& options,
                                       int entries = kEntries) {
  std::vector<std::u16string> args = {FolderArg(lib), U16(std::to_string(writer)),
                                      U16(std::to_string(entries)), U16(std::to_string(kLineBytes)),
                                      U16(std::to_string(Label().size()))};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

// Runs host processes at once, writers 0, 2, 4 ..., each with its own options and `entries`
// entries; their outcomes.
std::vector<platform::ProcessOutcome> RunWriters(
    const LibraryFolder& lib, const std::vector<std::vector<std::u16string>>& options,
    int entries = kEntries) {
  const size_t writers = options.size();
  std::vector<platform::ProcessOutcome> outcomes(writers);
  std::vector<std::thread> processes;
  for (size_t w = 0; w < writers; ++w) {
    processes.emplace_back([&, w] {
      outcomes[w] = platform::RunProcess(
          WriterProgram(), WriterArgs(lib, static_cast<int>(w * 2), options[w], entries), kWaitMs);
    });
  }
  bool ready = false;
  for (int i = 0; i < 15000 && !ready; ++i) {
    ready = true;
    for (size_t w = 0; w < writers; ++w)
      ready = ready && FileExists(lib.File(u"ready." + U16(std::to_string(w * 2))));
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WriteFile(lib.File(u"go"), ""));
  for (auto& p : processes) p.join();
  return outcomes;
}

void ExpectEnded(const platform::ProcessOutcome& outcome, const std::string& who) {
  EXPECT_TRUE(outcome.started) << who << " did not start";
  EXPECT_TRUE(outcome.finished) << who << " hangs: still running after " << kWaitMs << " ms";
  EXPECT_FALSE(outcome.signalled) << who << " died of signal / exception " << outcome.code;
  if (outcome.finished && !outcome.signalled) {
    EXPECT_EQ(outcome.code, 0) << who;
  }
}

// The bound and the window: the backup and the log hold kEntriesPerFile lines and the rest, every
// line whole, and each writer's lines are its newest entries in order, none twice or missing.
void ExpectBoundedWindow(const LibraryFolder& lib, size_t total) {
  ASSERT_FALSE(platform::IsDirectory(lib.File(u"Quenvar.log.1")))
      << "the folder in the backup's way is still there: no rotation, the log has "
      << ReadFile(lib.File(u"Quenvar.log")).value_or(std::string()).size() << " bytes";
  const auto backup = Lines(ReadFile(lib.File(u"Quenvar.log.1")).value_or(std::string()));
  const auto log = Lines(ReadFile(lib.File(u"Quenvar.log")).value_or(std::string()));
  EXPECT_EQ(backup.size(), kEntriesPerFile);
  EXPECT_EQ(log.size(), (total - 1) % kEntriesPerFile + 1);
  ExpectNewestEntries(backup, log, kLineBytes, kEntries);
  EXPECT_FALSE(FileExists(lib.File(u"Quenvar.log.2")));
}

// A backup in the way that a rotation could not replace is renamed aside with its content:
// exactly one such name, a folder holding `inside` (empty: nothing) unchanged.
void ExpectFolderSetAside(const LibraryFolder& lib, const char* inside) {
  const auto names = OtherNames(lib.path());
  ASSERT_EQ(names.size(), 1u) << (names.empty() ? "" : names[0]);
  EXPECT_EQ(names[0].rfind("Quenvar.log.1.", 0), 0u) << names[0];
  const std::u16string aside = lib.File(U16(names[0]));
  EXPECT_TRUE(platform::IsDirectory(aside)) << names[0];
  if (*inside != '\0') {
    EXPECT_EQ(ReadFile(aside + platform::kPathSeparator + U16(inside)).value_or(""), "kept\n");
  }
}

// The backup held open by another process (this one) while the writers rotate.
platform::AppendFile gHeldBackup;

// ---- The state table -------------------------------------------------------------------------

#if !defined(_WIN32)
std::u16string OutsideFolder(const LibraryFolder& lib) {
  return lib.path().substr(0, lib.path().size() - 1) + u"-outside";
}

// A lock file that the library's previous form (a robust mutex in the mapped file) left while a
// writer held it, copied elsewhere: the header, the mutex word owned by thread 23784, the count
// and size.
std::string LockCopiedWhileHeld() {
  std::string bytes(4096, '\0');
  const uint32_t words[] = {0x51564C31u, 64, 23784, 0, 23784, 1, 16 | 128};
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}
#endif

struct StateCase {
  const char* name;
  void (*prepare)(const LibraryFolder& lib) = nullptr;
  // Host options of the first writer (e.g. emptying the lock file midway).
  std::vector<std::u16string> firstOptions;
  bool logged = true;  // false: no log can be written in this state
  void (*check)(const LibraryFolder& lib) = nullptr;
};

void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class LogStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(LogStateTest, EveryEntryOnceWholeBoundedNoHangNoSignal) {
  const StateCase& c = GetParam();
  ASSERT_FALSE(Label().empty());
  auto lib = WriterFolder();
  ASSERT_NE(lib, nullptr);
  if (c.prepare != nullptr) c.prepare(*lib);
  const auto outcomes = RunWriters(*lib, {c.firstOptions, {}});
  for (size_t w = 0; w < outcomes.size(); ++w)
    ExpectEnded(outcomes[w], "writer " + std::to_string(w));
  if (c.logged) {
    ExpectBoundedWindow(*lib, 2 * kEntries);
  } else {
    EXPECT_FALSE(FileExists(lib->File(u"Quenvar.log.1")));
  }
  if (c.check != nullptr) c.check(*lib);
}

const StateCase kStates[] = {
    {"LockMissing", nullptr, {}},
    {"LockLeftByEarlierHost",
     [](const LibraryFolder& lib) {
       platform::RunProcess(WriterProgram(), WriterArgs(lib, 9, {u"now"}), kWaitMs);
       RemovePath(lib.File(u"Quenvar.log"));
       RemovePath(lib.File(u"Quenvar.log.1"));
     },
     {}},
    {"LockEmpty",
     [](const LibraryFolder& lib) { WriteFile(lib.File(u"Quenvar.log.lock"), ""); },
     {}},
    {"LockEmptiedWhileOpen", nullptr, {u"empty-lock=150"}},
    {"LockForeignBytes",
     [](const LibraryFolder& lib) {
       std::string bytes(4096, '\0');
       for (size_t i = 0; i < bytes.size(); ++i)
         bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
       WriteFile(lib.File(u"Quenvar.log.lock"), bytes);
     },
     {}},
    {"LockIsAFolder",
     [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log.lock")); },
     {}},
    {"LockReadOnly",
     [](const LibraryFolder& lib) {
       WriteFile(lib.File(u"Quenvar.log.lock"), "");
       std::error_code ignored;
       std::filesystem::permissions(std::filesystem::path(lib.File(u"Quenvar.log.lock")),
                                    std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read,
                                    ignored);
     },
     {}},
    // A backup in the way of a rotation: the bound holds, and a folder is kept, set aside.
    {"BackupIsAFolder",
     [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log.1")); },
     {},
     true,
     [](const LibraryFolder& lib) { ExpectFolderSetAside(lib, ""); }},
    {"BackupIsAFolderWithAFile",
     [](const LibraryFolder& lib) {
       MakeFolders(lib.File(u"Quenvar.log.1"));
       WriteFile(lib.File(u"Quenvar.log.1") + platform::kPathSeparator + u"inside.txt", "kept\n");
     },
     {},
     true,
     [](const LibraryFolder& lib) { ExpectFolderSetAside(lib, "inside.txt"); }},
    // An old backup is replaced, whatever its attributes, and one still open as well (on Windows
    // it vanishes when its last handle closes).
    {"BackupReadOnly",
     [](const LibraryFolder& lib) {
       WriteFile(lib.File(u"Quenvar.log.1"), "old backup\n");
       std::error_code ignored;
       std::filesystem::permissions(std::filesystem::path(lib.File(u"Quenvar.log.1")),
                                    std::filesystem::perms::owner_read |
                                        std::filesystem::perms::group_read |
                                        std::filesystem::perms::others_read,
                                    ignored);
     },
     {},
     true,
     [](const LibraryFolder& lib) { EXPECT_TRUE(OtherNames(lib.path()).empty()); }},
    {"BackupHeldOpen",
     [](const LibraryFolder& lib) {
       WriteFile(lib.File(u"Quenvar.log.1"), "old backup\n");
       EXPECT_TRUE(gHeldBackup.Open(lib.File(u"Quenvar.log.1")));
     },
     {},
     true,
     [](const LibraryFolder& lib) {
       gHeldBackup.Close();
       EXPECT_TRUE(OtherNames(lib.path()).empty());
     }},
#if !defined(_WIN32)
    {"LockIsAFifo",
     [](const LibraryFolder& lib) {
       EXPECT_TRUE(platform::MakeFifo(lib.File(u"Quenvar.log.lock")));
     },
     {}},
    {"LockSymlinkOutOfTheFolder",
     [](const LibraryFolder& lib) {
       MakeFolders(OutsideFolder(lib));
       std::filesystem::create_symlink(std::filesystem::path(OutsideFolder(lib) + u"/victim"),
                                       std::filesystem::path(lib.File(u"Quenvar.log.lock")));
     },
     {},
     true,
     [](const LibraryFolder& lib) {
       // Nothing is created or locked through the link.
       EXPECT_FALSE(FileExists(OutsideFolder(lib) + u"/victim"));
       RemovePath(OutsideFolder(lib));
     }},
    {"LockCopiedWhileHeld",
     [](const LibraryFolder& lib) {
       WriteFile(lib.File(u"Quenvar.log.lock"), LockCopiedWhileHeld());
     },
     {}},
    {"LogIsAFifo",
     [](const LibraryFolder& lib) { EXPECT_TRUE(platform::MakeFifo(lib.File(u"Quenvar.log"))); },
     {},
     false},
#endif
};

INSTANTIATE_TEST_SUITE_P(Log, LogStateTest, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<StateCase>& p) { return p.param.name; });

// ---- Many writers, every entry rotating, without a usable lock file ---------------------------

// The lock file in a state where it cannot be used; many host processes write at a limit of one
// entry, so every entry rotates. The test variant keeps every replaced backup (keep-backups), so
// each entry must be found exactly once: none dropped, none written twice, every line whole.
struct ContentionCase {
  const char* name;
  void (*prepare)(const LibraryFolder& lib);
};

void PrintTo(const ContentionCase& c, std::ostream* out) { *out << c.name; }

class LogContentionTest : public ::testing::TestWithParam<ContentionCase> {};

#if defined(_WIN32)
constexpr int kContenders = 12;
constexpr int kContenderEntries = 150;
#else
constexpr int kContenders = 24;
constexpr int kContenderEntries = 400;
#endif

TEST_P(LogContentionTest, EveryEntryFoundExactlyOnce) {
  ASSERT_FALSE(Label().empty());
  auto lib = WriterFolder(kLineBytes, true);
  ASSERT_NE(lib, nullptr);
  ASSERT_TRUE(WriteFile(lib->File(u"keep-backups"), ""));
  GetParam().prepare(*lib);

  const auto outcomes =
      RunWriters(*lib, std::vector<std::vector<std::u16string>>(kContenders), kContenderEntries);
  for (size_t w = 0; w < outcomes.size(); ++w)
    ExpectEnded(outcomes[w], "writer " + std::to_string(w * 2));

  std::map<std::pair<int, int>, int> found;  // (writer, serial) -> times
  for (const auto& item : std::filesystem::directory_iterator(std::filesystem::path(lib->path()))) {
    const std::string name = item.path().filename().string();
    if (name.rfind("Quenvar.log", 0) != 0 || name == "Quenvar.log.lock") continue;
    const std::string text = ReadFile(lib->File(U16(name))).value_or(std::string());
    for (const std::string& entry : Lines(text)) {
      // A kept backup was made to look full (zeros) before it was replaced.
      if (entry.find_first_not_of('\0') == std::string::npos) continue;
      ASSERT_EQ(entry.size(), kLineBytes) << name << ": " << entry;
      const WriterEntry e = ParseWriterEntry(entry);
      ASSERT_TRUE(e.writer >= 0 && e.serial >= 0) << name << ": " << entry;
      ++found[{e.writer, e.serial}];
    }
  }
  int missing = 0, twice = 0;
  for (int w = 0; w < kContenders; ++w) {
    for (int n = 0; n < kContenderEntries; ++n) {
      const auto at = found.find({w * 2, n});
      if (at == found.end()) {
        ++missing;
      } else if (at->second > 1) {
        ++twice;
      }
    }
  }
  EXPECT_EQ(missing, 0) << "of " << kContenders * kContenderEntries << " entries";
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(found.size(), static_cast<size_t>(kContenders * kContenderEntries));
}

const ContentionCase kContentionStates[] = {
    {"LockIsAFolder", [](const LibraryFolder& lib) { MakeFolders(lib.File(u"Quenvar.log.lock")); }},
#if !defined(_WIN32)
    {"LockIsAFifo",
     [](const LibraryFolder& lib) {
       EXPECT_TRUE(platform::MakeFifo(lib.File(u"Quenvar.log.lock")));
     }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Log, LogContentionTest, ::testing::ValuesIn(kContentionStates),
                         [](const ::testing::TestParamInfo<ContentionCase>& p) {
                           return p.param.name;
                         });

// ---- A writer whose log was rotated twice while it was idle ------------------------------------

// Host A writes one short entry and pauses; host B's longer entries then rotate A's file, leaving
// room that A's entries would fit in, and rotate again, replacing it: A's next entries must reach
// the log the path names, not the file it still holds that no name reaches any more.
TEST(LogIdleWriter, EntriesAfterTwoRotationsByAnotherProcessReachTheLog) {
  ASSERT_FALSE(Label().empty());
  auto lib = WriterFolder();
  ASSERT_NE(lib, nullptr);
  const std::u16string label = U16(std::to_string(Label().size()));
  platform::ProcessOutcome idle;
  std::thread a([&] {
    idle = platform::RunProcess(
        WriterProgram(), {FolderArg(*lib), u"0", u"5", u"100", label, u"now", u"pause=1"}, kWaitMs);
  });
  bool paused = false;
  for (int i = 0; i < 15000 && !paused; ++i) {
    paused = FileExists(lib->File(u"paused.0"));
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(paused);
  // 140-byte lines: ten fit beside A's entry (1,500 bytes), the eleventh rotates; eleven fill the
  // next file, the twelfth rotates again.
  ExpectEnded(platform::RunProcess(WriterProgram(),
                                   {FolderArg(*lib), u"2", u"30", u"140", label, u"now"}, kWaitMs),
              "writer B");
  EXPECT_TRUE(WriteFile(lib->File(u"resume"), ""));
  a.join();
  ExpectEnded(idle, "writer A");
  size_t found[5] = {};
  for (const char16_t* name : {u"Quenvar.log", u"Quenvar.log.1"}) {
    const std::string text = ReadFile(lib->File(name)).value_or(std::string());
    EXPECT_LE(text.size(), kEntriesPerFile * kLineBytes) << Utf8(name);
    for (const std::string& line : Lines(text)) {
      const WriterEntry e = ParseWriterEntry(line);
      if (e.writer == 0 && e.serial >= 0 && e.serial < 5) ++found[e.serial];
    }
  }
  for (int n = 1; n < 5; ++n) EXPECT_EQ(found[n], 1u) << "writer A's entry " << n;
}

#if !defined(_WIN32)

// ---- A host that forks ---------------------------------------------------------------------

// The parent writes 50 entries, forks, and then parent and child write and rotate at once: the
// child must not share the parent's lock (it belongs to the open file description, which a fork
// shares), so the two exclude each other like any two processes.
TEST(LogFork, ChildAndParentExcludeEachOtherAcrossRotations) {
  ASSERT_FALSE(Label().empty());
  auto lib = WriterFolder();
  ASSERT_NE(lib, nullptr);
  const auto outcomes = RunWriters(*lib, {{u"fork=50"}, {}});
  ExpectEnded(outcomes[0], "the forking writer and its child");
  ExpectEnded(outcomes[1], "the other writer");
  ExpectBoundedWindow(*lib, 3 * kEntries);
}

// ---- A full file system --------------------------------------------------------------------

// Runs the writer in a private mount namespace with the library folder on a tmpfs that is full
// before the first entry: `prefill` bytes of whole lines in Quenvar.log first (0: no log yet).
platform::ProcessOutcome RunOnFullDisk(const LibraryFolder& lib, size_t prefill,
                                       std::string* skip) {
  const std::u16string disk = lib.File(u"disk");
  MakeFolders(disk);
  const std::string library = Utf8(platform::LibraryFileName());
  // The tmpfs holds the library and 256 KiB besides; whatever the script itself fails at ends it
  // with 92, which fails the test (only 90 and 91, and unshare's own 1, skip it).
  const std::string script =
      "d=\"$1\"; shift\n"
      "kb=$(( $(stat -L -c %s \"$LIB_DIR\"/" +
      library +
      ") / 1024 + 256 ))\n"
      "mount -t tmpfs -o size=${kb}k qvfull \"$d\" || exit 90\n"
      "cp \"$LIB_DIR\"/Quenvar.ini \"$d\"/ || exit 92\n"
      "cp -L \"$LIB_DIR\"/" +
      library +
      " \"$d\"/ || exit 92\n"
      "i=0; while [ $i -lt " +
      std::to_string(prefill / kLineBytes) +
      " ]; do printf '%099d\\n' $i >> \"$d\"/Quenvar.log || exit 92; i=$((i+1)); done\n"
      "dd if=/dev/zero of=\"$d\"/fill bs=4096 2>/dev/null\n"
      "dd if=/dev/zero of=\"$d\"/fill2 bs=1 2>/dev/null\n"
      "[ \"$(df --output=avail \"$d\" | tail -n 1 | tr -d ' ')\" -eq 0 ] || exit 91\n"
      "\"$@\" \"$d\"\n"
      "rc=$?\n"
      "ls -la \"$d\" > \"$LIB_DIR\"/disk.list\n"
      "cp \"$d\"/Quenvar.log* \"$LIB_DIR\"/ 2>/dev/null\n"
      "exit $rc\n";
  EXPECT_TRUE(WriteFile(lib.File(u"full.sh"), script));
  std::vector<std::u16string> args = {
      u"--mount", u"--propagation",     u"private", u"env", u"LIB_DIR=" + FolderArg(lib),
      u"sh",      lib.File(u"full.sh"), disk,       u"sh",  lib.File(u"host.sh")};
  const std::string host = "\"" + Utf8(WriterProgram()) + "\" \"$1\" 0 " +
                           std::to_string(kEntries) + " " + std::to_string(kLineBytes) + " " +
                           std::to_string(Label().size()) + " now\n";
  EXPECT_TRUE(WriteFile(lib.File(u"host.sh"), "exec " + host));
  platform::ProcessOutcome outcome = platform::RunProcess(u"/usr/bin/unshare", args, kWaitMs);
  if (!outcome.started || (outcome.finished && !outcome.signalled && outcome.code == 1)) {
    *skip = "unshare cannot make a private mount namespace here";
  } else if (outcome.finished && !outcome.signalled && outcome.code == 90) {
    *skip = "cannot mount a tmpfs in a private mount namespace (needs root)";
  } else if (outcome.finished && !outcome.signalled && outcome.code == 91) {
    *skip = "the tmpfs could not be filled";
  }
  return outcome;
}

struct FullDiskCase {
  const char* name;
  size_t prefill;  // bytes of Quenvar.log before the writer starts
  // Another limit than kEntriesPerFile lines (0: that one); the rotated lines expected.
  size_t maxSize = 0;
  size_t rotated = 0;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class LogFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(LogFullDiskTest, WriterNeitherDiesNorHangsAndTheBoundHolds) {
  const FullDiskCase& c = GetParam();
  ASSERT_FALSE(Label().empty());
  auto lib = WriterFolder();
  ASSERT_NE(lib, nullptr);
  if (c.maxSize != 0) {
    EXPECT_TRUE(
        WriteFile(lib->File(u"Quenvar.ini"), "[Log]\nMaxSize=" + std::to_string(c.maxSize) + "\n"));
  }
  std::string skip;
  const platform::ProcessOutcome outcome = RunOnFullDisk(*lib, c.prefill, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  // The script ends with the writer's status: 128 + the signal when one ended it.
  EXPECT_FALSE(outcome.finished && outcome.code > 128 && outcome.code < 160)
      << "the writer died of signal " << outcome.code - 128;
  ExpectEnded(outcome, "the writer on a full disk");
  // What the full disk held: nothing written past the limit, the old lines whole.
  const auto log = Lines(ReadFile(lib->File(u"Quenvar.log")).value_or(std::string()));
  const auto backup = Lines(ReadFile(lib->File(u"Quenvar.log.1")).value_or(std::string()));
  EXPECT_LE(log.size() * kLineBytes, c.maxSize != 0 ? c.maxSize : kEntriesPerFile * kLineBytes)
      << ReadFile(lib->File(u"disk.list")).value_or("");
  EXPECT_LE(backup.size(), kEntriesPerFile);
  for (const auto* file : {&log, &backup})
    for (const std::string& line : *file) EXPECT_EQ(line.size(), kLineBytes) << line;
  // A full log was rotated whole by the first entry, though nothing new fits anywhere.
  EXPECT_EQ(backup.size(), c.rotated);
}

INSTANTIATE_TEST_SUITE_P(
    Log, LogFullDiskTest,
    ::testing::Values(FullDiskCase{"FirstEntry", 0},
                      // A full log: the first entry rotates it.
                      FullDiskCase{"Rotation", kEntriesPerFile* kLineBytes, 0, kEntriesPerFile},
                      // One line of the log's only page is used: 39
                      // entries fill the page, the 40th is written in
                      // part when the disk runs out, and must not stay so.
                      FullDiskCase{"EntryCutShort", kLineBytes, 100000, 0}),
    [](const ::testing::TestParamInfo<FullDiskCase>& p) { return p.param.name; });

#endif

}  // namespace
}  // namespace qv::test
