/*
 * Answers one handover request from a worker thread: it arms a registry notification, looks at the
 * node, and sleeps until a change or the stop event.
 */
#include "bench/bench_resident.h"

namespace drvn::bench {

bool Taker::Took(const char* exec_no, const char* url) {
  Stop();
  return taken_ && taken_exec_no_ == exec_no && taken_url_ == url;
}

DWORD WINAPI Taker::Run(void* self) {
  auto& taker = *static_cast<Taker*>(self);
  const HANDLE events[] = {taker.changed_.get(), taker.stop_.get()};
  for (;;) {
    // Armed before the look, so that no change between the two is missed.
    if (RegNotifyChangeKeyValue(taker.key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                taker.changed_.get(), TRUE) != ERROR_SUCCESS) {
      return 1;
    }
    if (e2e::reg::ReadText(e2e::reg::kNode, "rockdata") == "1") {
      taker.taken_exec_no_ = e2e::reg::ReadText(e2e::reg::kNode, "execno").value_or("");
      taker.taken_url_ = e2e::reg::ReadText(e2e::reg::kNode, "paramurl").value_or("");
      // Written last, since "2" tells the controller that the request has been taken.
      e2e::reg::SetString(e2e::reg::kNode, "rockdata", "2");
      taker.taken_ = true;
      return 0;
    }
    // If both events are set the lower index wins, so a pending change gets one more look before
    // stopping.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  }
}

void Taker::Stop() {
  if (stop_) SetEvent(stop_.get());
  if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
  thread_.Reset();
}

}  // namespace drvn::bench
