// What the actors reach besides the record and the lock: the clocks, the
// user with the message boxes, the files of the user's own.
#include <cstdint>

#include "controller/messages.h"
#include "tests/sim/sim_platform.h"
#include "tests/sim/world.h"
#include "tests/sim/world_text.h"
#include "utility/messages.h"

namespace drvn::sim {
namespace {

// Days since 1970-01-01 of a date, and the date of a day (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March, so a leap day is the last day of its year; January and February
  // belong to the year before. For 2026-03-14, era is 5, yoe 26, doy 13 and doe 9509, which gives
  // day 20526.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is moved down first to land in the era
  // below: year -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

ClockTime CivilFromMs(std::int64_t ms) {
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  // The remainder takes the sign of ms, so a time before 1970 borrows a day: -1 ms becomes day -1
  // with 86399999 ms of it gone.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  // Undoes DaysFromCivil step by step: day 20526 becomes 739994, which is era 5 and day 9509 of
  // it.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing, so that the last day of a leap year stays in its
  // year; 9509 gives 9503 / 365 = 26.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp runs from 0 for March to 11 for February; the last two belong to the next calendar year,
  // hence the year added below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  ClockTime t;
  t.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 3600000);
  t.minute = static_cast<int>(rest / 60000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  return t;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// --- Clocks ---

void World::Sleep(int a, unsigned milliseconds) {
  Alive(a);
  if (principal(a)) OnLeft(a, Access::kUser);
  Step(a);
  sched_.BlockUntil(now() + milliseconds);
  Alive(a);
}

// Raises nothing, as the system's clock does: a release reads it on every
// path, also from destructors.
Ms World::Milliseconds(int a) {
  // An actor that cannot take the step still gets the time, but its record stays untouched.
  if (!StepNoThrow(a)) return now();
  ActorInfo& me = info_[a];
  me.last_clock = now();
  // For a waiter, a reading of the clock ends a gap in its watch: the watch counts again from
  // here, and both flags are cleared so that later readings don't move it.
  if (me.hold == Hold::kWaiting) {
    if (me.gap_unwatched) me.watch_from = now();
    if (me.gap_maybe_unwatched) me.watch_from_lenient = now();
    me.gap_unwatched = me.gap_maybe_unwatched = false;
  }
  return now();
}

ClockTime World::Now(int a) {
  Alive(a);
  // Saturday 14 March 2026, 09:05:07 when the run begins.
  const std::int64_t base = DaysFromCivil(2026, 3, 14) * 86400000 + (9 * 3600 + 5 * 60 + 7) * 1000;
  // The offset shifts this calendar time alone; Milliseconds does not include it.
  return CivilFromMs(base + static_cast<std::int64_t>(now()) + wall_offset_ms_);
}

// --- The user ---

int World::ShowMessage(int a, const std::string& text, unsigned style) {
  RecordStep(a, Access::kUser);
  OnDecision(a);
  ActorInfo& me = info_[a];
  if (lock_.owner == a)
    Violation(a, "box-under-lock",
              std::string("showed the box \"") + BoxLabel(text) + "\" holding the lock");
  // Recorded before the wait, so an actor that ends with its box still open counts in CheckLost as
  // having shown one.
  me.boxes.push_back(text);
  const Ms delay = env_.Range(0, scenario_.box_delay_max_ms);
  Note(a, std::string("box \"") + BoxLabel(text) + "\", open for " + Seconds(delay));
  me.box_from_seq = code_.seq;
  sched_.BlockUntil(now() + delay);
  Alive(a);
  me.box_ms += delay;
  me.box_to_seq = code_.seq;
  // The next lock taken marks the reset turn as taken, and the release of that turn clears both
  // flags.
  if (text == kMsgControlDataInvalid || text == kMsgControlDataResetting) {
    me.reset_after_box = true;
    me.reset_turn_taken = false;
  }
  if (!(style & kMbYesNo)) return kIdOk;
  // Planned answers are used up in order, one for each yes/no box; once they run out, the answer
  // is yes.
  bool yes = true;
  if (!me.confirmations.empty()) {
    yes = me.confirmations.front();
    me.confirmations.pop_front();
  }
  return yes ? kIdYes : kIdNo;
}

void World::LetAnyProcessComeForward(int a) {
  RecordStep(a);
  Note(a, "lets any process come forward");
}

// --- Files ---

bool World::FileExists(int a, const std::string& path) {
  RecordStep(a);
  return scenario_.program_present && path == std::string(kProgramDir) + "\\Dravenel.exe";
}

// The files are reached only by a deletion's copy: its first step begins
// the deletion's bound.
std::string World::LocalAppDataDir(int a) {
  Alive(a);
  OnHolderAction(a);
  return kLocalAppData;
}

bool World::MakeDir(int a, const std::string& path) {
  RecordStep(a);
  OnHolderAction(a);
  if (dirs_.count(path)) return true;
  // Makes one level only: the parent must already be there, and a file of the same name blocks it.
  if (files_.count(path) || !dirs_.count(Parent(path))) return false;
  dirs_.insert(path);
  return true;
}

std::vector<std::string> World::ListFiles(int a, const std::string& folder) {
  RecordStep(a);
  OnHolderAction(a);
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_)
    if (Parent(path) == folder) names.push_back(path.substr(folder.size() + 1));
  return names;
}

FileWrite World::WriteNewFile(int a, const std::string& path, const std::string& bytes) {
  RecordStep(a);
  OnHolderAction(a);
  if (files_.count(path) || dirs_.count(path)) return FileWrite::kExists;
  if (!dirs_.count(Parent(path))) return FileWrite::kFailed;
  files_[path] = bytes;
  return FileWrite::kDone;
}

FileWrite World::MoveToNewName(int a, const std::string& from, const std::string& to) {
  RecordStep(a);
  OnHolderAction(a);
  if (!files_.count(from) || Parent(from) != Parent(to)) return FileWrite::kFailed;
  // One count shared by all moves: with 2 left, two valid moves report the file in use and the
  // third goes on. It is used up before the target name is looked at.
  if (scanner_tries_left_ > 0) {
    --scanner_tries_left_;
    return FileWrite::kInUse;
  }
  // Also covers a move onto its own name, which would otherwise erase the file below.
  if (files_.count(to) || dirs_.count(to)) return FileWrite::kExists;
  files_[to] = files_[from];
  files_.erase(from);
  Note(a, "saves the copy " + to);
  return FileWrite::kDone;
}

bool World::RemoveFile(int a, const std::string& path) {
  RecordStep(a);
  OnHolderAction(a);
  return files_.erase(path) > 0;
}

}  // namespace drvn::sim
