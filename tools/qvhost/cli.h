// qvhost's command line, parsed with CLI11 before anything is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvhost {

struct Options {
  std::string lib;
  bool callbacks = true;
  int64_t expect = 0;
  std::optional<std::string> trigger;
  int timeoutSeconds = 10;
  std::string area = "440300";
  bool areaGiven = false;  // --area was on the command line
  bool json = false;
};

struct CommandLine {
  enum class Action { kCommand, kHelp, kVersion, kError };
  Action action = Action::kError;
  Options options;
  std::string command;            // call, watch, run, demo, exports, doctor; empty: none given
  std::vector<std::string> args;  // the command's own arguments
  std::optional<int> seconds;     // watch SECONDS
  std::string error;              // kError: what is wrong, for a human
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

extern const char* const kUsage;

}  // namespace qvhost
