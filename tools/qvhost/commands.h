// qvhost's commands: call, watch and run on a loaded session; exports and version without one.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.h"
#include "session.h"

namespace qvhost {

// Checks a call's arguments before anything is loaded; empty when they are right.
std::string CheckCallArgs(const std::vector<std::string>& args);
int CmdCall(Session& s, const std::vector<std::string>& args);
int CmdWatch(Session& s, std::optional<int> seconds);

// One line of a run file that does something.
struct RunLine {
  int lineNo = 0;
  enum class Kind { kCall, kExpect, kEcho } kind = Kind::kCall;
  std::string name;
  std::string account;
  std::string params;
  int64_t count = 0;
};

// Reads and checks a whole run file, before the library is loaded. Problems go to `err`.
std::optional<std::vector<RunLine>> ReadRunFile(const std::string& file, std::ostream& err);
int CmdRun(Session& s, const std::vector<RunLine>& lines);

int CmdExports(std::ostream& out, bool json);

// qvhost's version, and the file version of the library it would load (read from the file, not
// by loading it).
int CmdVersion(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace qvhost
