// The session with the loaded library: loading and resolving it, calling its exports, and the
// callbacks that count and print the notifications.
#include "session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "exit_codes.h"
#include "module_file.h"
#include "output.h"
#include "platform/platform.h"
#include "platform/utf8.h"

namespace qvhost {

namespace platform = qv::platform;

// Never destroyed: the stop-request thread may still be notifying while the process exits.
Notifications& N() {
  static Notifications* n = new Notifications;
  return *n;
}

namespace {

void QV_CALL OnNewMsg(const char* account, const char* taxpayerNo, const char* json) {
  Notifications& n = N();
  try {
    std::lock_guard lock(n.mu);
    const bool onCaller = std::this_thread::get_id() == n.caller;
    ++n.total;
    ++(onCaller ? n.newOnCaller : n.newFromCenter);
    if (n.out != nullptr) {
      WriteNewMsgNotification(*n.out, n.json, n.total, onCaller, account, taxpayerNo, json);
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
    if (n.out != nullptr) WriteStateNotification(*n.out, n.json, n.total, onCaller, text);
    n.arrived.notify_all();
  } catch (...) {
  }
}

}  // namespace

bool StopPending() {
  std::lock_guard lock(N().mu);
  return N().stop;
}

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

Session::~Session() {
  if (loaded_) api_.Release();  // joins the center's thread: nothing calls back after this
  Notifications& n = N();
  std::lock_guard lock(n.mu);
  n.out = nullptr;
}

int Session::Load() {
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

Outcome Session::Call(std::string_view name, const std::string& account,
                      const std::string& params) {
  const ExportInfo* e = FindExport(name);
  if (e == nullptr) return Outcome{};
  {
    std::lock_guard lock(N().mu);
    WriteCall(out_, options_.json, lineNo_, *e, account, params);
    out_ << std::flush;
  }
  Outcome o = e->call(api_, CallInput{account, params, &OnNewMsg, &OnState});
  if (e->shape == Shape::kBuffer || e->shape == Shape::kAddLocal) o.text = Display(o.text.c_str());
  {
    std::lock_guard lock(N().mu);
    WriteResult(out_, options_.json, lineNo_, *e, o);
    out_ << std::flush;
  }
  ShowLibraryDiagnostics();
  return o;
}

bool Session::WaitTotal(int64_t count) {
  return WaitFor([&](const Notifications& n) { return n.total >= count; },
                 std::to_string(count) + " notification(s)");
}

void Session::WaitForStop(std::optional<int> seconds) {
  Notifications& n = N();
  std::unique_lock lock(n.mu);
  if (seconds) {
    n.arrived.wait_for(lock, std::chrono::seconds(*seconds), [&] { return n.stop; });
  } else {
    n.arrived.wait(lock, [&] { return n.stop; });
  }
}

int Session::WaitFailed() const { return StopPending() ? kExitStopped : kExitTimeout; }

int64_t Session::Total() {
  std::lock_guard lock(N().mu);
  return N().total;
}

void Session::Print(const std::string& text) {
  if (options_.json) return;
  std::lock_guard lock(N().mu);
  out_ << text << std::flush;
}

void Session::Note(std::string_view kind, const std::string& text) {
  if (options_.json) {
    Emit(JsonLine(kind).Text("text", text));
  } else {
    Print(text + "\n");
  }
}

void Session::Emit(const JsonLine& line) {
  std::lock_guard lock(N().mu);
  out_ << line.Line() << std::flush;
}

void Session::Error(const std::string& text) {
  std::lock_guard lock(N().mu);
  err_ << "qvhost: " << text << "\n" << std::flush;
}

uint64_t Session::LogSize() const {
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(logPath_), ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

void Session::ShowLibraryDiagnostics() {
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

}  // namespace qvhost
