/*
 * Tests the state check against an in-memory registry: a stored "rockdata" text must give a fixed
 * label, caption and set of four flags. Table rows seed a fresh FakePlatform, run CheckState once,
 * then compare the display and confirm the store was left alone. Separate tests use FaultyPlatform
 * to raise midway and expect the failure label with each flag off. The last tests cover the
 * caption suffix, which RefreshSuffix builds from the platform's clock and separator and
 * CheckState appends to the heading.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/support/fake_platform.h"
#include "tests/unit/utility_faults.h"
#include "utility/state.h"

namespace drvn::test {
namespace {

constexpr char kNode[] = "\\Software\\JavaSoft\\Prefs\\drvn";
constexpr char kStartupCaption[] = "[ Dravenel ] の動作状況 【 本プログラム起動時 】";
constexpr char kNotObtained[] = "制御用データの取得に失敗した為、不明です！";
constexpr char kCheckFailed[] = "制御用データのチェック中に例外が発生した為、不明です！";

struct StateCase {
  const char* name;
  std::function<void(MemoryStore&)> setup;
  const char* label;
  // Rows fill these by position, so their order matters. In the table esc_station is true only for
  // state "2", del_reg only for "1", and comp_del_reg wherever the node can be seen; reset_rock
  // matches comp_del_reg except that "1" turns it off.
  bool esc_station, reset_rock, del_reg, comp_del_reg;
};

// Captures the text by value because the returned function runs later, in the test body, when the
// argument is gone.
std::function<void(MemoryStore&)> Code(const std::string& code) {
  return [code](MemoryStore& store) { store.SetString(kNode, "rockdata", code); };
}

// Matching is exact: "01", " 1" and "2 " all fall back to kNotObtained. The type counts too: an
// expandable string "2" reads as resident, while a DWORD holding 1 is not taken for the text "1".
// Explicit lengths keep the embedded zero bytes in the raw data.
const StateCase kStateCases[] = {
    {"NoNode", [](MemoryStore&) {}, "[ Dravenel ] 用のレジストリデータがありません！", false, false,
     false, false},
    {"NodeWithoutStateValue", [](MemoryStore& s) { s.SetString(kNode, "execno", "1"); },
     kNotObtained, false, true, false, true},
    {"NotObtained", Code("0"), kNotObtained, false, true, false, true},
    {"Ended", Code("1"), "完全に終了しており、起動待ちの常駐もしていません！", false, false, true,
     true},
    {"Resident", Code("2"), "常駐して、起動を待っている状態です！", true, true, false, true},
    {"Running", Code("3"), "起動して、何らかの処理を実行している最中です！", false, true, false,
     true},
    {"Releasing", Code("4"), "常駐を解除して、終了処理を行っている最中です！", false, true, false,
     true},
    {"OtherText", Code("abc"), kNotObtained, false, true, false, true},
    {"LeadingBlank", Code(" 1"), kNotObtained, false, true, false, true},
    {"LeadingZero", Code("01"), kNotObtained, false, true, false, true},
    {"TrailingBlank", Code("2 "), kNotObtained, false, true, false, true},
    {"Empty", Code(""), kNotObtained, false, true, false, true},
    {"ExpandableString",
     [](MemoryStore& s) { s.SetRaw(kNode, "rockdata", kRegExpandSz, std::string("2\0", 2)); },
     "常駐して、起動を待っている状態です！", true, true, false, true},
    {"NumberType",
     [](MemoryStore& s) { s.SetRaw(kNode, "rockdata", kRegDword, std::string("\1\0\0\0", 4)); },
     kNotObtained, false, true, false, true},
    // Readable, but not openable with full access: the value cannot be read.
    {"NodeReadOnly",
     [](MemoryStore& s) {
       // Stores a valid "1" so that a successful read would show the ended label; kNotObtained
       // therefore proves the value was not read.
       s.SetString(kNode, "rockdata", "1");
       s.DenyFullAccess(kNode);
     },
     kNotObtained, false, true, false, true},
    // Win32 reports a key that cannot even be opened for reading as absent.
    {"NodeDeniedAllAccess",
     [](MemoryStore& s) {
       s.SetString(kNode, "rockdata", "1");
       s.DenyAllAccess(kNode);
     },
     "[ Dravenel ] 用のレジストリデータがありません！", false, false, false, false},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase; failures then show the row name.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateRowTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateRowTest, ShowsRowAndChangesNothing) {
  const StateCase& c = GetParam();
  FakePlatform platform;
  c.setup(platform.store);
  // Taken before the check, so the later comparison catches a node that was created as well as one
  // that was deleted.
  const bool had_node = platform.store.HasKey(kNode);

  const StateDisplay display = CheckState(platform, kStartupSuffix);

  EXPECT_EQ(display.label, c.label);
  EXPECT_EQ(display.group_caption, kStartupCaption);
  EXPECT_EQ(display.esc_station, c.esc_station);
  EXPECT_EQ(display.reset_rock, c.reset_rock);
  EXPECT_EQ(display.del_reg, c.del_reg);
  EXPECT_EQ(display.comp_del_reg, c.comp_del_reg);
  EXPECT_TRUE(platform.store.write_log().empty());
  EXPECT_EQ(platform.store.HasKey(kNode), had_node);
  EXPECT_TRUE(platform.messages.empty());
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, StateRowTest, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.name); });

void ExpectAllOff(const StateDisplay& display) {
  EXPECT_FALSE(display.esc_station);
  EXPECT_FALSE(display.reset_rock);
  EXPECT_FALSE(display.del_reg);
  EXPECT_FALSE(display.comp_del_reg);
}

TEST(StateCheckFailureTest, FailedExistenceCheckDisablesEverything) {
  FaultyPlatform platform;
  // State "2" would normally switch on three flags, so finding them all off shows that the failure
  // cleared them.
  platform.store.SetString(kNode, "rockdata", "2");
  platform.throw_on_new_registry = true;

  const StateDisplay display = CheckState(platform, kStartupSuffix);

  EXPECT_EQ(display.label, kCheckFailed);
  EXPECT_EQ(display.group_caption, kStartupCaption);
  ExpectAllOff(display);
}

TEST(StateCheckFailureTest, ErrorWhileDecidingDisablesEverything) {
  FaultyPlatform platform;
  platform.store.SetString(kNode, "rockdata", "2");
  platform.throw_on_compare = true;

  const StateDisplay display = CheckState(platform, kStartupSuffix);

  EXPECT_EQ(display.label, kCheckFailed);
  EXPECT_EQ(display.group_caption, kStartupCaption);
  ExpectAllOff(display);
}

// "0" is decided by bytes, before any locale-aware comparison.
TEST(StateCheckFailureTest, NotObtainedNeedsNoComparison) {
  FaultyPlatform platform;
  platform.store.SetString(kNode, "rockdata", "0");
  // Any call to SameText would now raise and turn the label into kCheckFailed.
  platform.throw_on_compare = true;

  EXPECT_EQ(CheckState(platform, kStartupSuffix).label, kNotObtained);
}

struct SuffixCase {
  ClockTime time;
  const char* separator;
  const char* suffix;
};

void PrintTo(const SuffixCase& c, std::ostream* os) { *os << c.suffix; }

class RefreshSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(RefreshSuffixTest, TwoDigitFieldsJoinedByLocaleSeparator) {
  FakePlatform platform;
  platform.clock = GetParam().time;
  platform.time_separator = GetParam().separator;
  EXPECT_EQ(RefreshSuffix(platform), GetParam().suffix);
}

// Single digits are padded, so 9, 5, 7 gives 09:05:07, and the "." row shows that the separator
// comes from the platform.
INSTANTIATE_TEST_SUITE_P(Times, RefreshSuffixTest,
                         ::testing::Values(SuffixCase{{9, 5, 7}, ":", "【 09:05:07 更新 】"},
                                           SuffixCase{{23, 59, 0}, ".", "【 23.59.00 更新 】"},
                                           SuffixCase{{0, 0, 0}, ":", "【 00:00:00 更新 】"},
                                           SuffixCase{{13, 10, 45}, ":", "【 13:10:45 更新 】"}));

// Sets no clock or separator, so the expected 09:05:07 relies on FakePlatform's defaults.
TEST(RefreshCaptionTest, RefreshSuffixFollowsHeadingAfterOneBlank) {
  FakePlatform platform;
  platform.store.SetString(kNode, "rockdata", "1");
  EXPECT_EQ(CheckState(platform, RefreshSuffix(platform)).group_caption,
            "[ Dravenel ] の動作状況 【 09:05:07 更新 】");
}

}  // namespace
}  // namespace drvn::test
