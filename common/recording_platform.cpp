/*
 * Turns calls on a platform and its registry into lines of the run's account, while callers get
 * the wrapped object's result or error unchanged. Registry operations go through a wrapper that
 * NewRegistry makes; it shares this platform's redactor and account. Texts are converted to UTF-8
 * first, then redacted, quoted or reduced to a length, and only then added. An operation that
 * fails is added through one of the AddFailure helpers, which ask the wrapped object for its last
 * failure, so that question has to come after the call it explains.
 */
#include "common/recording_platform.h"

#include <cstring>
#include <utility>

#include "common/diagnostics.h"
#include "common/failure_text.h"
#include "common/fixed_digits.h"
#include "common/launch_record.h"
#include "common/redact.h"

namespace drvn {
namespace {

// What the account shows of a value: the state code and the request's three
// values, redacted; of any other value nothing. platform: the recording one,
// asked for what to redact only where there is something to redact.
std::string ShownValue(const std::string& name, const std::string& utf8_value,
                       RecordingPlatform& platform) {
  // Names are compared exactly, so one that differs even in case falls through to the last line
  // and shows nothing of its value. A new value stays hidden until it gets a line here.
  if (name == kStateValue || name == kExecNoValue) return Quoted(utf8_value);
  if (name == kUrlValue) return Quoted(platform.Redaction().Url(utf8_value));
  if (name == kCacheNameValue) return Quoted(platform.Redaction().Path(utf8_value));
  return "(not recorded)";
}

const char* FileWriteText(FileWrite result) {
  switch (result) {
    case FileWrite::kDone:
      return "done";
    case FileWrite::kExists:
      return "the name is taken";
    case FileWrite::kInUse:
      return "in use";
    // Leaves the switch for the shared return below, which also serves a number outside the
    // enumeration. With no default case, a compiler that checks switches can point out an
    // enumerator added later.
    case FileWrite::kFailed:
      break;
  }
  return "failed";
}

// ERROR_FILE_NOT_FOUND: what a missing key or value fails with.
constexpr std::uint32_t kFileNotFound = 2;

const char* AnswerText(int answer) {
  switch (answer) {
    case kIdOk:
      return "OK";
    case kIdYes:
      return "Yes";
    case kIdNo:
      return "No";
    // Takes in whatever is not one of the three buttons above, so the account does not tell such
    // answers apart.
    default:
      return "closed";
  }
}

// Records what each operation found; the names and keys are ANSI. Of a value
// read as stored (ReadValue), whether it was found.
class RecordingRegistry : public Registry {
 public:
  // platform: the recording one, which knows what to redact once asked.
  RecordingRegistry(RegistryPtr inner, RecordingPlatform& platform, DiagnosticAccount& account)
      : inner_(std::move(inner)), platform_(platform), account_(account) {}

  // Not recorded, so the keys in the account stand without their root.
  void SetRootKey(RootKey root) override { inner_->SetRootKey(root); }

  // Only a refusal gets a line; a key that opens shows in the account through the reads and writes
  // that follow.
  bool OpenKey(const std::string& key, bool can_create) override {
    const bool open = inner_->OpenKey(key, can_create);
    if (!open) AddFailure("registry: cannot open " + Key(key));
    return open;
  }

  bool KeyExists(const std::string& key) override {
    const bool exists = inner_->KeyExists(key);
    // The text already says that the key is missing, so code 2 adds nothing to it. Another code,
    // such as 5, means the question failed for a different reason, and that cause is appended.
    if (!exists) AddFailure("registry: no key " + Key(key), kFileNotFound);
    return exists;
  }

  bool ValueExists(const std::string& name) override {
    const bool exists = inner_->ValueExists(name);
    if (!exists) AddFailure("registry: no value " + Name(name), kFileNotFound);
    return exists;
  }

  std::string ReadString(const std::string& name) override {
    try {
      std::string text = inner_->ReadString(name);
      account_.Add("read " + Name(name) + ": " + Shown(name, text));
      return text;
    } catch (...) {
      // The reader's error is noted as plain, while a failed write below counts as trouble. Both
      // are raised again, so the caller sees the same error as without the recording.
      AddFailure("read " + Name(name) + ": error: " + CurrentErrorText());
      throw;
    }
  }

  void WriteString(const std::string& name, const std::string& text) override {
    try {
      inner_->WriteString(name, text);
      account_.Add("write " + Name(name) + ": " + Shown(name, text));
    } catch (...) {
      AddFailure(
          "write " + Name(name) + ": " + Shown(name, text) + " failed: " + CurrentErrorText(), 0,
          NoteKind::kTrouble);
      throw;
    }
  }

  void CloseKey() override { inner_->CloseKey(); }

  bool DeleteKey(const std::string& key) override {
    const bool deleted = inner_->DeleteKey(key);
    if (deleted)
      account_.Add("registry: delete " + Key(key) + ": done");
    else
      AddFailure("registry: delete " + Key(key) + ": failed");
    return deleted;
  }

  bool ReadTree(const std::string& key, KeyTree& tree) override {
    const bool read = inner_->ReadTree(key, tree);
    // The tree itself is never put into the text: only the key and whether the read succeeded.
    const std::string text = "registry: read " + Key(key) + " whole for a copy: ";
    if (read)
      account_.Add(text + "done");
    else
      AddFailure(text + "cannot be read");
    return read;
  }

  bool ReadValue(const std::string& key, const std::string& name, StoredValue& value) override {
    const bool read = inner_->ReadValue(key, name, value);
    // A value that is not there is an ordinary outcome here: it is added as "none", without asking
    // for the system's code.
    account_.Add("read " + Name(name) + " of " + Key(key) + (read ? ": found" : ": none"));
    return read;
  }

 private:
  // Adds the text of an operation that just failed, followed by why, unless
  // the code is the one the text says already (expected).
  void AddFailure(std::string text, std::uint32_t expected = 0, NoteKind kind = NoteKind::kPlain) {
    // With the default expected of 0, a code of 0 appends nothing. With expected 2, code 2 leaves
    // the text as it is, and code 0 or 5 has its cause appended.
    const std::uint32_t code = inner_->LastFailure();
    if (code != expected) text += FailureCause(code);
    account_.Add(kind, text);
  }
  std::string Utf8(const std::string& ansi) { return platform_.AnsiToUtf8(ansi); }
  std::string Shown(const std::string& name, const std::string& ansi_value) {
    // Converted before redaction, because the redactor looks for separators byte by byte: in a
    // double-byte ANSI code page the second byte of a character can equal a backslash and would
    // split a name.
    return ShownValue(name, Utf8(ansi_value), platform_);
  }
  std::string Key(const std::string& key) { return Utf8(key); }
  std::string Name(const std::string& name) { return Quoted(Utf8(name)); }

  RegistryPtr inner_;
  // Both references are borrowed, so a registry from NewRegistry must not be used after the
  // recording platform or the account is gone.
  RecordingPlatform& platform_;
  DiagnosticAccount& account_;
};

}  // namespace

RecordingPlatform::RecordingPlatform(Platform& inner, DiagnosticAccount& account,
                                     std::span<const BoxMeaning> boxes,
                                     ParametersShown shown_parameters)
    : inner_(inner), account_(account), boxes_(boxes), shown_parameters_(shown_parameters) {}

const Redactor& RecordingPlatform::Redaction() {
  // Built on inner_, so what the redactor asks for goes round this layer. It is made once and
  // kept, so the returned reference stays valid as long as this object, and a later change of
  // profile folder is not noticed.
  if (!redactor_) redactor_ = std::make_unique<Redactor>(inner_);
  return *redactor_;
}

std::string RecordingPlatform::UserProfileDir() { return inner_.UserProfileDir(); }

bool RecordingPlatform::SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return inner_.SameTextIgnoringCase(a, b);
}

std::string RecordingPlatform::ShortPath(const std::string& path) { return inner_.ShortPath(path); }

std::string RecordingPlatform::ThroughAnsi(const std::string& utf8) {
  return inner_.ThroughAnsi(utf8);
}

std::string RecordingPlatform::ComputerName() { return inner_.ComputerName(); }

std::string RecordingPlatform::ShownPath(const std::string& utf8_path) {
  return Quoted(Redaction().Path(utf8_path));
}

// For the calls that take ANSI paths (FileExists, ShellOpen). Those that write, rename or remove
// files hand UTF-8 to ShownPath directly; mixing the two up would garble a non-ASCII profile name,
// and the redactor would not recognise it.
std::string RecordingPlatform::ShownAnsiPath(const std::string& ansi_path) {
  return ShownPath(inner_.AnsiToUtf8(ansi_path));
}

// Split by the program's own rule, on the ANSI bytes; no second parser here.
std::string RecordingPlatform::ShownParameters(const std::string& ansi_parameters) {
  // Counts ANSI bytes, not characters: parameters of 12 bytes show as "[12 chars]".
  if (!shown_parameters_) return LengthShown(ansi_parameters.size());
  return shown_parameters_(inner_, Redaction(), ansi_parameters);
}

void RecordingPlatform::AddFailure(NoteKind kind, std::string text) {
  // Unlike the registry's helper, this one appends the cause whatever the code is.
  text += FailureCause(inner_.LastFailure());
  account_.Add(kind, text);
}

void RecordingPlatform::AddFileWrite(std::string text, FileWrite result) {
  // The result always ends the text, and anything but kDone, a taken name included, also gets the
  // system's cause. It stays a plain note, as the caller may simply try another name.
  text += FileWriteText(result);
  if (result == FileWrite::kDone)
    account_.Add(text);
  else
    AddFailure(NoteKind::kPlain, std::move(text));
}

// A text that begins with a known one and goes on after a line break (with a
// path, say) is that box, unless it is another box's whole text.
const char* RecordingPlatform::MeaningOf(const std::string& text) const {
  // Whole texts are tried over the entire table first. With boxes "A" and "A\nB", the text "A\nB"
  // would otherwise be taken for "A" if that came first.
  for (const BoxMeaning& box : boxes_)
    if (text == box.text) return box.meaning;
  for (const BoxMeaning& box : boxes_) {
    const std::size_t length = std::strlen(box.text);
    // The size test comes first, so that text[length] is a character of the text. "Done" matches
    // "Done\nC:\\x" but not "Done now". Where several known beginnings fit, the first in the table
    // wins.
    if (text.size() > length && text[length] == '\n' && text.compare(0, length, box.text) == 0)
      return box.meaning;
  }
  // The unknown text is not copied into the account, so a box missing from the table can be told
  // only by this line.
  return "a message of unknown meaning";
}

RegistryPtr RecordingPlatform::NewRegistry() {
  return std::make_unique<RecordingRegistry>(inner_.NewRegistry(), *this, account_);
}

bool RecordingPlatform::SameText(const std::string& a, const std::string& b) {
  return inner_.SameText(a, b);
}

int RecordingPlatform::ShowMessage(WindowHandle owner, const std::string& text,
                                   const std::string& title, unsigned style) {
  const bool question = (style & kMbYesNo) == kMbYesNo;
  const std::string box =
      std::string(question ? "question" : "message") + " box: " + MeaningOf(text);
  // Added before the box shows, so a run that ends while it is open still has the line; the answer
  // follows as a second one. The account is kept through inner_, so keeping it adds no lines to
  // it.
  account_.Add(question ? NoteKind::kPlain : NoteKind::kTrouble, box);
  // A box that reports an end may be the run's last act: a run ended while
  // it is open has kept its account. The rest of the run continues it.
  if (!question) KeepAccount(inner_, account_);
  try {
    const int answer = inner_.ShowMessage(owner, text, title, style);
    account_.Add(box + ": answered " + AnswerText(answer));
    return answer;
  } catch (...) {
    account_.Add(NoteKind::kTrouble, box + ": cannot be shown: " + CurrentErrorText());
    throw;
  }
}

bool RecordingPlatform::ShellOpen(const std::string& path, const std::string& parameters) {
  const std::string start = "shell: open " + ShownAnsiPath(path);
  // The parameters appear only in this line, added before the start; the result lines below repeat
  // just the path.
  account_.Add(start + " with " + ShownParameters(parameters));
  try {
    const bool started = inner_.ShellOpen(path, parameters);
    if (started)
      account_.Add(start + ": started");
    else
      AddFailure(NoteKind::kTrouble, start + ": failed");
    return started;
  } catch (...) {
    account_.Add(NoteKind::kTrouble, start + ": error: " + CurrentErrorText());
    throw;
  }
}

void RecordingPlatform::LetAnyProcessComeForward() {
  inner_.LetAnyProcessComeForward();
  account_.Add("any process may come to the front");
}

std::string RecordingPlatform::CurrentDir() { return inner_.CurrentDir(); }

bool RecordingPlatform::FileExists(const std::string& path) {
  const bool exists = inner_.FileExists(path);
  // A missing file is an answer, not a failure, so no cause is asked for.
  account_.Add("file " + ShownAnsiPath(path) + (exists ? ": exists" : ": missing"));
  return exists;
}

ClockTime RecordingPlatform::Now() { return inner_.Now(); }

std::string RecordingPlatform::TimeSeparator() { return inner_.TimeSeparator(); }

bool RecordingPlatform::IsLeadByte(unsigned char byte) { return inner_.IsLeadByte(byte); }

std::string RecordingPlatform::CommandLine() { return inner_.CommandLine(); }

// A waiter asks in slices of kLockSliceMs: at 250 ms each, a wait of 120 s would add some 480
// lines if they were recorded.
LockWait RecordingPlatform::WaitForLock(const std::string& name, unsigned timeout_ms) {
  return inner_.WaitForLock(name, timeout_ms);
}

void RecordingPlatform::ReleaseLock() { inner_.ReleaseLock(); }

bool RecordingPlatform::ReadLockBoard(LockBoard& board) { return inner_.ReadLockBoard(board); }

// A release writes the board on every path, also while an error unwinds:
// what the account cannot take (no memory) is left out of it.
void RecordingPlatform::WriteLockBoard(const LockBoard& board) {
  // Outside the try: an error of the real write reaches the caller, and no line then claims an
  // announcement.
  inner_.WriteLockBoard(board);
  try {
    // Read after the write, so the time shown can be slightly less than announced: a deadline of
    // 105000 seen at 100003 leaves 4997. A deadline not ahead of now shows as done; the comparison
    // also keeps the unsigned subtraction from wrapping.
    const std::uint64_t now = inner_.Milliseconds();
    account_.Add("board: turn " + std::to_string(board.turn) +
                 (board.deadline_ms > now ? " ends within " + Ms(board.deadline_ms - now)
                                          : std::string(" done")));
  } catch (...) {
  }
}

void RecordingPlatform::Sleep(unsigned milliseconds) { inner_.Sleep(milliseconds); }

std::uint64_t RecordingPlatform::Milliseconds() { return inner_.Milliseconds(); }

std::string RecordingPlatform::LocalAppDataDir() { return inner_.LocalAppDataDir(); }

bool RecordingPlatform::MakeDir(const std::string& path) {
  const bool made = inner_.MakeDir(path);
  // Only the failure is recorded; a folder made or accepted leaves no line.
  if (!made) AddFailure(NoteKind::kPlain, "folder " + ShownPath(path) + ": cannot be made");
  return made;
}

std::vector<std::string> RecordingPlatform::ListFiles(const std::string& folder) {
  return inner_.ListFiles(folder);
}

FileWrite RecordingPlatform::WriteNewFile(const std::string& path, const std::string& bytes) {
  const FileWrite result = inner_.WriteNewFile(path, bytes);
  // The text says "written" whatever happened; the result after the colon decides. Of the contents
  // only the byte count is shown.
  std::string text = "file " + ShownPath(path) + " written (";
  AppendNumber(text, bytes.size());
  AddFileWrite(text + " bytes): ", result);
  return result;
}

FileWrite RecordingPlatform::MoveToNewName(const std::string& from, const std::string& to) {
  const FileWrite result = inner_.MoveToNewName(from, to);
  AddFileWrite("file " + ShownPath(from) + " renamed to " + ShownPath(to) + ": ", result);
  return result;
}

bool RecordingPlatform::RemoveFile(const std::string& path) {
  const bool removed = inner_.RemoveFile(path);
  if (removed)
    account_.Add("file " + ShownPath(path) + " removed");
  else
    AddFailure(NoteKind::kPlain, "file " + ShownPath(path) + ": cannot be removed");
  return removed;
}

// Ends here: the note goes into the account and is not passed on to inner_.
void RecordingPlatform::Note(NoteKind kind, const std::string& text) { account_.Add(kind, text); }

ProcessFacts RecordingPlatform::ThisProcess() { return inner_.ThisProcess(); }

std::string RecordingPlatform::AnsiToUtf8(const std::string& ansi) {
  return inner_.AnsiToUtf8(ansi);
}

bool RecordingPlatform::AppendWhole(const std::string& path, const std::string& older_path,
                                    const std::string& bytes, std::uint64_t rotate_at) {
  // Adds no line even when it fails, unlike WriteNewFile; only the caller learns the result.
  return inner_.AppendWhole(path, older_path, bytes, rotate_at);
}

bool RecordingPlatform::OpenFolder(const std::string& path) {
  const bool opened = inner_.OpenFolder(path);
  if (opened)
    account_.Add("folder " + ShownPath(path) + " opened");
  else
    AddFailure(NoteKind::kPlain, "folder " + ShownPath(path) + ": cannot be opened");
  return opened;
}

}  // namespace drvn
