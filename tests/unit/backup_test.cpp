// The copy that both deletion commands keep before they delete the node.
#include "utility/backup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"
#include "utility/commands.h"
#include "utility/messages.h"
#include "utility/reg_file.h"

namespace drvn::test {
namespace {

constexpr char kNode[] = "\\Software\\JavaSoft\\Prefs\\drvn";
constexpr char kFolder[] = "C:\\Users\\taro\\AppData\\Local\\Dravenel\\Backups";
constexpr WindowHandle kOwner = 0x5150;

using Command = std::function<After(Platform&, WindowHandle)>;

std::string InFolder(const std::string& name) { return std::string(kFolder) + "\\" + name; }

// The node as the main application leaves it, without its state code: a
// stock list two deep.
void SeedNodeWithoutCode(MemoryStore& store) {
  store.SetString(kNode, "paramurl", "http:\\\\example.jp\\a");
  store.SetRaw(kNode, "window", kRegBinary, std::string("\1\2\3", 3));
  store.SetString(std::string(kNode) + "\\stocklist\\item1", "url", "http:\\\\a");
  store.SetString(std::string(kNode) + "\\stocklist\\item2", "url", "http:\\\\b");
}

// The node as the main application leaves it, with the state code.
void SeedNode(MemoryStore& store, const std::string& code) {
  store.SetString(kNode, "rockdata", code);
  SeedNodeWithoutCode(store);
}

// The file of the node's tree as it is in the store.
std::string FileOfNode(MemoryStore& store) {
  RegistryPtr reg = store.NewRegistry();
  reg->SetRootKey(RootKey::kCurrentUser);
  KeyTree tree;
  EXPECT_TRUE(reg->ReadTree(kNode, tree));
  return RegFileBytes(u"HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn", tree);
}

// What the copy of a node seeded by SeedNode must hold: everything but the
// state code.
std::string ExpectedCopy() {
  MemoryStore store;
  SeedNodeWithoutCode(store);
  return FileOfNode(store);
}

// The folder of the copies exists.
void MakeFolder(FakePlatform& platform) {
  platform.dirs.insert(platform.local_app_data + "\\Dravenel");
  platform.dirs.insert(kFolder);
}

// True when the file holds text, as UTF-16LE on a whole unit.
bool Holds(const std::string& file, const std::u16string& text) {
  const std::string le = Le(text);
  for (size_t at = file.find(le); at != std::string::npos; at = file.find(le, at + 1))
    if (at % 2 == 0) return true;
  return false;
}

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() { platform_.clock = ClockTime{9, 5, 7, 2026, 12, 16}; }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& [path, bytes] : platform_.disk) names.push_back(path);
    return names;
  }

  // A copy made as the deletion commands make it.
  std::string Save() {
    RegistryPtr reg = platform_.store.NewRegistry();
    reg->SetRootKey(RootKey::kCurrentUser);
    return SaveNodeCopy(platform_, *reg);
  }

  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const ShownMessage& m : platform_.messages) texts.push_back(m.text);
    return texts;
  }

  FakePlatform platform_;
};

struct CopyCase {
  const char* name;
  Command command;
  const char* confirmation;
  const char* code;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CopyTest : public BackupTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyTest, CopiesTheWholeNodeBeforeDeletingIt) {
  const CopyCase& c = GetParam();
  SeedNode(platform_.store, c.code);

  EXPECT_EQ(c.command(platform_, kOwner), After::kClose);

  const std::string path = InFolder("drvn-20261216-090507.reg");
  ASSERT_EQ(Files(), std::vector<std::string>{path});
  EXPECT_EQ(platform_.disk[path], ExpectedCopy());
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{c.confirmation, kMsgDeleted}));
  // Written whole under a temporary name first, with the lock held.
  const std::vector<std::string> events = platform_.Events();
  EXPECT_EQ(events, (std::vector<std::string>{"box", "lock acquired", "file " + path + ".tmp",
                                              "move " + path, "unlock", "box"}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CopyTest,
    ::testing::Values(CopyCase{"Delete", DeleteSettings, kMsgDeleteConfirm, "1"},
                      CopyCase{"ForcedDelete", ForceDeleteSettings, kMsgForceDeleteConfirm, "3"}),
    [](const auto& info) { return std::string(info.param.name); });

// The paths that do not go on to delete write nothing, not even the folder.
struct NoCopyCase {
  const char* name;
  Command command;
  std::function<void(MemoryStore&)> setup;
  int answer;
};

void PrintTo(const NoCopyCase& c, std::ostream* os) { *os << c.name; }

class NoCopyTest : public BackupTest, public ::testing::WithParamInterface<NoCopyCase> {};

TEST_P(NoCopyTest, WritesNoCopy) {
  const NoCopyCase& c = GetParam();
  c.setup(platform_.store);
  platform_.answers = {c.answer};

  c.command(platform_, kOwner);

  EXPECT_TRUE(platform_.disk.empty());
  EXPECT_EQ(platform_.dirs, std::set<std::string>{platform_.local_app_data});
}

auto Code(const std::string& code) {
  return [code](MemoryStore& s) { SeedNode(s, code); };
}
auto ReadOnly(const std::string& code) {
  return [code](MemoryStore& s) {
    SeedNode(s, code);
    s.DenyFullAccess(kNode);
  };
}
auto Invisible(const std::string& code) {
  return [code](MemoryStore& s) {
    SeedNode(s, code);
    s.DenyAllAccess(kNode);
  };
}
void NoNode(MemoryStore&) {}
void StateAsNumber(MemoryStore& s) {
  SeedNode(s, "1");
  s.SetRaw(kNode, "rockdata", kRegDword, std::string("\1\0\0\0", 4));
}
void NoStateValue(MemoryStore& s) { s.SetString(kNode, "paramurl", "http:\\\\example.jp\\a"); }

const NoCopyCase kNoCopyCases[] = {
    {"DeleteAnsweredNo", DeleteSettings, Code("1"), kIdNo},
    {"ForcedDeleteAnsweredNo", ForceDeleteSettings, Code("3"), kIdNo},
    {"DeleteResident", DeleteSettings, Code("2"), kIdYes},
    {"DeleteRunning", DeleteSettings, Code("3"), kIdYes},
    {"DeleteEnding", DeleteSettings, Code("4"), kIdYes},
    {"DeleteNotObtained", DeleteSettings, Code("0"), kIdYes},
    {"DeleteInvalid", DeleteSettings, Code(" 1"), kIdYes},
    {"DeleteStateAsNumber", DeleteSettings, StateAsNumber, kIdYes},
    {"DeleteNoStateValue", DeleteSettings, NoStateValue, kIdYes},
    {"DeleteNoNode", DeleteSettings, NoNode, kIdYes},
    {"ForcedDeleteNoNode", ForceDeleteSettings, NoNode, kIdYes},
    {"DeleteReadOnly", DeleteSettings, ReadOnly("1"), kIdYes},
    {"ForcedDeleteReadOnly", ForceDeleteSettings, ReadOnly("3"), kIdYes},
    {"DeleteInvisible", DeleteSettings, Invisible("1"), kIdYes},
    {"ForcedDeleteInvisible", ForceDeleteSettings, Invisible("3"), kIdYes},
};

INSTANTIATE_TEST_SUITE_P(Paths, NoCopyTest, ::testing::ValuesIn(kNoCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupTest, KeepsTheTenNewestCopiesAndNothingElseIsTouched) {
  SeedNode(platform_.store, "3");
  platform_.dirs.insert(std::string(platform_.local_app_data) + "\\Dravenel");
  platform_.dirs.insert(kFolder);
  // Eleven older copies, newest last; a suffix sorts after the plain name and
  // by its number.
  const std::vector<std::string> older = {
      "drvn-20250101-000000.reg",   "drvn-20251231-235959.reg",   "drvn-20261216-090506.reg",
      "drvn-20261216-090506-2.reg", "drvn-20261216-090506-9.reg", "drvn-20261216-090506-10.reg",
      "drvn-20261101-120000.reg",   "drvn-20261201-120000.reg",   "drvn-20261215-000000.reg",
      "drvn-20260601-000000.reg",   "drvn-20260301-000000.reg",
  };
  for (const std::string& name : older) platform_.disk[InFolder(name)] = "old";
  // Files that are not copies, however much alike.
  const std::vector<std::string> others = {"notes.txt",
                                           "drvn-old.reg",
                                           "drvn-20200101-000000.txt",
                                           "DRVN-20200101-000000.reg",
                                           "drvn-20200101-000000-1.reg",
                                           "drvn-20200101-000000-02.reg",
                                           "drvn-20200101-000000-100.reg",
                                           "drvn-2020010-1000000.reg",
                                           "x-drvn-20200101-000000.reg"};
  for (const std::string& name : others) platform_.disk[InFolder(name)] = "other";
  platform_.disk["C:\\Users\\taro\\drvn-20000101-000000.reg"] = "elsewhere";

  ForceDeleteSettings(platform_, kOwner);

  // The new one and the nine newest older ones.
  for (const char* gone : {"drvn-20250101-000000.reg", "drvn-20251231-235959.reg"})
    EXPECT_EQ(platform_.disk.count(InFolder(gone)), 0u) << gone;
  for (size_t i = 2; i < older.size(); ++i)
    EXPECT_EQ(platform_.disk.count(InFolder(older[i])), 1u) << older[i];
  EXPECT_EQ(platform_.disk.count(InFolder("drvn-20261216-090507.reg")), 1u);
  for (const std::string& name : others) EXPECT_EQ(platform_.disk[InFolder(name)], "other") << name;
  EXPECT_EQ(platform_.disk.size(), 10 + others.size() + 1);
}

// A clock set back gives the new copy the oldest name: it stays all the same.
TEST_F(BackupTest, TheNewCopyStaysWhateverTheClockSays) {
  SeedNode(platform_.store, "3");
  platform_.dirs.insert(std::string(platform_.local_app_data) + "\\Dravenel");
  platform_.dirs.insert(kFolder);
  for (int day = 10; day < 20; ++day)
    platform_.disk[InFolder("drvn-203001" + std::to_string(day) + "-000000.reg")] = "future";
  platform_.clock = ClockTime{0, 0, 0, 2001, 1, 1};

  ForceDeleteSettings(platform_, kOwner);

  EXPECT_EQ(platform_.disk.count(InFolder("drvn-20010101-000000.reg")), 1u);
  EXPECT_EQ(platform_.disk.count(InFolder("drvn-20300110-000000.reg")), 0u);
  EXPECT_EQ(platform_.disk.size(), 10u);
}

// A new copy's suffix is one more than the highest of its second's copies, so
// that within a second suffix order is the order of making, also after copies
// were removed.
struct SuffixCase {
  const char* name;
  std::vector<std::string> existing;  // in the folder before
  const char* made;                   // the name of the new copy
};

void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.name; }

class SuffixTest : public BackupTest, public ::testing::WithParamInterface<SuffixCase> {};

TEST_P(SuffixTest, ANewCopyComesAfterEveryCopyOfItsSecond) {
  const SuffixCase& c = GetParam();
  SeedNode(platform_.store, "1");
  MakeFolder(platform_);
  for (const std::string& name : c.existing) platform_.disk[InFolder(name)] = name;

  DeleteSettings(platform_, kOwner);

  for (const std::string& name : c.existing) EXPECT_EQ(platform_.disk[InFolder(name)], name);
  EXPECT_EQ(platform_.disk[InFolder(c.made)], ExpectedCopy());
  EXPECT_EQ(platform_.disk.size(), c.existing.size() + 1);
  EXPECT_FALSE(platform_.store.HasKey(kNode));
}

const SuffixCase kSuffixCases[] = {
    {"NoneYet", {}, "drvn-20261216-090507.reg"},
    {"PlainTaken", {"drvn-20261216-090507.reg"}, "drvn-20261216-090507-2.reg"},
    {"PlainAndSecondTaken",
     {"drvn-20261216-090507.reg", "drvn-20261216-090507-2.reg"},
     "drvn-20261216-090507-3.reg"},
    {"AfterTheFirstWereRemoved", {"drvn-20261216-090507-3.reg"}, "drvn-20261216-090507-4.reg"},
    {"AfterAGap",
     {"drvn-20261216-090507.reg", "drvn-20261216-090507-5.reg"},
     "drvn-20261216-090507-6.reg"},
    {"TheLastSuffix", {"drvn-20261216-090507-98.reg"}, "drvn-20261216-090507-99.reg"},
    {"OtherSecondsDoNotCount",
     {"drvn-20261216-090506-7.reg", "drvn-20261216-090508-4.reg", "drvn-20251216-090507-3.reg"},
     "drvn-20261216-090507.reg"},
    {"NamesOfNoCopyDoNotCount",
     {"drvn-20261216-090507-7.txt", "DRVN-20261216-090507-8.reg", "drvn-20261216-090507-09.reg",
      "drvn-20261216-090507-6.reg.bak"},
     "drvn-20261216-090507.reg"},
};

INSTANTIATE_TEST_SUITE_P(Names, SuffixTest, ::testing::ValuesIn(kSuffixCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many copies in one second: the ten made last stay.
TEST_F(BackupTest, CopiesOfOneSecondArePrunedInTheOrderTheyWereMade) {
  SeedNode(platform_.store, "1");
  MakeFolder(platform_);
  const int made = 13;
  for (int i = 1; i <= made; ++i) {
    platform_.store.SetString(kNode, "made", std::to_string(i));
    ASSERT_FALSE(Save().empty()) << i;
  }

  ASSERT_EQ(platform_.disk.size(), size_t{kBackupsKept});
  for (int i = 1; i <= made; ++i) {
    const std::string number = std::to_string(i);
    const std::u16string mark =
        u"\"made\"=\"" + std::u16string(number.begin(), number.end()) + u'"';
    int holding = 0;
    for (const auto& [path, bytes] : platform_.disk) holding += Holds(bytes, mark);
    EXPECT_EQ(holding, i > made - kBackupsKept ? 1 : 0) << "the copy made as number " << i;
  }
}

// The user has confirmed the deletion: it goes on, with the same boxes.
struct UnwritableCase {
  const char* name;
  std::function<void(FakePlatform&)> fault;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class UnwritableTest : public BackupTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTest, DeletesAllTheSameAndRemovesNoOlderCopy) {
  SeedNode(platform_.store, "1");
  GetParam().fault(platform_);
  std::map<std::string, std::string> before = platform_.disk;

  EXPECT_EQ(DeleteSettings(platform_, kOwner), After::kClose);

  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgDeleteConfirm, kMsgDeleted}));
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_EQ(platform_.disk, before);
}

// Tries of a rename refused for longer than any test waits.
constexpr int kForEver = 1 << 20;

// The file operation fails, with twelve older copies in the folder.
std::function<void(FakePlatform&)> Failing(FakePlatform::FileFault fault) {
  return [fault](FakePlatform& p) {
    p.file_fault = fault;
    MakeFolder(p);
    for (int i = 10; i < 22; ++i)
      p.disk[InFolder("drvn-202601" + std::to_string(i) + "-000000.reg")] = "old";
  };
}

const UnwritableCase kUnwritableCases[] = {
    {"NoLocalAppData", [](FakePlatform& p) { p.local_app_data.clear(); }},
    {"NoParentFolder", [](FakePlatform& p) { p.dirs.clear(); }},
    {"FolderNameIsAFile",
     [](FakePlatform& p) { p.disk[p.local_app_data + "\\Dravenel"] = "a file"; }},
    {"WriteFails", Failing(FakePlatform::FileFault::kWrite)},
    {"FlushFails", Failing(FakePlatform::FileFault::kFlush)},
    {"RenameFails", Failing(FakePlatform::FileFault::kMove)},
    {"RenameInUsePastTheBound",
     [](FakePlatform& p) {
       Failing(FakePlatform::FileFault::kNone)(p);
       p.moves_in_use = kForEver;
     }},
    {"EveryNameTaken",
     [](FakePlatform& p) {
       MakeFolder(p);
       p.disk[InFolder("drvn-20261216-090507.reg")] = "taken";
       for (int i = 2; i <= 99; ++i)
         p.disk[InFolder("drvn-20261216-090507-" + std::to_string(i) + ".reg")] = "taken";
     }},
    // A copy of that second has the last suffix: a new one can only come after it.
    {"LastSuffixTaken",
     [](FakePlatform& p) {
       MakeFolder(p);
       p.disk[InFolder("drvn-20261216-090507-99.reg")] = "taken";
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableTest, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing deletion has its copy all the same: it was made before.
TEST_F(BackupTest, ARefusedDeletionStillLeavesTheCopy) {
  SeedNode(platform_.store, "3");
  platform_.store.RefuseDeletion(std::string(kNode) + "\\stocklist\\item2");

  ForceDeleteSettings(platform_, kOwner);

  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgForceDeleteConfirm, kMsgDeleteFailed}));
  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")], ExpectedCopy());
}

// What cannot be read is left out; the rest is copied.
TEST_F(BackupTest, AnUnreadableSubkeyIsLeftOut) {
  SeedNode(platform_.store, "3");
  platform_.store.DenyAllAccess(std::string(kNode) + "\\stocklist\\item1");
  RegistryPtr reg = platform_.store.NewRegistry();
  reg->SetRootKey(RootKey::kCurrentUser);

  ASSERT_EQ(SaveNodeCopy(platform_, *reg), InFolder("drvn-20261216-090507.reg"));

  const std::string& copy = platform_.disk[InFolder("drvn-20261216-090507.reg")];
  EXPECT_TRUE(Holds(copy, u"\\stocklist\\item2]"));
  EXPECT_FALSE(Holds(copy, u"item1"));
  EXPECT_TRUE(Holds(copy, u"\"paramurl\"="));
}

// The node's own state code is left out of the copy, in whatever form and
// case of its name; everything else is copied as it is, values and subkeys of
// that name below the node included.
struct StateCodeCase {
  const char* name;
  std::function<void(MemoryStore&)> code;  // stages the node's state code
};

void PrintTo(const StateCodeCase& c, std::ostream* os) { *os << c.name; }

class StateCodeTest : public BackupTest, public ::testing::WithParamInterface<StateCodeCase> {};

// The node without its state code, with values and subkeys named like it.
void SeedLookAlikes(MemoryStore& store) {
  SeedNodeWithoutCode(store);
  store.SetString(kNode, "rockdata2", "3");
  store.SetString(kNode, "rockdat", "3");
  store.SetString(kNode, "", "3");
  store.SetString(std::string(kNode) + "\\stocklist\\item1", "rockdata", "3");
  store.SetString(std::string(kNode) + "\\rockdata", "rockdata", "4");
}

TEST_P(StateCodeTest, TheCopyHoldsEverythingButTheStateCode) {
  SeedLookAlikes(platform_.store);
  GetParam().code(platform_.store);
  MemoryStore without_code;
  SeedLookAlikes(without_code);

  ASSERT_EQ(Save(), InFolder("drvn-20261216-090507.reg"));

  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")], FileOfNode(without_code));
}

auto CodeValue(const char* name, std::uint32_t type, const std::string& data) {
  return [=](MemoryStore& s) { s.SetRaw(kNode, name, type, data); };
}

const StateCodeCase kStateCodeCases[] = {
    {"None", [](MemoryStore&) {}},
    {"Running", CodeValue("rockdata", kRegSz, std::string("3\0", 2))},
    {"Resident", CodeValue("rockdata", kRegSz, std::string("2\0", 2))},
    {"Ending", CodeValue("rockdata", kRegSz, std::string("4\0", 2))},
    {"Ended", CodeValue("rockdata", kRegSz, std::string("1\0", 2))},
    {"WithoutTerminator", CodeValue("rockdata", kRegSz, "3")},
    {"Number", CodeValue("rockdata", kRegDword, std::string("\3\0\0\0", 4))},
    {"EmptyBinary", CodeValue("rockdata", kRegBinary, "")},
    {"NameInCapitals", CodeValue("ROCKDATA", kRegSz, std::string("3\0", 2))},
    {"NameInMixedCase", CodeValue("RockData", kRegSz, std::string("3\0", 2))},
};

INSTANTIATE_TEST_SUITE_P(Codes, StateCodeTest, ::testing::ValuesIn(kStateCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A node that holds nothing but its state code gives a copy of the empty key.
TEST_F(BackupTest, ANodeOfOnlyTheStateCodeGivesAnEmptyKey) {
  platform_.store.SetString(kNode, "rockdata", "3");

  ASSERT_EQ(Save(), InFolder("drvn-20261216-090507.reg"));

  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")],
            RegFileBytes(u"HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn", KeyTree{}));
}

// Temporary files of copies that an earlier run left behind are removed and
// never count as copies; files of other names, however alike, stay.
TEST_F(BackupTest, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
  SeedNode(platform_.store, "3");
  MakeFolder(platform_);
  // Nine copies: with the new one, ten, so that none is removed.
  std::vector<std::string> older;
  for (int day = 10; day < 19; ++day)
    older.push_back("drvn-202601" + std::to_string(day) + "-000000.reg");
  for (const std::string& name : older) platform_.disk[InFolder(name)] = "old";
  const std::vector<std::string> leftovers = {
      "drvn-20261216-090507.reg.tmp",  // the new copy's own temporary name
      "drvn-20261216-090506-2.reg.tmp",
      "drvn-20200101-000000.reg.tmp",
  };
  for (const std::string& name : leftovers) platform_.disk[InFolder(name)] = "half";
  const std::vector<std::string> others = {
      "drvn-20261216-090506.tmp",         "notes.reg.tmp",
      "drvn-20261216-090506.reg.tmp.txt", "drvn-20261216-090506.reg.TMP",
      "DRVN-20261216-090506.reg.tmp",     "drvn-20261216-090506-1.reg.tmp",
      "drvn-20261216-090506.reg.tmp.tmp", "drvn-20261216-090506.tmp.reg",
      "x-drvn-20261216-090506.reg.tmp",   "drvn-2026121-6090506.reg.tmp",
  };
  for (const std::string& name : others) platform_.disk[InFolder(name)] = "other";
  const std::string elsewhere = "C:\\Users\\taro\\drvn-20261216-090506.reg.tmp";
  platform_.disk[elsewhere] = "elsewhere";

  ForceDeleteSettings(platform_, kOwner);

  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")], ExpectedCopy());
  for (const std::string& name : older) EXPECT_EQ(platform_.disk[InFolder(name)], "old") << name;
  for (const std::string& name : leftovers)
    EXPECT_EQ(platform_.disk.count(InFolder(name)), 0u) << name;
  for (const std::string& name : others) EXPECT_EQ(platform_.disk[InFolder(name)], "other") << name;
  EXPECT_EQ(platform_.disk[elsewhere], "elsewhere");
  EXPECT_EQ(platform_.disk.size(), older.size() + 1 + others.size() + 1);
}

// A leftover temporary file that cannot be removed is no copy either: it keeps
// its name, which the new copy then does not take, and no older copy is
// removed for it.
TEST_F(BackupTest, ALeftoverThatCannotBeRemovedCountsForNothing) {
  SeedNode(platform_.store, "3");
  MakeFolder(platform_);
  for (int day = 10; day < 19; ++day)
    platform_.disk[InFolder("drvn-202601" + std::to_string(day) + "-000000.reg")] = "old";
  const std::string leftover = InFolder("drvn-20261216-090507.reg.tmp");
  platform_.disk[leftover] = "half";
  platform_.in_use.insert(leftover);
  std::map<std::string, std::string> after = platform_.disk;

  ASSERT_EQ(Save(), InFolder("drvn-20261216-090507-2.reg"));

  after[InFolder("drvn-20261216-090507-2.reg")] = ExpectedCopy();
  EXPECT_EQ(platform_.disk, after);
}

// A copy ended half-way leaves nothing that counts as a copy, removes no older
// copy and, where removal works, leaves nothing at all. A file that failed to
// be written is removed through its own handle, not by name; a whole file whose
// rename failed is removed by name. The next copy then finds every older copy
// and no temporary file.
struct HalfWayCase {
  const char* name;
  FakePlatform::FileFault fault;
  bool removal_fails;
  int moves_in_use = 0;  // the rename is refused, the file in use, for so many tries
};

void PrintTo(const HalfWayCase& c, std::ostream* os) { *os << c.name; }

class HalfWayTest : public BackupTest, public ::testing::WithParamInterface<HalfWayCase> {};

TEST_P(HalfWayTest, LeavesNothingThatCountsAsACopy) {
  const HalfWayCase& c = GetParam();
  SeedNode(platform_.store, "3");
  MakeFolder(platform_);
  for (int day = 10; day < 19; ++day)
    platform_.disk[InFolder("drvn-202601" + std::to_string(day) + "-000000.reg")] = "old";
  const std::map<std::string, std::string> before = platform_.disk;
  platform_.file_fault = c.fault;
  platform_.removal_fails = c.removal_fails;
  platform_.moves_in_use = c.moves_in_use;

  EXPECT_EQ(Save(), "");

  const std::string temp = InFolder("drvn-20261216-090507.reg.tmp");
  for (const auto& [path, bytes] : before) EXPECT_EQ(platform_.disk[path], bytes) << path;
  if (c.removal_fails) {
    for (const auto& [path, bytes] : platform_.disk) {
      if (before.count(path) == 0) {
        EXPECT_EQ(path, temp) << "only a temporary file may be left";
      }
    }
  } else {
    EXPECT_EQ(platform_.disk, before);
  }
  std::vector<std::string> removals;
  for (const std::string& event : platform_.Events())
    if (event.rfind("remove ", 0) == 0) removals.push_back(event.substr(7));
  if (c.fault == FakePlatform::FileFault::kMove || c.moves_in_use > 0) {
    EXPECT_EQ(removals, std::vector<std::string>{temp});
  } else {
    EXPECT_EQ(removals, std::vector<std::string>{});
  }

  platform_.file_fault = FakePlatform::FileFault::kNone;
  platform_.removal_fails = false;
  platform_.moves_in_use = 0;
  const std::string path = Save();
  EXPECT_EQ(path, InFolder("drvn-20261216-090507.reg"));
  std::map<std::string, std::string> after = before;
  after[path] = ExpectedCopy();
  EXPECT_EQ(platform_.disk, after);
}

const HalfWayCase kHalfWayCases[] = {
    {"WriteFails", FakePlatform::FileFault::kWrite, false},
    {"FlushFails", FakePlatform::FileFault::kFlush, false},
    {"RenameFails", FakePlatform::FileFault::kMove, false},
    {"WriteFailsAndRemovalToo", FakePlatform::FileFault::kWrite, true},
    {"FlushFailsAndRemovalToo", FakePlatform::FileFault::kFlush, true},
    {"RenameFailsAndRemovalToo", FakePlatform::FileFault::kMove, true},
    {"InUsePastTheBound", FakePlatform::FileFault::kNone, false, kForEver},
    // A program that holds the file refuses its removal too.
    {"InUsePastTheBoundAndRemovalToo", FakePlatform::FileFault::kNone, true, kForEver},
};

INSTANTIATE_TEST_SUITE_P(Faults, HalfWayTest, ::testing::ValuesIn(kHalfWayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A rename refused because another program has the fresh copy open (a virus
// scanner looking at it) is tried again after short sleeps, for up to 2 s: a
// small part of the deletion's announced 30 s. Still refused then, the copy
// counts as failed (HalfWayTest, UnwritableTest).
struct InUseCase {
  const char* name;
  int tries_in_use;  // refused tries before the file is free
  bool kept;
};

void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.name; }

class InUseTest : public BackupTest, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(InUseTest, TheRenameIsTriedAgainForUpTo2Seconds) {
  const InUseCase& c = GetParam();
  SeedNode(platform_.store, "3");
  MakeFolder(platform_);
  platform_.moves_in_use = c.tries_in_use;
  const std::uint64_t start = platform_.now_ms;

  const std::string path = Save();

  const std::uint64_t waited = platform_.now_ms - start;
  EXPECT_LE(waited, 2000u) << "slept past the bound";
  for (unsigned sleep : platform_.sleeps) EXPECT_LE(sleep, 250u) << "not a short sleep";
  if (c.kept) {
    EXPECT_EQ(path, InFolder("drvn-20261216-090507.reg"));
    EXPECT_EQ(platform_.disk, (std::map<std::string, std::string>{{path, ExpectedCopy()}}));
    EXPECT_EQ(platform_.sleeps.size(), static_cast<size_t>(c.tries_in_use))
        << "one sleep after each refused try, none after the rename";
  } else {
    EXPECT_EQ(path, "");
    EXPECT_TRUE(platform_.disk.empty()) << "the temporary file was left";
    EXPECT_GE(waited, 1500u) << "gave up well before the bound";
  }
}

const InUseCase kInUseCases[] = {
    {"FreeAtOnce", 0, true},
    {"InUseOnce", 1, true},
    {"InUseForAFewTries", 4, true},
    {"InUsePastTheBound", kForEver, false},
};

INSTANTIATE_TEST_SUITE_P(Tries, InUseTest, ::testing::ValuesIn(kInUseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drvn::test
