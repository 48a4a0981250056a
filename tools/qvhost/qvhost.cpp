#include "qvhost.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli.h"
#include "json_line.h"
#include "json_pretty.h"
#include "module_file.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "quenvar/quenvar.h"
#include "quenvar_api.h"

namespace qvhost {
namespace {

namespace platform = qv::platform;

// ---- The library --------------------------------------------------------------------------

using Api = qv::QuenvarApi;

// How an export is called and what it hands back.
enum class Shape {
  kBuffer,         // (params, buffer) -> code, text in the buffer
  kCount,          // (params, &count) -> code
  kCode,           // (params) -> code
  kServiceCode,    // (params) -> code, the center's own beyond 1 and 2
  kAddLocal,       // (writable params) -> code, text written back
  kModify,         // (reserved, account, params) -> the center's code
  kVoid,           // (params) -> nothing
  kRegisterNew,    // (callback)
  kRegisterState,  // (callback)
  kNoArgs,         // () -> nothing
};

struct ExportInfo {
  const char* name;
  int ordinal;
  Shape shape;
};

constexpr ExportInfo kExports[] = {
    {"GetLatestMsgList", 1, Shape::kBuffer},
    {"GetMsgList", 2, Shape::kBuffer},
    {"RegisterNewMsgCallBack", 3, Shape::kRegisterNew},
    {"GetUnreadMsgCount", 4, Shape::kCount},
    {"OpenReader", 5, Shape::kCode},
    {"DeleteContentMsg", 6, Shape::kCode},
    {"DeleteAllMsg", 7, Shape::kCode},
    {"Release", 8, Shape::kNoArgs},
    {"GetADPicture", 9, Shape::kBuffer},
    {"SendShortMsg", 10, Shape::kServiceCode},
    {"RemoveMsgCallBack", 11, Shape::kNoArgs},
    {"TriggerGetData", 12, Shape::kVoid},
    {"SetNetProxy", 13, Shape::kVoid},
    {"SetContentRemind", 14, Shape::kCode},
    {"RegisterStateCallBack", 15, Shape::kRegisterState},
    {"AddLocalMsg", 16, Shape::kAddLocal},
    {"ModifyMsgState", 17, Shape::kModify},
};

const ExportInfo* FindExport(std::string_view name) {
  for (const ExportInfo& e : kExports) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

// ---- Text ---------------------------------------------------------------------------------

// Narrow text of the library (the thread's code page) as UTF-8 for printing.
std::string Display(const char* narrow) {
  if (narrow == nullptr) return "(null)";
  try {
    return qv::utf8::ToUtf8(platform::NarrowToWide(narrow));
  } catch (...) {
    return narrow;
  }
}

// UTF-8 (run files) to the thread's code page, as a host would pass it.
std::string FromUtf8(std::string_view utf8) {
  std::u16string wide;
  qv::utf8::AppendUtf16(utf8, wide);
  try {
    return platform::WideToNarrow(wide);
  } catch (...) {
    return std::string(utf8);
  }
}

std::string Indent(std::string_view text, const std::string& prefix) {
  std::string out = prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  return out;
}

// A text the library handed back: pretty JSON when it is JSON, else as it is.
std::string Shown(const std::string& utf8, const std::string& prefix) {
  if (auto json = ParseJson(utf8);
      json && (json->type == JsonValue::Type::Object || json->type == JsonValue::Type::Array)) {
    return PrettyJson(*json, prefix);
  }
  return Indent(utf8, prefix);
}

std::string Hex(int32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

// What a result code means for this export.
std::string Meaning(Shape shape, int32_t code) {
  switch (code) {
    case QV_E_OUTOFMEMORY:
      return "library failure: memory exhausted";
    case QV_E_INVALIDARG:
      return "library failure: invalid length or argument";
    case QV_E_FAIL:
      return "library failure: string operation failed";
    default:
      break;
  }
  if (static_cast<uint32_t>(code) >> 16 == 0x8007u) {
    return "library failure: code-page conversion failed (error " +
           std::to_string(static_cast<uint32_t>(code) & 0xFFFFu) + ")";
  }
  if (shape == Shape::kModify) {
    switch (code) {
      case 0:
        return "QV_OK: the center changed the state";
      case 1:
        return "QV_REJECTED: empty state parameters";
      case 2:
        return "QV_CENTER_FAILED: no center or no message service";
      case 3:
        return "center's code (bundled center: msgID missing or not a number from 1)";
      case 4:
        return "center's code (bundled center: no isRead/isHandle, or a value other than 0/1)";
      case 5:
        return "center's code (bundled center: no such message for the account)";
      case 6:
        return "center's code (bundled center: internal failure)";
      default:
        return "the center's own code";
    }
  }
  if (shape == Shape::kServiceCode) {
    switch (code) {
      case 0:
        return "QV_OK: the center accepted the short message";
      case 1:
        return "QV_REJECTED: parameters rejected (or the center's own 1)";
      case 2:
        return "QV_CENTER_FAILED: no center or no message service (or the center's own 2)";
      case 3:
        return "center's code (bundled center: mobile is not 11 digits beginning with 1)";
      case 4:
        return "center's code (bundled center: content longer than 500 characters)";
      case 6:
        return "center's code (bundled center: internal failure)";
      default:
        return "the center's own code";
    }
  }
  switch (code) {
    case QV_OK:
      return "QV_OK: success";
    case QV_REJECTED:
      return shape == Shape::kBuffer ? "QV_REJECTED: parameters rejected, or the text does not fit"
                                     : "QV_REJECTED: parameters rejected";
    case QV_CENTER_FAILED:
      return "QV_CENTER_FAILED: the center refused, or no center/service";
    case QV_EMPTY_INPUT:
      return "QV_EMPTY_INPUT: null or empty parameter text";
    default:
      return "unknown code";
  }
}

// ---- Notifications and stop requests ------------------------------------------------------

struct Notifications {
  std::mutex mu;
  std::condition_variable arrived;  // also signalled by a stop request
  std::ostream* out = nullptr;
  bool json = false;
  bool stop = false;  // a stop request is pending
  std::thread::id caller;
  int64_t total = 0;
  int64_t newFromCenter = 0;
  int64_t newOnCaller = 0;
  int64_t stateFromCenter = 0;
  int64_t stateOnCaller = 0;
};

// Never destroyed: the stop-request thread may still be notifying while the process exits.
Notifications& N() {
  static Notifications* n = new Notifications;
  return *n;
}

std::string ThreadNote(bool onCaller) {
  return onCaller ? "on the calling thread (inside the export)" : "from the center's thread";
}

void QV_CALL OnNewMsg(const char* account, const char* taxpayerNo, const char* json) {
  Notifications& n = N();
  try {
    std::lock_guard lock(n.mu);
    const bool onCaller = std::this_thread::get_id() == n.caller;
    ++n.total;
    ++(onCaller ? n.newOnCaller : n.newFromCenter);
    if (n.out != nullptr && n.json) {
      *n.out << JsonLine("notification")
                    .Number("n", n.total)
                    .Text("callback", "NewMsgCallBack")
                    .Text("thread", onCaller ? "caller" : "center")
                    .Text("personAccount", Display(account))
                    .Text("taxpayerNo", Display(taxpayerNo))
                    .Text("text", Display(json))
                    .Line()
             << std::flush;
    } else if (n.out != nullptr) {
      *n.out << "\n[notification " << n.total << "] NewMsgCallBack " << ThreadNote(onCaller) << "\n"
             << "  personAccount: " << Display(account)
             << "\n  taxpayerNo:    " << Display(taxpayerNo) << "\n"
             << Shown(Display(json), "  ") << "\n"
             << std::flush;
    }
    n.arrived.notify_all();
  } catch (...) {
  }
}

void QV_CALL OnState(const char* text) {
  Notifications& n = N();
  try {
    std::lock_guard lock(n.mu);
    const bool onCaller = std::this_thread::get_id() == n.caller;
    ++n.total;
    ++(onCaller ? n.stateOnCaller : n.stateFromCenter);
    if (n.out != nullptr && n.json) {
      *n.out << JsonLine("notification")
                    .Number("n", n.total)
                    .Text("callback", "StateCallBack")
                    .Text("thread", onCaller ? "caller" : "center")
                    .Text("text", Display(text))
                    .Line()
             << std::flush;
    } else if (n.out != nullptr) {
      *n.out << "\n[notification " << n.total << "] StateCallBack " << ThreadNote(onCaller) << "\n"
             << Shown(Display(text), "  ") << "\n"
             << std::flush;
    }
    n.arrived.notify_all();
  } catch (...) {
  }
}

bool StopPending() {
  std::lock_guard lock(N().mu);
  return N().stop;
}

// ---- One session: the loaded library and the output ---------------------------------------

std::string FolderText(const std::u16string& folder) { return qv::utf8::ToUtf8(folder); }

// The library's file in --lib DIR (absolute, from the current folder) or beside qvhost.
std::u16string LibraryPath(const Options& options) {
  std::u16string folder;
  if (options.lib.empty()) {
    folder = platform::ExecutableFolder();
  } else {
    folder = platform::NarrowToWide(options.lib.c_str());
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (!ec) folder = absolute.u16string();
    if (folder.empty() || (folder.back() != u'/' && folder.back() != u'\\')) {
      folder += platform::kPathSeparator;
    }
  }
  return folder + std::u16string(platform::LibraryFileName());
}

class Session {
 public:
  Session(std::ostream& out, std::ostream& err, Options options)
      : out_(out), err_(err), options_(std::move(options)) {}

  ~Session() {
    if (loaded_) api_.Release();  // joins the center's thread: nothing calls back after this
    Notifications& n = N();
    std::lock_guard lock(n.mu);
    n.out = nullptr;
  }

  int Load() {
    const std::u16string path = LibraryPath(options_);
    const std::string shown = FolderText(path);
    std::u16string reason;
    platform::ModuleHandle module = platform::LoadModule(path, &reason);
    if (module == nullptr) {
      const std::string header = qv::ModuleHeaderProblem(path);
      // The header says it plainly ("not a 32-bit Windows DLL"); the system's text follows.
      Error("cannot load " + shown + ": " +
            (header.empty() ? qv::utf8::ToUtf8(reason)
                            : header + " (" + qv::utf8::ToUtf8(reason) + ")"));
      return kExitNoLibrary;
    }
    std::vector<std::string> missing = qv::ResolveQuenvarApi(module, api_);
    if (!missing.empty()) {
      std::string names;
      for (const std::string& name : missing) names += " " + name;
      Error(shown + " lacks the export(s)" + names);
      return kExitNoLibrary;
    }
    logPath_ = path.substr(0, path.size() - platform::LibraryFileName().size()) + u"Quenvar.log";
    logSeen_ = LogSize();
    {
      Notifications& n = N();
      std::lock_guard lock(n.mu);
      n.out = &out_;
      n.json = options_.json;
      n.caller = std::this_thread::get_id();
      n.total = n.newFromCenter = n.newOnCaller = n.stateFromCenter = n.stateOnCaller = 0;
    }
    loaded_ = true;
    if (options_.json) {
      Emit(JsonLine("loaded").Text("library", shown));
    } else {
      Print("qvhost: loaded " + shown + "\n");
    }
    if (options_.callbacks) {
      Call("RegisterNewMsgCallBack", "", "");
      Call("RegisterStateCallBack", "", "");
    }
    return kExitOk;
  }

  struct Outcome {
    bool hasCode = false;
    int32_t code = 0;
    std::string text;  // UTF-8: the buffer, or the count
  };

  // Calls one export with narrow texts and prints the call, its result and its text.
  Outcome Call(std::string_view name, const std::string& account, const std::string& params) {
    const ExportInfo* e = FindExport(name);
    Outcome o;
    if (e == nullptr) return o;
    ShowCall(*e, account, params);
    switch (e->shape) {
      case Shape::kBuffer: {
        std::vector<char> buffer(QV_RESULT_BUFFER_SIZE, '\0');
        auto fn = name == "GetMsgList"         ? api_.GetMsgList
                  : name == "GetLatestMsgList" ? api_.GetLatestMsgList
                                               : api_.GetADPicture;
        o.code = fn(params.c_str(), buffer.data());
        o.hasCode = true;
        buffer.back() = '\0';
        o.text = Display(buffer.data());
        break;
      }
      case Shape::kCount: {
        int32_t count = -1;
        o.code = api_.GetUnreadMsgCount(params.c_str(), &count);
        o.hasCode = true;
        o.text = count == -1 ? "" : std::to_string(count);
        break;
      }
      case Shape::kCode:
      case Shape::kServiceCode: {
        auto fn = name == "OpenReader"         ? api_.OpenReader
                  : name == "DeleteContentMsg" ? api_.DeleteContentMsg
                  : name == "DeleteAllMsg"     ? api_.DeleteAllMsg
                  : name == "SetContentRemind" ? api_.SetContentRemind
                                               : api_.SendShortMsg;
        o.code = fn(params.c_str());
        o.hasCode = true;
        break;
      }
      case Shape::kAddLocal: {
        std::vector<char> buffer(std::max<size_t>(QV_ADDLOCAL_BUFFER_SIZE, params.size() + 1),
                                 '\0');
        std::copy(params.begin(), params.end(), buffer.begin());
        o.code = api_.AddLocalMsg(buffer.data());
        o.hasCode = true;
        buffer.back() = '\0';
        o.text = Display(buffer.data());
        break;
      }
      case Shape::kModify:
        o.code = api_.ModifyMsgState(nullptr, account.c_str(), params.c_str());
        o.hasCode = true;
        break;
      case Shape::kVoid:
        (name == "TriggerGetData" ? api_.TriggerGetData : api_.SetNetProxy)(params.c_str());
        break;
      case Shape::kRegisterNew:
        api_.RegisterNewMsgCallBack(&OnNewMsg);
        break;
      case Shape::kRegisterState:
        api_.RegisterStateCallBack(&OnState);
        break;
      case Shape::kNoArgs:
        (name == "Release" ? api_.Release : api_.RemoveMsgCallBack)();
        break;
    }
    ShowResult(*e, o);
    ShowLibraryDiagnostics();
    return o;
  }

  // Waits until `count` notifications in total have arrived; false after the timeout or a stop
  // request.
  bool WaitTotal(int64_t count) {
    return WaitFor([&](const Notifications& n) { return n.total >= count; },
                   std::to_string(count) + " notification(s)");
  }

  template <typename Pred>
  bool WaitFor(Pred pred, const std::string& what) {
    Notifications& n = N();
    std::unique_lock lock(n.mu);
    const bool ok = n.arrived.wait_for(lock, std::chrono::seconds(options_.timeoutSeconds),
                                       [&] { return n.stop || pred(n); });
    if (n.stop) return false;
    if (!ok) {
      err_ << "qvhost: timed out after " << options_.timeoutSeconds << " s waiting for " << what
           << ", " << n.total << " notification(s) arrived in all\n"
           << std::flush;
      if (options_.json) {
        *n.out << JsonLine("timeout").Text("waitingFor", what).Number("arrived", n.total).Line()
               << std::flush;
      }
    }
    return ok;
  }

  // Waits for a stop request, at most `seconds` when given.
  void WaitForStop(std::optional<int> seconds) {
    Notifications& n = N();
    std::unique_lock lock(n.mu);
    if (seconds) {
      n.arrived.wait_for(lock, std::chrono::seconds(*seconds), [&] { return n.stop; });
    } else {
      n.arrived.wait(lock, [&] { return n.stop; });
    }
  }

  // What a failed wait means for the exit code.
  int WaitFailed() const { return StopPending() ? kExitStopped : kExitTimeout; }

  int64_t Total() {
    std::lock_guard lock(N().mu);
    return N().total;
  }

  // Text output only (nothing in --json mode).
  void Print(const std::string& text) {
    if (options_.json) return;
    std::lock_guard lock(N().mu);
    out_ << text << std::flush;
  }
  // A line of the tool's own: as it is in text mode, as {"event":kind,"text":...} with --json.
  void Note(std::string_view kind, const std::string& text) {
    if (options_.json) {
      Emit(JsonLine(kind).Text("text", text));
    } else {
      Print(text + "\n");
    }
  }
  void Emit(const JsonLine& line) {
    std::lock_guard lock(N().mu);
    out_ << line.Line() << std::flush;
  }
  void Error(const std::string& text) {
    std::lock_guard lock(N().mu);
    err_ << "qvhost: " << text << "\n" << std::flush;
  }

  // The line of a run file the next calls come from (0: none).
  void SetLine(int lineNo) { lineNo_ = lineNo; }
  const Options& options() const { return options_; }

 private:
  void ShowCall(const ExportInfo& e, const std::string& account, const std::string& params) {
    if (options_.json) {
      JsonLine line("call");
      line.Text("export", e.name);
      if (lineNo_ > 0) line.Number("line", lineNo_);
      if (e.shape == Shape::kModify) line.Text("account", Display(account.c_str()));
      if (e.shape != Shape::kRegisterNew && e.shape != Shape::kRegisterState &&
          e.shape != Shape::kNoArgs) {
        line.Text("params", Display(params.c_str()));
      }
      Emit(line);
      return;
    }
    std::string shownArgs;
    switch (e.shape) {
      case Shape::kRegisterNew:
        shownArgs = "qvhost's NewMsgCallBack";
        break;
      case Shape::kRegisterState:
        shownArgs = "qvhost's StateCallBack";
        break;
      case Shape::kNoArgs:
        break;
      case Shape::kModify:
        shownArgs =
            "NULL, \"" + Display(account.c_str()) + "\", \"" + Display(params.c_str()) + "\"";
        break;
      default:
        shownArgs = "\"" + Display(params.c_str()) + "\"";
    }
    Print("> " + std::string(e.name) + "(" + shownArgs + ")\n");
  }

  void ShowResult(const ExportInfo& e, const Outcome& o) {
    if (options_.json) {
      JsonLine line("result");
      line.Text("export", e.name);
      if (lineNo_ > 0) line.Number("line", lineNo_);
      if (o.hasCode) {
        line.Number("code", o.code).Text("meaning", Meaning(e.shape, o.code));
        if (e.shape == Shape::kBuffer) line.Text("buffer", o.text);
        if (e.shape == Shape::kCount && !o.text.empty()) line.Number("count", std::stoll(o.text));
        if (e.shape == Shape::kAddLocal) line.Text("parameterBuffer", o.text);
      }
      Emit(line);
      return;
    }
    std::string report;
    if (o.hasCode) {
      report = "< " + std::to_string(o.code) +
               (o.code < 0 && o.code != -1 ? " (" + Hex(o.code) + ")" : std::string()) + "  " +
               Meaning(e.shape, o.code) + "\n";
      if (e.shape == Shape::kBuffer) {
        report +=
            o.text.empty() ? "  buffer: (empty)\n" : "  buffer:\n" + Shown(o.text, "  ") + "\n";
      } else if (e.shape == Shape::kCount) {
        report += o.text.empty() ? "  count: (not written)\n" : "  count: " + o.text + "\n";
      } else if (e.shape == Shape::kAddLocal) {
        report += "  parameter buffer now: " + o.text + "\n";
      }
    } else {
      report = "< (no result)\n";
    }
    Print(report);
  }

  uint64_t LogSize() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(std::filesystem::path(logPath_), ec);
    return ec ? 0 : static_cast<uint64_t>(size);
  }

  // The library says in its log why it has no center; show that line where the user looks.
  void ShowLibraryDiagnostics() {
    const uint64_t size = LogSize();
    if (size < logSeen_) logSeen_ = 0;  // the log was rotated
    if (size == logSeen_) return;
    std::ifstream in(std::filesystem::path(logPath_), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logSeen_));
    std::string line;
    while (std::getline(in, line)) {
      if (!in.eof()) logSeen_ += line.size() + 1;
      static constexpr std::string_view kPiece = "cannot load the center ";
      const size_t at = line.find(kPiece);
      if (at == std::string::npos) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string what = line.substr(at);
      Error("the library cannot load its center " + line.substr(at + kPiece.size()));
      if (options_.json) Emit(JsonLine("diagnostic").Text("text", what));
    }
  }

  std::ostream& out_;
  std::ostream& err_;
  Options options_;
  Api api_;
  bool loaded_ = false;
  int lineNo_ = 0;
  std::u16string logPath_;
  uint64_t logSeen_ = 0;
};

// ---- Commands -----------------------------------------------------------------------------

// Checks a call's arguments before anything is loaded; empty when they are right.
std::string CheckCallArgs(const std::vector<std::string>& args) {
  if (args.empty()) return "call needs an export (qvhost exports lists the seventeen)";
  const ExportInfo* e = FindExport(args[0]);
  if (e == nullptr) {
    return "call: \"" + args[0] +
           "\" is not one of the seventeen exports (qvhost exports lists them)";
  }
  const size_t most = e->shape == Shape::kModify ? 3 : 2;
  if (args.size() > most) {
    return std::string("call: ") + e->name + " takes " +
           (e->shape == Shape::kModify ? "ACCOUNT PARAMS" : "one PARAMS text") + ", not " +
           std::to_string(args.size() - 1) + " arguments (quote a text with blanks)";
  }
  return std::string();
}

int CmdCall(Session& s, const std::vector<std::string>& args) {
  const ExportInfo* e = FindExport(args[0]);
  std::string account, params;
  if (e->shape == Shape::kModify) {
    if (args.size() > 1) account = args[1];
    if (args.size() > 2) params = args[2];
  } else if (args.size() > 1) {
    params = args[1];
  }
  const int64_t before = s.Total();
  s.Call(e->name, account, params);
  if (s.options().expect > 0 && !s.WaitTotal(before + s.options().expect)) return s.WaitFailed();
  return kExitOk;
}

int CmdWatch(Session& s, std::optional<int> seconds) {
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

struct RunLine {
  int lineNo = 0;
  enum class Kind { kCall, kExpect, kEcho } kind = Kind::kCall;
  std::string name;
  std::string account;
  std::string params;
  int64_t count = 0;
};

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// Reads and checks a whole run file, before the library is loaded. Problems go to `err`.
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
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line = TrimView(line.substr(3));
    if (line.empty() || line.front() == '#') continue;
    const size_t space = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : TrimView(line.substr(space));
    RunLine r;
    r.lineNo = lineNo;
    auto fail = [&](const std::string& why) {
      err << "qvhost: " << Display(file.c_str()) << " line " << lineNo << ": " << why << "\n";
      bad = true;
    };
    if (word == "expect") {
      r.kind = RunLine::Kind::kExpect;
      try {
        size_t used = 0;
        r.count = std::stoll(std::string(rest), &used);
        if (used != rest.size() || r.count < 1) throw std::invalid_argument("count");
      } catch (...) {
        fail("expect needs a count of at least 1");
        continue;
      }
    } else if (word == "echo") {
      r.kind = RunLine::Kind::kEcho;
      r.params = std::string(rest);
    } else if (const ExportInfo* e = FindExport(word)) {
      r.name = e->name;
      if (e->shape == Shape::kModify) {
        std::string_view account, params;
        if (!rest.empty() && rest.front() == '"') {
          const size_t close = rest.find('"', 1);
          if (close == std::string_view::npos) {
            fail("unterminated quoted account");
            continue;
          }
          account = rest.substr(1, close - 1);
          params = TrimView(rest.substr(close + 1));
        } else {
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
      fail("\"" + std::string(word) + "\" is neither an export nor a directive");
      continue;
    }
    lines.push_back(std::move(r));
  }
  if (bad) return std::nullopt;
  return lines;
}

int CmdRun(Session& s, const std::vector<RunLine>& lines) {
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
        s.SetLine(r.lineNo);
        s.Call(r.name, r.account, r.params);
        s.SetLine(0);
        break;
    }
  }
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

// qvhost's version, and the file version of the library it would load (read from the file, not
// by loading it).
int CmdVersion(const Options& options, std::ostream& out, std::ostream& err) {
  const std::u16string path = LibraryPath(options);
  const std::string shown = FolderText(path);
  std::string reason;
  const std::string version = qv::ModuleFileVersion(path, reason);
  const bool exists = platform::PathExists(path) && !platform::IsDirectory(path);
  if (options.json) {
    JsonLine line("version");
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

int CmdDemo(Session& s);

int Dispatch(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      out << kUsage;
      return kExitOk;
    case CommandLine::Action::kError:
      err << "qvhost: " << line.error << " (see qvhost --help)\n";
      return kExitUsage;
    case CommandLine::Action::kVersion:
      return CmdVersion(line.options, out, err);
    case CommandLine::Action::kCommand:
      break;
  }
  const std::string& command = line.command;
  if (command == "exports") return CmdExports(out, line.options.json);
  // Everything is checked before the library is loaded.
  std::vector<RunLine> runLines;
  if (command == "call") {
    if (const std::string problem = CheckCallArgs(line.args); !problem.empty()) {
      err << "qvhost: " << problem << "\n";
      return kExitUsage;
    }
  } else if (command == "run") {
    std::optional<std::vector<RunLine>> read = ReadRunFile(line.args[0], err);
    if (!read) return kExitBadRunFile;
    runLines = std::move(*read);
  }
  Options options = line.options;
  if (command == "demo") options.callbacks = false;  // the tour registers them as its first step
  Session session(out, err, options);
  if (const int loaded = session.Load(); loaded != kExitOk) return loaded;
  if (command == "call") return CmdCall(session, line.args);
  if (command == "watch") return CmdWatch(session, line.seconds);
  if (command == "run") return CmdRun(session, runLines);
  return CmdDemo(session);
}

// ---- The guided tour ----------------------------------------------------------------------

class Demo {
 public:
  explicit Demo(Session& s) : s_(s) {
    account_ = "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=demo-token;";
  }

  int Run() {
    try {
      Tour();
    } catch (const Stopped&) {
      return kExitStopped;
    }

    Notifications& n = N();
    std::string summary;
    {
      std::lock_guard lock(n.mu);
      summary = "demo " + std::string(failures_ == 0 ? "finished" : "FAILED") + ": " +
                std::to_string(step_) + " steps, " + std::to_string(failures_) +
                " unexpected result(s); notifications: " + std::to_string(n.newFromCenter) +
                " new-message and " + std::to_string(n.stateFromCenter) +
                " state from the center's thread, " + std::to_string(n.newOnCaller) +
                " new-message and " + std::to_string(n.stateOnCaller) +
                " state on the calling thread";
    }
    s_.Print("\n");
    s_.Note("summary", summary);
    if (failures_ != 0) s_.Error("demo: " + std::to_string(failures_) + " unexpected result(s)");
    if (timedOut_) return kExitTimeout;
    return failures_ == 0 ? kExitOk : kExitDemoFailed;
  }

 private:
  struct Stopped {};

  void Tour() {
    Step("Register both callbacks: the library forwards the center's notifications to qvhost");
    s_.Call("RegisterNewMsgCallBack", "", "");
    s_.Call("RegisterStateCallBack", "", "");
    Step("The unread count before anything was loaded");
    Expect(s_.Call("GetUnreadMsgCount", "", account_), 0, "0");

    Step("TriggerGetData with area " + s_.options().area +
         ": the center loads that area from its feed and reports the new messages from its own "
         "thread");
    s_.Call("TriggerGetData", "", "areaCode=" + s_.options().area + ";" + account_);
    Wait([](const Notifications& n) { return n.newFromCenter >= 1; },
         "a new-message notification from the center's thread");

    Step("The unread count now");
    const Session::Outcome unread = s_.Call("GetUnreadMsgCount", "", account_);
    Expect(unread, 0);

    Step("GetMsgList, page 1 with 5 a page: newest first; \"total\" counts the whole list");
    const Session::Outcome page1 = s_.Call("GetMsgList", "", "pageNo=1;pageSize=5;" + account_);
    Expect(page1, 0);
    const auto list = ParseJson(page1.text);
    const JsonValue* entries = list ? list->Find("msgList") : nullptr;
    const long long total = list && list->Find("total") ? list->Find("total")->Int() : 0;
    if (entries == nullptr || entries->items.empty()) Fail("the list has no entries");

    Step("GetMsgList, the last page");
    const long long lastPage = total > 0 ? (total + 4) / 5 : 1;
    Expect(
        s_.Call("GetMsgList", "", "pageNo=" + std::to_string(lastPage) + ";pageSize=5;" + account_),
        0);

    Step("GetLatestMsgList: the newest 3 of every processType");
    Expect(s_.Call("GetLatestMsgList", "", account_ + "count=3;processType=all;"), 0);

    // The newest unread message, for the reader and the state change.
    std::string id, bizCode;
    if (entries != nullptr) {
      for (const JsonValue& m : entries->items) {
        const JsonValue* read = m.Find("isRead");
        if (read != nullptr && read->Int(1) == 0 && m.Find("ID") && m.Find("bizCode")) {
          id = m.Find("ID")->raw;
          bizCode = m.Find("bizCode")->Text();
          break;
        }
      }
    }
    if (id.empty()) Fail("no unread message on the first page");

    Step("OpenReader on message " + id + ": the center marks it read and says so from its thread");
    int64_t centerStates = StatesFromCenter();
    Expect(s_.Call("OpenReader", "", "msgID=" + id + ";bizCode=" + bizCode + ";"), 0);
    Wait([&](const Notifications& n) { return n.stateFromCenter > centerStates; },
         "the read-state notification");

    Step("ModifyMsgState marks message " + id +
         " handled: the library echoes the parameters on the calling thread, the center reports "
         "the change from its thread");
    centerStates = StatesFromCenter();
    Expect(s_.Call("ModifyMsgState", "demo", "msgID=" + id + ";isHandle=1;"), 0);
    Wait([&](const Notifications& n) { return n.stateFromCenter > centerStates; },
         "the handled-state notification");

    Step("ModifyMsgState on a message the account does not have: the center's own code 5");
    Expect(s_.Call("ModifyMsgState", "demo", "msgID=999999;isRead=1;"), 5);

    Step("The unread count after reading one message");
    Expect(s_.Call("GetUnreadMsgCount", "", account_), 0);

    Step("SetContentRemind switches the reminder of message " + id + " on");
    Expect(s_.Call("SetContentRemind", "", account_ + "msgID=" + id + ";needRemind=1;"), 0);

    Step(
        "AddLocalMsg: the center stores a local message with the next ID; the library reports it "
        "at once on the calling thread and writes the ID back into the parameter buffer");
    const Session::Outcome local = s_.Call(
        "AddLocalMsg", "",
        account_ +
            "title=Hello from the qvhost demo;bizCode=LOCAL01;bizName=Demo;level=1;origin=9;");
    Expect(local, 0);
    const std::string localId =
        local.text.rfind("msgID=", 0) == 0 ? local.text.substr(6) : std::string();

    Step("GetMsgList again: the local message is the newest");
    Expect(s_.Call("GetMsgList", "", "pageNo=1;pageSize=3;" + account_), 0);

    Step("GetADPicture: the center answers from the feed");
    Expect(s_.Call("GetADPicture", "",
                   "softcode=QVDEMO;personAccount=demo;token=demo-token;origin=1;"),
           0);

    Step("SendShortMsg with a malformed mobile number: the center's own code 3");
    Expect(s_.Call("SendShortMsg", "", "mobile=12345;content=Hello;token=demo-token;object=demo;"),
           3);
    Step("SendShortMsg with a valid number");
    Expect(s_.Call("SendShortMsg", "",
                   "mobile=13800138000;content=Hello;token=demo-token;object=demo;"),
           0);

    Step("SetNetProxy: the center keeps the setting (no result)");
    s_.Call("SetNetProxy", "", "proxyHost=proxy.example.invalid;proxyPort=8080;");

    Step("GetUnreadMsgCount with a missing token: rejected by the library before the center");
    Expect(s_.Call("GetUnreadMsgCount", "", "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;"),
           1);

    Step("DeleteContentMsg removes the local message");
    Expect(s_.Call("DeleteContentMsg", "", account_ + "msgID=" + localId + ";"), 0);

    Step("DeleteAllMsg empties the account; the list is then empty");
    Expect(s_.Call("DeleteAllMsg", "", account_), 0);
    Expect(s_.Call("GetMsgList", "", "pageNo=1;pageSize=5;" + account_), 0, "");

    Step("RemoveMsgCallBack and Release: the center stops its thread; no callback runs after this");
    s_.Call("RemoveMsgCallBack", "", "");
    s_.Call("Release", "", "");
  }

  void Step(const std::string& title) {
    if (StopPending()) throw Stopped{};
    s_.Print("\n");
    s_.Note("step", "== step " + std::to_string(++step_) + ": " + title);
  }
  void Fail(const std::string& why) {
    ++failures_;
    s_.Note("unexpected", "!! unexpected: " + why);
  }
  void Expect(const Session::Outcome& o, int32_t code,
              std::optional<std::string> text = std::nullopt) {
    if (o.code != code) Fail("expected result " + std::to_string(code));
    if (text && o.text != *text) Fail("expected the text \"" + *text + "\"");
  }
  template <typename Pred>
  void Wait(Pred pred, const std::string& what) {
    if (!s_.WaitFor(pred, what)) {
      if (StopPending()) throw Stopped{};
      timedOut_ = true;
      ++failures_;
    }
  }
  int64_t StatesFromCenter() {
    std::lock_guard lock(N().mu);
    return N().stateFromCenter;
  }

  Session& s_;
  std::string account_;
  int step_ = 0;
  int failures_ = 0;
  bool timedOut_ = false;
};

int CmdDemo(Session& s) { return Demo(s).Run(); }

}  // namespace

void RequestStop() {
  Notifications& n = N();
  {
    std::lock_guard lock(n.mu);
    n.stop = true;
  }
  n.arrived.notify_all();
}

int RunQvhost(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  int code = kExitUsage;
  try {
    code = Dispatch(argc, argv, out, err);
  } catch (const std::exception& e) {
    err << "qvhost: " << e.what() << "\n";
  } catch (...) {
    err << "qvhost: unexpected failure\n";
  }
  // A stop request belongs to this run: the next one starts afresh.
  std::lock_guard lock(N().mu);
  N().stop = false;
  return code;
}

}  // namespace qvhost
