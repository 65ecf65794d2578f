// The recording layer of the diagnostic record: a Platform that passes every
// call on to the real one and adds to the run's account what the call shows
// of the run. What it records, and what it never does:
// - the state code and the request's three values as read and written
//   (the URL and the cache name redacted, common/redact.h), and of any other
//   value only its name;
//   a deletion, and the size of a copy read, never its contents;
// - the shell's start, with its parameters split into arguments by the
//   program's own rule (a request redacted, anything else as lengths), and
//   its result; the files looked for, written, renamed and removed (paths
//   redacted); each failure with the system's code, named for the common ones
//   (common/failure_text.h);
// - each message box by its meaning (a box that reports an end counts as
//   trouble, and the account so far is kept before it shows:
//   common/diagnostics.h; a question does not) and its answer;
// - each announcement on the turn's board;
// - the notes of the logic above it (Platform::Note).
// Waits for the lock, sleeps, clocks and texts are passed on unrecorded; the
// turn's notes say how a wait went. An error raised by the real platform is
// recorded and raised again.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/diagnostic_account.h"
#include "common/platform.h"
#include "common/redact.h"

namespace drvn {

// How a program's shell starts show their parameters (ANSI) in the record:
// split into the arguments that the started program will find, by the
// program's own rule, each redacted or as its length.
using ParametersShown = std::string (*)(Platform& platform, const Redactor& redactor,
                                        const std::string& parameters);

class RecordingPlatform : public Platform {
 public:
  // inner, account and boxes must outlive this object. Without
  // shown_parameters, the parameters of a shell start are shown as their
  // length alone.
  RecordingPlatform(Platform& inner, DiagnosticAccount& account, std::span<const BoxMeaning> boxes,
                    ParametersShown shown_parameters = nullptr);

  // What the account takes out of the texts it shows; gathered from the real
  // platform at its first use.
  const Redactor& Redaction();

  RegistryPtr NewRegistry() override;
  bool SameText(const std::string& a, const std::string& b) override;
  int ShowMessage(WindowHandle owner, const std::string& text, const std::string& title,
                  unsigned style) override;
  bool ShellOpen(const std::string& path, const std::string& parameters) override;
  void LetAnyProcessComeForward() override;
  std::string CurrentDir() override;
  bool FileExists(const std::string& path) override;
  ClockTime Now() override;
  std::string TimeSeparator() override;
  bool IsLeadByte(unsigned char byte) override;
  std::string CommandLine() override;
  LockWait WaitForLock(const std::string& name, unsigned timeout_ms) override;
  void ReleaseLock() override;
  bool ReadLockBoard(LockBoard& board) override;
  void WriteLockBoard(const LockBoard& board) override;
  void Sleep(unsigned milliseconds) override;
  std::uint64_t Milliseconds() override;
  std::string LocalAppDataDir() override;
  bool MakeDir(const std::string& path) override;
  std::vector<std::string> ListFiles(const std::string& folder) override;
  FileWrite WriteNewFile(const std::string& path, const std::string& bytes) override;
  FileWrite MoveToNewName(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;
  void Note(NoteKind kind, const std::string& text) override;
  ProcessFacts ThisProcess() override;
  std::string AnsiToUtf8(const std::string& ansi) override;
  std::string UserProfileDir() override;
  bool SameTextIgnoringCase(const std::string& a, const std::string& b) override;
  std::string ShortPath(const std::string& path) override;
  std::string ThroughAnsi(const std::string& utf8) override;
  std::string ComputerName() override;
  bool AppendWhole(const std::string& path, const std::string& older_path, const std::string& bytes,
                   std::uint64_t rotate_at) override;
  bool OpenFolder(const std::string& path) override;
  std::uint32_t LastFailure() override { return inner_.LastFailure(); }

 private:
  // A UTF-8 path as the account shows it.
  std::string ShownPath(const std::string& utf8_path);
  // An ANSI path, or a parameter, as the account shows it.
  std::string ShownAnsiPath(const std::string& ansi_path);
  std::string ShownParameters(const std::string& ansi_parameters);
  const char* MeaningOf(const std::string& text) const;
  // Adds the text of the inner platform's call that just failed, followed by
  // why (Platform::LastFailure).
  void AddFailure(NoteKind kind, std::string text);
  // Adds the text of a file written or renamed, followed by the result and,
  // unless done, why.
  void AddFileWrite(std::string text, FileWrite result);

  Platform& inner_;
  DiagnosticAccount& account_;
  std::span<const BoxMeaning> boxes_;
  ParametersShown shown_parameters_;
  std::unique_ptr<Redactor> redactor_;  // made at the first text shown
};

}  // namespace drvn
