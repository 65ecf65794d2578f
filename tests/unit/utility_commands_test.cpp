#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/expected_texts.h"
#include "tests/support/fake_platform.h"
#include "tests/unit/utility_faults.h"
#include "utility/commands.h"
#include "utility/messages.h"

namespace drvn::test {
namespace {

// Error texts that only these tests reach, from the tests' own copy rather than
// the program's constants: a wrong text in the program must fail here.
namespace text = ::e2e::text;

constexpr char kNode[] = "\\Software\\JavaSoft\\Prefs\\drvn";
constexpr char kParent[] = "\\Software\\JavaSoft\\Prefs";
constexpr WindowHandle kOwner = 0x5150;

struct Box {
  std::string text;
  unsigned style;
};

using Setup = std::function<void(MemoryStore&)>;
using Command = std::function<After(Platform&, WindowHandle)>;

// The node as the main application leaves it: the record, settings values and a
// nested stock list, next to another application's node.
void SeedNode(MemoryStore& store) {
  store.SetString(kNode, "execno", "2");
  store.SetString(kNode, "paramurl", "http:\\\\example.jp\\a");
  store.SetString(kNode, "localcachename", "cache.html");
  store.SetString(kNode, "window", "10,20");
  store.SetString(std::string(kNode) + "\\stocklist", "count", "2");
  store.SetString(std::string(kNode) + "\\stocklist\\item1", "url", "http:\\\\a");
  store.SetString(std::string(kNode) + "\\stocklist\\item2", "url", "http:\\\\b");
  store.SetString(std::string(kParent) + "\\other", "keep", "yes");
}

Setup WithCode(const std::string& code) {
  return [code](MemoryStore& store) {
    SeedNode(store);
    store.SetString(kNode, "rockdata", code);
  };
}

void NoNode(MemoryStore& store) {
  store.SetString(std::string(kParent) + "\\other", "keep", "yes");
}

void WithoutStateValue(MemoryStore& store) { SeedNode(store); }

void StateAsNumber(MemoryStore& store) {
  SeedNode(store);
  store.SetRaw(kNode, "rockdata", kRegDword, std::string("\1\0\0\0", 4));
}

void StateAsEmptyNumber(MemoryStore& store) {
  SeedNode(store);
  store.SetRaw(kNode, "rockdata", kRegDword, "");
}

Setup ReadOnly(const std::string& code) {
  return [code](MemoryStore& store) {
    WithCode(code)(store);
    store.DenyFullAccess(kNode);
  };
}

Setup Invisible(const std::string& code) {
  return [code](MemoryStore& store) {
    WithCode(code)(store);
    store.DenyAllAccess(kNode);
  };
}

struct NamedSetup {
  const char* name;
  Setup setup;
};

// Test names and failure output show the case's name.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

void PrintTo(const NamedSetup& c, std::ostream* os) { *os << c.name; }

class CommandTest : public ::testing::Test {
 protected:
  // Every box is owned by the window, titled with the program's name and
  // shown without the session lock (every controller would wait for the user).
  void ExpectBoxes(const std::vector<Box>& expected) {
    ASSERT_EQ(platform_.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("box " + std::to_string(i));
      EXPECT_EQ(platform_.messages[i].text, expected[i].text);
      EXPECT_EQ(platform_.messages[i].style, expected[i].style);
      EXPECT_EQ(platform_.messages[i].owner, kOwner);
      EXPECT_EQ(platform_.messages[i].title, "DrvnUtility");
      EXPECT_FALSE(platform_.messages[i].lock_held);
    }
  }

  std::optional<std::string> Value(const std::string& name) {
    return platform_.store.GetString(kNode, name);
  }

  // The request values and the settings are as SeedNode left them.
  void ExpectRestUntouched() {
    EXPECT_EQ(Value("execno"), "2");
    EXPECT_EQ(Value("paramurl"), "http:\\\\example.jp\\a");
    EXPECT_EQ(Value("localcachename"), "cache.html");
    EXPECT_EQ(Value("window"), "10,20");
    EXPECT_TRUE(platform_.store.HasKey(std::string(kNode) + "\\stocklist\\item2"));
  }

  FaultyPlatform platform_;
};

// Declining ----------------------------------------------------------------

// Each with the code for which Yes would write or delete.
struct DeclineCase {
  const char* name;
  Command command;
  const char* confirmation;
  const char* code;
  int answer;
};

constexpr int kIdCancel = 2;

const DeclineCase kDeclineCases[] = {
    {"ReleaseNo", ReleaseResidency, kMsgReleaseConfirm, "2", kIdNo},
    {"ReleaseInvalidNo", ReleaseResidency, kMsgReleaseConfirm, "abc", kIdNo},
    {"ReleaseCancel", ReleaseResidency, kMsgReleaseConfirm, "2", kIdCancel},
    {"ResetNo", ResetControlData, kMsgResetConfirm, "3", kIdNo},
    {"ResetCancel", ResetControlData, kMsgResetConfirm, "3", kIdCancel},
    {"DeleteNo", DeleteSettings, kMsgDeleteConfirm, "1", kIdNo},
    {"DeleteCancel", DeleteSettings, kMsgDeleteConfirm, "1", kIdCancel},
    {"ForceDeleteNo", ForceDeleteSettings, kMsgForceDeleteConfirm, "3", kIdNo},
    {"ForceDeleteCancel", ForceDeleteSettings, kMsgForceDeleteConfirm, "3", kIdCancel},
};

void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

class DeclineTest : public CommandTest, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DeclineTest, AnythingButYesLeavesEverythingAndStaysOpen) {
  const DeclineCase& c = GetParam();
  WithCode(c.code)(platform_.store);
  platform_.answers = {c.answer};

  EXPECT_EQ(c.command(platform_, kOwner), After::kStayOpen);

  ExpectBoxes({{c.confirmation, kMbConfirm}});
  EXPECT_TRUE(platform_.store.write_log().empty());
  EXPECT_EQ(Value("rockdata"), c.code);
  ExpectRestUntouched();
}

INSTANTIATE_TEST_SUITE_P(Commands, DeclineTest, ::testing::ValuesIn(kDeclineCases),
                         CaseName<DeclineCase>);

// Release of residency -----------------------------------------------------

struct ReleaseCase {
  const char* name;
  Setup setup;
  std::vector<Box> outcome;  // after the confirmation
  std::optional<std::string> state_after;
  std::vector<std::string> writes;
};

const ReleaseCase kReleaseCases[] = {
    {"Resident", WithCode("2"), {{kMsgReleased, kMbIconInformation}}, "4", {"rockdata=4"}},
    {"Ended", WithCode("1"), {{kMsgAlreadyReleased, kMbIconInformation}}, "1", {}},
    {"Running", WithCode("3"), {{kMsgRunningNoRelease, kMbIconInformation}}, "3", {}},
    {"Releasing", WithCode("4"), {{kMsgAlreadyReleasing, kMbIconInformation}}, "4", {}},
    {"NotObtained", WithCode("0"), {{kMsgControlDataResetting, kMbIconError}}, "1", {"rockdata=1"}},
    {"OtherText", WithCode("abc"), {{kMsgControlDataResetting, kMbIconError}}, "1", {"rockdata=1"}},
    {"LeadingBlank",
     WithCode(" 2"),
     {{kMsgControlDataResetting, kMbIconError}},
     "1",
     {"rockdata=1"}},
    {"LeadingZero",
     WithCode("02"),
     {{kMsgControlDataResetting, kMbIconError}},
     "1",
     {"rockdata=1"}},
    {"Empty", WithCode(""), {{kMsgControlDataResetting, kMbIconError}}, "1", {"rockdata=1"}},
    {"NoStateValue",
     WithoutStateValue,
     {{kMsgControlDataResetting, kMbIconError}},
     "1",
     {"rockdata=1"}},
    {"StateAsNumber",
     StateAsNumber,
     {{kMsgControlDataResetting, kMbIconError}},
     "1",
     {"rockdata=1"}},
    // The node can be read but not opened with full access: neither the read nor the
    // repair get through.
    {"ResidentReadOnly", ReadOnly("2"), {{kMsgControlDataResetting, kMbIconError}}, "2", {}},
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseTest : public CommandTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, ReportsAndWritesForCode) {
  const ReleaseCase& c = GetParam();
  c.setup(platform_.store);

  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);

  std::vector<Box> boxes = {{kMsgReleaseConfirm, kMbConfirm}};
  boxes.insert(boxes.end(), c.outcome.begin(), c.outcome.end());
  ExpectBoxes(boxes);
  EXPECT_EQ(Value("rockdata"), c.state_after);
  EXPECT_EQ(platform_.store.write_log(), c.writes);
  ExpectRestUntouched();
}

INSTANTIATE_TEST_SUITE_P(Codes, ReleaseTest, ::testing::ValuesIn(kReleaseCases),
                         CaseName<ReleaseCase>);

TEST_F(CommandTest, ReleaseReportsSuccessAfterWriting) {
  WithCode("2")(platform_.store);
  ReleaseResidency(platform_, kOwner);
  ASSERT_EQ(platform_.messages.size(), 2u);
  EXPECT_EQ(platform_.messages[1].writes_before, 1u);
}

TEST_F(CommandTest, ReleaseResetsOnlyAfterTheMessage) {
  WithCode("0")(platform_.store);
  ReleaseResidency(platform_, kOwner);
  ASSERT_EQ(platform_.messages.size(), 2u);
  EXPECT_EQ(platform_.messages[1].writes_before, 0u);
  EXPECT_EQ(platform_.store.write_log().size(), 1u);
}

TEST_F(CommandTest, ReleaseReportsFailedWriteOfReleasingCode) {
  WithCode("2")(platform_.store);
  platform_.store.FailWritesOf("rockdata");

  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {text::kReleaseFailed, kMbIconError}});
  EXPECT_EQ(Value("rockdata"), "2");
}

TEST_F(CommandTest, ReleaseWithoutNodeCreatesNothing) {
  NoNode(platform_.store);

  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {kMsgControlDataResetting, kMbIconError}});
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_TRUE(platform_.store.write_log().empty());
}

// A box that fails before the reset write keeps the write from happening.
TEST_F(CommandTest, ReleaseReportsErrorFromOutcomeBox) {
  WithCode("0")(platform_.store);
  platform_.throw_on_box = 2;

  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {text::kReleaseError, kMbIconError}});
  EXPECT_EQ(Value("rockdata"), "0");
}

TEST_F(CommandTest, ReleaseReportsErrorFromComparison) {
  WithCode("2")(platform_.store);
  platform_.throw_on_compare = true;

  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {text::kReleaseError, kMbIconError}});
  EXPECT_EQ(Value("rockdata"), "2");
}

// Reset of the control data ------------------------------------------------

class ResetTest : public CommandTest, public ::testing::WithParamInterface<NamedSetup> {};

TEST_P(ResetTest, WritesEndedCodeWhateverTheCode) {
  GetParam().setup(platform_.store);

  EXPECT_EQ(ResetControlData(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgResetConfirm, kMbConfirm}, {kMsgResetDone, kMbIconInformation}});
  EXPECT_EQ(platform_.messages[1].writes_before, 1u);
  EXPECT_EQ(Value("rockdata"), "1");
  EXPECT_EQ(platform_.store.write_log(), std::vector<std::string>{"rockdata=1"});
  ExpectRestUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ResetTest,
    ::testing::Values(NamedSetup{"NotObtained", WithCode("0")}, NamedSetup{"Ended", WithCode("1")},
                      NamedSetup{"Resident", WithCode("2")}, NamedSetup{"Running", WithCode("3")},
                      NamedSetup{"Releasing", WithCode("4")},
                      NamedSetup{"OtherText", WithCode("abc")}, NamedSetup{"Empty", WithCode("")},
                      NamedSetup{"NoStateValue", WithoutStateValue},
                      NamedSetup{"StateAsNumber", StateAsNumber}),
    CaseName<NamedSetup>);

class ResetFailureTest : public CommandTest, public ::testing::WithParamInterface<NamedSetup> {};

TEST_P(ResetFailureTest, ReportsFailureAndCreatesNothing) {
  GetParam().setup(platform_.store);
  const bool had_node = platform_.store.HasKey(kNode);

  EXPECT_EQ(ResetControlData(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgResetConfirm, kMbConfirm}, {kMsgResetFailed, kMbIconError}});
  EXPECT_TRUE(platform_.store.write_log().empty());
  EXPECT_EQ(platform_.store.HasKey(kNode), had_node);
}

INSTANTIATE_TEST_SUITE_P(Faults, ResetFailureTest,
                         ::testing::Values(NamedSetup{"NoNode", NoNode},
                                           NamedSetup{"ReadOnly", ReadOnly("3")},
                                           NamedSetup{"Invisible", Invisible("3")},
                                           NamedSetup{"WriteRefused",
                                                      [](MemoryStore& s) {
                                                        WithCode("3")(s);
                                                        s.FailWritesOf("rockdata");
                                                      }}),
                         CaseName<NamedSetup>);

TEST_F(CommandTest, ResetReportsErrorFromOutcomeBox) {
  WithCode("3")(platform_.store);
  platform_.throw_on_box = 2;

  EXPECT_EQ(ResetControlData(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgResetConfirm, kMbConfirm}, {text::kResetError, kMbIconError}});
}

// Deletion of the settings data --------------------------------------------

struct DeleteCase {
  const char* name;
  Setup setup;
  Box outcome;  // after the confirmation
  bool node_gone;
};

const DeleteCase kDeleteCases[] = {
    {"Ended", WithCode("1"), {kMsgDeleted, kMbIconInformation}, true},
    {"Resident", WithCode("2"), {kMsgNotEnded, kMbIconInformation}, false},
    {"Running", WithCode("3"), {kMsgNotEnded, kMbIconInformation}, false},
    {"Releasing", WithCode("4"), {kMsgNotEnded, kMbIconInformation}, false},
    {"NotObtained", WithCode("0"), {kMsgControlDataNotObtained, kMbIconError}, false},
    {"Empty", WithCode(""), {kMsgInvalidControlData, kMbIconError}, false},
    {"OtherText", WithCode("abc"), {kMsgInvalidControlData, kMbIconError}, false},
    {"LeadingBlank", WithCode(" 1"), {kMsgInvalidControlData, kMbIconError}, false},
    {"LeadingZero", WithCode("01"), {kMsgInvalidControlData, kMbIconError}, false},
    {"NoStateValue", WithoutStateValue, {kMsgNoControlData, kMbIconError}, false},
    {"StateAsNumber", StateAsNumber, {kMsgDeleteError, kMbIconError}, false},
    {"StateAsEmptyNumber", StateAsEmptyNumber, {kMsgInvalidControlData, kMbIconError}, false},
    {"NoNode", NoNode, {kMsgNoKey, kMbIconInformation}, true},
    {"ReadOnly", ReadOnly("1"), {kMsgKeyOpenFailed, kMbIconError}, false},
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteTest : public CommandTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTest, DeletesOnlyAnEndedApplicationsNode) {
  const DeleteCase& c = GetParam();
  c.setup(platform_.store);

  EXPECT_EQ(DeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgDeleteConfirm, kMbConfirm}, c.outcome});
  EXPECT_EQ(platform_.store.HasKey(kNode), !c.node_gone);
  EXPECT_TRUE(platform_.store.HasKey(kParent));
  EXPECT_TRUE(platform_.store.HasKey(std::string(kParent) + "\\other"));
  EXPECT_TRUE(platform_.store.write_log().empty());
  if (!c.node_gone) ExpectRestUntouched();
}

INSTANTIATE_TEST_SUITE_P(Codes, DeleteTest, ::testing::ValuesIn(kDeleteCases),
                         CaseName<DeleteCase>);

// A node that cannot even be read is invisible, as under Win32.
TEST_F(CommandTest, DeleteTreatsUnreadableNodeAsMissing) {
  Invisible("1")(platform_.store);

  EXPECT_EQ(DeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgDeleteConfirm, kMbConfirm}, {kMsgNoKey, kMbIconInformation}});
  EXPECT_TRUE(platform_.store.HasKey(kNode));
}

// Subkeys removed before the refusal stay removed, in either deletion.
struct PartialDeletionCase {
  const char* name;
  Command command;
  const char* confirmation;
  const char* code;  // one that lets the command delete
};

void PrintTo(const PartialDeletionCase& c, std::ostream* os) { *os << c.name; }

class PartialDeletionTest : public CommandTest,
                            public ::testing::WithParamInterface<PartialDeletionCase> {};

TEST_P(PartialDeletionTest, ReportsRefusedDeletionLeavingNodePartlyEmptied) {
  const PartialDeletionCase& c = GetParam();
  WithCode(c.code)(platform_.store);
  platform_.store.RefuseDeletion(std::string(kNode) + "\\stocklist\\item2");

  EXPECT_EQ(c.command(platform_, kOwner), After::kClose);

  ExpectBoxes({{c.confirmation, kMbConfirm}, {kMsgDeleteFailed, kMbIconError}});
  EXPECT_TRUE(platform_.store.HasKey(kNode));
  EXPECT_FALSE(platform_.store.HasKey(std::string(kNode) + "\\stocklist\\item1"));
  EXPECT_TRUE(platform_.store.HasKey(std::string(kNode) + "\\stocklist\\item2"));
  EXPECT_TRUE(platform_.store.HasKey(std::string(kParent) + "\\other"));
}

INSTANTIATE_TEST_SUITE_P(Commands, PartialDeletionTest,
                         ::testing::Values(PartialDeletionCase{"Delete", DeleteSettings,
                                                               kMsgDeleteConfirm, "1"},
                                           PartialDeletionCase{"ForcedDelete", ForceDeleteSettings,
                                                               kMsgForceDeleteConfirm, "3"}),
                         CaseName<PartialDeletionCase>);

TEST_F(CommandTest, DeleteReportsErrorCreatingRegistryObject) {
  WithCode("1")(platform_.store);
  platform_.throw_on_new_registry = true;

  EXPECT_EQ(DeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgDeleteConfirm, kMbConfirm}, {kMsgDeleteError, kMbIconError}});
  EXPECT_TRUE(platform_.store.HasKey(kNode));
}

// Forced deletion ----------------------------------------------------------

class ForceDeleteTest : public CommandTest, public ::testing::WithParamInterface<NamedSetup> {};

TEST_P(ForceDeleteTest, DeletesWhateverTheCode) {
  GetParam().setup(platform_.store);

  EXPECT_EQ(ForceDeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgForceDeleteConfirm, kMbConfirm}, {kMsgDeleted, kMbIconInformation}});
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_TRUE(platform_.store.HasKey(std::string(kParent) + "\\other"));
}

INSTANTIATE_TEST_SUITE_P(Codes, ForceDeleteTest,
                         ::testing::Values(NamedSetup{"Running", WithCode("3")},
                                           NamedSetup{"Ended", WithCode("1")},
                                           NamedSetup{"Resident", WithCode("2")},
                                           NamedSetup{"Releasing", WithCode("4")},
                                           NamedSetup{"NotObtained", WithCode("0")},
                                           NamedSetup{"OtherText", WithCode("abc")},
                                           NamedSetup{"NoStateValue", WithoutStateValue},
                                           NamedSetup{"StateAsNumber", StateAsNumber}),
                         CaseName<NamedSetup>);

struct ForceDeleteFaultCase {
  const char* name;
  Setup setup;
  Box outcome;
  bool node_present;  // before and after
};

void PrintTo(const ForceDeleteFaultCase& c, std::ostream* os) { *os << c.name; }

class ForceDeleteFaultTest : public CommandTest,
                             public ::testing::WithParamInterface<ForceDeleteFaultCase> {};

TEST_P(ForceDeleteFaultTest, ReportsAndKeepsNode) {
  const ForceDeleteFaultCase& c = GetParam();
  c.setup(platform_.store);

  EXPECT_EQ(ForceDeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgForceDeleteConfirm, kMbConfirm}, c.outcome});
  EXPECT_EQ(platform_.store.HasKey(kNode), c.node_present);
  EXPECT_TRUE(platform_.store.HasKey(std::string(kParent) + "\\other"));
  EXPECT_TRUE(platform_.store.write_log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ForceDeleteFaultTest,
    ::testing::Values(
        ForceDeleteFaultCase{"NoNode", NoNode, {kMsgNoKey, kMbIconInformation}, false},
        ForceDeleteFaultCase{"ReadOnly", ReadOnly("3"), {kMsgKeyOpenFailed, kMbIconError}, true},
        ForceDeleteFaultCase{"Invisible", Invisible("3"), {kMsgNoKey, kMbIconInformation}, true},
        ForceDeleteFaultCase{"Refused",
                             [](MemoryStore& s) {
                               WithCode("3")(s);
                               s.RefuseDeletion(std::string(kNode) + "\\stocklist");
                             },
                             {kMsgDeleteFailed, kMbIconError},
                             true}),
    CaseName<ForceDeleteFaultCase>);

TEST_F(CommandTest, ForceDeleteReportsErrorFromOutcomeBox) {
  WithCode("3")(platform_.store);
  platform_.throw_on_box = 2;

  EXPECT_EQ(ForceDeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgForceDeleteConfirm, kMbConfirm}, {kMsgDeleteError, kMbIconError}});
}

TEST_F(CommandTest, ForceDeleteReportsErrorCreatingRegistryObject) {
  WithCode("3")(platform_.store);
  platform_.throw_on_new_registry = true;

  EXPECT_EQ(ForceDeleteSettings(platform_, kOwner), After::kClose);

  ExpectBoxes({{kMsgForceDeleteConfirm, kMbConfirm}, {kMsgDeleteError, kMbIconError}});
  EXPECT_TRUE(platform_.store.HasKey(kNode));
}

// The exception text of the deletion differs from its failure text in its last
// line: no comma and no line break before the closing request.
TEST(DeletionTextsTest, ErrorTextJoinsItsClosingRequest) {
  const std::string error = kMsgDeleteError;
  const std::string failure = kMsgDeleteFailed;
  EXPECT_EQ(error.substr(error.rfind('\n') + 1),
            "動作設定ダイアログの [ 設定の削除 ] で削除して下さいます様お願いいたします！");
  EXPECT_EQ(failure.substr(failure.rfind('\n') + 1), "お願いいたします！");
}

// Turns with the controllers --------------------------------------------------

// Each command takes the session lock after its confirmation and before its
// first registry access, and releases it before any box; the reset after a box
// takes it again for its write.
struct TurnCase {
  const char* name;
  Setup setup;
  Command command;
  std::vector<std::string> events;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

// The copy kept before a deletion is written, under its temporary name, and
// renamed with the lock held (the recording platform's clock gives no date).
const char kCopyWritten[] =
    "file C:\\Users\\taro\\AppData\\Local\\Dravenel\\Backups\\drvn-00000000-090507.reg.tmp";
const char kCopyRenamed[] =
    "move C:\\Users\\taro\\AppData\\Local\\Dravenel\\Backups\\drvn-00000000-090507.reg";

const TurnCase kTurnCases[] = {
    {"ReleaseResident",
     WithCode("2"),
     ReleaseResidency,
     {"box", "lock acquired", "write rockdata=4", "unlock", "box"}},
    {"ReleaseEnded", WithCode("1"), ReleaseResidency, {"box", "lock acquired", "unlock", "box"}},
    {"ReleaseInvalidResetsWithTheLockTakenAgain",
     WithCode("x"),
     ReleaseResidency,
     {"box", "lock acquired", "unlock", "box", "lock acquired", "write rockdata=1", "unlock"}},
    {"Reset",
     WithCode("3"),
     ResetControlData,
     {"box", "lock acquired", "write rockdata=1", "unlock", "box"}},
    {"ResetWithoutNode", NoNode, ResetControlData, {"box", "lock acquired", "unlock", "box"}},
    {"DeleteEnded",
     WithCode("1"),
     DeleteSettings,
     {"box", "lock acquired", kCopyWritten, kCopyRenamed, "unlock", "box"}},
    {"DeleteResident", WithCode("2"), DeleteSettings, {"box", "lock acquired", "unlock", "box"}},
    {"DeleteWithoutNode", NoNode, DeleteSettings, {"box", "lock acquired", "unlock", "box"}},
    {"DeleteNumberState", StateAsNumber, DeleteSettings, {"box", "lock acquired", "unlock", "box"}},
    {"ForceDelete",
     WithCode("3"),
     ForceDeleteSettings,
     {"box", "lock acquired", kCopyWritten, kCopyRenamed, "unlock", "box"}},
};

class TurnTest : public CommandTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(TurnTest, ReadsAndWritesWithTheLockAndShowsBoxesWithout) {
  const TurnCase& c = GetParam();
  c.setup(platform_.store);
  const int opens_before = platform_.store.key_opens();
  EXPECT_EQ(c.command(platform_, kOwner), After::kClose);
  EXPECT_EQ(platform_.Events(), c.events);
  ASSERT_FALSE(platform_.lock_requests.empty());
  EXPECT_EQ(platform_.lock_requests[0].name, "Local\\DrvnControllerLaunchRequestHandover");
  EXPECT_EQ(platform_.lock_requests[0].key_opens_before, opens_before);
  for (const ShownMessage& shown : platform_.messages) EXPECT_FALSE(shown.lock_held);
  EXPECT_FALSE(platform_.lock_open);
}

INSTANTIATE_TEST_SUITE_P(Commands, TurnTest, ::testing::ValuesIn(kTurnCases), CaseName<TurnCase>);

// A queue of controllers that keeps moving for two minutes, every holder
// within its time: the repair does not go on without the lock. It writes and
// deletes nothing, and says that it failed.
struct LongQueueCase {
  const char* name;
  Command command;
  const char* confirmation;
  const char* failure;
};

void PrintTo(const LongQueueCase& c, std::ostream* os) { *os << c.name; }

class LongQueueTest : public CommandTest, public ::testing::WithParamInterface<LongQueueCase> {};

TEST_P(LongQueueTest, LeavesTheRecordAloneAndReportsFailure) {
  const LongQueueCase& c = GetParam();
  WithCode("2")(platform_.store);
  platform_.KeepQueueMoving();
  const std::uint64_t start = platform_.now_ms;
  EXPECT_EQ(c.command(platform_, kOwner), After::kClose);
  EXPECT_EQ(platform_.now_ms - start, 120000u) << "the README's two minutes";
  EXPECT_TRUE(platform_.store.write_log().empty());
  EXPECT_TRUE(platform_.disk.empty()) << "no copy either";
  EXPECT_EQ(Value("rockdata"), "2");
  ExpectRestUntouched();
  ExpectBoxes({{c.confirmation, kMbConfirm}, {c.failure, kMbIconError}});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LongQueueTest,
    ::testing::Values(
        LongQueueCase{"Release", ReleaseResidency, kMsgReleaseConfirm, text::kReleaseFailed},
        LongQueueCase{"Reset", ResetControlData, kMsgResetConfirm, text::kResetFailed},
        LongQueueCase{"Delete", DeleteSettings, kMsgDeleteConfirm, text::kDeleteFailed},
        LongQueueCase{"ForceDelete", ForceDeleteSettings, kMsgForceDeleteConfirm,
                      text::kDeleteFailed}),
    CaseName<LongQueueCase>);

// While the release's invalid-data box is open, the main application or a
// controller sets the record. Closing the box then writes "1" only where the
// code is still not a state code.
struct ReleaseAnsweredCase {
  const char* name;
  const char* set;  // set while the box is open; nullptr removes the value
  std::optional<std::string> expected;
};

void PrintTo(const ReleaseAnsweredCase& c, std::ostream* os) { *os << c.name; }

class ReleaseBoxOpenTest : public CommandTest,
                           public ::testing::WithParamInterface<ReleaseAnsweredCase> {};

TEST_P(ReleaseBoxOpenTest, ReleaseResetsOnlyAStillInvalidCode) {
  const ReleaseAnsweredCase& c = GetParam();
  WithCode("x")(platform_.store);
  platform_.on_message = [this, &c] {
    if (platform_.messages.size() != 2) return;  // the confirmation was answered
    if (c.set) {
      platform_.store.SetString(kNode, "rockdata", c.set);
    } else {
      RegistryPtr registry = platform_.store.NewRegistry();
      registry->SetRootKey(RootKey::kCurrentUser);
      ASSERT_TRUE(registry->DeleteKey(kNode));
      SeedNode(platform_.store);
    }
  };
  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);
  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {kMsgControlDataResetting, kMbIconError}});
  EXPECT_EQ(Value("rockdata"), c.expected);
  ExpectRestUntouched();
  EXPECT_FALSE(platform_.lock_open);
}

INSTANTIATE_TEST_SUITE_P(Codes, ReleaseBoxOpenTest,
                         ::testing::Values(ReleaseAnsweredCase{"RunningStays", "3", "3"},
                                           ReleaseAnsweredCase{"ResidentStays", "2", "2"},
                                           ReleaseAnsweredCase{"EndedStays", "1", "1"},
                                           ReleaseAnsweredCase{"ReleasingStays", "4", "4"},
                                           ReleaseAnsweredCase{"OtherInvalidTextIsReset", "y", "1"},
                                           ReleaseAnsweredCase{"NotObtainedIsReset", "0", "1"},
                                           ReleaseAnsweredCase{"MissingValueIsWritten", nullptr,
                                                               "1"}),
                         CaseName<ReleaseAnsweredCase>);

// Before it saves its copy, a deletion announces the time that the copy, its
// pruning and the deletion may take: 30 s, as the README states.
class HoldRecordingPlatform : public FaultyPlatform {
 public:
  std::vector<std::uint64_t> announced;  // at each file operation

  bool MakeDir(const std::string& path) override {
    Record();
    return FaultyPlatform::MakeDir(path);
  }
  FileWrite WriteNewFile(const std::string& path, const std::string& bytes) override {
    Record();
    return FaultyPlatform::WriteNewFile(path, bytes);
  }

 private:
  void Record() { announced.push_back(lock_held ? board.deadline_ms - now_ms : 0); }
};

TEST(DeletionHoldTest, AnnouncedBeforeTheCopyIsSaved) {
  for (const Command& command : {Command(DeleteSettings), Command(ForceDeleteSettings)}) {
    HoldRecordingPlatform platform;
    WithCode("1")(platform.store);
    EXPECT_EQ(command(platform, kOwner), After::kClose);
    ASSERT_FALSE(platform.announced.empty());
    for (std::uint64_t announced : platform.announced) EXPECT_EQ(announced, 30000u);
    EXPECT_FALSE(platform.store.HasKey(kNode));
  }
}

// A lock that cannot be had in time changes nothing of what a command does.
struct LockLostCase {
  const char* name;
  LockWait answer;
};

void PrintTo(const LockLostCase& c, std::ostream* os) { *os << c.name; }

class LockLostTest : public CommandTest, public ::testing::WithParamInterface<LockLostCase> {};

TEST_P(LockLostTest, CommandsGoOnAsBefore) {
  platform_.default_lock_answer = GetParam().answer;
  WithCode("2")(platform_.store);
  EXPECT_EQ(ReleaseResidency(platform_, kOwner), After::kClose);
  ExpectBoxes({{kMsgReleaseConfirm, kMbConfirm}, {kMsgReleased, kMbIconInformation}});
  EXPECT_EQ(Value("rockdata"), "4");

  platform_.messages.clear();
  EXPECT_EQ(ResetControlData(platform_, kOwner), After::kClose);
  ExpectBoxes({{kMsgResetConfirm, kMbConfirm}, {kMsgResetDone, kMbIconInformation}});
  EXPECT_EQ(Value("rockdata"), "1");

  platform_.messages.clear();
  EXPECT_EQ(DeleteSettings(platform_, kOwner), After::kClose);
  ExpectBoxes({{kMsgDeleteConfirm, kMbConfirm}, {kMsgDeleted, kMbIconInformation}});
  EXPECT_FALSE(platform_.store.HasKey(kNode));
  EXPECT_FALSE(platform_.lock_open);
}

INSTANTIATE_TEST_SUITE_P(Answers, LockLostTest,
                         ::testing::Values(LockLostCase{"TimedOut", LockWait::kTimedOut},
                                           LockLostCase{"Refused", LockWait::kRefused}),
                         CaseName<LockLostCase>);

// Help ---------------------------------------------------------------------

constexpr char kHelpPath[] = "C:\\Program Files\\Dravenel\\Dravenel.chm";

TEST_F(CommandTest, HelpOpensFileOfCurrentDirectory) {
  platform_.files = {kHelpPath};

  OpenHelp(platform_, kOwner);

  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].path, kHelpPath);
  EXPECT_EQ(platform_.starts[0].parameters, "");
  EXPECT_TRUE(platform_.messages.empty());
}

TEST_F(CommandTest, HelpLooksOnlyInCurrentDirectory) {
  platform_.files = {kHelpPath};
  platform_.current_dir = "D:\\Work";

  OpenHelp(platform_, kOwner);

  EXPECT_TRUE(platform_.starts.empty());
  ExpectBoxes({{text::kHelpMissing, kMbIconError}});
}

TEST_F(CommandTest, HelpOpensFileOfAnyCurrentDirectory) {
  platform_.files = {"D:\\Work\\Dravenel.chm"};
  platform_.current_dir = "D:\\Work";

  OpenHelp(platform_, kOwner);

  ASSERT_EQ(platform_.starts.size(), 1u);
  EXPECT_EQ(platform_.starts[0].path, "D:\\Work\\Dravenel.chm");
}

// A directory of that name is no file: the fake's file set holds files only.
TEST_F(CommandTest, HelpReportsMissingFile) {
  OpenHelp(platform_, kOwner);

  EXPECT_TRUE(platform_.starts.empty());
  ExpectBoxes({{text::kHelpMissing, kMbIconError}});
}

TEST_F(CommandTest, HelpReportsErrorFromShell) {
  platform_.files = {kHelpPath};
  platform_.throw_on_shell = true;

  OpenHelp(platform_, kOwner);

  ExpectBoxes({{text::kHelpError, kMbIconError}});
}

TEST_F(CommandTest, HelpReportsErrorFromFileQuery) {
  platform_.throw_on_file_query = true;

  OpenHelp(platform_, kOwner);

  ExpectBoxes({{text::kHelpError, kMbIconError}});
}

}  // namespace
}  // namespace drvn::test
