// Files that a hostile user or a careless package puts where the library reads or copies:
// OrvCommon.ini, the manifest diff.ini, a copied source, its destination and Quenvar.ini. Whatever
// they are, the first call returns, the center is loaded, no source loses its content, no
// destination is left truncated and the manifest's other sections still run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common_folder.h"
#include "full_disk.h"
#include "qv_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using scripted::Op;

constexpr auto kFirstCallLimit = std::chrono::seconds(30);
constexpr uintmax_t kHugeSettings = 2u * 1024 * 1024;  // past the 1 MiB bound of settings files
constexpr uintmax_t kHugeCopy = 65u * 1024 * 1024;     // past the 64 MiB bound of copied files

// The file's bytes, or its size alone when it is too long to show in a failure.
std::optional<std::string> Content(const std::u16string& path) {
  std::optional<std::string> bytes = ReadFile(path);
  if (bytes && bytes->size() > 256) return std::to_string(bytes->size()) + " bytes";
  return bytes;
}

// The names in `folder` that begin as a copy's temporary files do (".qvcopy-").
std::vector<std::string> CopyTemporaries(const std::u16string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(folder), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".qvcopy-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `fn` on a thread of its own; false when it has not returned within `limit` (the thread is
// left behind, blocked).
bool ReturnsWithin(std::chrono::seconds limit, std::function<void()> fn) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done, fn = std::move(fn)] {
    fn();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

// Holds a file as a copy in another process holds its temporary file while it writes it (POSIX:
// an flock on it; Windows: open for writing without sharing).
class HeldAsCopyTarget {
 public:
  explicit HeldAsCopyTarget(const std::u16string& path) {
#if defined(_WIN32)
    handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    fd_ = open(fs::path(path).c_str(), O_WRONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
  }
  ~HeldAsCopyTarget() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) close(fd_);
#endif
  }
  HeldAsCopyTarget(const HeldAsCopyTarget&) = delete;
  HeldAsCopyTarget& operator=(const HeldAsCopyTarget&) = delete;
  bool held() const { return held_; }

 private:
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

class HostileFiles;

struct HostileCase {
  const char* name;
  // Turns one file into the hostile one; returns why this platform cannot express it, or "".
  std::function<std::string(HostileFiles&)> prepare;
  bool syncRuns;                   // the manifest's other section (Skin) still copies
  std::optional<std::string> cfg;  // out/cfg.txt afterwards, when it is a plain file
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// lib/diff/11/diff.ini copies cfg.txt and skin.txt from diff/11/ to out/, where an older cfg.txt
// waits; OrvCommon.ini names area 11.
class HostileFiles : public ::testing::TestWithParam<HostileCase> {
 public:
  static constexpr const char* kSourceCfg = "config v2";
  static constexpr const char* kOldCfg = "old config";

  void SetUp() override {
    LibraryFolder::Options options;
    options.load = false;
    options.testVariant = true;  // the common-folder seam
    lib_ = LibraryFolder::Create(options);
    ASSERT_NE(lib_, nullptr);
    options.center = CenterVariant::kNone;
    outside_ = LibraryFolder::Create(options);
    ASSERT_NE(outside_, nullptr);
    ASSERT_TRUE(MakeFolders(lib_->File(u"out")));
    Keep(u"diff/11/cfg.txt", kSourceCfg);
    Keep(u"diff/11/skin.txt", "skin v2");
    ManifestWith("out");
    ASSERT_TRUE(WriteFile(lib_->File(u"out/cfg.txt"), kOldCfg));
    ASSERT_TRUE(lib_->Load());
    ASSERT_TRUE(common_.Attach(*lib_));
    ASSERT_TRUE(common_.WriteAreaCode(u"11"));
  }

  void TearDown() override {
    std::error_code ec;
    fs::permissions(fs::path(lib_->File(u"out/cfg.txt")), fs::perms::owner_write,
                    fs::perm_options::add | fs::perm_options::nofollow, ec);
    if (lib_ && lib_->loaded() && returned_) lib_->api().Release();
    if (control_ != nullptr) control_->Reset();
    common_.RemoveSettings();
  }

  // ---- Fixture pieces the table's rows use ----

  std::u16string Lib(std::u16string_view relative) const { return lib_->File(relative); }
  std::u16string Common() const { return common_.SettingsFile(); }
  // A regular file outside the library folder, kept unchanged.
  std::u16string Outside(std::u16string_view name, std::string_view content) {
    const std::u16string path = outside_->File(name);
    EXPECT_TRUE(WriteFile(path, content));
    kept_[path] = std::string(content);
    return path;
  }
  void ManifestWith(std::string_view cfgDestination) {
    Keep(u"diff/11/diff.ini",
         "[Config]\r\nfilename=cfg.txt\r\ndestpath=" + std::string(cfgDestination) +
             "\r\n[Skin]\r\nfilename=skin.txt\r\ndestpath=out\r\n");
  }
  // Replaces `path` by a FIFO.
  static std::string Fifo(const std::u16string& path) {
#if defined(_WIN32)
    (void)path;
    return "a Windows process cannot create a FIFO";
#else
    RemovePath(path);
    const std::string command = "mkfifo '" + fs::path(path).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return "";
#endif
  }
  // Replaces `path` by a symbolic link to `target`.
  static std::string Symlink(const std::u16string& target, const std::u16string& path) {
    RemovePath(path);
    std::error_code ec;
    fs::create_symlink(fs::path(target), fs::path(path), ec);
    if (ec) return "symbolic links cannot be created here: " + ec.message();
    return "";
  }
  static std::string DeviceLink(const std::u16string& path) {
#if defined(_WIN32)
    (void)path;
    return "no device file to link to";
#else
    return Symlink(u"/dev/zero", path);
#endif
  }
  // `content` followed by zeros up to `size` bytes (sparse where the file system allows).
  static std::string Huge(const std::u16string& path, std::string_view content, uintmax_t size) {
    EXPECT_TRUE(WriteFile(path, content));
    std::error_code ec;
    fs::resize_file(fs::path(path), size, ec);
    EXPECT_FALSE(ec) << ec.message();
    return "";
  }
  std::string HardLink(const std::u16string& target, const std::u16string& path) {
    RemovePath(path);
    std::error_code ec;
    fs::create_hard_link(fs::path(target), fs::path(path), ec);
    if (ec) return "hard links cannot be created here: " + ec.message();
    return "";
  }
  static std::string ReadOnly(const std::u16string& path) {
    std::error_code ec;
    fs::permissions(fs::path(path),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
    EXPECT_FALSE(ec) << ec.message();
    return "";
  }
  // A manifest naming reserved names, which Windows takes for devices in every folder.
  std::string DeviceNames() {
#if defined(_WIN32)
    Keep(u"diff/11/diff.ini",
         "[Config]\r\nfilename=CON\r\ndestpath=out\r\n[DB]\r\nfilename=COM1\r\ndestpath=out\r\n"
         "[WebReader]\r\nfilename=NUL\r\ndestpath=out\r\n"
         "[Skin]\r\nfilename=skin.txt\r\ndestpath=out\r\n");
    return "";
#else
    return "reserved device names are a Windows notion";
#endif
  }
  // Keeps `path` held (see HeldAsCopyTarget) until the first call has returned.
  std::string Hold(const std::u16string& path) {
    held_ = std::make_unique<HeldAsCopyTarget>(path);
    return held_->held() ? "" : "the file could not be held";
  }
  // The row replaced this kept file: it is no longer checked.
  void Forget(std::u16string_view relative) { kept_.erase(Lib(relative)); }

  // A file the library must leave exactly as written.
  void Keep(std::u16string_view relative, std::string content) {
    ASSERT_TRUE(WriteFile(Lib(relative), content));
    kept_[Lib(relative)] = std::move(content);
  }

 protected:
  std::unique_ptr<LibraryFolder> lib_, outside_;
  CommonFolder common_;
  scripted::IScriptedControl* control_ = nullptr;
  std::map<std::u16string, std::string> kept_;  // files whose bytes must not change
  std::unique_ptr<HeldAsCopyTarget> held_;
  bool returned_ = false;
};

TEST_P(HostileFiles, FirstCallReturnsAndNoFileIsEmptied) {
  const HostileCase& c = GetParam();
  const std::string unsupported = c.prepare(*this);
  if (!unsupported.empty()) GTEST_SKIP() << unsupported;
  control_ = lib_->control();
  ASSERT_NE(control_, nullptr);

  const QuenvarApi api = lib_->api();
  returned_ = ReturnsWithin(kFirstCallLimit, [api] { api.TriggerGetData("a=1;"); });
  ASSERT_TRUE(returned_) << "the first call is still blocked";
  held_.reset();

  EXPECT_EQ(control_->CountOf(Op::GetMsgCenter), 1);
  for (const auto& [path, content] : kept_) {
    EXPECT_EQ(Content(path), content) << Utf8(path);
  }
  EXPECT_EQ(Content(Lib(u"out/skin.txt")),
            c.syncRuns ? std::optional<std::string>("skin v2") : std::nullopt);
  if (c.cfg) {
    EXPECT_EQ(Content(Lib(u"out/cfg.txt")), *c.cfg);
  }
  for (const char16_t* folder : {u"out", u"diff/11"}) {
    EXPECT_EQ(CopyTemporaries(Lib(folder)), std::vector<std::string>{}) << Utf8(folder);
  }
}

using H = HostileFiles;
const char* const kOld = H::kOldCfg;
const char* const kNew = H::kSourceCfg;
#if defined(_WIN32)
const char* const kIfHeld = kOld;
#else
const char* const kIfHeld = kNew;
#endif

// The settings file and the manifest: unreadable, so no sync runs (or no section copies).
INSTANTIATE_TEST_SUITE_P(
    SettingsAndManifest, HostileFiles,
    ::testing::Values(
        HostileCase{"CommonIsFifo", [](H& h) { return H::Fifo(h.Common()); }, false, kOld},
        HostileCase{"CommonIsDeviceLink", [](H& h) { return H::DeviceLink(h.Common()); }, false,
                    kOld},
        HostileCase{
            "CommonIsHuge",
            [](H& h) { return H::Huge(h.Common(), "[Common]\r\nAreacode=11\r\n", kHugeSettings); },
            false, kOld},
        // A link to a regular file is read like that file.
        HostileCase{"CommonLinksToRegularFileOutside",
                    [](H& h) {
                      return H::Symlink(h.Outside(u"OrvCommon.ini", "[Common]\r\nAreacode=11\r\n"),
                                        h.Common());
                    },
                    true, kNew},
        HostileCase{"ManifestIsFifo",
                    [](H& h) {
                      h.Forget(u"diff/11/diff.ini");
                      return H::Fifo(h.Lib(u"diff/11/diff.ini"));
                    },
                    false, kOld},
        HostileCase{"ManifestIsDeviceLink",
                    [](H& h) {
                      h.Forget(u"diff/11/diff.ini");
                      return H::DeviceLink(h.Lib(u"diff/11/diff.ini"));
                    },
                    false, kOld},
        HostileCase{"ManifestIsHuge",
                    [](H& h) {
                      h.Forget(u"diff/11/diff.ini");
                      return H::Huge(h.Lib(u"diff/11/diff.ini"),
                                     "[Skin]\r\nfilename=skin.txt\r\ndestpath=out\r\n",
                                     kHugeSettings);
                    },
                    false, kOld},
        HostileCase{"LibrarySettingsIsFifo", [](H& h) { return H::Fifo(h.Lib(u"Quenvar.ini")); },
                    true, kNew},
        HostileCase{"LibrarySettingsIsDeviceLink",
                    [](H& h) { return H::DeviceLink(h.Lib(u"Quenvar.ini")); }, true, kNew},
        HostileCase{"LibrarySettingsIsHuge",
                    [](H& h) {
                      return H::Huge(h.Lib(u"Quenvar.ini"), "[Log]\r\nTrace=1\r\n", kHugeSettings);
                    },
                    true, kNew}),
    [](const auto& row) { return std::string(row.param.name); });

// The copied file and its destination: that section copies nothing (or replaces the destination
// whole), the other one still runs.
INSTANTIATE_TEST_SUITE_P(
    CopiedFiles, HostileFiles,
    ::testing::Values(
        HostileCase{"SourceIsFifo",
                    [](H& h) {
                      h.Forget(u"diff/11/cfg.txt");
                      return H::Fifo(h.Lib(u"diff/11/cfg.txt"));
                    },
                    true, kOld},
        HostileCase{"SourceIsDeviceLink",
                    [](H& h) {
                      h.Forget(u"diff/11/cfg.txt");
                      return H::DeviceLink(h.Lib(u"diff/11/cfg.txt"));
                    },
                    true, kOld},
        HostileCase{"SourceLinksOutOfTheFolder",
                    [](H& h) {
                      h.Forget(u"diff/11/cfg.txt");
                      return H::Symlink(h.Outside(u"secret.txt", "secret"),
                                        h.Lib(u"diff/11/cfg.txt"));
                    },
                    true, kOld},
        HostileCase{"SourceIsHuge",
                    [](H& h) {
                      h.Forget(u"diff/11/cfg.txt");
                      return H::Huge(h.Lib(u"diff/11/cfg.txt"), "big", kHugeCopy);
                    },
                    true, kOld},
        HostileCase{
            "DestinationIsHardLinkOfSource",
            [](H& h) { return h.HardLink(h.Lib(u"diff/11/cfg.txt"), h.Lib(u"out/cfg.txt")); }, true,
            kNew},
        HostileCase{
            "DestinationLinksToSource",
            [](H& h) { return H::Symlink(h.Lib(u"diff/11/cfg.txt"), h.Lib(u"out/cfg.txt")); }, true,
            kNew},
        HostileCase{"DestinationIsTheSource",
                    [](H& h) {
                      h.ManifestWith("diff\\11");
                      return std::string();
                    },
                    true, kOld},
        // The copy replaces the name; the other name of the old file keeps the old content.
        HostileCase{"DestinationIsHardLinkOfFileOutside",
                    [](H& h) {
                      return h.HardLink(h.Outside(u"victim.txt", "victim"), h.Lib(u"out/cfg.txt"));
                    },
                    true, kNew},
        // Windows does not replace a file open without sharing: the copy fails and its temporary
        // file goes. POSIX replaces the name.
        HostileCase{"DestinationIsOpenWithoutSharing",
                    [](H& h) { return h.Hold(h.Lib(u"out/cfg.txt")); }, true, kIfHeld},
        HostileCase{"DestinationIsReadOnly",
                    [](H& h) { return H::ReadOnly(h.Lib(u"out/cfg.txt")); }, true, kOld},
        HostileCase{"DestinationIsFifo", [](H& h) { return H::Fifo(h.Lib(u"out/cfg.txt")); }, true,
                    std::nullopt},
        HostileCase{"SourceIsDeviceName", [](H& h) { return h.DeviceNames(); }, true, kOld},
        // The link is replaced by the copy; what it pointed to stays as it was.
        HostileCase{"DestinationLinksOutOfTheFolder",
                    [](H& h) {
                      return H::Symlink(h.Outside(u"victim.txt", "victim"), h.Lib(u"out/cfg.txt"));
                    },
                    true, kNew}),
    [](const auto& row) { return std::string(row.param.name); });

// A process that dies while it copies leaves its temporary file beside the destination. The next
// sync removes those in the folders it copies into: regular files of that name that no copy still
// holds. Other names, links (and what they name), folders, and other folders stay as they are.
class StaleTemporaries : public HostileFiles {};

TEST_F(StaleTemporaries, TheNextSyncRemovesOnlyAbandonedOnesWhereItCopies) {
  // A third section copies into a subfolder named by its file name.
  Keep(u"diff/11/diff.ini",
       "[Config]\r\nfilename=cfg.txt\r\ndestpath=out\r\n[DB]\r\nfilename=sub\\deep.txt\r\n"
       "destpath=out\r\n[Skin]\r\nfilename=skin.txt\r\ndestpath=out\r\n");
  Keep(u"diff/11/sub/deep.txt", "deep v2");
  ASSERT_TRUE(MakeFolders(Lib(u"out/sub")));
  const std::u16string abandoned[] = {u"out/.qvcopy-a1B2c3", u"out/.qvcopy-ZZZZZZ",
                                      u"out/.qvcopy-000000", u"out/sub/.qvcopy-Deep01"};
  for (const std::u16string& name : abandoned) ASSERT_TRUE(WriteFile(Lib(name), "partial"));
  ASSERT_TRUE(WriteFile(Lib(u"out/.qvcopy-000000"), ""));
  HostileFiles::ReadOnly(Lib(u"out/.qvcopy-ZZZZZZ"));
  Keep(u"out/.qvcopy-held01", "being written");
  Keep(u"out/qvcopy-a1B2c3", "not ours: no dot");
  Keep(u"out/.qvcopy-a1B2c3.txt", "not ours: longer");
  Keep(u"out/.qvcopy-", "not ours: nothing after the prefix");
  Keep(u"out/.qvcopy-dir001/inside.txt", "a folder of that name");
  Keep(u".qvcopy-a1B2c3", "the sync copies nothing into the library folder itself");
  Keep(u"diff/11/.qvcopy-a1B2c3", "nor into the area folder");
  const std::string link = Symlink(Outside(u"victim.txt", "victim"), Lib(u"out/.qvcopy-lnk001"));
  auto held = std::make_unique<HeldAsCopyTarget>(Lib(u"out/.qvcopy-held01"));
  ASSERT_TRUE(held->held());
  control_ = lib_->control();
  ASSERT_NE(control_, nullptr);

  const QuenvarApi api = lib_->api();
  returned_ = ReturnsWithin(kFirstCallLimit, [api] { api.TriggerGetData("a=1;"); });
  ASSERT_TRUE(returned_);
  held.reset();  // so that it can be read

  for (const std::u16string& name : abandoned) EXPECT_FALSE(FileExists(Lib(name))) << Utf8(name);
  for (const auto& [path, content] : kept_) EXPECT_EQ(Content(path), content) << Utf8(path);
  if (link.empty()) {
    EXPECT_TRUE(fs::is_symlink(fs::path(Lib(u"out/.qvcopy-lnk001"))));
  }
  EXPECT_EQ(Content(Lib(u"out/cfg.txt")), kSourceCfg);
  EXPECT_EQ(Content(Lib(u"out/sub/deep.txt")), "deep v2");
  EXPECT_EQ(Content(Lib(u"out/skin.txt")), "skin v2");
}

// The destination folder on a disk without a free block: neither copy fits, the old destination
// stays whole and no temporary file is left (an abandoned one is removed there too).
class FullDestinationDisk : public HostileFiles {};

TEST_F(FullDestinationDisk, CopiesFailAndLeaveTheDestinationAndNoTemporary) {
  // Larger than whatever a filled tmpfs can have left in a block.
  ASSERT_TRUE(WriteFile(Lib(u"diff/11/cfg.txt"), std::string(256 * 1024, 'n')));
  Forget(u"diff/11/cfg.txt");
  const QuenvarApi api = lib_->api();
  const std::string unavailable = RunOnFullDisk(
      Lib(u"out"),
      [this] {
        ASSERT_TRUE(WriteFile(Lib(u"out/cfg.txt"), kOldCfg));
        // Empty, so that removing it frees no block for the copies.
        ASSERT_TRUE(WriteFile(Lib(u"out/.qvcopy-a1B2c3"), ""));
      },
      [this, api] {
        ASSERT_TRUE(ReturnsWithin(kFirstCallLimit, [api] { api.TriggerGetData("a=1;"); }));
        EXPECT_EQ(Content(Lib(u"out/cfg.txt")), kOldCfg);
        EXPECT_EQ(Content(Lib(u"out/skin.txt")), std::nullopt);
        EXPECT_EQ(CopyTemporaries(Lib(u"out")), std::vector<std::string>{});
        for (const auto& [path, content] : kept_) EXPECT_EQ(Content(path), content) << Utf8(path);
      });
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
}

#if !defined(_WIN32)
// While the copy runs, the source is replaced (renamed over) again and again and a reader watches
// the destination: the reader only ever sees the old destination or a whole copy, and the copy is
// one whole version of the source. (POSIX only: on Windows the reader's open handle, which does
// not share deletion, makes the replace fail while it reads, so no copy is sure to land there.)
class CopyRace : public HostileFiles {};

TEST_F(CopyRace, DestinationIsNeverSeenPartAndTheCopyIsOneVersion) {
  constexpr size_t kSize = 4u * 1024 * 1024;
  const std::string oldDest(kSize, 'o');
  const std::string versions[] = {std::string(kSize, 'a'), std::string(kSize, 'b')};
  ASSERT_TRUE(WriteFile(Lib(u"out/cfg.txt"), oldDest));
  ASSERT_TRUE(WriteFile(Lib(u"diff/11/cfg.txt"), versions[0]));
  kept_.erase(Lib(u"diff/11/cfg.txt"));
  const auto isOneOf = [&](const std::optional<std::string>& seen, bool oldAllowed) {
    if (!seen) return false;
    if (oldAllowed && *seen == oldDest) return true;
    return *seen == versions[0] || *seen == versions[1];
  };
  control_ = lib_->control();
  ASSERT_NE(control_, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> partial{0}, rounds{0};
  std::thread replacer([&] {
    for (int i = 1; !stop.load(); ++i) {
      const std::u16string next = Lib(u"diff/11/next.tmp");
      if (!WriteFile(next, versions[i % 2])) continue;
      std::error_code ec;
      fs::rename(fs::path(next), fs::path(Lib(u"diff/11/cfg.txt")), ec);
    }
  });
  std::thread reader([&] {
    while (!stop.load()) {
      if (!isOneOf(ReadFile(Lib(u"out/cfg.txt")), true)) partial.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  const QuenvarApi api = lib_->api();
  returned_ = ReturnsWithin(kFirstCallLimit, [api] { api.TriggerGetData("a=1;"); });
  stop.store(true);
  replacer.join();
  reader.join();
  ASSERT_TRUE(returned_);

  EXPECT_EQ(partial.load(), 0) << "of " << rounds.load() << " reads";
  EXPECT_TRUE(isOneOf(ReadFile(Lib(u"out/cfg.txt")), false));
  EXPECT_EQ(Content(Lib(u"out/skin.txt")), "skin v2");
}

// A manifest name with no byte form (a stray surrogate in a UTF-16 manifest) names no file; it is
// not spelled as some other name that might exist.
class UnrepresentableName : public HostileFiles {};

TEST_F(UnrepresentableName, CopiesNothingAndTheOtherSectionsRun) {
  for (const char* lookalike : {"cfg?.txt", "cfg\xEF\xBF\xBD.txt", "cfg.txt"}) {
    ASSERT_TRUE(WriteFile(Lib(u"diff/11/") + U16(lookalike), "look-alike"));
  }
  ASSERT_TRUE(WriteUtf16File(Lib(u"diff/11/diff.ini"),
                             u"[Config]\r\nfilename=cfg\xD800.txt\r\ndestpath=out\r\n"
                             u"[DB]\r\nfilename=skin.txt\r\ndestpath=out\xDFFF\r\n"
                             u"[Skin]\r\nfilename=skin.txt\r\ndestpath=out\r\n"));
  kept_.erase(Lib(u"diff/11/diff.ini"));
  kept_.erase(Lib(u"diff/11/cfg.txt"));
  control_ = lib_->control();
  ASSERT_NE(control_, nullptr);
  const QuenvarApi api = lib_->api();
  returned_ = ReturnsWithin(kFirstCallLimit, [api] { api.TriggerGetData("a=1;"); });
  ASSERT_TRUE(returned_);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(Lib(u"out")))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"cfg.txt", "skin.txt"}));
  EXPECT_EQ(Content(Lib(u"out/cfg.txt")), kOldCfg);
  EXPECT_EQ(Content(Lib(u"out/skin.txt")), "skin v2");
}
#endif

}  // namespace
}  // namespace qv::test
