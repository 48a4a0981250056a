// qvhost doctor on broken installations, run in-process: each row breaks one thing in a clean
// installation and checks the line that tells it, the exit code, and that the folder holds
// exactly what it held before (names, sizes and times).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bundled_folder.h"
#include "full_disk.h"
#include "platform/common_folder_seam.h"
#include "platform/platform.h"
#include "qvhost.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Decided at run time from the path separator, so both branches of every use are compiled on both
// platforms.
bool Windows() { return platform::kPathSeparator == u'\\'; }

// Every entry below `folder`: its name, kind, size and time of last change.
std::string Listing(const std::u16string& folder) {
  std::vector<std::string> lines;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(folder))) {
    std::error_code ec;
    const bool file = e.is_regular_file(ec);
    std::string line = fs::relative(e.path(), fs::path(folder)).generic_string();
    // Only regular files have a size worth comparing; folders are listed as "other", with their
    // time alone.
    line += file ? " file " + std::to_string(e.file_size(ec)) : " other";
    line += " " + std::to_string(e.last_write_time(ec).time_since_epoch().count());
    lines.push_back(line);
  }
  // The directory iterator promises no order, so two listings of an unchanged folder could differ
  // without the sort.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct Doctored {
  int exit = -1;
  std::vector<std::string> lines;  // one JSON object each
};

// A clean installation: the library beside the bundled center, a limit in Quenvar.ini, an area
// code in a common folder of its own, and an area folder whose manifest copies one file.
class Installation {
 public:
  // Stops at the first step that fails. lib_ has to come first, since File() and Put() go through
  // it. The rows rely on these values: area code 4403 leads to diff/4403, whose manifest copies
  // client.cfg into config.
  bool Create() {
    // The library is only copied in, not loaded, so the doctor run is the first to load this copy.
    lib_ = BundledFolder("", /*load=*/false);
    return lib_ != nullptr && Put(u"Quenvar.ini", "[Log]\r\nMaxSize=4096\r\n") &&
           Put(u"common/OrvCommon.ini", "[Common]\r\nAreacode=4403\r\n") &&
           Put(u"diff/4403/diff.ini", "[Config]\r\nfilename=client.cfg\r\ndestpath=config\r\n") &&
           Put(u"diff/4403/client.cfg", "x=1\r\n") && MakeFolders(File(u"config"));
  }
  std::u16string File(std::u16string_view relative) const { return lib_->File(relative); }
  const std::u16string& path() const { return lib_->path(); }
  bool Put(std::u16string_view relative, std::string_view bytes) {
    return WriteFile(File(relative), bytes);
  }
  // The center module replaced by a file built into <bin>/.
  bool CenterFrom(const std::u16string& built) {
    return platform::CopyFileReplace(BinFolder() + built, File(platform::CenterFileName()));
  }

  // Runs the doctor command in this process and splits its output into lines. `extra` is appended
  // after the fixed arguments, as in {"--area", "5100"}.
  Doctored Run(std::vector<std::string> extra = {}) const {
    // This setting belongs to the process, not to the installation, so it is put back to the
    // default after the run. The folder lies inside the installation, so Listing watches it as
    // well.
    platform::SetSystemCommonFolderForTesting(File(u"common/"));
    std::vector<std::string> args = {"qvhost", "doctor", "--json", "--lib", Narrow(path())};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<const char*> argv;
    // argv points into the strings of args, which must not change from here until the run is over.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Doctored d;
    d.exit = qvhost::RunQvhost(static_cast<int>(argv.size()), argv.data(), out, err);
    platform::SetSystemCommonFolderForTesting(u"");
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) d.lines.push_back(line);
    // Part of every run: even on a broken installation, findings belong in the JSON lines and
    // nothing goes to the error stream.
    EXPECT_EQ(err.str(), "");
    return d;
  }

 private:
  std::unique_ptr<LibraryFolder> lib_;
};

// The line of `check` with `verdict` whose "saw" holds `piece`.
::testing::AssertionResult Tells(const Doctored& d, const std::string& check,
                                 const std::string& verdict, const std::string& piece) {
  // Matched from the start of the line, so the order of the JSON fields matters. The closing quote
  // after the check's name keeps "center" from matching a line of "center imports".
  const std::string head =
      "{\"event\":\"check\",\"check\":\"" + check + "\",\"verdict\":\"" + verdict + "\",\"saw\":\"";
  std::string all;
  for (const std::string& line : d.lines) {
    // The search starts behind the head, so a piece cannot be found in the check's name or
    // verdict. It is compared with the raw JSON text: a quote or backslash in a piece would have
    // to be written in its escaped form.
    if (line.rfind(head, 0) == 0 && line.find(piece, head.size()) != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    // Collected so that a failure shows everything the doctor said, not just that a line was
    // absent.
    all += line + "\n";
  }
  return ::testing::AssertionFailure()
         << "no " << verdict << " line of " << check << " with \"" << piece << "\" in\n"
         << all;
}

// One way to break an installation, and the line that must report it. breakIt returns false when
// the damage could not be done, which fails the test instead of letting it check an intact folder.
struct Row {
  const char* name;
  std::function<bool(Installation&)> breakIt;
  const char* check;
  const char* verdict;
  const char* posix;    // a piece of what the line saw, natively
  const char* windows;  // and in the DLL build
};

// Becomes the last part of the test's name, so row names must be unique and made of characters
// googletest accepts there.
std::string RowName(const ::testing::TestParamInfo<Row>& row) { return row.param.name; }
// googletest finds this by its name and prints the row's name; otherwise it would dump the bytes
// of the struct.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Builds just enough of a module header for the word size to be read from it. The rest of the 512
// bytes stays zero, so it is not a loadable module.
std::string HeaderOfTheOtherWordSize() {
  std::string bytes(512, '\0');
  if (Windows()) {  // a PE file of an x64 DLL
    bytes.replace(0, 2, "MZ");
    // The field at 0x3C gives the offset of the PE signature, here 0x40; the file header follows
    // right behind the signature, at 0x44.
    bytes[0x3C] = 0x40;
    // The explicit length keeps the two zero bytes, at which a plain C string would end.
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    // The machine field is little-endian: 0x64 then 0x86 reads as 0x8664, x64.
    bytes[0x44] = static_cast<char>(0x64);
    bytes[0x45] = static_cast<char>(0x86);
    // The high byte of the characteristics field at 0x40 + 22: 0x20 there makes 0x2000, the flag
    // that marks a DLL.
    bytes[0x40 + 23] = 0x20;
  } else {  // an ELF file of the other class
    // The literal is in two parts because a hex escape takes every hex digit after it: "\x7FELF"
    // would read the E as part of the number.
    bytes.replace(0, 4,
                  "\x7F"
                  "ELF");
    // Class 1 is 32-bit and 2 is 64-bit. A 64-bit test build writes 1, which gives the "32-bit ELF
    // file" the row expects.
    bytes[4] = sizeof(void*) == 8 ? 1 : 2;
    bytes[5] = 1;
    bytes[6] = 1;
  }
  return bytes;
}

class DoctorTest : public ::testing::TestWithParam<Row> {};

TEST_P(DoctorTest, TellsTheFaultAndChangesNothing) {
  const Row& row = GetParam();
  Installation in;
  ASSERT_TRUE(in.Create());
  ASSERT_TRUE(row.breakIt(in));
  // Taken after the damage, so the comparison at the end covers only what the doctor run itself
  // did.
  const std::string before = Listing(in.path());
  const Doctored d = in.Run();
  EXPECT_TRUE(Tells(d, row.check, row.verdict, Windows() ? row.windows : row.posix));
  // Only a problem changes the exit code; rows that expect a warning still end with kExitOk.
  EXPECT_EQ(d.exit,
            std::string(row.verdict) == "problem" ? qvhost::kExitProblems : qvhost::kExitOk);
  EXPECT_EQ(Listing(in.path()), before);
}

// Has static storage, so the row lambdas use it without capturing it.
const std::u16string kCenter(platform::CenterFileName());

// Each row damages a fresh installation of its own, so rows do not affect one another and can run
// in any order. "Clean" damages nothing and shows that the unbroken setup passes the same checks.
// The two texts of a row differ only where the platforms do, as in module names and file formats.
INSTANTIATE_TEST_SUITE_P(
    Installations, DoctorTest,
    ::testing::Values(
        Row{"Clean", [](Installation&) { return true; }, "configuration", "ok", "[Config] copies",
            "[Config] copies"},
        Row{"NoCenter", [](Installation& in) { return RemovePath(in.File(kCenter)); }, "center",
            "problem", "no libHalvorne.so beside the library",
            "no Halvorne.dll beside the library"},
        Row{"CenterOfTheOtherWordSize",
            [](Installation& in) { return in.Put(kCenter, HeaderOfTheOtherWordSize()); }, "center",
            "problem", "this is a 32-bit ELF file",
            "this is not a 32-bit Windows DLL: it is a 64-bit (x64) DLL"},
        Row{"CenterWithoutFactory",
            [](Installation& in) {
              // Copied over the bundled center, so the file keeps its real name and only its
              // exports differ.
              return in.CenterFrom(VariantFileName(CenterVariant::kNoFactory));
            },
            "center", "problem", "the module exports no GetMsgCenter",
            "the module exports no GetMsgCenter"},
        Row{"CenterWithAMissingImport",
            [](Installation& in) { return in.CenterFrom(U16(QV_DOCTOR_CENTER)); }, "center imports",
            "problem", "imports what cannot be found: libQvDoctorDep.so",
            "imports what cannot be found: QvDoctorDep.dll"},
        Row{"MaxSizeWithAUnit",
            [](Installation& in) { return in.Put(u"Quenvar.ini", "[Log]\r\nMaxSize=4KB\r\n"); },
            "settings", "warning",
            "logs once: Quenvar.ini: MaxSize=4KB is not a number of bytes and is "
            "ignored; the limit stays 10485760 bytes",
            "logs once: Quenvar.ini: MaxSize=4KB is not a number of bytes and is "
            "ignored; the limit stays 10485760 bytes"},
        Row{"MaxSizePastTwoToTheSixtyFour",
            [](Installation& in) {
              // This is 2 to the 64th, one more than the largest unsigned 64-bit number,
              // 18446744073709551615, so it is the smallest value that cannot fit.
              return in.Put(u"Quenvar.ini", "[Log]\r\nMaxSize=18446744073709551616\r\n");
            },
            "settings", "warning", "MaxSize=18446744073709551616 is not a number of bytes",
            "MaxSize=18446744073709551616 is not a number of bytes"},
        Row{"TraceAsAWord",
            [](Installation& in) { return in.Put(u"Quenvar.ini", "[Log]\r\nTrace=yes\r\n"); },
            "settings", "warning", "Trace=yes is not a number: the call trace is off",
            "Trace=yes is not a number: the call trace is off"},
        Row{"LockFileIsAFolder",
            [](Installation& in) { return MakeFolders(in.File(u"Quenvar.log.lock")); }, "log files",
            "warning", "Quenvar.log.lock: folder; the writers lock: folder",
            "Quenvar.log.lock: folder; the writers lock: folder"},
        Row{"NoOrvCommonIni",
            [](Installation& in) { return RemovePath(in.File(u"common/OrvCommon.ini")); },
            "common folder", "warning", "the area code is empty", "the area code is empty"},
        Row{"AreaCodeTheConfinementRefuses",
            [](Installation& in) {
              // The folder 4403 still exists under diff, so the row shows that the code is refused
              // for its form, not for a missing folder.
              return in.Put(u"common/OrvCommon.ini", "[Common]\r\nAreacode=../4403\r\n");
            },
            "configuration", "problem", "area code ../4403 is not one plain folder name",
            "area code ../4403 is not one plain folder name"},
        Row{"ManifestFileNameWithDotDot",
            [](Installation& in) {
              // Seen from diff/4403 this path leads to the installation's own Quenvar.ini, which
              // exists: the '..' is what gets refused, not an absent file.
              return in.Put(u"diff/4403/diff.ini",
                            "[Config]\r\nfilename=../../Quenvar.ini\r\ndestpath=config\r\n");
            },
            "configuration", "problem",
            "[Config] filename=../../Quenvar.ini is absolute, names a drive or holds '..'",
            "[Config] filename=../../Quenvar.ini is absolute, names a drive or holds '..'"},
        Row{"ManifestDestPathWithDotDot",
            [](Installation& in) {
              // The file name is a good one here, so only destpath can be at fault. config/.. is
              // the installation folder itself, and the second '..' climbs above it.
              return in.Put(u"diff/4403/diff.ini",
                            "[Skin]\r\nfilename=client.cfg\r\ndestpath=config/../..\r\n");
            },
            "configuration", "problem", "[Skin] destpath=config/../.. is absolute",
            "[Skin] destpath=config/../.. is absolute"}),
    RowName);

TEST(DoctorCleanTest, FindsNeitherProblemNorWarningAndSaysWhatEachCheckSaw) {
  Installation in;
  ASSERT_TRUE(in.Create());
  const Doctored d = in.Run();
  EXPECT_EQ(d.exit, qvhost::kExitOk);
  ASSERT_FALSE(d.lines.empty());
  // The summary has to be the last line, after those of all the checks.
  EXPECT_EQ(d.lines.back(), "{\"event\":\"summary\",\"problems\":0,\"warnings\":0}");
  EXPECT_TRUE(Tells(d, "library", "ok", "loads here with its 17 exports"));
  EXPECT_TRUE(Tells(d, "center", "ok", "exports GetMsgCenter (not called)"));
  EXPECT_TRUE(Tells(d, "center imports", "ok", "imports found"));
  // 4096 comes from the Quenvar.ini that Create writes, so this also shows that the file was read.
  EXPECT_TRUE(Tells(d, "settings", "ok", "MaxSize=4096: the log's limit is 4096 bytes"));
  EXPECT_TRUE(Tells(d, "log files", "ok", "the writers lock: lock-file"));
  EXPECT_TRUE(Tells(d, "common folder", "ok", "gives Areacode=4403"));
  EXPECT_TRUE(Tells(d, "code page", "ok", "this thread converts in"));
  // --area replaces OrvCommon.ini's code.
  const Doctored other = in.Run({"--area", "5100"});
  // Neither diff/5100 nor its fallback, the first two digits 51, was created. The three pieces
  // check the order of the folders tried without spelling out the paths between them.
  EXPECT_TRUE(Tells(other, "configuration", "warning", "area 5100: none of "));
  EXPECT_TRUE(Tells(other, "configuration", "warning", "5100, "));  // then its fallback
  EXPECT_TRUE(Tells(other, "configuration", "warning", "51 exists: nothing is installed"));
}

// A folder the host's user may not write: natively bound read-only in a mount namespace of a
// child's own, so root is refused as well.
TEST(DoctorReadOnlyTest, TellsThatNoLogCanBeWrittenAndChangesNothing) {
  if (Windows()) {
    GTEST_SKIP() << "no read-only folder to make: Windows' read-only attribute does not keep "
                    "files out of a folder, and under Wine root writes through its permissions";
  }
  // The installation is completed while its folder can still be written; only the doctor run meets
  // it read-only.
  Installation in;
  ASSERT_TRUE(in.Create());
  const std::string unavailable = RunOnReadOnlyFolder(in.path(), [&] {
    const std::string before = Listing(in.path());
    const Doctored d = in.Run();
    EXPECT_TRUE(Tells(d, "log folder", "problem", "not writable (Read-only file system)"));
    EXPECT_EQ(d.exit, qvhost::kExitProblems);
    EXPECT_EQ(Listing(in.path()), before);
  });
  // A non-empty result is the reason why the read-only folder could not be provided, so the test
  // is skipped with that reason, not failed.
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
}

}  // namespace
}  // namespace qv::test
