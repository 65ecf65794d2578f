// The five record accessors and the code tests, against the in-memory registry.
#include "common/launch_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_platform.h"

namespace drvn {
namespace {

using namespace std::string_literals;
using test::FakePlatform;
using test::RawValue;

// GoogleTest builds a new fixture for each test, so every test starts with its own fake_ and sees
// no record left by another. The helpers go straight to the fake store instead of through the
// accessors, so a fault in one accessor cannot hide behind another when a test sets up or checks
// state.
class LaunchRecordTest : public ::testing::Test {
 protected:
  void StoreState(const std::string& text) { fake_.store.SetString(kKeyPath, kStateValue, text); }
  void StoreDwordState() {
    // The s suffix keeps all four bytes of the little-endian number 1; as a plain C string the
    // data would end at the first zero byte.
    fake_.store.SetRaw(kKeyPath, kStateValue, test::kRegDword, "\x01\0\0\0"s);
  }
  bool NodeCreated() const { return fake_.store.HasKey(kKeyPath); }
  std::optional<std::string> Stored(const char* name) const {
    return fake_.store.GetString(kKeyPath, name);
  }

  FakePlatform fake_;
};

// ---------------------------------------------------------- ReadValueSeeding

TEST_F(LaunchRecordTest, SeedingReadCreatesAMissingNodeAndStoresTheDefault) {
  // The last argument is the default: with nothing stored it is both written and returned, here
  // "1".
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), "1");
  EXPECT_TRUE(fake_.store.HasKey("\\Software\\JavaSoft\\Prefs"));
  std::optional<RawValue> stored = fake_.store.Get(kKeyPath, kStateValue);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, test::kRegSz);
  // The raw data of a string value includes its terminating zero, so "1" is two bytes, and the s
  // suffix is needed to compare both.
  EXPECT_EQ(stored->data, "1\0"s);
}

TEST_F(LaunchRecordTest, SeedingReadStoresOnlyTheMissingValue) {
  fake_.store.SetString(kKeyPath, kExecNoValue, "3");
  fake_.store.SetString(kKeyPath, kUrlValue, "http:\\\\a");
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), "1");
  // Set-up through SetString does not appear in the log, so the single entry is the seeding write.
  // Comparing the whole log also catches a neighbour rewritten with the same text, which the two
  // reads below could not show.
  EXPECT_EQ(fake_.store.write_log(), (std::vector<std::string>{"rockdata=1"}));
  EXPECT_EQ(Stored(kExecNoValue), "3");
  EXPECT_EQ(Stored(kUrlValue), "http:\\\\a");
}

TEST_F(LaunchRecordTest, SeedingReadReturnsAPresentValueUnchanged) {
  // The leading space must survive the read, because IsCode treats " 1" and "1" as different
  // texts.
  StoreState(" 1");
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), " 1");
  EXPECT_TRUE(fake_.store.write_log().empty());
}

TEST_F(LaunchRecordTest, SeedingReadOfANumberIsEmptyAndLeavesIt) {
  StoreDwordState();
  // A value of the wrong type still counts as present: the result is empty, not the default "1",
  // and the number is not overwritten.
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), "");
  EXPECT_TRUE(fake_.store.write_log().empty());
  EXPECT_EQ(fake_.store.Get(kKeyPath, kStateValue)->type, test::kRegDword);
}

TEST_F(LaunchRecordTest, SeedingReadIsEmptyWhenTheSeedWriteFails) {
  fake_.store.FailWritesOf(kStateValue);
  // The default is returned only once it has been stored, so a failed seed does not look like a
  // record holding "1".
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), "");
  EXPECT_EQ(fake_.store.Get(kKeyPath, kStateValue), std::nullopt);
}

// A node that opens for reading only cannot be opened the way the accessors
// open it: nothing is read or written through it, though it exists.
TEST_F(LaunchRecordTest, ReadOnlyNodeGivesFailureValues) {
  StoreState("2");
  fake_.store.DenyFullAccess(kKeyPath);
  EXPECT_EQ(ReadValueSeeding(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded), "");
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, kRoot), "");
  EXPECT_FALSE(WriteValueIfNodeExists(fake_, kKeyPath, kStateValue, kRoot, kCodeReleasing));
  EXPECT_FALSE(WriteValueCreating(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded));
  // Existence is reported even though full access is denied, so a 1 from NodeExists does not
  // promise that a read or write will succeed.
  EXPECT_EQ(NodeExists(fake_, kKeyPath, kRoot), 1);
  EXPECT_EQ(Stored(kStateValue), "2");
  EXPECT_TRUE(fake_.store.write_log().empty());
}

// -------------------------------------------------------- WriteValueCreating

TEST_F(LaunchRecordTest, CreatingWriteCreatesTheNode) {
  // With the C++ escapes resolved the text is http:\\x\y, and it must be stored with its
  // backslashes unchanged.
  EXPECT_TRUE(WriteValueCreating(fake_, kKeyPath, kUrlValue, kRoot, "http:\\\\x\\y"));
  EXPECT_EQ(Stored(kUrlValue), "http:\\\\x\\y");
}

TEST_F(LaunchRecordTest, CreatingWriteThatFailsIsFalse) {
  fake_.store.FailWritesOf(kExecNoValue);
  EXPECT_FALSE(WriteValueCreating(fake_, kKeyPath, kExecNoValue, kRoot, "1"));
}

// ------------------------------------------------ the utility's accessors

TEST_F(LaunchRecordTest, UtilityAccessorsCreateNothingOnAMissingNode) {
  EXPECT_EQ(NodeExists(fake_, kKeyPath, kRoot), 0);
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, kRoot), "");
  EXPECT_FALSE(WriteValueIfNodeExists(fake_, kKeyPath, kStateValue, kRoot, kCodeEnded));
  // Checking a key higher up the path also catches an accessor that creates only part of it. The
  // check comes last so that it covers all three calls.
  EXPECT_FALSE(fake_.store.HasKey("\\Software\\JavaSoft"));
  EXPECT_TRUE(fake_.store.write_log().empty());
}

TEST_F(LaunchRecordTest, ReadIfPresentOfAMissingValueIsEmptyAndCreatesNothing) {
  fake_.store.CreateKey(kKeyPath);
  EXPECT_EQ(NodeExists(fake_, kKeyPath, kRoot), 1);
  // An empty result alone does not tell a missing value from a missing node; the NodeExists call
  // above is what separates the two cases.
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, kRoot), "");
  EXPECT_TRUE(fake_.store.ValueNames(kKeyPath).empty());
}

TEST_F(LaunchRecordTest, ReadIfPresentReturnsTheStoredBytes) {
  // The text is not read as a number, so "01" does not become "1".
  StoreState("01");
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, kRoot), "01");
}

TEST_F(LaunchRecordTest, ReadIfPresentOfANumberIsEmpty) {
  StoreDwordState();
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, kRoot), "");
}

TEST_F(LaunchRecordTest, WriteIfNodeExistsWritesOnlyThatValue) {
  StoreState("2");
  fake_.store.SetString(kKeyPath, kExecNoValue, "3");
  EXPECT_TRUE(WriteValueIfNodeExists(fake_, kKeyPath, kStateValue, kRoot, kCodeReleasing));
  EXPECT_EQ(Stored(kStateValue), "4");
  EXPECT_EQ(Stored(kExecNoValue), "3");
}

TEST_F(LaunchRecordTest, WriteIfNodeExistsThatFailsIsFalse) {
  StoreState("2");
  fake_.store.FailWritesOf(kStateValue);
  // A false result here goes with an unchanged record: the old "2" stays.
  EXPECT_FALSE(WriteValueIfNodeExists(fake_, kKeyPath, kStateValue, kRoot, kCodeReleasing));
  EXPECT_EQ(Stored(kStateValue), "2");
}

TEST_F(LaunchRecordTest, AccessorsUseTheRootTheyAreGiven) {
  StoreState("2");
  // The node is visible under kRoot, so an accessor that ignored its root argument would return 1
  // here and "2" below.
  EXPECT_EQ(NodeExists(fake_, kKeyPath, RootKey::kLocalMachine), 0);
  EXPECT_EQ(ReadValueIfPresent(fake_, kKeyPath, kStateValue, RootKey::kLocalMachine), "");
}

// A registry that raises from every operation: the accessors must not let it
// through.
class RaisingRegistry : public Registry {
 public:
  // Every operation raises, so the test does not depend on which one an accessor calls first.
  void SetRootKey(RootKey) override { Raise(); }
  bool OpenKey(const std::string&, bool) override { Raise(); }
  bool KeyExists(const std::string&) override { Raise(); }
  bool ValueExists(const std::string&) override { Raise(); }
  std::string ReadString(const std::string&) override { Raise(); }
  void WriteString(const std::string&, const std::string&) override { Raise(); }
  void CloseKey() override { Raise(); }
  bool DeleteKey(const std::string&) override { Raise(); }
  bool ReadTree(const std::string&, KeyTree&) override { Raise(); }
  bool ReadValue(const std::string&, const std::string&, StoredValue&) override { Raise(); }

 private:
  // The noreturn attribute lets the overrides that have a result type end without a return
  // statement.
  [[noreturn]] static void Raise() { throw RegistryError("registry unavailable"); }
};

class RaisingPlatform : public FakePlatform {
 public:
  // The accessors take their registry from the platform, so replacing this one method is enough to
  // make them all meet the error.
  RegistryPtr NewRegistry() override { return std::make_unique<RaisingRegistry>(); }
};

TEST(LaunchRecordErrors, ErrorsBecomeResultValues) {
  RaisingPlatform platform;
  EXPECT_EQ(ReadValueSeeding(platform, kKeyPath, kStateValue, kRoot, kCodeEnded), "");
  EXPECT_FALSE(WriteValueCreating(platform, kKeyPath, kStateValue, kRoot, kCodeEnded));
  // NodeExists has three results: 1 for present, 0 for missing and -1 for an error. The other
  // accessors fold an error into the same empty text or false that they give for a missing node.
  EXPECT_EQ(NodeExists(platform, kKeyPath, kRoot), -1);
  EXPECT_EQ(ReadValueIfPresent(platform, kKeyPath, kStateValue, kRoot), "");
  EXPECT_FALSE(WriteValueIfNodeExists(platform, kKeyPath, kStateValue, kRoot, kCodeEnded));
}

// ------------------------------------------------------------- code tests

TEST(LaunchRecordCodes, OnlyTheBareZeroIsNotObtained) {
  EXPECT_TRUE(IsNotObtained("0"));
  // The last text is the capital letter O, not a zero. The quotes in the failure message make
  // blanks and the empty text visible.
  for (const std::string text : {"", " 0", "00", "0 ", "1", "O"}) {
    EXPECT_FALSE(IsNotObtained(text)) << '"' << text << '"';
  }
}

TEST(LaunchRecordCodes, ExtraCharactersMakeATextDifferFromACode) {
  FakePlatform platform;
  EXPECT_TRUE(IsCode(platform, "1", kCodeEnded));
  EXPECT_TRUE(IsCode(platform, "4", kCodeReleasing));
  // The match is exact, with no trimming and no numeric reading. The last text adds one byte
  // outside ASCII, which must count as a difference too.
  for (const std::string text : {" 1", "01", "1 ", "", "1\x81"}) {
    EXPECT_FALSE(IsCode(platform, text, kCodeEnded)) << '"' << text << '"';
  }
  EXPECT_FALSE(IsCode(platform, "2", kCodeEnded));
}

}  // namespace
}  // namespace drvn
