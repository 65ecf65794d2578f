// The copy that both deletion commands keep before they delete the node.
#include "utility/backup.h"

#include <gtest/gtest.h>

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

// The node as the main application leaves it, with a stock list two deep.
void SeedNode(MemoryStore& store, const std::string& code) {
  store.SetString(kNode, "rockdata", code);
  store.SetString(kNode, "paramurl", "http:\\\\example.jp\\a");
  store.SetRaw(kNode, "window", kRegBinary, std::string("\1\2\3", 3));
  store.SetString(std::string(kNode) + "\\stocklist\\item1", "url", "http:\\\\a");
  store.SetString(std::string(kNode) + "\\stocklist\\item2", "url", "http:\\\\b");
}

// What the copy of the node must hold: the file of the tree as it is now.
std::string ExpectedCopy(MemoryStore& store) {
  RegistryPtr reg = store.NewRegistry();
  reg->SetRootKey(RootKey::kCurrentUser);
  KeyTree tree;
  EXPECT_TRUE(reg->ReadTree(kNode, tree));
  return RegFileBytes(u"HKEY_CURRENT_USER\\Software\\JavaSoft\\Prefs\\drvn", tree);
}

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() { platform_.clock = ClockTime{9, 5, 7, 2026, 12, 16}; }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& [path, bytes] : platform_.disk) names.push_back(path);
    return names;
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
  const std::string expected = ExpectedCopy(platform_.store);

  EXPECT_EQ(c.command(platform_, kOwner), After::kClose);

  const std::string path = InFolder("drvn-20261216-090507.reg");
  ASSERT_EQ(Files(), std::vector<std::string>{path});
  EXPECT_EQ(platform_.disk[path], expected);
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_EQ(Boxes(), (std::vector<std::string>{c.confirmation, kMsgDeleted}));
  const std::vector<std::string> events = platform_.Events();
  EXPECT_EQ(events,
            (std::vector<std::string>{"box", "lock acquired", "file " + path, "unlock", "box"}));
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

TEST_F(BackupTest, ATakenNameGetsTheNextFreeSuffix) {
  SeedNode(platform_.store, "1");
  platform_.dirs.insert(std::string(platform_.local_app_data) + "\\Dravenel");
  platform_.dirs.insert(kFolder);
  platform_.disk[InFolder("drvn-20261216-090507.reg")] = "first";
  platform_.disk[InFolder("drvn-20261216-090507-2.reg")] = "second";

  DeleteSettings(platform_, kOwner);

  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")], "first");
  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507-2.reg")], "second");
  EXPECT_EQ(platform_.disk.count(InFolder("drvn-20261216-090507-3.reg")), 1u);
  EXPECT_FALSE(platform_.store.HasKey(kNode));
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

const UnwritableCase kUnwritableCases[] = {
    {"NoLocalAppData", [](FakePlatform& p) { p.local_app_data.clear(); }},
    {"NoParentFolder", [](FakePlatform& p) { p.dirs.clear(); }},
    {"FolderNameIsAFile",
     [](FakePlatform& p) { p.disk[p.local_app_data + "\\Dravenel"] = "a file"; }},
    {"WriteFails",
     [](FakePlatform& p) {
       p.fail_file_writes = true;
       p.dirs.insert(p.local_app_data + "\\Dravenel");
       p.dirs.insert(kFolder);
       for (int i = 10; i < 22; ++i)
         p.disk[InFolder("drvn-202601" + std::to_string(i) + "-000000.reg")] = "old";
     }},
    {"EveryNameTaken",
     [](FakePlatform& p) {
       p.dirs.insert(p.local_app_data + "\\Dravenel");
       p.dirs.insert(kFolder);
       p.disk[InFolder("drvn-20261216-090507.reg")] = "taken";
       for (int i = 2; i <= 99; ++i)
         p.disk[InFolder("drvn-20261216-090507-" + std::to_string(i) + ".reg")] = "taken";
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableTest, ::testing::ValuesIn(kUnwritableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing deletion has its copy all the same: it was made before.
TEST_F(BackupTest, ARefusedDeletionStillLeavesTheCopy) {
  SeedNode(platform_.store, "3");
  platform_.store.RefuseDeletion(std::string(kNode) + "\\stocklist\\item2");
  const std::string expected = ExpectedCopy(platform_.store);

  ForceDeleteSettings(platform_, kOwner);

  EXPECT_EQ(Boxes(), (std::vector<std::string>{kMsgForceDeleteConfirm, kMsgDeleteFailed}));
  EXPECT_EQ(platform_.disk[InFolder("drvn-20261216-090507.reg")], expected);
}

// What cannot be read is left out; the rest is copied.
TEST_F(BackupTest, AnUnreadableSubkeyIsLeftOut) {
  SeedNode(platform_.store, "3");
  platform_.store.DenyAllAccess(std::string(kNode) + "\\stocklist\\item1");
  RegistryPtr reg = platform_.store.NewRegistry();
  reg->SetRootKey(RootKey::kCurrentUser);

  ASSERT_EQ(SaveNodeCopy(platform_, *reg), InFolder("drvn-20261216-090507.reg"));

  const std::string& copy = platform_.disk[InFolder("drvn-20261216-090507.reg")];
  auto contains = [&](const std::u16string& text) {
    std::string le;
    for (char16_t c : text) {
      le.push_back(static_cast<char>(c & 0xFF));
      le.push_back(static_cast<char>(c >> 8));
    }
    for (size_t at = copy.find(le); at != std::string::npos; at = copy.find(le, at + 1))
      if (at % 2 == 0) return true;
    return false;
  };
  EXPECT_TRUE(contains(u"\\stocklist\\item2]"));
  EXPECT_FALSE(contains(u"item1"));
  EXPECT_TRUE(contains(u"\"rockdata\"=\"3\""));
}

}  // namespace
}  // namespace drvn::test
