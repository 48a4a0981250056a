// qvhost's command line, parsed with CLI11: its commands and their options.
#include "cli.h"

#include <CLI/CLI.hpp>

namespace qvhost {

// Holds the help text and turns argv into a CommandLine. CLI11 stores values in locals and in the
// options; the code after the parse then settles the action in a fixed order: help, leftover
// arguments, version, missing command, and last what a single command needs. Nothing is printed
// here, as the outcome travels back in the result.
const char* const kUsage = R"(qvhost - a host for the Quenvar library

usage: qvhost [options] COMMAND ...

commands
  call EXPORT [PARAMS]            call one export and print its result code, its meaning and the
                                  text it hands back; ModifyMsgState takes ACCOUNT PARAMS
  watch [SECONDS]                 stay and print notifications (default: until stopped)
  run FILE                        replay a file of calls, one a line (see below)
  demo                            guided tour of every export against the bundled center and
                                  its sample feed
  exports                         list the seventeen exports and their ordinals
  doctor                          check the installation in the library's folder the way the
                                  library will see it, changing nothing there: one line per
                                  check, ok, warning or problem, with what to do

options
  --lib DIR                       folder holding the library (default: qvhost's own folder)
  --no-callbacks                  do not register the two callbacks first
  --expect N                      call, run, watch: wait for N notifications after the call(s)
  --trigger PARAMS                watch: call TriggerGetData with PARAMS first
  --timeout SECONDS               longest wait for notifications (default 10)
  --area CODE                     demo: the area code to load (default 440300); doctor: the
                                  area code to check instead of OrvCommon.ini's
  --json                          print one JSON object a line for every call, result and
                                  notification instead of the text below
  --version                       qvhost's version and the library's file version
  --help                          this text

Every notification is printed as it arrives, JSON pretty-printed, with the thread it came on.
Output is UTF-8; parameters from the command line are passed in the system's code page. Errors
go to the error stream. Ctrl+C (and closing the console) releases the library before qvhost ends.

run files (UTF-8): one call a line, "EXPORT PARAMS" with PARAMS taken verbatim to the end of the
line (surrounding double quotes removed); ModifyMsgState ACCOUNT PARAMS, with "" for an empty
account. Blank lines and lines starting with # are skipped. Directives:
  expect N     wait until N more notifications have arrived
  echo TEXT    print TEXT
A file with a line that is not understood is not run at all.

exit codes
  0    the command ran (call/run: the exports were called, whatever they returned; watch: also
       when stopped with Ctrl+C)
  2    bad command line
  3    the library did not load, or an export is missing
  4    the notifications waited for did not arrive in time
  5    demo: a step did not give the expected result
  6    run: the file cannot be read or a line is not understood
  7    doctor: at least one check found a problem (warnings alone give 0)
  130  stopped (Ctrl+C, the console closing, SIGTERM) before the command finished; the library
       was released
)";

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  Options& o = line.options;
  bool help = false;
  bool version = false;
  bool noCallbacks = false;
  std::string trigger;
  int seconds = 0;

  CLI::App app("qvhost - a host for the Quenvar library", "qvhost");
  app.set_help_flag();  // our own, with the whole usage text
  app.fallthrough();    // options may follow the command
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("--lib", o.lib)->type_name("DIR");
  app.add_flag("--no-callbacks", noCallbacks);
  app.add_option("--expect", o.expect)->type_name("N")->check(CLI::Range(0, 1000000));
  app.add_option("--trigger", trigger)->type_name("PARAMS");
  app.add_option("--timeout", o.timeoutSeconds)
      ->type_name("SECONDS")
      ->check(CLI::Range(0, 1000000));
  app.add_option("--area", o.area)->type_name("CODE");
  app.add_flag("--json", o.json);

  CLI::App* call = app.add_subcommand("call", "call one export");
  call->add_option("args", line.args, "EXPORT [PARAMS] or ModifyMsgState ACCOUNT PARAMS");
  CLI::App* watch = app.add_subcommand("watch", "print notifications");
  CLI::Option* secondsOption = watch->add_option("SECONDS", seconds)->check(CLI::Range(0, 1000000));
  CLI::App* run = app.add_subcommand("run", "replay a file of calls");
  std::string file;
  run->add_option("FILE", file);
  app.add_subcommand("demo", "guided tour");
  app.add_subcommand("exports", "list the exports");
  app.add_subcommand("doctor", "check an installation");
  app.require_subcommand(0, 1);
  app.allow_extras();  // only on the top: arguments a command does not take end up here

  std::vector<std::string> argsCopy;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (help) {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    line.error = e.what();
    return line;
  }
  if (help) {
    line.action = CommandLine::Action::kHelp;
    return line;
  }
  o.callbacks = !noCallbacks;
  if (app.count("--trigger") > 0) o.trigger = trigger;
  o.areaGiven = app.count("--area") > 0;
  for (CLI::App* sub : app.get_subcommands()) line.command = sub->get_name();

  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& first = extras.front();
    if (!first.empty() && first[0] == '-') {
      line.error = "unknown option " + first;
    } else if (line.command.empty()) {
      line.error = "unknown command \"" + first + "\"";
    } else {
      line.error = line.command + ": unexpected argument \"" + first + "\"";
    }
    return line;
  }
  if (version) {
    line.action = CommandLine::Action::kVersion;
    return line;
  }
  if (line.command.empty()) {
    line.error = "no command given";
    return line;
  }
  if (line.command == "watch" && secondsOption->count() > 0) line.seconds = seconds;
  if (line.command == "run") {
    if (file.empty()) {
      line.error = "run needs a FILE";
      return line;
    }
    line.args = {file};
  }
  line.action = CommandLine::Action::kCommand;
  return line;
}

}  // namespace qvhost
