/*
 * Runs simulated actors as coroutines on one thread and draws their interleaving from a seeded
 * generator. Spawn prepares a context whose first switch lands in Entry; from then on control
 * moves through SwitchTo, and PickNext decides where to: an actor or the main context. PickNext
 * also moves the virtual clock, firing timers and ending waits when no actor is runnable. Once
 * control is back in the main context, Run winds down, stopping and resuming the remaining actors
 * in turn. Actor states, clock and timers are shared without locks, as one context runs at a time.
 */
#include "tests/sim/scheduler.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define DRVN_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRVN_SIM_ASAN 1
#endif
#endif
#ifdef DRVN_SIM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace drvn::sim {
namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Room for the programs' deepest paths many times over, also under the
// sanitizers; pages are committed only as they are touched.
constexpr std::size_t kStackBytes = 1 << 20;
// mprotect works on whole pages, so this must be a multiple of the page size, or the usable stack
// would begin inside the guarded page.
constexpr std::size_t kGuardBytes = 1 << 12;

}  // namespace

Rng::Rng(std::uint64_t seed) {
  // SplitMix advances its argument and maps it one-to-one, so the four words differ and the state
  // cannot be all zero, from which the generator would never leave.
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
  // Neither certain case takes a draw, so a chance of 0 or 1 leaves the sequence of later draws as
  // it was.
  if (p <= 0) return false;
  if (p >= 1) return true;
  // The top 53 bits fit a double exactly and give a value in [0, 1): a shifted draw of 2^52
  // becomes 0.5, which fails Chance(0.5).
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

Ms Rng::LogRange(Ms lo, Ms hi) {
  if (hi <= lo) return lo;
  const double unit = static_cast<double>(Next() >> 11) * 0x1.0p-53;
  // The exponent is what is drawn evenly: for lo 10, hi 1000 and unit 0.5 the value is 10 *
  // 100^0.5 = 100.
  const double value =
      static_cast<double>(lo) * std::pow(static_cast<double>(hi) / static_cast<double>(lo), unit);
  return std::clamp<Ms>(static_cast<Ms>(value), lo, hi);
}

// An actor's stack, with an inaccessible page below it: an overflow faults
// at once instead of writing over its neighbour.
struct Scheduler::Stack {
  Stack() {
    mapping = mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) std::abort();
    mprotect(mapping, kGuardBytes, PROT_NONE);
  }
  ~Stack() { munmap(mapping, kStackBytes + kGuardBytes); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  void* bottom() const { return static_cast<char*>(mapping) + kGuardBytes; }

  void* mapping;
};

Scheduler::Scheduler(std::uint64_t seed, double switch_chance)
    : rng_(seed), switch_chance_(switch_chance) {}

Scheduler::~Scheduler() = default;

int Scheduler::Spawn(std::string name, bool daemon, Ms start_ms, Body body) {
  const int id = static_cast<int>(actors_.size());
  auto actor = std::make_unique<Actor>();
  actor->name = std::move(name);
  actor->daemon = daemon;
  actor->body = std::move(body);
  actor->wake_ms = start_ms;
  // A later start is an ordinary wait until start_ms, which PickNext ends; a Wake before then
  // starts the actor early.
  actor->state = start_ms <= now_ ? State::kRunnable : State::kBlocked;
  actor->stack = std::make_unique<Stack>();
  if (getcontext(&actor->context) != 0) std::abort();
  actor->context.uc_stack.ss_sp = actor->stack->bottom();
  actor->context.uc_stack.ss_size = kStackBytes;
  actor->context.uc_link = nullptr;  // an actor never returns from Entry
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  // makecontext passes only int arguments, so the pointer travels as two 32-bit halves that Entry
  // joins again.
  makecontext(&actor->context, reinterpret_cast<void (*)()>(&Scheduler::Entry), 3,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu), id);
  if (!daemon) ++principals_live_;
  actors_.push_back(std::move(actor));
  return id;
}

void Scheduler::Entry(unsigned self_high, unsigned self_low, int id) {
  auto* self = reinterpret_cast<Scheduler*>((static_cast<std::uintptr_t>(self_high) << 32) |
                                            static_cast<std::uintptr_t>(self_low));
  // A fresh context does not come back from swapcontext, so the switch that led here is completed
  // by hand.
  self->EndSwitch(nullptr);
  self->RunActor(id);
}

void Scheduler::RunActor(int id) {
  Actor& actor = *actors_[id];  // the vector may grow meanwhile; the actor stays
  if (!actor.stopped) {
    try {
      actor.body();
    } catch (const Stopped&) {
    }
  }
  if (on_end) on_end(id);
  actor.state = State::kDone;
  if (!actor.daemon) --principals_live_;
  // The actor's stack is still in use here, so it stays mapped until the scheduler is destroyed.
  HandOff(PickNext(id));
}

void Scheduler::Run(Ms limit_ms) {
  limit_ = limit_ms;
  const int first = PickNext(kMain);
  if (first != kMain) SwitchTo(first, kMain);
  // Everything that is left is stopped and runs to its end, one at a time.
  winding_down_ = true;
  for (size_t i = 0; i < actors_.size(); ++i) {
    // While winding down, PickNext answers kMain, so each Yield comes back here and the same actor
    // is resumed until it is done.
    while (actors_[i]->state != State::kDone) {
      Stop(static_cast<int>(i));
      SwitchTo(static_cast<int>(i), kMain);
    }
  }
}

void Scheduler::Yield() {
  const int me = running_;
  actors_[me]->state = State::kRunnable;
  SwitchTo(PickNext(me), me);
}

bool Scheduler::BlockUntil(Ms wake_ms) {
  const int me = running_;
  Actor& actor = *actors_[me];
  // Stop wakes a waiting actor just once; without this line a later wait, say in its cleanup,
  // would put it to sleep again.
  if (actor.stopped) return true;
  actor.state = State::kBlocked;
  actor.wake_ms = wake_ms;
  actor.woken_early = false;
  SwitchTo(PickNext(me), me);
  return actor.woken_early;
}

void Scheduler::Wake(int id) {
  Actor& actor = *actors_[id];
  // A wake is not remembered: if it comes before the wait, it is lost. A waiter must check its
  // condition and call BlockUntil with no Yield in between.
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

void Scheduler::Pause(Ms duration_ms) {
  now_ += duration_ms;
  // Remaining waits keep their length: at 100 with a wake-up at 130, a pause of 50 gives 150 and
  // 180. kNever is left out because adding to it would wrap round to an early time.
  for (const auto& actor : actors_)
    if (actor->state == State::kBlocked && actor->wake_ms != kNever) actor->wake_ms += duration_ms;
  std::multimap<Ms, std::function<void()>> shifted;
  for (auto& [at, fn] : timers_) shifted.emplace(at + duration_ms, std::move(fn));
  timers_.swap(shifted);
}

int Scheduler::PickNext(int me) {
  for (;;) {
    if (winding_down_ || (principals_live_ == 0 && (!settled || settled()))) return kMain;
    runnable_.clear();
    for (size_t i = 0; i < actors_.size(); ++i)
      if (actors_[i]->state == State::kRunnable) runnable_.push_back(static_cast<int>(i));
    if (runnable_.size() == 1) return runnable_[0];
    if (!runnable_.empty()) {
      const bool me_runnable = me >= 0 && actors_[me]->state == State::kRunnable;
      if (me_runnable) {
        // The current actor goes on with probability 1 - switch_chance_; otherwise it leaves the
        // list, so that a switch really goes to another one.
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
    // A wake-up or timer at exactly limit_ still runs.
    if (next > limit_) {
      limit_hit_ = true;
      winding_down_ = true;
      return kMain;
    }
    // A wait may have been given a time already past: at 500 with a wake-up at 400 the clock stays
    // at 500 and the wait ends at once.
    now_ = std::max(now_, next);
    while (!timers_.empty() && timers_.begin()->first <= now_) {
      std::function<void()> fn = std::move(timers_.begin()->second);
      // The entry goes before fn runs, because fn may add timers or call Pause, which replaces the
      // whole map.
      timers_.erase(timers_.begin());
      fn();
    }
    // Timers come first: an actor that a timer wakes at the very moment its wait runs out is no
    // longer blocked here, so it still reports an early wake.
    for (const auto& actor : actors_) {
      if (actor->state == State::kBlocked && actor->wake_ms <= now_) {
        actor->state = State::kRunnable;
        actor->woken_early = false;
      }
    }
  }
}

void Scheduler::SwitchTo(int next, int me) {
  // An actor whose own wait is the next to end is picked again and simply goes on.
  if (next == me) return;
  void* fake_stack = nullptr;
  BeginSwitch(next, &fake_stack);
  running_ = next;
  swapcontext(ContextOf(me), ContextOf(next));
  EndSwitch(fake_stack);
}

void Scheduler::HandOff(int next) {
  // The null pointer tells the address sanitizer that this stack is left for good, so it can free
  // the fake frames kept for it.
  BeginSwitch(next, nullptr);
  running_ = next;
  setcontext(ContextOf(next));
  std::abort();  // setcontext returns only when it fails
}

// The address sanitizer is told of every switch of stacks, else it takes the
// other stack's frames for overflows.
#ifdef DRVN_SIM_ASAN
void Scheduler::BeginSwitch(int next, void** fake_stack) {
  const void* bottom = next == kMain ? main_stack_bottom_ : actors_[next]->stack->bottom();
  const std::size_t size = next == kMain ? main_stack_size_ : kStackBytes;
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
}

void Scheduler::EndSwitch(void* fake_stack) {
  const void* from_bottom = nullptr;
  std::size_t from_size = 0;
  __sanitizer_finish_switch_fiber(fake_stack, &from_bottom, &from_size);
  if (!main_stack_bottom_ && running_ != kMain) {
    // The first switch of a run comes from the main stack.
    main_stack_bottom_ = from_bottom;
    main_stack_size_ = from_size;
  }
}
#else
void Scheduler::BeginSwitch(int, void**) {}
void Scheduler::EndSwitch(void*) {}
#endif

}  // namespace drvn::sim
