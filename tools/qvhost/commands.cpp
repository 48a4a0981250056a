// The commands besides the demo: one call, watching for notifications, a run file of calls,
// the export table, and the version of qvhost and of the library it would load.
#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "exit_codes.h"
#include "json_line.h"
#include "module_file.h"
#include "output.h"
#include "platform/platform.h"

namespace qvhost {

namespace platform = qv::platform;

// Gives the problem as text. CmdCall uses the result of FindExport(args[0]) without a null check,
// so the same args must pass here first.
std::string CheckCallArgs(const std::vector<std::string>& args) {
  if (args.empty()) return "call needs an export (qvhost exports lists the seventeen)";
  const ExportInfo* e = FindExport(args[0]);
  if (e == nullptr) {
    return "call: \"" + args[0] +
           "\" is not one of the seventeen exports (qvhost exports lists them)";
  }
  // The limit counts the export's name in args[0]: name, account and params make 3 for kModify,
  // name and params make 2 for the rest. Fewer are accepted, and CmdCall then passes empty texts.
  const size_t most = e->shape == Shape::kModify ? 3 : 2;
  if (args.size() > most) {
    return std::string("call: ") + e->name + " takes " +
           (e->shape == Shape::kModify ? "ACCOUNT PARAMS" : "one PARAMS text") + ", not " +
           std::to_string(args.size() - 1) + " arguments (quote a text with blanks)";
  }
  return std::string();
}

// Needs args that CheckCallArgs has accepted. The Outcome of the call is not looked at, so the
// exit code tells whether the awaited notifications came, not what the export returned.
int CmdCall(Session& s, const std::vector<std::string>& args) {
  const ExportInfo* e = FindExport(args[0]);
  std::string account, params;
  if (e->shape == Shape::kModify) {
    if (args.size() > 1) account = args[1];
    if (args.size() > 2) params = args[2];
  } else if (args.size() > 1) {
    params = args[1];
  }
  // Read before the call, because a notification can arrive on the calling thread inside the
  // export. With 4 so far and expect 2, the wait is for a total of 6.
  const int64_t before = s.Total();
  s.Call(e->name, account, params);
  if (s.options().expect > 0 && !s.WaitTotal(before + s.options().expect)) return s.WaitFailed();
  return kExitOk;
}

// Ends in one of two ways: with an expected count the wait for that total decides and `seconds` is
// not used; without one it lasts until the time is up or a stop is requested.
int CmdWatch(Session& s, std::optional<int> seconds) {
  // Taken before the trigger, so that notifications the trigger causes during its own call count
  // towards the expected total.
  const int64_t before = s.Total();
  if (s.options().trigger) s.Call("TriggerGetData", "", *s.options().trigger);
  if (s.options().expect > 0) {
    return s.WaitTotal(before + s.options().expect) ? kExitOk : s.WaitFailed();
  }
  s.Note("watching",
         "qvhost: watching for notifications" + (seconds ? " for " + std::to_string(*seconds) + " s"
                                                         : std::string(" (stop with Ctrl+C)")));
  s.WaitForStop(seconds);
  return kExitOk;
}

namespace {

// The result points into the caller's characters and must not outlive them.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A '\r' is trimmed at the end only: the run file is read in binary, so CRLF lines still carry
  // one there.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Takes off one pair of quotes, and only when both ends have one: "a b" in quotes becomes a b. The
// size check keeps a lone quote from counting as both ends. Inner quotes and backslashes stay.
std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

}  // namespace

// Goes through the whole file even after a bad line, so one run reports every problem. CmdRun
// relies on the checks made here: names come from the table and counts are at least 1.
std::optional<std::vector<RunLine>> ReadRunFile(const std::string& file, std::ostream& err) {
  std::ifstream in(std::filesystem::path(platform::NarrowToWide(file.c_str())), std::ios::binary);
  if (!in) {
    err << "qvhost: cannot read " << Display(file.c_str()) << "\n";
    return std::nullopt;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<RunLine> lines;
  std::istringstream stream(bytes);
  std::string raw;
  int lineNo = 0;
  bool bad = false;
  while (std::getline(stream, raw)) {
    ++lineNo;
    std::string_view line = TrimView(raw);
    // A UTF-8 byte order mark is no blank to TrimView; left in place it would become part of the
    // first word, or hide a '#'. Blanks may follow it, hence the second trim.
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line = TrimView(line.substr(3));
    if (line.empty() || line.front() == '#') continue;
    const size_t space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    // Without a blank the word is the whole line, and substr(npos) would throw, so the rest is set
    // to empty by hand.
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : TrimView(line.substr(space));
    RunLine r;
    r.lineNo = lineNo;
    // Only reports and remembers the failure; each caller must `continue` itself, or the bad line
    // would be added.
    auto fail = [&](const std::string& why) {
      err << "qvhost: " << Display(file.c_str()) << " line " << lineNo << ": " << why << "\n";
      bad = true;
    };
    if (word == "expect") {
      r.kind = RunLine::Kind::kExpect;
      try {
        // stoll stops at the first character that is not a digit: "3x" gives 3 with used 1 against
        // a size of 2, and is refused. An empty or overflowing count throws by itself and ends in
        // the same message.
        size_t used = 0;
        r.count = std::stoll(std::string(rest), &used);
        if (used != rest.size() || r.count < 1) throw std::invalid_argument("count");
      } catch (...) {
        fail("expect needs a count of at least 1");
        continue;
      }
    } else if (word == "echo") {
      // Echo text stays UTF-8 and keeps its quotes, since it is only printed; call texts below are
      // converted to the code page for the library.
      r.kind = RunLine::Kind::kEcho;
      r.params = std::string(rest);
    } else if (const ExportInfo* e = FindExport(word)) {
      r.name = e->name;
      if (e->shape == Shape::kModify) {
        std::string_view account, params;
        // Quotes let an account contain blanks: "a b" isRead=1; gives the account a b and the
        // params isRead=1;. The search starts at 1 to pass over the opening quote.
        if (!rest.empty() && rest.front() == '"') {
          const size_t close = rest.find('"', 1);
          if (close == std::string_view::npos) {
            fail("unterminated quoted account");
            continue;
          }
          account = rest.substr(1, close - 1);
          params = TrimView(rest.substr(close + 1));
        } else {
          // An unquoted account ends at the first blank; with no blank the whole rest is the
          // account and the params are empty.
          const size_t gap = rest.find_first_of(" \t");
          account = rest.substr(0, gap);
          params = gap == std::string_view::npos ? std::string_view() : TrimView(rest.substr(gap));
        }
        r.account = FromUtf8(account);
        r.params = FromUtf8(Unquote(params));
      } else {
        r.params = FromUtf8(Unquote(rest));
      }
    } else {
      // Appended, not "literal" + string: GCC 12 at -O3 warns falsely on that (-Wrestrict).
      fail(std::string(1, '"').append(word).append("\" is neither an export nor a directive"));
      continue;
    }
    lines.push_back(std::move(r));
  }
  // A file with only blanks and comments gives an empty list, which is not a failure and differs
  // from nullopt.
  if (bad) return std::nullopt;
  return lines;
}

int CmdRun(Session& s, const std::vector<RunLine>& lines) {
  // A running target that only expect lines raise. Starting from 2, "expect 1" and then "expect 2"
  // wait for totals of 3 and 5, so notifications that arrive early count towards a later expect.
  int64_t expected = s.Total();
  for (const RunLine& r : lines) {
    if (StopPending()) return kExitStopped;
    switch (r.kind) {
      case RunLine::Kind::kEcho:
        s.Note("echo", r.params);
        break;
      case RunLine::Kind::kExpect:
        expected += r.count;
        if (!s.WaitTotal(expected)) return s.WaitFailed();
        break;
      case RunLine::Kind::kCall:
        s.Print("\n[line " + std::to_string(r.lineNo) + "]\n");
        // Set for this call alone; 0 is the value for which WriteCall and WriteResult leave the
        // line number out.
        s.SetLine(r.lineNo);
        s.Call(r.name, r.account, r.params);
        s.SetLine(0);
        break;
    }
  }
  // This count comes on top of those in the file's own expect lines.
  if (s.options().expect > 0 && !s.WaitTotal(expected + s.options().expect)) {
    return s.WaitFailed();
  }
  return kExitOk;
}

int CmdExports(std::ostream& out, bool json) {
  for (const ExportInfo& e : kExports) {
    if (json) {
      out << JsonLine("export").Text("name", e.name).Number("ordinal", e.ordinal).Line();
    } else {
      out << e.ordinal << "\t" << e.name << "\n";
    }
  }
  return kExitOk;
}

int CmdVersion(const Options& options, std::ostream& out, std::ostream& err) {
  const std::u16string path = LibraryPath(options);
  const std::string shown = FolderText(path);
  std::string reason;
  const std::string version = qv::ModuleFileVersion(path, reason);
  // A folder at that path counts as no library.
  const bool exists = platform::PathExists(path) && !platform::IsDirectory(path);
  if (options.json) {
    JsonLine line("version");
    // In JSON the line is written even when the library is missing, then without libraryVersion;
    // the error below goes to `err` as plain text in both modes.
    line.Text("qvhost", QVHOST_VERSION).Text("library", shown);
    if (!version.empty()) line.Text("libraryVersion", version);
    out << line.Line();
  } else {
    out << "qvhost " << QVHOST_VERSION << "\n";
    if (!version.empty()) {
      out << "library " << shown << ": file version " << version << "\n";
    } else if (exists) {
      out << "library " << shown << ": no version in the file (" << reason
          << "); this qvhost was built with library version " << QVHOST_VERSION << "\n";
    }
  }
  if (!exists) {
    err << "qvhost: no library at " << shown << "\n";
    return kExitNoLibrary;
  }
  return kExitOk;
}

}  // namespace qvhost
