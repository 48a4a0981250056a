// Regional configuration files copied into place when the adapter is built: which area folder is
// chosen, which sections copy what, and the confinement of area codes and manifest values to the
// library folder. Every case runs in a library folder of its own, prepared before the library
// loads; RemoveMsgCallBack builds the adapter.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common_folder.h"
#include "qv_test.h"

namespace qv::test {
namespace {

// Test names from the table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

using scripted::Op;

class ConfigSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryFolder::Options options;
    options.load = false;
    options.testVariant = true;  // the common-folder seam
    lib_ = LibraryFolder::Create(options);
    ASSERT_NE(lib_, nullptr);
  }

  void TearDown() override {
    if (lib_ && lib_->loaded()) lib_->api().Release();
    if (control_ != nullptr) control_->Reset();
    common_.RemoveSettings();
  }

  // Loads the library, writes the area code and builds the adapter.
  void Build(std::u16string_view areaCode) {
    ASSERT_TRUE(lib_->Load());
    ASSERT_TRUE(common_.Attach(*lib_));
    ASSERT_TRUE(common_.WriteAreaCode(areaCode));
    control_ = lib_->control();
    ASSERT_NE(control_, nullptr);
    lib_->api().RemoveMsgCallBack();
    // The sync never stops construction.
    ASSERT_EQ(control_->CountOf(Op::GetMsgCenter), 1);
  }

  // diff/<area>/<relative> ('/' separated, backslashes left as they are).
  std::u16string AreaFile(std::u16string_view area, std::u16string_view relative) const {
    std::u16string rel = u"diff/";
    if (!area.empty()) rel += std::u16string(area) + u"/";
    return lib_->File(rel + std::u16string(relative));
  }
  void Manifest(std::u16string_view area, std::string_view ini) {
    ASSERT_TRUE(WriteFile(AreaFile(area, u"diff.ini"), ini));
  }
  void Source(std::u16string_view area, std::u16string_view name, std::string_view content) {
    ASSERT_TRUE(WriteFile(AreaFile(area, name), content));
  }
  void Folder(std::u16string_view relative) { ASSERT_TRUE(MakeFolders(lib_->File(relative))); }
  // Fixtures for what a faulty sync would reach: the path is normalised first (it may run through
  // ".."). Windows cannot hold ':' in a name (Wine makes one that its own folder walk then loops
  // on), so those fixtures exist on POSIX only.
  static bool Plantable(std::u16string_view relative) {
#if defined(_WIN32)
    return relative.find(u':') == std::u16string_view::npos;
#else
    (void)relative;
    return true;
#endif
  }
  void Plant(std::u16string_view relative, std::string_view content) const {
    if (!Plantable(relative)) return;
    ASSERT_TRUE(WriteFile(Normal(relative), content)) << Utf8(relative);
  }
  void PlantFolder(std::u16string_view relative) const {
    if (!Plantable(relative)) return;
    ASSERT_TRUE(MakeFolders(Normal(relative))) << Utf8(relative);
  }
  std::u16string Normal(std::u16string_view relative) const {
    return std::filesystem::path(lib_->File(relative)).lexically_normal().u16string();
  }
  std::optional<std::string> Read(std::u16string_view relative) const {
    return ReadFile(lib_->File(relative));
  }
  bool Exists(std::u16string_view relative) const { return FileExists(lib_->File(relative)); }

  // Files (not folders) below lib/<relative>, '/' separated and relative to it.
  std::set<std::string> FilesUnder(std::u16string_view relative) const {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    const fs::path root(lib_->File(relative));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored))
        out.insert(it->path().lexically_relative(root).generic_string());
    }
    return out;
  }

  std::unique_ptr<LibraryFolder> lib_;
  scripted::IScriptedControl* control_ = nullptr;
  CommonFolder common_;
};

// ---- Which area folder ----------------------------------------------------------------------

struct AreaCase {
  const char* name;
  std::u16string code;
  // Folders below diff/ that get a manifest copying "cfg.txt" (content "from <folder>") to out/.
  // "" is diff/ itself, ".." the library folder; backslashes stay literal on POSIX (what an
  // unconverted code would name) and are separators on Windows.
  std::vector<std::u16string> planted;
  // The planted folder whose file must arrive, or none.
  std::optional<std::u16string> chosen;
};

void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }

class AreaFolderTest : public ConfigSyncTest, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(AreaFolderTest, CopiesFromTheChosenFolderOnly) {
  const AreaCase& c = GetParam();
  Folder(u"out");
  Folder(u"diff");  // otherwise nothing runs, whatever the code
  for (const auto& folder : c.planted) {
    const std::u16string base = folder.empty() ? u"diff/" : u"diff/" + folder + u"/";
    Plant(base + u"diff.ini", "[Config]\nfilename=cfg.txt\ndestpath=out\n");
    Plant(base + u"cfg.txt", "from " + Utf8(folder));
  }
  Build(c.code);

  if (c.chosen) {
    EXPECT_EQ(Read(u"out/cfg.txt"), "from " + Utf8(*c.chosen));
    EXPECT_EQ(FilesUnder(u"out"), std::set<std::string>{"cfg.txt"});
  } else {
    EXPECT_EQ(FilesUnder(u"out"), std::set<std::string>{});
  }
  // The sync reports nothing, and RemoveMsgCallBack logs nothing either.
  EXPECT_EQ(lib_->ReadLog(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Selection, AreaFolderTest,
    ::testing::Values(AreaCase{"OwnFolder", u"110000", {u"110000"}, u"110000"},
                      AreaCase{"OwnFolderBeforeFallback", u"110105", {u"110105", u"11"}, u"110105"},
                      AreaCase{"TwoCharacterFallback", u"110105", {u"11", u"1"}, u"11"},
                      AreaCase{"OneCharacterOwnFolder", u"1", {u"1"}, u"1"},
                      AreaCase{"OneCharacterMissing", u"1", {u"11", u""}, std::nullopt},
                      AreaCase{"TwoCharacterOwnFolder", u"11", {u"11"}, u"11"},
                      AreaCase{"TwoCharacterMissing", u"12", {u"1", u"11", u""}, std::nullopt},
                      AreaCase{"NoFolderAtAll", u"110000", {u"12"}, std::nullopt},
                      AreaCase{"NonAsciiFallback", u"北京01", {u"北京"}, u"北京"},
                      AreaCase{"EmptyCodeRunsNoSync", u"", {u""}, std::nullopt},
                      AreaCase{"DotsInsideAPlainName", u"..x", {u"..x"}, u"..x"}),
    CaseName<AreaCase>);

// Codes that are not one plain folder name run no sync, not even through a fallback that would
// be one; and a plain code must not fall back to "..".
INSTANTIATE_TEST_SUITE_P(
    Confinement, AreaFolderTest,
    ::testing::Values(
        AreaCase{"ParentThenName", u"..\\x", {u"..\\x", u"../x", u".."}, std::nullopt},
        AreaCase{"ParentThenNameSlash", u"../x", {u"../x", u".."}, std::nullopt},
        AreaCase{"SlashInside", u"a/b", {u"a/b", u"a"}, std::nullopt},
        AreaCase{"BackslashInside", u"11\\x", {u"11\\x", u"11/x", u"11"}, std::nullopt},
        AreaCase{"SlashAfterPlainPrefix", u"11/x", {u"11/x", u"11"}, std::nullopt},
        AreaCase{"DriveRelative", u"C:x", {u"C:x", u"C:"}, std::nullopt},
        AreaCase{"LeadingSlash", u"/11", {u"11", u"/1"}, std::nullopt},
        AreaCase{"LeadingBackslash", u"\\11", {u"11", u"\\1"}, std::nullopt},
        AreaCase{"NoFallbackToParent", u"..x", {u".."}, std::nullopt},
        AreaCase{"Dot", u".", {u"", u"."}, std::nullopt},
        AreaCase{"DotDot", u"..", {u".."}, std::nullopt}),
    CaseName<AreaCase>);

// ---- Sections -------------------------------------------------------------------------------

TEST_F(ConfigSyncTest, OnlySectionsWithBothKeysAndAnExistingSourceCopy) {
  Folder(u"out/skin");
  for (const char16_t* name : {u"channel.txt", u"db.txt", u"reader.txt", u"config.ini", u"skin.ini",
                               u"survey.txt", u"activity.txt"}) {
    Source(u"11", name, "content of " + Utf8(name));
  }
  Manifest(u"11",
           "[Channel]\nfilename=channel.txt\n"
           "[Config]\nfilename=config.ini\ndestpath=out\n"
           "[DB]\ndestpath=out\n"
           "[WebReader]\nfilename=reader.txt\ndestpath=\n"
           "[Activity]\nfilename=\ndestpath=out\n"
           "[Unlisted]\nfilename=survey.txt\ndestpath=out\n"
           "[Skin]\nfilename=skin.ini\ndestpath=out\\skin\n");
  Build(u"11");

  EXPECT_EQ(FilesUnder(u"out"), (std::set<std::string>{"config.ini", "skin/skin.ini"}));
  EXPECT_EQ(Read(u"out/config.ini"), "content of config.ini");
  EXPECT_EQ(Read(u"out/skin/skin.ini"), "content of skin.ini");
  // A section without destpath does not copy to the library folder itself.
  EXPECT_FALSE(Exists(u"channel.txt"));
  EXPECT_FALSE(Exists(u"reader.txt"));
  EXPECT_EQ(lib_->ReadLog(), "");
}

TEST_F(ConfigSyncTest, ConfigIsCopiedBeforeSkin) {
  // Two sources, one destination (out/a/same.txt): the section copied last wins.
  Folder(u"out/a");
  Source(u"11", u"a/same.txt", "from Config");
  Source(u"11", u"same.txt", "from Skin");
  Manifest(u"11",
           "[Skin]\nfilename=same.txt\ndestpath=out\\a\n"
           "[Config]\nfilename=a\\same.txt\ndestpath=out\n");
  Build(u"11");
  EXPECT_EQ(Read(u"out/a/same.txt"), "from Skin");
}

TEST_F(ConfigSyncTest, MissingSourceSkipsOnlyItsSection) {
  Folder(u"out");
  Source(u"11", u"cfg.txt", "cfg");
  Source(u"11", u"skin.txt", "skin");
  Manifest(u"11",
           "[Channel]\nfilename=missing.txt\ndestpath=out\n"
           "[Config]\nfilename=cfg.txt\ndestpath=out\n"
           "[DB]\nfilename=gone.txt\ndestpath=out\n"
           "[Skin]\nfilename=skin.txt\ndestpath=out\n");
  Build(u"11");
  EXPECT_EQ(FilesUnder(u"out"), (std::set<std::string>{"cfg.txt", "skin.txt"}));
}

TEST_F(ConfigSyncTest, OverwritesAnExistingDestination) {
  ASSERT_TRUE(WriteFile(lib_->File(u"out/cfg.txt"), "the old, longer content"));
  Source(u"11", u"cfg.txt", "new");
  Manifest(u"11", "[Config]\nfilename=cfg.txt\ndestpath=out\n");
  Build(u"11");
  EXPECT_EQ(Read(u"out/cfg.txt"), "new");
}

TEST_F(ConfigSyncTest, MissingDestinationFolderIsNotCreatedNorReported) {
  Folder(u"out");
  Source(u"11", u"cfg.txt", "cfg");
  Source(u"11", u"skin.txt", "skin");
  Manifest(u"11",
           "[Config]\nfilename=cfg.txt\ndestpath=nothere\\deeper\n"
           "[Skin]\nfilename=skin.txt\ndestpath=out\n");
  Build(u"11");
  EXPECT_FALSE(Exists(u"nothere"));
  EXPECT_EQ(Read(u"out/skin.txt"), "skin");
  EXPECT_EQ(lib_->ReadLog(), "");
}

TEST_F(ConfigSyncTest, RepeatsEveryCopyAfterRelease) {
  Folder(u"out");
  Source(u"11", u"cfg.txt", "v1");
  Manifest(u"11", "[Config]\nfilename=cfg.txt\ndestpath=out\n");
  Build(u"11");
  ASSERT_EQ(Read(u"out/cfg.txt"), "v1");

  // While the adapter lives nothing is copied again.
  ASSERT_TRUE(WriteFile(lib_->File(u"out/cfg.txt"), "edited"));
  lib_->api().RemoveMsgCallBack();
  EXPECT_EQ(Read(u"out/cfg.txt"), "edited");

  Source(u"11", u"cfg.txt", "v2");
  lib_->api().Release();
  EXPECT_EQ(Read(u"out/cfg.txt"), "edited");
  lib_->api().RemoveMsgCallBack();
  EXPECT_EQ(control_->CountOf(Op::GetMsgCenter), 2);
  EXPECT_EQ(Read(u"out/cfg.txt"), "v2");
}

// ---- Manifest values that leave the library folder ------------------------------------------

struct ManifestCase {
  const char* name;
  std::string filename, destpath;  // "{lib}" in destpath: the library folder's own name
  // Prepared so that a sync that ignored the rule would succeed (relative to the library
  // folder; some cannot be made on every platform, which is fine).
  std::vector<std::u16string> files, folders;
  // Must not exist afterwards (a confined value copies nothing), or must (a value that only
  // looks suspicious).
  std::vector<std::u16string> absent;
  std::optional<std::u16string> copied;
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

class ManifestValueTest : public ConfigSyncTest,
                          public ::testing::WithParamInterface<ManifestCase> {};

TEST_P(ManifestValueTest, RejectedSectionCopiesNothingAndTheOthersStillRun) {
  const ManifestCase& c = GetParam();
  Folder(u"out");
  Source(u"11", u"first.txt", "first");
  Source(u"11", u"last.txt", "last");
  Source(u"11", u"probe.txt", "probe");
  for (const auto& file : c.files) Plant(file, "probe");
  for (const auto& folder : c.folders) PlantFolder(folder);

  std::string destpath = c.destpath;
  if (const size_t at = destpath.find("{lib}"); at != std::string::npos) {
    std::u16string self = lib_->path();
    self.pop_back();
    destpath.replace(at, 5, Utf8(self.substr(self.find_last_of(u"/\\") + 1)));
  }
  Manifest(u"11", "[Channel]\nfilename=first.txt\ndestpath=out\n[Config]\nfilename=" + c.filename +
                      "\ndestpath=" + destpath + "\n[Skin]\nfilename=last.txt\ndestpath=out\n");
  Build(u"11");

  EXPECT_EQ(Read(u"out/first.txt"), "first");
  EXPECT_EQ(Read(u"out/last.txt"), "last");
  for (const auto& path : c.absent) {
    EXPECT_FALSE(Exists(path)) << Utf8(path);
  }
  if (c.copied) {
    EXPECT_EQ(Read(*c.copied), "probe");
  }
}

using Paths = std::vector<std::u16string>;

ManifestCase Rejected(const char* name, std::string filename, std::string destpath, Paths files,
                      Paths folders, Paths absent) {
  return {name,
          std::move(filename),
          std::move(destpath),
          std::move(files),
          std::move(folders),
          std::move(absent),
          std::nullopt};
}

ManifestCase Allowed(const char* name, std::string filename, std::string destpath, Paths files,
                     Paths folders, std::u16string copied) {
  return {name,    std::move(filename), std::move(destpath), std::move(files), std::move(folders),
          Paths{}, std::move(copied)};
}

INSTANTIATE_TEST_SUITE_P(
    Confinement, ManifestValueTest,
    ::testing::Values(
        Rejected("FilenameParent", "..\\cfg.txt", "out", {u"diff/cfg.txt"}, {}, {u"cfg.txt"}),
        Rejected("FilenameParentInside", "sub\\..\\..\\cfg.txt", "out", {u"diff/cfg.txt"},
                 {u"diff/11/sub", u"out/sub"}, {u"cfg.txt"}),
        Rejected("FilenameRootSlash", "/probe.txt", "out", {}, {}, {u"out/probe.txt"}),
        Rejected("FilenameRootBackslash", "\\probe.txt", "out", {}, {}, {u"out/probe.txt"}),
        Rejected("FilenameDrive", "C:\\probe.txt", "out", {u"diff/11/C:/probe.txt"}, {u"out/C:"},
                 {u"out/C:/probe.txt"}),
        Rejected("DestpathParentBackIn", "probe.txt", "..\\{lib}\\esc", {}, {u"esc"},
                 {u"esc/probe.txt"}),
        Rejected("DestpathParentInside", "probe.txt", "out\\..\\..\\{lib}\\esc", {}, {u"esc"},
                 {u"esc/probe.txt"}),
        Rejected("DestpathRootEtc", "probe.txt", "/etc", {}, {u"etc"}, {u"etc/probe.txt"}),
        Rejected("DestpathDrive", "probe.txt", "C:\\x", {}, {u"C:/x"}, {u"C:/x/probe.txt"}),
        Rejected("DestpathRootBackslash", "probe.txt", "\\x", {}, {u"x"}, {u"x/probe.txt"})),
    CaseName<ManifestCase>);

// Values that only look suspicious are plain relative paths and copy as usual.
INSTANTIATE_TEST_SUITE_P(Allowed, ManifestValueTest,
                         ::testing::Values(Allowed("DestpathNested", "probe.txt", "out\\sub", {},
                                                   {u"out/sub"}, u"out/sub/probe.txt"),
                                           Allowed("DestpathDotsInName", "probe.txt", "..out", {},
                                                   {u"..out"}, u"..out/probe.txt"),
                                           Allowed("FilenameInSubfolder", "sub\\probe.txt", "out",
                                                   {u"diff/11/sub/probe.txt"}, {u"out/sub"},
                                                   u"out/sub/probe.txt")),
                         CaseName<ManifestCase>);

// ---- The area code itself --------------------------------------------------------------------

struct SettingsCase {
  const char* name;
  std::optional<std::string> settings;  // bytes of OrvCommon.ini, or no file
  std::u16string expected;
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class AreaCodeTest : public ConfigSyncTest, public ::testing::WithParamInterface<SettingsCase> {};

// The remote refresh appends the area code it read to a request that names none.
TEST_P(AreaCodeTest, ReachesTheRemoteRefreshRequest) {
  const SettingsCase& c = GetParam();
  ASSERT_TRUE(lib_->Load());
  ASSERT_TRUE(common_.Attach(*lib_));
  if (c.settings) {
    ASSERT_TRUE(common_.WriteSettings(*c.settings));
  }
  control_ = lib_->control();
  ASSERT_NE(control_, nullptr);

  lib_->api().TriggerGetData("a=1;");
  const auto calls = control_->CallsOf(Op::GetRemoteData);
  ASSERT_EQ(calls.size(), 1u);
  const std::u16string& request = calls[0].text;
  ASSERT_EQ(request.rfind(u"a=1;", 0), 0u) << Utf8(request);
  const size_t at = request.find(u"areaCode=");
  ASSERT_NE(at, std::u16string::npos) << Utf8(request);
  EXPECT_EQ(request.substr(at), u"areaCode=" + c.expected + u";");
}

const std::string kLongCode(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Settings, AreaCodeTest,
    ::testing::Values(
        SettingsCase{"Plain", "[Common]\r\nAreacode=110000\r\n", u"110000"},
        SettingsCase{"CutTo255", "[Common]\r\nAreacode=" + kLongCode + "\r\n",
                     std::u16string(255, u'a')},
        SettingsCase{"Exactly255", "[Common]\r\nAreacode=" + kLongCode.substr(0, 255) + "\r\n",
                     std::u16string(255, u'a')},
        SettingsCase{"NoFile", std::nullopt, u""},
        SettingsCase{"NoKey", "[Common]\r\nOther=5\r\n[Else]\r\nAreacode=99\r\n", u""},
        SettingsCase{"NoSection", "[Commons]\r\nAreacode=99\r\n", u""},
        SettingsCase{"EmptyValue", "[Common]\r\nAreacode=\r\n", u""}),
    CaseName<SettingsCase>);

}  // namespace
}  // namespace qv::test
