// The resident instance's side of a handover, played inside the runner.
#pragma once

#include <windows.h>

#include <string>

#include "tests/e2e/ui_automation.h"

namespace drvn::bench {

// While it lives, a thread waits for changes of the node's values (registry
// change notifications, no polling) and, as soon as rockdata is "1", sets it
// back to "2" and keeps the execno and paramurl it found then. The controller
// waits for exactly this before it ends. The node must exist when it starts:
// when it cannot be opened for notifications, or the thread cannot start,
// nothing is taken up and Took is false.
class Taker {
 public:
  // Started once every member is initialised.
  Taker()
      : key_(e2e::reg::Open(e2e::reg::kNode, KEY_READ | KEY_SET_VALUE | KEY_NOTIFY)),
        changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (key_ && changed_ && stop_) {
      thread_ = e2e::Handle(CreateThread(nullptr, 0, Run, this, 0, nullptr));
    }
  }
  ~Taker() { Stop(); }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Stops the thread; then true when it took up a request with these values.
  bool Took(const char* exec_no, const char* url);

 private:
  // 1 when the notification cannot be armed; 0 once a request is taken up,
  // or when told to stop or the wait fails.
  static DWORD WINAPI Run(void* self);

  void Stop();

  e2e::reg::Key key_;
  e2e::Handle changed_;
  e2e::Handle stop_;
  e2e::Handle thread_;
  bool taken_ = false;  // these three are read only once the thread has ended
  std::string taken_exec_no_, taken_url_;
};

}  // namespace drvn::bench
