// qvhost doctor: each check asks the library's own code (linked in, as the benchmarks link it)
// what the library will do in this folder, through the parts of it that change nothing: the
// settings read from a given folder, the area folder and each section's copy found without
// copying, the center module opened without calling its factory, the log files' state and the
// lock their writers would take. What the tool adds is the reading of module files (their
// headers and imports) and the words of the report.
#include "doctor.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "center/center_module.h"
#include "config/area_code.h"
#include "config/diff_sync.h"
#include "exit_codes.h"
#include "json_line.h"
#include "module_file.h"
#include "platform/log_files.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"
#include "platform/utf8.h"
#include "quenvar_api.h"
#include "session.h"
#include "utility/log.h"
#include "utility/settings.h"

namespace qvhost {

namespace platform = qv::platform;
using qv::utf8::ToUtf8;

namespace {

// Examines an installation in a fixed series of checks: library, center module, settings, log
// files, area code, regional configuration and code page. Each check words what it saw and passes
// a Verdict to Report, which writes the line and keeps the counts that decide the exit code. Two
// results travel between checks: the log limit from the settings selects the lock that CheckLog
// names, and the code returned by CheckCommonFolder selects the folder that CheckConfiguration
// examines. A check that cannot go on returns early, and the later checks still run.
enum class Verdict { kOk, kWarning, kProblem };

// Keeps a reference to the stream, which must outlive the report. The counts grow as lines are
// written, so Finish has to come after the last Line.
class Report {
 public:
  Report(std::ostream& out, bool json) : out_(out), json_(json) {}

  // One check's line: what it saw and, when something is wrong, what to do.
  void Line(Verdict verdict, std::string_view check, const std::string& saw,
            const std::string& todo = std::string()) {
    const char* word = verdict == Verdict::kOk        ? "ok"
                       : verdict == Verdict::kWarning ? "warning"
                                                      : "problem";
    // Counted by line, not by check: three wrong sections in one manifest add three problems.
    if (verdict == Verdict::kWarning) ++warnings_;
    if (verdict == Verdict::kProblem) ++problems_;
    if (json_) {
      JsonLine line("check");
      line.Text("check", check).Text("verdict", word).Text("saw", saw);
      // The field is left out when there is nothing to do, so readers of the JSON must treat it as
      // optional.
      if (!todo.empty()) line.Text("todo", todo);
      out_ << line.Line();
    } else {
      std::string text = word;
      // Pads the verdict to nine columns, so "ok" and "problem" are both followed by the check's
      // name in the same place.
      text.resize(9, ' ');
      text.append(check);
      // What was seen starts at column 24, counted from 0: "library" ends at 16 and gets eight
      // spaces, "center imports" ends at 23 and gets one. A longer name still gets one space,
      // because the size grows by at least 1.
      text.resize(std::max(text.size() + 1, size_t{24}), ' ');
      text += saw;
      if (!todo.empty()) text += " => " + todo;
      out_ << text << "\n";
    }
  }

  int Finish() {
    if (json_) {
      out_
          << JsonLine("summary").Number("problems", problems_).Number("warnings", warnings_).Line();
    } else {
      out_ << "doctor: " << problems_ << " problem(s), " << warnings_ << " warning(s)\n";
    }
    out_.flush();
    // Warnings do not change the exit code: three warnings and no problem still give kExitOk.
    return problems_ > 0 ? kExitProblems : kExitOk;
  }

 private:
  std::ostream& out_;
  bool json_;
  int problems_ = 0;
  int warnings_ = 0;
};

std::string U8(std::u16string_view text) { return ToUtf8(text); }

// False for a missing path and for a directory alike, so a folder that bears the module's name is
// reported as if the file were absent.
bool IsFile(const std::u16string& path) {
  return platform::PathExists(path) && !platform::IsDirectory(path);
}

// The library file: there, of the right kind, loadable here with its exports, its version.
void CheckLibrary(Report& r, const std::u16string& path) {
  const std::string shown = U8(path);
  if (!IsFile(path)) {
    r.Line(Verdict::kProblem, "library", "no " + U8(platform::LibraryFileName()) + " at " + shown,
           "give the installation's folder with --lib DIR");
    return;
  }
  // Read before the load is tried, so that the report can name the module's kind even when loading
  // fails.
  const qv::ModuleHeader header = qv::ReadModuleHeader(path);
  std::u16string reason;
  platform::ModuleHandle module = platform::LoadModule(path, &reason);
  if (module == nullptr) {
    // A problem found in the header replaces the kind, since it says more; the loader's own reason
    // follows in both cases.
    r.Line(Verdict::kProblem, "library",
           shown + ": " + (header.problem.empty() ? header.kind : header.problem) +
               "; it does not load here: " + U8(reason),
           "install the library of this release for this system");
    return;
  }
  qv::QuenvarApi api;
  // A module can load and still be the wrong one. The names that did not resolve are listed
  // together, so one run shows the whole gap.
  const std::vector<std::string> missing = qv::ResolveQuenvarApi(module, api);
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += " " + name;
    r.Line(Verdict::kProblem, "library", shown + " loads but lacks the export(s)" + names,
           "install the library of this release");
    return;
  }
  // A library without a file version is still reported as ok; the reason is put in the place of
  // the version.
  std::string why;
  const std::string version = qv::ModuleFileVersion(path, why);
  r.Line(Verdict::kOk, "library",
         shown + ": " + header.kind + ", loads here with its 17 exports, " +
             (version.empty() ? "no file version (" + why + ")" : "file version " + version));
}

// The modules a module imports that the system's loader will not find.
void CheckImports(Report& r, std::string_view check, const std::u16string& path) {
  const qv::ModuleImports imports = qv::ReadModuleImports(path);
  const std::string shown = U8(path);
  // An unreadable table proves neither that an import is missing nor that it is there, hence a
  // warning and no list.
  if (!imports.read) {
    r.Line(Verdict::kWarning, check, shown + ": its import table cannot be read");
    return;
  }
  // Keeps the trailing separator: "C:\qv\a.dll" gives "C:\qv\". Without a separator find_last_of
  // returns npos, npos + 1 wraps to 0 and the folder is empty. The advice below cuts the same
  // length off the path to get the bare file name.
  const std::u16string folder = path.substr(0, path.find_last_of(u"\\/") + 1);
  std::string found, missing, fix;
  for (const std::u16string& name : imports.names) {
    // An empty answer means the import was found; otherwise it is the reason it was not. The
    // folders that the module itself asks to be searched are passed along.
    const std::u16string why = platform::MissingImport(name, folder, imports.searchFolders);
    if (why.empty()) {
      found += (found.empty() ? "" : ", ") + U8(name);
    } else {
      // The names are collected twice: with their reasons for what was seen, and bare for the
      // advice on what to install.
      missing += (missing.empty() ? "" : "; ") + U8(name) + " (" + U8(why) + ")";
      fix += (fix.empty() ? "" : ", ") + U8(name);
    }
  }
  if (!missing.empty()) {
    r.Line(Verdict::kProblem, check, shown + " imports what cannot be found: " + missing,
           "install " + fix + " beside " + U8(path.substr(folder.size())) +
               " or where the system finds it");
  } else {
    r.Line(Verdict::kOk, check,
           shown + ": all " + std::to_string(imports.names.size()) + " imports found" +
               (found.empty() ? "" : " (" + found + ")"));
  }
}

// The center module beside the library, opened as the library opens it; its factory is looked
// up, never called, so no center starts.
void CheckCenter(Report& r, const std::u16string& folder) {
  // Read together with opened.module after the call, this gives three outcomes: no module means it
  // does not load, a module without a factory is not a message center, and both present is the
  // good case.
  GetMsgCenterFn factory = nullptr;
  const std::u16string path = qv::CenterModulePath(folder);
  const std::string shown = U8(path);
  if (!IsFile(path)) {
    r.Line(Verdict::kProblem, "center",
           "no " + U8(platform::CenterFileName()) + " beside the library: every export answers 2",
           "install the message center " + U8(platform::CenterFileName()) + " into " + U8(folder));
    return;
  }
  const qv::ModuleHeader header = qv::ReadModuleHeader(path);
  const qv::LoadedCenter opened = qv::OpenCenterModule(folder, &factory);
  // Built ahead because both failing branches end with it; the good branch does not use it.
  const std::string logs =
      "the library logs: cannot load the center " + shown + ": " + U8(opened.failure);
  if (opened.module == nullptr) {
    r.Line(Verdict::kProblem, "center",
           shown + ": " + (header.problem.empty() ? header.kind : header.problem) + "; " + logs,
           header.problem.empty()
               ? "see the imports below"
               : "install the " + U8(platform::CenterFileName()) + " built for this system");
  } else if (factory == nullptr) {
    r.Line(Verdict::kProblem, "center", shown + ": " + header.kind + ", loads; " + logs,
           "install the message center itself: this module is not one");
  } else {
    r.Line(Verdict::kOk, "center",
           shown + ": " + header.kind + ", loads, exports GetMsgCenter (not called)");
  }
  // Runs whether or not the module loaded, so a failed load can be traced to the import that
  // caused it.
  if (header.problem.empty()) CheckImports(r, "center imports", path);
}

// Quenvar.ini, each value as the library reads it.
void CheckSettings(Report& r, const qv::LibrarySettings& s) {
  const std::string file = U8(s.file);
  // A missing file is a normal state, not a fault: the defaults apply, and there are no values to
  // examine.
  if (!s.fileFound) {
    r.Line(Verdict::kOk, "settings",
           "no " + file + ": the log's limit is " + std::to_string(qv::kDefaultLogMaxBytes) +
               " bytes, the call trace is off");
    return;
  }
  // Tested first, because the branches after it present the limit as accepted; a value that the
  // library ignores would otherwise be reported as ok.
  if (!s.ignoredMaxSize.empty()) {
    r.Line(Verdict::kWarning, "settings",
           "the library ignores MaxSize=" + U8(s.maxSizeText) +
               " and logs once: " + qv::CLog::SettingsNotice(s),
           "write the limit as a number of bytes (MaxSize=4096), or 0 for none");
  } else if (s.maxSizeText.empty()) {
    r.Line(Verdict::kOk, "settings",
           "MaxSize not set: the log's limit is " + std::to_string(s.logMaxBytes) + " bytes");
  } else {
    r.Line(Verdict::kOk, "settings",
           "MaxSize=" + U8(s.maxSizeText) + ": " +
               (s.logMaxBytes == 0
                    ? std::string("the log has no limit")
                    : "the log's limit is " + std::to_string(s.logMaxBytes) + " bytes"));
  }
  // Judged apart from MaxSize, so a file that was found gives two settings lines and can draw two
  // warnings.
  if (s.ignoredTrace) {
    r.Line(Verdict::kWarning, "settings",
           "Trace=" + U8(s.traceText) + " is not a number: the call trace is off",
           "write Trace=1 to switch it on, Trace=0 or nothing to leave it off");
  } else {
    r.Line(Verdict::kOk, "settings",
           (s.traceText.empty() ? std::string("Trace not set") : "Trace=" + U8(s.traceText)) +
               ": the call trace is " + (s.trace ? "on" : "off"));
  }
}

// Returns text to append directly to a kind, leading space included: a file of 120 bytes gives "
// (120 bytes)". The error_code overload keeps a file that vanishes or cannot be read from
// throwing; the size is then left out.
std::string FileSize(const std::u16string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
  return ec ? std::string() : " (" + std::to_string(size) + " bytes)";
}

// The log folder and the log's three files, and the lock their writers take in that state.
void CheckLog(Report& r, const std::u16string& folder, uint64_t maxBytes) {
  // The answer is the reason the folder is not writable, and empty when it is. The log files are
  // described in either case.
  const std::u16string notWritable = platform::FolderNotWritable(folder);
  if (notWritable.empty()) {
    r.Line(Verdict::kOk, "log folder", U8(folder) + ": writable");
  } else {
    r.Line(Verdict::kProblem, "log folder",
           U8(folder) + ": not writable (" + U8(notWritable) +
               "): the library can create no log, lock file or backup there",
           "let the host's user write to the library's folder");
  }
  using platform::LogPathKind;
  const platform::LogFilesState state = platform::DescribeLogFiles(folder);
  // The folder must end with its separator, since the names are appended as they stand. CmdDoctor
  // passes it that way.
  const std::u16string log = folder + u"Quenvar.log";
  auto kind = [&](LogPathKind k, const std::u16string& path) {
    return std::string(platform::LogPathKindName(k)) +
           (k == LogPathKind::kFile ? FileSize(path) : "");
  };
  // Writers take a different lock when the log has no limit, so a limit of 0 selects unboundedLock
  // and any other value writerLock.
  const platform::LogLock lock = maxBytes == 0 ? state.unboundedLock : state.writerLock;
  const std::string saw = "Quenvar.log: " + kind(state.log, log) +
                          ", Quenvar.log.1: " + kind(state.backup, log + u".1") +
                          ", Quenvar.log.lock: " + kind(state.lock, log + u".lock") +
                          "; the writers lock: " + std::string(platform::LogLockName(lock));
  // A missing log counts as writable because a new one can be started. Anything else that is not a
  // plain file, such as a folder of that name, stands in the way of the log.
  const bool logWritable = state.log == LogPathKind::kFile || state.log == LogPathKind::kMissing;
  if (!logWritable) {
    r.Line(Verdict::kProblem, "log files", saw + "; no entry can be written",
           "remove what is named Quenvar.log while no host runs (the library starts a new log)");
  } else if (lock != platform::LogLock::kLockFile && lock != platform::LogLock::kNone) {
    // With no lock file there is nothing to remove, so this line carries no advice; the
    // writability of the folder has its own line above. In the other branch something under that
    // name is in the way.
    if (state.lock == LogPathKind::kMissing) {
      r.Line(Verdict::kWarning, "log files", saw + " (Quenvar.log.lock cannot be created)");
    } else {
      r.Line(Verdict::kWarning, "log files", saw + " (Quenvar.log.lock cannot be used)",
             "remove what is named Quenvar.log.lock while no host runs");
    }
  } else {
    r.Line(Verdict::kOk, "log files", saw);
  }
}

// The area code: OrvCommon.ini's, or the one given with --area.
std::u16string CheckCommonFolder(Report& r, const Options& options) {
  const std::u16string file = qv::AreaCodeFile();
  // Tells a missing file from one without an Areacode: both give an empty code, but the report
  // words them differently.
  const bool present = platform::PathExists(file);
  const std::u16string read = qv::GetAreaCode();
  const std::string fromFile = present ? U8(file) + (read.empty() ? " has no [Common] Areacode"
                                                                  : " gives Areacode=" + U8(read))
                                       : "no " + U8(file);
  // The code from --area wins, yet what the file gives is still shown, so a difference between the
  // two is visible.
  if (options.areaGiven) {
    r.Line(Verdict::kOk, "common folder",
           "area code " + options.area + " from --area (" + fromFile + ")");
    return platform::NarrowToWide(options.area.c_str());
  }
  if (read.empty()) {
    r.Line(Verdict::kWarning, "common folder",
           fromFile +
               ": the area code is empty, no configuration files are installed and "
               "TriggerGetData sends an empty areaCode",
           "write [Common] Areacode=<code> into " + U8(file) + ", or check one with --area CODE");
  } else {
    r.Line(Verdict::kOk, "common folder", fromFile);
  }
  // May be empty; CheckConfiguration then stops at its first case.
  return read;
}

// Words why a section copies nothing. The default covers kNone and kNoFileName, which
// CheckConfiguration handles without calling this. A new Skip value needs a case here, or its
// problem line would carry no reason.
std::string SectionSkip(const qv::SectionCopy& copy) {
  using Skip = qv::SectionCopy::Skip;
  switch (copy.skip) {
    case Skip::kFileNameRefused:
      return "filename=" + U8(copy.fileName) +
             " is absolute, names a drive or holds '..': the section copies nothing";
    case Skip::kNoSource:
      return "filename=" + U8(copy.fileName) + ": there is no " + U8(copy.source);
    case Skip::kNoDestPath:
      return "filename=" + U8(copy.fileName) + " has no destpath: the section copies nothing";
    case Skip::kDestPathRefused:
      return "destpath=" + U8(copy.destPath) +
             " is absolute, names a drive or holds '..': the section copies nothing";
    default:
      return std::string();
  }
}

// The area's folder and manifest as the sync reads them, and what each section copies.
void CheckConfiguration(Report& r, const std::u16string& folder, const std::u16string& code) {
  using Stop = qv::AreaConfiguration::Stop;
  const qv::AreaConfiguration area = qv::FindAreaConfiguration(folder, code);
  const std::string diff = U8(area.diffFolder);
  // Each stop writes one line and returns, except kNone, which goes on to the sections.
  switch (area.stop) {
    case Stop::kNoAreaCode:
      // Reported as ok because an empty code read from the file has already drawn its warning in
      // CheckCommonFolder and should not count twice.
      r.Line(Verdict::kOk, "configuration", "no area code: the sync does not run");
      return;
    case Stop::kAreaCodeRefused:
      r.Line(Verdict::kProblem, "configuration",
             "area code " + U8(code) +
                 " is not one plain folder name (or its first two characters are not): no sync "
                 "runs",
             "give an area code without \\ / : or control characters, not . or ..");
      return;
    case Stop::kNoDiffFolder:
      r.Line(Verdict::kOk, "configuration", "no " + diff + ": no regional files to install");
      return;
    case Stop::kNoAreaFolder: {
      std::string looked;
      // Lists each folder that was tried, so the user can see which names would have matched.
      for (const std::u16string& f : area.looked) looked += (looked.empty() ? "" : ", ") + U8(f);
      r.Line(Verdict::kWarning, "configuration",
             "area " + U8(code) + ": none of " + looked + " exists: nothing is installed",
             "check the area code, or add its folder to " + diff);
      return;
    }
    case Stop::kNoManifest:
      r.Line(Verdict::kWarning, "configuration",
             "no " + U8(area.manifest) + ": nothing is installed", "add the area's diff.ini");
      return;
    case Stop::kNone:
      break;
  }
  // The fallback is a folder named after the first two characters: an area code 4403 can be served
  // by a folder 44. The line says so, because the files are then not specific to the full code.
  r.Line(Verdict::kOk, "configuration",
         "area " + U8(code) + ": " + U8(area.manifest) +
             (area.fallback ? " (the folder of its first two characters)" : ""));
  // Sections without a filename are normal, so they are gathered into one ok line at the end and
  // do not get a line each.
  std::string unconfigured;
  // Each section is judged by itself; a wrong one does not keep the others from being reported.
  for (const char16_t* name : qv::kDiffSections) {
    const qv::SectionCopy copy = qv::FindSectionCopy(folder, area.manifest, area.areaFolder, name);
    const std::string section = "[" + U8(name) + "]";
    // Separated from the other skips, which are problems: here the manifest simply asks for no
    // copy.
    if (copy.skip == qv::SectionCopy::Skip::kNoFileName) {
      unconfigured += " " + section;
    } else if (copy.skip != qv::SectionCopy::Skip::kNone) {
      r.Line(Verdict::kProblem, "configuration", section + " " + SectionSkip(copy),
             "correct " + section + " in " + U8(area.manifest));
    } else if (!platform::IsDirectory(copy.destinationFolder)) {
      r.Line(Verdict::kProblem, "configuration",
             section + " copies to " + U8(copy.destination) + ", but " +
                 U8(copy.destinationFolder) + " does not exist: the copy fails (no folder is made)",
             "create " + U8(copy.destinationFolder) + " or correct destpath");
    } else {
      r.Line(Verdict::kOk, "configuration",
             section + " copies " + U8(copy.source) + " to " + U8(copy.destination));
    }
  }
  if (!unconfigured.empty()) {
    r.Line(Verdict::kOk, "configuration",
           "sections without a filename (copy nothing):" + unconfigured);
  }
}

// The code page that the library converts this thread's texts with.
void CheckCodePage(Report& r) {
  // Describes the thread that runs the doctor; the conversion goes by calling thread, so a host's
  // threads can differ from it.
  std::string saw = "this thread converts in " + U8(platform::ThreadCodePageName());
  if (platform::RunningUnderWine()) {
    saw +=
        "; under Wine LANG and LC_ALL choose it, and a host's other threads may use another "
        "(the library converts in each calling thread's own)";
  }
  r.Line(Verdict::kOk, "code page", saw);
}

}  // namespace

int CmdDoctor(const Options& options, std::ostream& out) {
  Report r(out, options.json);
  const std::u16string library = LibraryPath(options);
  const std::u16string folder =
      library.substr(0, library.size() - platform::LibraryFileName().size());
  CheckLibrary(r, library);
  CheckCenter(r, folder);
  // Read before the log check, which needs the limit to tell which lock the writers take.
  const qv::LibrarySettings settings = qv::ReadLibrarySettings(folder);
  CheckSettings(r, settings);
  CheckLog(r, folder, settings.logMaxBytes);
  const std::u16string code = CheckCommonFolder(r, options);
  CheckConfiguration(r, folder, code);
  CheckCodePage(r);
  return r.Finish();
}

}  // namespace qvhost
