#include "tests/sim/scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace drvn::sim {
namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Rng::Rng(std::uint64_t seed) {
  for (std::uint64_t& s : s_) s = SplitMix(seed);
}

std::uint64_t Rng::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

std::uint64_t Rng::Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

std::uint64_t Rng::Range(std::uint64_t lo, std::uint64_t hi) {
  return hi <= lo ? lo : lo + Below(hi - lo + 1);
}

bool Rng::Chance(double p) {
  if (p <= 0) return false;
  if (p >= 1) return true;
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

Ms Rng::LogRange(Ms lo, Ms hi) {
  if (hi <= lo) return lo;
  const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  const double value =
      static_cast<double>(lo) * std::pow(static_cast<double>(hi) / static_cast<double>(lo), unit);
  return std::clamp<Ms>(static_cast<Ms>(value), lo, hi);
}

Scheduler::Scheduler(std::uint64_t seed, double switch_chance)
    : rng_(seed), switch_chance_(switch_chance) {}

Scheduler::~Scheduler() {
  for (auto& actor : actors_)
    if (actor->thread.joinable()) actor->thread.join();
}

int Scheduler::Spawn(std::string name, bool daemon, Ms start_ms, Body body) {
  const int id = static_cast<int>(actors_.size());
  auto actor = std::make_unique<Actor>();
  actor->name = std::move(name);
  actor->daemon = daemon;
  actor->body = std::move(body);
  actor->wake_ms = start_ms;
  actor->state = start_ms <= now_ ? State::kRunnable : State::kBlocked;
  if (!daemon) ++principals_live_;
  Actor* raw = actor.get();
  actors_.push_back(std::move(actor));
  // The thread gets its actor, not an index: the vector may grow meanwhile.
  raw->thread = std::thread([this, id, raw] {
    {
      std::unique_lock<std::mutex> lock(mu_);
      raw->cv.wait(lock, [&] { return running_ == id; });
    }
    if (!raw->stopped) {
      try {
        raw->body();
      } catch (const Stopped&) {
      }
    }
    if (on_end) on_end(id);
    raw->state = State::kDone;
    if (!raw->daemon) --principals_live_;
    HandOff(PickNext(id));
  });
  return id;
}

void Scheduler::Run(Ms limit_ms) {
  limit_ = limit_ms;
  const int first = PickNext(kMain);
  if (first != kMain) {
    std::unique_lock<std::mutex> lock(mu_);
    running_ = first;
    actors_[first]->cv.notify_one();
    main_cv_.wait(lock, [&] { return running_ == kMain; });
  }
  // Everything that is left is stopped and runs to its end, one at a time.
  winding_down_ = true;
  for (size_t i = 0; i < actors_.size(); ++i) {
    Actor& actor = *actors_[i];
    while (actor.state != State::kDone) {
      Stop(static_cast<int>(i));
      std::unique_lock<std::mutex> lock(mu_);
      running_ = static_cast<int>(i);
      actor.cv.notify_one();
      main_cv_.wait(lock, [&] { return running_ == kMain; });
    }
  }
  for (auto& actor : actors_)
    if (actor->thread.joinable()) actor->thread.join();
}

void Scheduler::Yield() {
  const int me = running_;
  actors_[me]->state = State::kRunnable;
  SwitchTo(PickNext(me), me);
}

bool Scheduler::BlockUntil(Ms wake_ms) {
  const int me = running_;
  Actor& actor = *actors_[me];
  if (actor.stopped) return true;
  actor.state = State::kBlocked;
  actor.wake_ms = wake_ms;
  actor.woken_early = false;
  SwitchTo(PickNext(me), me);
  return actor.woken_early;
}

void Scheduler::Wake(int id) {
  Actor& actor = *actors_[id];
  if (actor.state != State::kBlocked) return;
  actor.state = State::kRunnable;
  actor.woken_early = true;
}

void Scheduler::Stop(int id) {
  Actor& actor = *actors_[id];
  actor.stopped = true;
  if (actor.state == State::kBlocked) {
    actor.state = State::kRunnable;
    actor.woken_early = true;
  }
}

void Scheduler::AddTimer(Ms at_ms, std::function<void()> fn) {
  timers_.emplace(std::max(at_ms, now_), std::move(fn));
}

int Scheduler::PickNext(int me) {
  for (;;) {
    if (winding_down_ || principals_live_ == 0) return kMain;
    runnable_.clear();
    for (size_t i = 0; i < actors_.size(); ++i)
      if (actors_[i]->state == State::kRunnable) runnable_.push_back(static_cast<int>(i));
    if (runnable_.size() == 1) return runnable_[0];
    if (!runnable_.empty()) {
      const bool me_runnable = me >= 0 && actors_[me]->state == State::kRunnable;
      if (me_runnable) {
        if (!rng_.Chance(switch_chance_)) return me;
        runnable_.erase(std::find(runnable_.begin(), runnable_.end(), me));
      }
      return runnable_[rng_.Below(runnable_.size())];
    }
    Ms next = timers_.empty() ? kNever : timers_.begin()->first;
    for (const auto& actor : actors_)
      if (actor->state == State::kBlocked) next = std::min(next, actor->wake_ms);
    if (next == kNever) {
      stuck_ = true;
      winding_down_ = true;
      return kMain;
    }
    if (next > limit_) {
      limit_hit_ = true;
      winding_down_ = true;
      return kMain;
    }
    now_ = std::max(now_, next);
    while (!timers_.empty() && timers_.begin()->first <= now_) {
      std::function<void()> fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
    }
    for (const auto& actor : actors_) {
      if (actor->state == State::kBlocked && actor->wake_ms <= now_) {
        actor->state = State::kRunnable;
        actor->woken_early = false;
      }
    }
  }
}

void Scheduler::SwitchTo(int next, int me) {
  if (next == me) return;
  std::unique_lock<std::mutex> lock(mu_);
  running_ = next;
  if (next == kMain)
    main_cv_.notify_one();
  else
    actors_[next]->cv.notify_one();
  actors_[me]->cv.wait(lock, [&] { return running_ == me; });
}

void Scheduler::HandOff(int next) {
  std::lock_guard<std::mutex> lock(mu_);
  running_ = next;
  if (next == kMain)
    main_cv_.notify_one();
  else
    actors_[next]->cv.notify_one();
}

}  // namespace drvn::sim
