/*
 * Holds the texts for the situations in which a launch may go differently from the usual: a
 * request lost, a second copy started, the "already running" box shown, or a run that merely lasts
 * long. It is constant data with one check made while compiling, and nothing here decides when an
 * exception applies. Each row ties an Exception value to a short phrase and a full explanation.
 * The check keeps the rows in the order of the enumeration, so the number of an Exception is also
 * the index of its row and no search is needed.
 */
#include "tests/sim/exceptions.h"

namespace drvn::sim {

// The times are written out in the texts and not computed, so a change of a wait in the programs
// has to be carried over by hand. They also depend on each other: the 63 s of kLateAnswer are the
// 60 s allowed for an answer plus the 3 s that waiters add to an announced time, as kHungHolder
// says. Some texts point to others with "below" or "as above", so moving a row can break such a
// reference. Neighbouring literals join without a separator, so each piece but the last needs its
// blank at the end.
constexpr ExceptionRow kExceptions[kExceptionCount] = {
    {Exception::kAppReadsUnlocked, "the application reads a record written without the lock",
     "The main application does not take this lock, so it may still read a record half "
     "written by a program that went on without the lock (below), and take up a request "
     "made of two."},
    {Exception::kLateTakeUp, "a take-up later than 5 s",
     "A resident instance that takes a request up later than 5 s lets the next controller "
     "read the pending \"1\" and start a second copy; the request may then be lost."},
    {Exception::kLongProcessing, "a processing longer than 5 s",
     "A resident instance that processes a request longer than 5 s lets the next "
     "controller read \"3\" and show the \"already running\" box; its request is not "
     "handed over."},
    {Exception::kLateAnswer, "no answer within 60 s",
     "A main application that does not answer within 60 s of the shell's return lets the "
     "controllers behind in: they read \"1\" and start it again, 63 s after the shell's "
     "return at the latest."},
    {Exception::kAppEnded, "the application ended without answering",
     "A main application that ends without answering (it crashes, or is ended in the Task "
     "Manager) leaves its last code behind: a request pending on \"1\", or handed over on "
     "a \"2\" that nobody answers any more, is never taken up and is lost, and a \"3\" "
     "gets the \"already running\" box until the record is repaired."},
    {Exception::kHungHolder, "a holder that hangs, and the waiters that give up on it",
     "A holder that hangs (a suspended process, a shell call that does not return) is "
     "given up on after what it announced plus 3 s: its waiters go on without the lock, as "
     "before there was one, and may read its pending \"1\" and start a second copy, or "
     "write their request over its own, which is then lost."},
    {Exception::kRefusedLock, "a program refused the lock or its board",
     "A program that cannot open the lock (above) goes on without the lock after its wait, "
     "with the same risks; so does one that cannot open the board, behind a queue that "
     "lasts longer than one turn."},
    {Exception::kBoardWriteFails, "a board write that fails",
     "A write of the board that fails (the registry refuses it; the holder cannot tell) "
     "leaves the holder's earlier announcement there: its waiters go by that, and may go "
     "on before the holder is done, with the same risks."},
    {Exception::kBoardKeyDeleted, "the boards' key deleted",
     "The boards' key deleted while the programs run (by a cleaning tool) takes the last "
     "announcement with it: a holder killed before it announces again is not honoured, and "
     "the next one may read its \"1\" and start the application a second time."},
    {Exception::kKilledBeforeHandover, "a controller killed before it handed over",
     "A controller that is ended (in the Task Manager, or at logoff) before it has handed "
     "its request over or started the application loses that request."},
    {Exception::kKilledInShell, "a controller killed in the shell's call",
     "A controller ended during the shell's call, after the shell has started the "
     "application, is honoured only for what it announced before the call (60 s, less the "
     "shell's wait): an application that answers later than that may be started a second "
     "time."},
    {Exception::kResetUnderApp, "a reset or deletion while the application runs",
     "A reset or a deletion while the main application still runs (the repairs are for a "
     "record stuck with nobody resident; a controller resets a record it finds invalid) "
     "leaves the application and the record at odds: the next launch starts a second copy, "
     "and a request handed over before may be lost."},
    {Exception::kStartedByHand, "Dravenel.exe started by hand",
     "`Dravenel.exe` started by hand, not through the controller, takes no turn: started "
     "while a controller starts it or hands a request over, it may answer in the other's "
     "place, and a request may be lost."},
    {Exception::kTwoCopies, "two copies of the application",
     "Two copies of the main application, started as above, answer in each other's place "
     "while both run: a request handed over to them may be lost, and a \"3\" of one may "
     "get the \"already running\" box from a controller that the other has let in."},
    {Exception::kBusyBurst, "a burst larger than two minutes of turns",
     "A burst of more launches than two minutes of turns can serve gets the \"already "
     "running\" box for the rest."},
    {Exception::kPauseInShell, "a pause of the machine in the shell's call",
     "A pause of the whole machine during the shell's call of a start (on Vista, whose "
     "clock counts sleep; in a virtual machine whose pause moves the clock on), which the "
     "starter cannot announce anew until the call returns, ends that turn for its waiters: "
     "they may read \"1\" and start the application a second time."},
    {Exception::kRunLasts, "a controller's run lasts its turn",
     "A controller's run lasts until its turn is over (up to 10 s after a handover, up to "
     "65 s after a start, plus the shell's call, and a killed holder's time that it "
     "honours), although it has no window."},
};

// Compares the id of each row with its index and stops at the first difference. It is constexpr so
// that the static_assert below can call it; it costs nothing when the program runs.
constexpr bool InOrder() {
  // If the rows of kLateTakeUp and kLongProcessing, 1 and 2, were swapped, the loop would pass 0
  // and stop at 1, where it finds id 2. A row left out in the middle moves the later ones up by
  // one and is found at the gap in the same way.
  for (int i = 0; i < kExceptionCount; ++i)
    if (kExceptions[i].id != static_cast<Exception>(i)) return false;
  return true;
}
// A new exception needs its enumerator, the count and its row changed together, with the row at
// the place its value gives. A row in the wrong place then stops the build, where otherwise an
// index would quietly fetch the text of another exception.
static_assert(InOrder(), "kExceptions[i] is the row of Exception(i)");

}  // namespace drvn::sim
