// How a qvhost command ends: its exit code, and whether a stop request is cutting it short.
#pragma once

namespace qvhost {

// Exit codes (also listed by --help).
enum ExitCode : int {
  kExitOk = 0,  // the command ran (for call/run: the exports were called, whatever they returned)
  kExitUsage = 2,       // bad command line
  kExitNoLibrary = 3,   // the library did not load, or an export is missing
  kExitTimeout = 4,     // the notifications waited for did not arrive in time
  kExitDemoFailed = 5,  // demo: a step did not give the expected result
  kExitBadRunFile = 6,  // run: the file cannot be read or a line is not understood
  kExitProblems = 7,    // doctor: at least one check found a problem
  kExitStopped = 130,   // a stop request ended the command early (after Release)
};

// True once a stop request has arrived: the command stops waiting and ends with kExitStopped.
bool StopPending();

}  // namespace qvhost
