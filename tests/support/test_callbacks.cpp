// The host callbacks that record what the library hands the host.
#include "test_callbacks.h"

#include <mutex>

namespace qv::test {
namespace {

struct Recorded {
  std::mutex mu;
  std::vector<NewMsgEvent> newMsgs;
  std::vector<StateEvent> states;
};

Recorded& Events() {
  static Recorded* const events = new Recorded();  // outlives any late callback at exit
  return *events;
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

template <int N>
void QV_CALL OnNewMsg(const char* account, const char* taxpayerNo, const char* json) {
  NewMsgEvent e;
  e.slot = N;
  e.account = Text(account);
  e.taxpayerNo = Text(taxpayerNo);
  e.json = Text(json);
  e.accountNull = account == nullptr;
  e.taxpayerNoNull = taxpayerNo == nullptr;
  e.jsonNull = json == nullptr;
  e.thread = std::this_thread::get_id();
  std::lock_guard lock(Events().mu);
  Events().newMsgs.push_back(std::move(e));
}

template <int N>
void QV_CALL OnState(const char* text) {
  StateEvent e;
  e.slot = N;
  e.text = Text(text);
  e.textNull = text == nullptr;
  e.thread = std::this_thread::get_id();
  std::lock_guard lock(Events().mu);
  Events().states.push_back(std::move(e));
}

}  // namespace

NewMsgCallBack HostCallbacks::NewMsg(int slot) {
  static const NewMsgCallBack kFns[kSlots] = {OnNewMsg<0>, OnNewMsg<1>, OnNewMsg<2>, OnNewMsg<3>};
  return slot >= 0 && slot < kSlots ? kFns[slot] : nullptr;
}

StateCallBack HostCallbacks::State(int slot) {
  static const StateCallBack kFns[kSlots] = {OnState<0>, OnState<1>, OnState<2>, OnState<3>};
  return slot >= 0 && slot < kSlots ? kFns[slot] : nullptr;
}

void HostCallbacks::Reset() {
  std::lock_guard lock(Events().mu);
  Events().newMsgs.clear();
  Events().states.clear();
}

std::vector<NewMsgEvent> HostCallbacks::NewMsgs() {
  std::lock_guard lock(Events().mu);
  return Events().newMsgs;
}

std::vector<StateEvent> HostCallbacks::States() {
  std::lock_guard lock(Events().mu);
  return Events().states;
}

size_t HostCallbacks::NewMsgCount() {
  std::lock_guard lock(Events().mu);
  return Events().newMsgs.size();
}

size_t HostCallbacks::StateCount() {
  std::lock_guard lock(Events().mu);
  return Events().states.size();
}

}  // namespace qv::test
