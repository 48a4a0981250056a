// Host callbacks that record what the library hands the host. Four distinct functions of each type
// (slots 0..3) so a test can tell which registration is in effect. Thread-safe; reset by
// LibraryTest::SetUp.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quenvar/quenvar.h"

namespace qv::test {

struct NewMsgEvent {
  int slot = 0;
  std::string account, taxpayerNo, json;
  bool accountNull = false, taxpayerNoNull = false, jsonNull = false;
  std::thread::id thread;
};

struct StateEvent {
  int slot = 0;
  std::string text;
  bool textNull = false;
  std::thread::id thread;
};

class HostCallbacks {
 public:
  static constexpr int kSlots = 4;
  static NewMsgCallBack NewMsg(int slot);
  static StateCallBack State(int slot);

  static void Reset();
  static std::vector<NewMsgEvent> NewMsgs();
  static std::vector<StateEvent> States();
  static size_t NewMsgCount();
  static size_t StateCount();
};

}  // namespace qv::test
