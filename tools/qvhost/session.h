// One qvhost session: the library loaded from its folder with its exports resolved, the calls
// made on it, and the notifications its callbacks bring, which the commands wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "cli.h"
#include "export_table.h"
#include "json_line.h"
#include "quenvar_api.h"

namespace qvhost {

// What the callbacks have seen, shared with the thread that waits for them.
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

// The process's one Notifications.
Notifications& N();

std::string FolderText(const std::u16string& folder);

// The library's file in --lib DIR (absolute, from the current folder) or beside qvhost.
std::u16string LibraryPath(const Options& options);

class Session {
 public:
  Session(std::ostream& out, std::ostream& err, Options options)
      : out_(out), err_(err), options_(std::move(options)) {}
  ~Session();

  int Load();

  // Calls one export with narrow texts and prints the call, its result and its text.
  Outcome Call(std::string_view name, const std::string& account, const std::string& params);

  // Waits until `count` notifications in total have arrived; false after the timeout or a stop
  // request.
  bool WaitTotal(int64_t count);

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
  void WaitForStop(std::optional<int> seconds);

  // What a failed wait means for the exit code.
  int WaitFailed() const;

  int64_t Total();

  // Text output only (nothing in --json mode).
  void Print(const std::string& text);
  // A line of the tool's own: as it is in text mode, as {"event":kind,"text":...} with --json.
  void Note(std::string_view kind, const std::string& text);
  void Emit(const JsonLine& line);
  void Error(const std::string& text);

  // The line of a run file the next calls come from (0: none).
  void SetLine(int lineNo) { lineNo_ = lineNo; }
  const Options& options() const { return options_; }

 private:
  uint64_t LogSize() const;
  // The library says in its log why it has no center; show that line where the user looks.
  void ShowLibraryDiagnostics();

  std::ostream& out_;
  std::ostream& err_;
  Options options_;
  qv::QuenvarApi api_;
  bool loaded_ = false;
  int lineNo_ = 0;
  std::u16string logPath_;
  uint64_t logSeen_ = 0;
};

}  // namespace qvhost
