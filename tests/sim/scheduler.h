// One schedule of the simulation: actors as coroutines on stacks of their
// own, of which exactly one runs at a time, and a virtual clock.
//
// The running actor hands the baton on at each of its platform calls (Yield)
// and when it waits (BlockUntil); the scheduler then picks, with the seeded
// generator, which runnable actor runs next. Time stands still while anyone
// can run: it moves only when every live actor waits, straight to the next
// wake-up or timer. Every choice comes from the generator, so a schedule is
// replayed exactly from its seed.
//
// Everything runs on the calling thread: a hand-over is a switch of stacks
// (ucontext), not of threads, so that a schedule costs no system calls but
// those of the switch itself. An actor's code must not let an exception out
// of its body other than Stopped, which the scheduler takes.
#pragma once

#include <ucontext.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace drvn::sim {

using Ms = std::uint64_t;
inline constexpr Ms kNever = ~Ms{0};

// xoshiro256**, seeded through splitmix64.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t Next();
  std::uint64_t Below(std::uint64_t n);                     // [0, n); 0 when n is 0
  std::uint64_t Range(std::uint64_t lo, std::uint64_t hi);  // [lo, hi]
  bool Chance(double p);
  // Spread over [lo, hi] evenly on a logarithmic scale: short values as
  // often as long ones. lo must be at least 1.
  Ms LogRange(Ms lo, Ms hi);

 private:
  std::uint64_t s_[4];
};

// Raised inside an actor at each platform call once it has been killed, or
// stopped at the end of the run: from then on nothing it does has an effect.
// Deliberately not a std::exception; the programs' catch (...) takes it, and
// their next call raises it again.
struct Stopped {};

class Scheduler {
 public:
  using Body = std::function<void()>;
  static constexpr int kMain = -1;

  Scheduler(std::uint64_t seed, double switch_chance);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Registers an actor that becomes runnable at start_ms. Daemons (the main
  // application's instances) are stopped once every other actor has ended.
  // From the main thread before Run, or from the running actor.
  int Spawn(std::string name, bool daemon, Ms start_ms, Body body);

  // Runs the actors until every one that is not a daemon has ended and
  // settled() (when set) holds; stops the rest and lets each run to its end. Cut short when time
  // would pass limit_ms or nothing is left to wake anyone.
  void Run(Ms limit_ms);
  bool cut_at_limit() const { return limit_hit_; }
  bool stuck() const { return stuck_; }

  // For the running actor (or the timer callbacks, which run in its place).
  int current() const { return running_; }
  Ms now() const { return now_; }
  Rng& rng() { return rng_; }
  const std::string& name(int actor) const { return actors_[actor]->name; }
  // A point where another actor may run; time does not move.
  void Yield();
  // Waits until wake_ms, or until Wake; true when woken early, or stopped.
  bool BlockUntil(Ms wake_ms);
  // Makes a blocked actor runnable at the current time.
  void Wake(int actor);
  // Its further platform calls raise Stopped; a blocked actor is woken for it.
  void Stop(int actor);
  bool stopped(int actor) const { return actors_[actor]->stopped; }
  bool done(int actor) const { return actors_[actor]->state == State::kDone; }
  // Runs fn at virtual time at_ms, in the context that moves the clock there.
  void AddTimer(Ms at_ms, std::function<void()> fn);
  // The whole machine stops for duration_ms: the clock moves on by as much,
  // and every wake-up and timer with it, so that nothing gets further.
  // From a timer's fn.
  void Pause(Ms duration_ms);
  // Called in each actor's context once its body has returned, before the
  // baton goes on.
  std::function<void(int)> on_end;
  // Whether the daemons may be stopped once the other actors have ended.
  std::function<bool()> settled;

 private:
  enum class State { kBlocked, kRunnable, kDone };
  struct Stack;
  struct Actor {
    std::string name;
    bool daemon = false;
    Body body;
    State state = State::kBlocked;
    Ms wake_ms = 0;
    bool woken_early = false;
    bool stopped = false;
    ucontext_t context{};
    std::unique_ptr<Stack> stack;
  };

  static void Entry(unsigned self_high, unsigned self_low, int id);
  void RunActor(int id);
  int PickNext(int me);
  ucontext_t* ContextOf(int id) { return id == kMain ? &main_context_ : &actors_[id]->context; }
  // Hands the baton to next and returns once it comes back to me.
  void SwitchTo(int next, int me);
  // Hands the baton on for good: me has ended.
  [[noreturn]] void HandOff(int next);
  void BeginSwitch(int next, void** fake_stack);
  void EndSwitch(void* fake_stack);

  Rng rng_;
  double switch_chance_;
  int running_ = kMain;
  Ms now_ = 0;
  Ms limit_ = kNever;
  int principals_live_ = 0;
  bool winding_down_ = false;
  bool limit_hit_ = false;
  bool stuck_ = false;
  ucontext_t main_context_{};
  // The main stack as the address sanitizer knows it, learnt at the first
  // switch away from it.
  const void* main_stack_bottom_ = nullptr;
  std::size_t main_stack_size_ = 0;
  std::vector<std::unique_ptr<Actor>> actors_;
  std::multimap<Ms, std::function<void()>> timers_;
  std::vector<int> runnable_;  // scratch
};

}  // namespace drvn::sim
