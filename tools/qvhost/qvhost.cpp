// qvhost's entry point: parses the command line, checks a command's arguments, loads the library
// and runs the command.
#include "qvhost.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "demo.h"
#include "doctor.h"
#include "session.h"

namespace qvhost {
namespace {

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
  if (command == "doctor") return CmdDoctor(line.options, out);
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
