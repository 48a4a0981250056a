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

#include "json_pretty.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "quenvar/quenvar.h"
#include "quenvar_api.h"

namespace qvhost {
namespace {

namespace platform = qv::platform;

constexpr const char* kUsage = R"(qvhost - a host for the Quenvar library

usage: qvhost [options] COMMAND ...

commands
  call EXPORT [PARAMS]            call one export and print its result code, its meaning and the
                                  text it hands back; ModifyMsgState takes ACCOUNT PARAMS
  watch [SECONDS]                 stay and print notifications (default: until stopped)
  run FILE                        replay a file of calls, one a line (see below)
  demo                            guided tour of every export against the bundled center and
                                  its sample feed
  exports                         list the seventeen exports and their ordinals

options
  --lib DIR                       folder holding the library (default: qvhost's own folder)
  --no-callbacks                  do not register the two callbacks first
  --expect N                      call, watch: wait for N notifications after the call(s)
  --trigger PARAMS                watch: call TriggerGetData with PARAMS first
  --timeout SECONDS               longest wait for notifications (default 10)
  --area CODE                     demo: the area code to load (default 440300)
  --help                          this text

Every notification is printed as it arrives, JSON pretty-printed, with the thread it came on.
Output is UTF-8; parameters from the command line are passed in the system's code page.

run files (UTF-8): one call a line, "EXPORT PARAMS" with PARAMS taken verbatim to the end of the
line (surrounding double quotes removed); ModifyMsgState ACCOUNT PARAMS, with "" for an empty
account. Blank lines and lines starting with # are skipped. Directives:
  expect N     wait until N more notifications have arrived
  echo TEXT    print TEXT
A file with a line that is not understood is not run at all.

exit codes
  0  the command ran (call/run: the exports were called, whatever they returned)
  2  bad command line
  3  the library did not load, or an export is missing
  4  the notifications waited for did not arrive in time
  5  demo: a step did not give the expected result
  6  run: the file cannot be read or a line is not understood
)";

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

// ---- Notifications ------------------------------------------------------------------------

struct Notifications {
  std::mutex mu;
  std::condition_variable arrived;
  std::ostream* out = nullptr;
  std::thread::id caller;
  int64_t total = 0;
  int64_t newFromCenter = 0;
  int64_t newOnCaller = 0;
  int64_t stateFromCenter = 0;
  int64_t stateOnCaller = 0;
};

Notifications& N() {
  static Notifications n;
  return n;
}

std::string ThreadNote(bool onCaller) {
  return onCaller ? "on the calling thread (inside the export)" : "from the center's thread";
}

void QV_CALL OnNewMsg(const char* account, const char* taxpayerNo, const char* json) {
  Notifications& n = N();
  try {
    const std::string text = "  personAccount: " + Display(account) +
                             "\n  taxpayerNo:    " + Display(taxpayerNo) + "\n" +
                             Shown(Display(json), "  ") + "\n";
    std::lock_guard lock(n.mu);
    const bool onCaller = std::this_thread::get_id() == n.caller;
    ++n.total;
    ++(onCaller ? n.newOnCaller : n.newFromCenter);
    if (n.out != nullptr) {
      *n.out << "\n[notification " << n.total << "] NewMsgCallBack " << ThreadNote(onCaller) << "\n"
             << text << std::flush;
    }
    n.arrived.notify_all();
  } catch (...) {
  }
}

void QV_CALL OnState(const char* text) {
  Notifications& n = N();
  try {
    const std::string shown = Shown(Display(text), "  ") + "\n";
    std::lock_guard lock(n.mu);
    const bool onCaller = std::this_thread::get_id() == n.caller;
    ++n.total;
    ++(onCaller ? n.stateOnCaller : n.stateFromCenter);
    if (n.out != nullptr) {
      *n.out << "\n[notification " << n.total << "] StateCallBack " << ThreadNote(onCaller) << "\n"
             << shown << std::flush;
    }
    n.arrived.notify_all();
  } catch (...) {
  }
}

// ---- One session: the loaded library and the output ---------------------------------------

struct Options {
  std::string lib;
  bool callbacks = true;
  int64_t expect = 0;
  std::optional<std::string> trigger;
  int timeoutSeconds = 10;
  std::string area = "440300";
};

class Session {
 public:
  Session(std::ostream& out, Options options) : out_(out), options_(std::move(options)) {}

  ~Session() {
    if (loaded_) api_.Release();  // joins the center's thread: nothing calls back after this
    Notifications& n = N();
    std::lock_guard lock(n.mu);
    n.out = nullptr;
  }

  int Load() {
    std::u16string folder;
    if (options_.lib.empty()) {
      folder = platform::ExecutableFolder();
    } else {
      folder = platform::NarrowToWide(options_.lib.c_str());
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
      if (!ec) folder = absolute.u16string();
      if (folder.back() != u'/' && folder.back() != u'\\') folder += platform::kPathSeparator;
    }
    const std::u16string path = folder + std::u16string(platform::LibraryFileName());
    platform::ModuleHandle module = platform::LoadModule(path);
    if (module == nullptr) {
      out_ << "qvhost: cannot load " << qv::utf8::ToUtf8(path) << "\n";
      return kExitNoLibrary;
    }
    std::vector<std::string> missing = qv::ResolveQuenvarApi(module, api_);
    if (!missing.empty()) {
      out_ << "qvhost: " << qv::utf8::ToUtf8(path) << " lacks the export(s)";
      for (const std::string& name : missing) out_ << " " << name;
      out_ << "\n";
      return kExitNoLibrary;
    }
    {
      Notifications& n = N();
      std::lock_guard lock(n.mu);
      n.out = &out_;
      n.caller = std::this_thread::get_id();
      n.total = n.newFromCenter = n.newOnCaller = n.stateFromCenter = n.stateOnCaller = 0;
    }
    loaded_ = true;
    out_ << "qvhost: loaded " << qv::utf8::ToUtf8(path) << "\n";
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
    std::string shownArgs;
    switch (e->shape) {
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
    Print("> " + std::string(e->name) + "(" + shownArgs + ")\n");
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
    std::string report;
    if (o.hasCode) {
      report = "< " + std::to_string(o.code) +
               (o.code < 0 && o.code != -1 ? " (" + Hex(o.code) + ")" : std::string()) + "  " +
               Meaning(e->shape, o.code) + "\n";
      if (e->shape == Shape::kBuffer) {
        report +=
            o.text.empty() ? "  buffer: (empty)\n" : "  buffer:\n" + Shown(o.text, "  ") + "\n";
      } else if (e->shape == Shape::kCount) {
        report += o.text.empty() ? "  count: (not written)\n" : "  count: " + o.text + "\n";
      } else if (e->shape == Shape::kAddLocal) {
        report += "  parameter buffer now: " + o.text + "\n";
      }
    } else {
      report = "< (no result)\n";
    }
    Print(report);
    return o;
  }

  // Waits until `count` notifications in total have arrived; false after the timeout.
  bool WaitTotal(int64_t count) {
    Notifications& n = N();
    std::unique_lock lock(n.mu);
    const bool ok = n.arrived.wait_for(lock, std::chrono::seconds(options_.timeoutSeconds),
                                       [&] { return n.total >= count; });
    if (!ok) {
      *n.out << "qvhost: timed out after " << options_.timeoutSeconds << " s waiting for " << count
             << " notification(s), " << n.total << " arrived\n"
             << std::flush;
    }
    return ok;
  }

  template <typename Pred>
  bool WaitFor(Pred pred, const std::string& what) {
    Notifications& n = N();
    std::unique_lock lock(n.mu);
    const bool ok = n.arrived.wait_for(lock, std::chrono::seconds(options_.timeoutSeconds),
                                       [&] { return pred(n); });
    if (!ok) {
      *n.out << "qvhost: timed out after " << options_.timeoutSeconds << " s waiting for " << what
             << "\n"
             << std::flush;
    }
    return ok;
  }

  int64_t Total() {
    std::lock_guard lock(N().mu);
    return N().total;
  }

  void Print(const std::string& text) {
    std::lock_guard lock(N().mu);
    out_ << text << std::flush;
  }

  const Options& options() const { return options_; }

 private:
  std::ostream& out_;
  Options options_;
  Api api_;
  bool loaded_ = false;
};

// ---- Commands -----------------------------------------------------------------------------

int CmdCall(Session& s, const std::vector<std::string>& args) {
  if (args.empty()) return kExitUsage;
  const ExportInfo* e = FindExport(args[0]);
  if (e == nullptr) return kExitUsage;
  std::string account, params;
  if (e->shape == Shape::kModify) {
    if (args.size() > 3) return kExitUsage;
    if (args.size() > 1) account = args[1];
    if (args.size() > 2) params = args[2];
  } else {
    if (args.size() > 2) return kExitUsage;
    if (args.size() > 1) params = args[1];
  }
  const int64_t before = s.Total();
  s.Call(e->name, account, params);
  if (s.options().expect > 0 && !s.WaitTotal(before + s.options().expect)) return kExitTimeout;
  return kExitOk;
}

int CmdWatch(Session& s, const std::vector<std::string>& args) {
  std::optional<int> seconds;
  if (args.size() > 1) return kExitUsage;
  if (!args.empty()) {
    try {
      seconds = std::stoi(args[0]);
    } catch (...) {
      return kExitUsage;
    }
  }
  const int64_t before = s.Total();
  if (s.options().trigger) s.Call("TriggerGetData", "", *s.options().trigger);
  if (s.options().expect > 0) {
    return s.WaitTotal(before + s.options().expect) ? kExitOk : kExitTimeout;
  }
  s.Print(
      "qvhost: watching for notifications" +
      (seconds ? " for " + std::to_string(*seconds) + " s" : std::string(" (stop with Ctrl+C)")) +
      "\n");
  if (seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
  } else {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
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

int CmdRun(Session& s, const std::vector<std::string>& args) {
  if (args.size() != 1) return kExitUsage;
  std::ifstream in(std::filesystem::path(platform::NarrowToWide(args[0].c_str())),
                   std::ios::binary);
  if (!in) {
    s.Print("qvhost: cannot read " + Display(args[0].c_str()) + "\n");
    return kExitBadRunFile;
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
      s.Print("qvhost: " + Display(args[0].c_str()) + " line " + std::to_string(lineNo) + ": " +
              why + "\n");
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
  if (bad) return kExitBadRunFile;
  int64_t expected = s.Total();
  for (const RunLine& r : lines) {
    switch (r.kind) {
      case RunLine::Kind::kEcho:
        s.Print(r.params + "\n");
        break;
      case RunLine::Kind::kExpect:
        expected += r.count;
        if (!s.WaitTotal(expected)) return kExitTimeout;
        break;
      case RunLine::Kind::kCall:
        s.Print("\n[line " + std::to_string(r.lineNo) + "]\n");
        s.Call(r.name, r.account, r.params);
        break;
    }
  }
  if (s.options().expect > 0 && !s.WaitTotal(expected + s.options().expect)) return kExitTimeout;
  return kExitOk;
}

int CmdExports(std::ostream& out) {
  for (const ExportInfo& e : kExports) out << e.ordinal << "\t" << e.name << "\n";
  return kExitOk;
}

int CmdDemo(Session& s);

int Dispatch(int argc, const char* const* argv, std::ostream& out) {
  Options options;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i] == nullptr ? "" : argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc || argv[i + 1] == nullptr) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return kExitOk;
    } else if (a == "--lib") {
      if (!value(options.lib)) return kExitUsage;
    } else if (a == "--no-callbacks") {
      options.callbacks = false;
    } else if (a == "--area") {
      if (!value(options.area)) return kExitUsage;
    } else if (a == "--trigger") {
      if (!value(v)) return kExitUsage;
      options.trigger = v;
    } else if (a == "--expect" || a == "--timeout") {
      if (!value(v)) return kExitUsage;
      try {
        size_t used = 0;
        const long long n = std::stoll(v, &used);
        if (used != v.size() || n < 0 || n > 1000000) return kExitUsage;
        if (a == "--expect") {
          options.expect = n;
        } else {
          options.timeoutSeconds = static_cast<int>(n);
        }
      } catch (...) {
        return kExitUsage;
      }
    } else {
      rest.emplace_back(a);
    }
  }
  if (rest.empty()) {
    out << kUsage;
    return kExitUsage;
  }
  const std::string command = rest.front();
  rest.erase(rest.begin());
  if (command == "exports") return CmdExports(out);
  if (command != "call" && command != "watch" && command != "run" && command != "demo") {
    out << "qvhost: unknown command \"" << command << "\" (see --help)\n";
    return kExitUsage;
  }
  if (command == "call" && (rest.empty() || FindExport(rest[0]) == nullptr)) {
    out << "qvhost: call needs one of the seventeen exports (qvhost exports lists them)\n";
    return kExitUsage;
  }
  if (command == "demo") options.callbacks = false;  // the tour registers them as its first step
  Session session(out, options);
  if (const int loaded = session.Load(); loaded != kExitOk) return loaded;
  int code = kExitUsage;
  if (command == "call") code = CmdCall(session, rest);
  if (command == "watch") code = CmdWatch(session, rest);
  if (command == "run") code = CmdRun(session, rest);
  if (command == "demo") code = rest.empty() ? CmdDemo(session) : kExitUsage;
  if (code == kExitUsage) out << "qvhost: wrong arguments for " << command << " (see --help)\n";
  return code;
}

// ---- The guided tour ----------------------------------------------------------------------

class Demo {
 public:
  explicit Demo(Session& s) : s_(s) {
    account_ = "taxpayerNo=91440300MA5F0DEMO1;personAccount=demo;token=demo-token;";
  }

  int Run() {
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

    Notifications& n = N();
    std::string summary;
    {
      std::lock_guard lock(n.mu);
      summary = "\ndemo " + std::string(failures_ == 0 ? "finished" : "FAILED") + ": " +
                std::to_string(step_) + " steps, " + std::to_string(failures_) +
                " unexpected result(s); notifications: " + std::to_string(n.newFromCenter) +
                " new-message and " + std::to_string(n.stateFromCenter) +
                " state from the center's thread, " + std::to_string(n.newOnCaller) +
                " new-message and " + std::to_string(n.stateOnCaller) +
                " state on the calling thread\n";
    }
    s_.Print(summary);
    if (timedOut_) return kExitTimeout;
    return failures_ == 0 ? kExitOk : kExitDemoFailed;
  }

 private:
  void Step(const std::string& title) {
    s_.Print("\n== step " + std::to_string(++step_) + ": " + title + "\n");
  }
  void Fail(const std::string& why) {
    ++failures_;
    s_.Print("!! unexpected: " + why + "\n");
  }
  void Expect(const Session::Outcome& o, int32_t code,
              std::optional<std::string> text = std::nullopt) {
    if (o.code != code) Fail("expected result " + std::to_string(code));
    if (text && o.text != *text) Fail("expected the text \"" + *text + "\"");
  }
  template <typename Pred>
  void Wait(Pred pred, const std::string& what) {
    if (!s_.WaitFor(pred, what)) {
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

int RunQvhost(int argc, const char* const* argv, std::ostream& out) {
  try {
    return Dispatch(argc, argv, out);
  } catch (const std::exception& e) {
    out << "qvhost: " << e.what() << "\n";
  } catch (...) {
    out << "qvhost: unexpected failure\n";
  }
  return kExitUsage;
}

}  // namespace qvhost
