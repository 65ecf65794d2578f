// The registry contract: what the record accessors and the deletion commands
// rely on, checked against every registry implementation through its backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/registry.h"
#include "tests/contract/contract_backend.h"

namespace drvn::contract {
namespace {

using namespace std::literals;
using test::Le;

// Runs the same registry tests against whatever implementation NewContractBackend supplies. Each
// test gets its own fixture object and a fresh root path, stages keys and values through backend_,
// acts through a RegistryPtr, then checks the outcome through backend_ again, so that the code
// under test is not its only witness. Access limits are put on after the values below them are
// staged. The two derived fixtures add a table of cases to the same setup. Helpers near the end
// sort and print key trees, so that ReadTree can be compared without regard to listing order.
class RegistryContract : public ::testing::Test {
 protected:
  // Derives the root from the running test's full name, so tests do not share keys. Names of
  // parameterized tests hold slashes: "Types/ReadStringContract" and "ReadsOrRaisesByType/Sz"
  // become "Types_ReadStringContract_ReadsOrRaisesByType_Sz". FreshRoot only hands out a path;
  // tests that expect nothing to be created rely on no key being there yet.
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root_ = backend_->FreshRoot(name);
  }
  // GoogleTest calls this even when an ASSERT has ended the test body early, so staged keys and
  // access limits do not outlive a failed test.
  void TearDown() override { backend_->Cleanup(); }

  // Gives a path that counts from the root key. Tests also pass it while a key is open and expect
  // it not to be taken as relative to that key.
  std::string Path(const std::string& sub) const { return root_ + "\\" + sub; }

  // A fresh registry object on HKEY_CURRENT_USER, nothing open.
  RegistryPtr NewRegistry() {
    RegistryPtr reg = backend_->NewRegistry();
    reg->SetRootKey(RootKey::kCurrentUser);
    return reg;
  }

  // A fresh registry object with the existing key at Path(sub) open.
  RegistryPtr OpenExisting(const std::string& sub) {
    RegistryPtr reg = NewRegistry();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure here the test goes on with no key open.
    EXPECT_TRUE(reg->OpenKey(Path(sub), false)) << sub;
    return reg;
  }

  // Made anew for each test, since GoogleTest constructs a fixture object per test.
  std::unique_ptr<ContractBackend> backend_ = NewContractBackend();
  // Empty until SetUp has run, so Path must not be used from a constructor.
  std::string root_;
};

// ---------------------------------------------------------------- OpenKey

TEST_F(RegistryContract, OpenKeyCreatingMakesTheKeyAndItsParentsCurrent) {
  RegistryPtr reg = NewRegistry();
  ASSERT_TRUE(reg->OpenKey(Path("a\\b\\c"), true));
  EXPECT_TRUE(backend_->HasKey(Path("a")));
  EXPECT_TRUE(backend_->HasKey(Path("a\\b")));
  EXPECT_TRUE(backend_->HasKey(Path("a\\b\\c")));

  // The write shows which key is current: it must land in c, the innermost one, not in a parent.
  // The s suffix keeps the NUL in the literal, so "x\0"s is two bytes, the text and its
  // terminator.
  reg->WriteString("v", "x");
  EXPECT_EQ(backend_->GetRaw(Path("a\\b\\c"), "v"), (RawValue{kRegSz, "x\0"s}));
}

// Asking to create must not reset a key that is already there.
TEST_F(RegistryContract, OpenKeyCreatingKeepsAnExistingKeysValues) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "2\0"s});
  RegistryPtr reg = NewRegistry();
  ASSERT_TRUE(reg->OpenKey(Path("node"), true));
  EXPECT_EQ(reg->ReadString("rockdata"), "2");
}

TEST_F(RegistryContract, OpenKeyWithoutCreatingCreatesNothing) {
  RegistryPtr reg = NewRegistry();
  EXPECT_FALSE(reg->OpenKey(Path("a\\b"), false));
  // Checking the root itself, not just a\b, shows that no parent was made on the way either.
  EXPECT_FALSE(backend_->HasKey(root_));
  // The failed open leaves no current key, so the write has nowhere to go and raises.
  EXPECT_THROW(reg->WriteString("v", "x"), RegistryError);
}

TEST_F(RegistryContract, OpenKeyWithoutCreatingOpensAnExistingKeyAsCurrent) {
  backend_->CreateKey(Path("node"));
  RegistryPtr reg = OpenExisting("node");
  reg->WriteString("v", "x");
  EXPECT_EQ(backend_->GetRaw(Path("node"), "v"), (RawValue{kRegSz, "x\0"s}));
}

TEST_F(RegistryContract, KeyExistsCreatesNothing) {
  RegistryPtr reg = NewRegistry();
  EXPECT_FALSE(reg->KeyExists(Path("a\\b")));
  EXPECT_FALSE(backend_->HasKey(root_));

  // The same object sees a key that was made after its first, negative answer.
  backend_->CreateKey(Path("a\\b"));
  EXPECT_TRUE(reg->KeyExists(Path("a\\b")));
}

// A node whose access list allows reading only: it exists for KeyExists but
// cannot be opened with full access, so nothing can be written to it.
TEST_F(RegistryContract, ReadOnlyKeyExistsButDoesNotOpen) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "2\0"s});
  backend_->DenyFullAccess(Path("node"));

  RegistryPtr reg = NewRegistry();
  EXPECT_TRUE(reg->KeyExists(Path("node")));
  EXPECT_FALSE(reg->OpenKey(Path("node"), false));
  // Permission to create does not get round the access list of a key that exists.
  EXPECT_FALSE(reg->OpenKey(Path("node"), true));
  // The value is there, but neither open succeeded, so there is no current key to look in.
  EXPECT_FALSE(reg->ValueExists("rockdata"));
  EXPECT_THROW(reg->WriteString("rockdata", "1"), RegistryError);
  // Still "2": the refused write of "1" left the stored value alone.
  EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), (RawValue{kRegSz, "2\0"s}));
}

// Why an operation failed, as the system's code: a missing key or value
// ERROR_FILE_NOT_FOUND (2), a key that refuses full access
// ERROR_ACCESS_DENIED (5).
TEST_F(RegistryContract, FailuresGiveTheSystemsCode) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "2\0"s});
  backend_->DenyFullAccess(Path("node"));
  RegistryPtr reg = NewRegistry();
  // LastFailure is read straight after each failing call, because the next failure replaces it:
  // the codes go 2, 5, 2, 2. The change from 5 back to 2 shows that KeyExists sets it too.
  EXPECT_FALSE(reg->OpenKey(Path("missing"), false));
  EXPECT_EQ(reg->LastFailure(), 2u);
  EXPECT_FALSE(reg->OpenKey(Path("node"), false));
  EXPECT_EQ(reg->LastFailure(), 5u);
  EXPECT_FALSE(reg->KeyExists(Path("missing")));
  EXPECT_EQ(reg->LastFailure(), 2u);
  // A key must be open here, so that the code that follows is about the missing value and not
  // about a missing current key.
  ASSERT_TRUE(reg->OpenKey(Path("other"), true));
  EXPECT_FALSE(reg->ValueExists("missing"));
  EXPECT_EQ(reg->LastFailure(), 2u);
}

TEST_F(RegistryContract, KeyAndValueNamesIgnoreCase) {
  backend_->SetRaw(Path("MixedCase"), "RockData", {kRegSz, "1\0"s});
  RegistryPtr reg = NewRegistry();
  EXPECT_TRUE(reg->KeyExists(Path("MIXEDCASE")));
  ASSERT_TRUE(reg->OpenKey(Path("mixedcase"), false));
  EXPECT_TRUE(reg->ValueExists("ROCKDATA"));
  EXPECT_EQ(reg->ReadString("rockdata"), "1");

  // A name in another case must overwrite the existing value. If it made a second one, reading
  // "RockData" would still give "1".
  reg->WriteString("rOCKdATA", "2");
  EXPECT_EQ(backend_->GetRaw(Path("MixedCase"), "RockData"), (RawValue{kRegSz, "2\0"s}));
}

TEST_F(RegistryContract, SetRootKeySelectsTheRootAndClosesTheCurrentKey) {
  backend_->CreateKey(Path("node"));
  RegistryPtr reg = OpenExisting("node");
  // Changing the root drops the open key, so the write below raises instead of reaching the old
  // node.
  reg->SetRootKey(RootKey::kLocalMachine);
  EXPECT_THROW(reg->WriteString("v", "x"), RegistryError);
  // The same path is looked up under the other root, where this test has staged nothing. Switching
  // back finds the node again, so only the handle was dropped, not the key.
  EXPECT_FALSE(reg->KeyExists(Path("node")));
  reg->SetRootKey(RootKey::kCurrentUser);
  EXPECT_TRUE(reg->KeyExists(Path("node")));
}

TEST_F(RegistryContract, RelativePathsStartAtTheCurrentKey) {
  backend_->CreateKey(Path("node\\child"));
  RegistryPtr reg = OpenExisting("node");
  EXPECT_TRUE(reg->KeyExists("child"));
  // Looked up as node\node, which does not exist, although node itself does.
  EXPECT_FALSE(reg->KeyExists("node"));
  // Opening by a relative path moves the current key down, so the write goes to node\child.
  ASSERT_TRUE(reg->OpenKey("child", false));
  reg->WriteString("v", "x");
  EXPECT_EQ(backend_->GetRaw(Path("node\\child"), "v"), (RawValue{kRegSz, "x\0"s}));
}

// ---------------------------------------------------- ValueExists, ReadString

// Views, not strings: a table of strings trips GCC 12's maybe-uninitialized
// warning at -O3.
struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters, digits
  // and underscores.
  const char* name;
  std::uint32_t type;
  // The bytes as stored, with any terminator written out. The table's sv literals carry their
  // length, so "ab\0cd\0"sv is six bytes; a plain literal would end at the first NUL.
  std::string_view data;
  std::optional<std::string_view> text;  // nullopt: ReadString raises RegistryError
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ReadCase. Without it, failures would show the case as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadStringContract : public RegistryContract,
                           public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadStringContract, ReadsOrRaisesByType) {
  const ReadCase& c = GetParam();
  const RawValue stored{c.type, std::string(c.data)};
  backend_->SetRaw(Path("node"), "rockdata", stored);
  // Stops here if the backend did not store the bytes exactly, for instance by adding a
  // terminator, since the read below would then test another case.
  ASSERT_EQ(backend_->GetRaw(Path("node"), "rockdata"), stored) << "staging";

  RegistryPtr reg = OpenExisting("node");
  // Existence does not depend on type: this holds also for values that ReadString refuses.
  EXPECT_TRUE(reg->ValueExists("rockdata"));
  // Tests whether a text is expected at all, not whether it is empty. SzOfSizeZero holds an empty
  // text and must read as "", while DwordRaises holds none and must raise.
  if (c.text) {
    EXPECT_EQ(reg->ReadString("rockdata"), *c.text);
  } else {
    EXPECT_THROW(reg->ReadString("rockdata"), RegistryError);
  }
}

// Size is judged before type: a value of zero bytes reads as "" whatever its type, while one with
// data is read only as REG_SZ or REG_EXPAND_SZ and raises otherwise. Text ends at its first NUL
// or, without one, at the end of the data. Blanks, leading zeros and environment names stay as
// they are, and so does the 5C byte inside a code page 932 character, which looks like a
// backslash.
const ReadCase kReadCases[] = {
    {"Sz", kRegSz, "1\0"sv, "1"},
    {"SzWithoutTerminator", kRegSz, "abc"sv, "abc"},
    {"SzOfSizeZero", kRegSz, ""sv, ""},
    {"SzOnlyTerminator", kRegSz, "\0"sv, ""},
    {"SzCutAtEmbeddedNul", kRegSz, "ab\0cd\0"sv, "ab"},
    {"SzLeadingBlankKept", kRegSz, " 1\0"sv, " 1"},
    {"SzLeadingZeroKept", kRegSz, "01\0"sv, "01"},
    {"SzCodePage932BytesKept", kRegSz, "\x83\x5C\x83\x74\\x\0"sv, "\x83\x5C\x83\x74\\x"},
    {"ExpandSzNotExpanded", kRegExpandSz, "%USERPROFILE%\\cache\0"sv, "%USERPROFILE%\\cache"},
    {"DwordRaises", kRegDword, "\x01\0\0\0"sv, std::nullopt},
    {"DwordOfSizeZero", kRegDword, ""sv, ""},
    {"BinaryRaises", kRegBinary, "1\0"sv, std::nullopt},
    {"BinaryOfSizeZero", kRegBinary, ""sv, ""},
    {"MultiSzRaises", kRegMultiSz, "1\0\0"sv, std::nullopt},
    {"NoneRaises", kRegNone, "1"sv, std::nullopt},
    {"NoneOfSizeZero", kRegNone, ""sv, ""},
};

// The generator names each test after its case, as in
// Types/ReadStringContract.ReadsOrRaisesByType/Sz, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Types, ReadStringContract, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

// ReadString does not raise for a missing value, so its result alone cannot tell a missing value
// from an empty one; ValueExists can.
TEST_F(RegistryContract, MissingValueReadsEmpty) {
  backend_->SetRaw(Path("node"), "other", {kRegSz, "1\0"s});
  RegistryPtr reg = OpenExisting("node");
  EXPECT_FALSE(reg->ValueExists("rockdata"));
  EXPECT_EQ(reg->ReadString("rockdata"), "");
}

// Reading with no key open is quiet, unlike writing, which raises. Both states are covered: never
// opened, and closed again.
TEST_F(RegistryContract, NothingIsReadWithoutAnOpenKey) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "1\0"s});
  RegistryPtr reg = NewRegistry();
  EXPECT_FALSE(reg->ValueExists("rockdata"));
  EXPECT_EQ(reg->ReadString("rockdata"), "");

  ASSERT_TRUE(reg->OpenKey(Path("node"), false));
  reg->CloseKey();
  EXPECT_FALSE(reg->ValueExists("rockdata"));
}

// ---------------------------------------------------------------- WriteString

TEST_F(RegistryContract, WriteStringStoresRegSzWithItsTerminator) {
  // All cases go to the same value in turn, so each write also replaces the one before, and a
  // shorter text must leave nothing of a longer one behind. The empty text is stored as one NUL
  // byte, not as zero bytes.
  const struct {
    std::string text;
    std::string stored;
  } cases[] = {
      {"1", "1\0"s},
      {"", "\0"s},
      {" 1", " 1\0"s},
      {"01", "01\0"s},
      {"\x83\x5C\x83\x74", "\x83\x5C\x83\x74\0"s},
      {"http:\\\\example.com\\a", "http:\\\\example.com\\a\0"s},
      {"ab\0cd"s, "ab\0"s},  // cut at the embedded NUL
  };
  backend_->CreateKey(Path("node"));
  RegistryPtr reg = OpenExisting("node");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    reg->WriteString("rockdata", c.text);
    EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), (RawValue{kRegSz, c.stored}));
    // The expected text is what precedes the first NUL: for "ab\0" find gives 2, hence "ab". Each
    // stored string has a NUL, so find always succeeds.
    EXPECT_EQ(reg->ReadString("rockdata"), c.stored.substr(0, c.stored.find('\0')));
  }
}

// The type is replaced along with the data: four DWORD bytes become a two-byte REG_SZ.
TEST_F(RegistryContract, WriteStringReplacesAValueOfAnotherType) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegDword, "\x02\0\0\0"s});
  RegistryPtr reg = OpenExisting("node");
  reg->WriteString("rockdata", "1");
  EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), (RawValue{kRegSz, "1\0"s}));
}

TEST_F(RegistryContract, WriteStringWithoutAnOpenKeyRaises) {
  RegistryPtr reg = NewRegistry();
  EXPECT_THROW(reg->WriteString("rockdata", "1"), RegistryError);

  backend_->CreateKey(Path("node"));
  ASSERT_TRUE(reg->OpenKey(Path("node"), false));
  reg->CloseKey();
  EXPECT_THROW(reg->WriteString("rockdata", "1"), RegistryError);
  // An absent value comes back as nullopt, which shows that the raising write stored nothing in
  // the key that had been open.
  EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), std::nullopt);
}

// ------------------------------------------------------------------ DeleteKey

TEST_F(RegistryContract, DeleteKeyRemovesTheWholeTreeWhileItIsOpen) {
  // The tree has values on the key itself, a filled key two levels down and empty keys, so
  // deletion has to descend and not just remove one level.
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "1\0"s});
  backend_->SetRaw(Path("node"), "settings", {kRegBinary, "\x01\x02"s});
  backend_->SetRaw(Path("node\\stock\\list"), "item", {kRegSz, "x\0"s});
  backend_->CreateKey(Path("node\\stock\\empty"));
  backend_->CreateKey(Path("node\\other"));
  backend_->SetRaw(Path("sibling"), "keep", {kRegSz, "1\0"s});

  RegistryPtr reg = OpenExisting("node");
  // Deletes by full path the very key that this object holds open; its own handle must not get in
  // the way.
  EXPECT_TRUE(reg->DeleteKey(Path("node")));

  EXPECT_FALSE(backend_->HasKey(Path("node")));
  EXPECT_FALSE(backend_->HasKey(Path("node\\stock\\list")));
  // The parent and the sibling mark the limit of the deletion.
  EXPECT_TRUE(backend_->HasKey(root_));
  EXPECT_EQ(backend_->GetRaw(Path("sibling"), "keep"), (RawValue{kRegSz, "1\0"s}));

  // The key that was open is gone with it.
  EXPECT_FALSE(reg->KeyExists(Path("node")));
  // With its key gone, the object acts as if none were open: reads give nothing, writes raise and
  // CloseKey does no harm. None of these calls may bring the key back, as the last check shows.
  EXPECT_FALSE(reg->ValueExists("rockdata"));
  EXPECT_EQ(reg->ReadString("rockdata"), "");
  EXPECT_THROW(reg->WriteString("rockdata", "1"), RegistryError);
  reg->CloseKey();
  EXPECT_FALSE(reg->OpenKey(Path("node"), false));
  EXPECT_FALSE(backend_->HasKey(Path("node")));
}

TEST_F(RegistryContract, DeleteKeyOfAMissingKeyIsFalseAndCreatesNothing) {
  RegistryPtr reg = NewRegistry();
  EXPECT_FALSE(reg->DeleteKey(Path("node")));
  EXPECT_FALSE(backend_->HasKey(root_));
}

TEST_F(RegistryContract, DeleteKeyOfAnEmptyPathDeletesNothing) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "1\0"s});
  RegistryPtr reg = OpenExisting("node");
  // An empty relative path could be taken for the current key itself, which would delete node; it
  // must be refused instead.
  EXPECT_FALSE(reg->DeleteKey(""));
  EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), (RawValue{kRegSz, "1\0"s}));
}

// Subkeys go one by one in name order; the first that cannot be removed stops
// the deletion with what came before it gone and the key itself still there.
TEST_F(RegistryContract, DeleteKeyThatFailsLeavesTheKeyPartlyEmptied) {
  backend_->SetRaw(Path("node"), "rockdata", {kRegSz, "1\0"s});
  backend_->SetRaw(Path("node\\a"), "v", {kRegSz, "x\0"s});
  // No other line stages this key, yet it is expected below, so RefuseDeletion has to create it as
  // well. "a" sorts before "locked" and is therefore gone when the deletion stops.
  backend_->RefuseDeletion(Path("node\\locked"));

  RegistryPtr reg = OpenExisting("node");
  EXPECT_FALSE(reg->DeleteKey(Path("node")));

  EXPECT_TRUE(backend_->HasKey(Path("node")));
  EXPECT_FALSE(backend_->HasKey(Path("node\\a")));
  EXPECT_TRUE(backend_->HasKey(Path("node\\locked")));
  // The key's own values go only with the key itself, so they survive the partial deletion, and
  // the open handle still works.
  EXPECT_EQ(backend_->GetRaw(Path("node"), "rockdata"), (RawValue{kRegSz, "1\0"s}));
  EXPECT_TRUE(reg->ValueExists("rockdata"));
}

// ------------------------------------------------------------------ ReadTree

// The tree with values and subkeys in name order, at every depth: the order in
// which the registry lists them is not part of the contract.
KeyTree Sorted(KeyTree tree) {
  // Value names are unique within a key, so sorting by name alone gives one definite order.
  std::sort(tree.values.begin(), tree.values.end(),
            [](const TreeValue& a, const TreeValue& b) { return a.name < b.name; });
  // Each subkey is moved into the by-value parameter and assigned back sorted, so the recursion
  // reaches all depths before this level is ordered.
  for (KeyTree& subkey : tree.subkeys) subkey = Sorted(std::move(subkey));
  std::sort(tree.subkeys.begin(), tree.subkeys.end(),
            [](const KeyTree& a, const KeyTree& b) { return a.name < b.name; });
  return tree;
}

// Renders a tree for failure messages, two blanks deeper per level. Names appear only as their
// length in UTF-16 units and data as decimal bytes, so the output stays plain ASCII whatever the
// registry holds.
std::string Show(const KeyTree& tree, const std::string& indent = "") {
  std::string out = indent + "[" + std::to_string(tree.name.size()) + " units]\n";
  for (const TreeValue& v : tree.values) {
    out += indent + "  " + std::to_string(v.name.size()) + " units, type " +
           std::to_string(v.type) + ":";
    // Taken as unsigned char so that a byte such as A5 prints as 165 and not as a negative number.
    for (unsigned char c : v.data) out += " " + std::to_string(c);
    out += "\n";
  }
  for (const KeyTree& subkey : tree.subkeys) out += Show(subkey, indent + "  ");
  return out;
}

// Code page 932 staged through the ANSI functions, read back as the registry
// stores it: names and string data (also without their terminator, with inner
// NULs, or empty) in UTF-16, other types byte for byte, three levels deep.
TEST_F(RegistryContract, ReadTreeGivesEveryValueAndSubkeyAsStored) {
  const std::string node = Path("node");
  const std::string mei_gara = "\x96\xc1\x95\xbf";                      // 銘柄
  // Two of these characters end in the byte 5C, so a conversion that went byte by byte would see
  // backslashes in them.
  const std::string text = "\x93\xfa\x96\x7b\x8c\xea\x83\x5c\x95\x5c";  // 日本語ソ表
  const std::string zaiko = "\x8d\xdd\x8c\xc9";                         // 在庫
  backend_->SetRaw(node, "rockdata", {kRegSz, "1\0"s});
  backend_->SetRaw(node, "", {kRegSz, "unnamed\0"s});
  // The terminator is added as a character, because appending the plain literal "\0" would add
  // nothing.
  backend_->SetRaw(node, mei_gara, {kRegSz, text + '\0'});
  backend_->SetRaw(node, "a\"b\\c=d", {kRegSz, "x\\\"=\0"s});
  backend_->SetRaw(node, "bare", {kRegSz, "ab"s});
  backend_->SetRaw(node, "inner", {kRegSz, "a\0b\0"s});
  backend_->SetRaw(node, "empty", {kRegSz, ""s});
  backend_->SetRaw(node, "expand", {kRegExpandSz, "%TEMP%\0"s});
  backend_->SetRaw(node, "multi", {kRegMultiSz, text + "\0b\0\0"s});
  backend_->SetRaw(node, "dword", {kRegDword, "\x01\x02\x03\x04"s});
  backend_->SetRaw(node, "qword", {kRegQword, "\x01\0\0\0\0\0\0\x80"s});
  backend_->SetRaw(node, "binary", {kRegBinary, std::string(300, '\xA5')});
  backend_->SetRaw(node, "none", {kRegNone, ""s});
  // A type number outside the named ones. Its two bytes would make a character in code page 932,
  // but must come back unconverted because the type is not a string type.
  backend_->SetRaw(node, "other", {0x12345u, "\x93\xfa"s});
  // One call stages three nested keys; only the innermost has a value.
  backend_->SetRaw(node + "\\" + zaiko + "\\b\\c", "deep", {kRegSz, "3\0"s});
  backend_->CreateKey(node + "\\empty");

  KeyTree expected;
  // Listed in staging order and sorted later. String types are expected as UTF-16 bytes with
  // exactly the terminators they were staged with: "bare" gains none and "empty" stays at zero
  // bytes. The other types keep their bytes.
  expected.values = {
      {u"rockdata", kRegSz, Le(u"1\0"s)},
      {u"", kRegSz, Le(u"unnamed\0"s)},
      {u"銘柄", kRegSz, Le(u"日本語ソ表\0"s)},
      {u"a\"b\\c=d", kRegSz, Le(u"x\\\"=\0"s)},
      {u"bare", kRegSz, Le(u"ab"s)},
      {u"inner", kRegSz, Le(u"a\0b\0"s)},
      {u"empty", kRegSz, ""},
      {u"expand", kRegExpandSz, Le(u"%TEMP%\0"s)},
      {u"multi", kRegMultiSz, Le(u"日本語ソ表\0b\0\0"s)},
      {u"dword", kRegDword, "\x01\x02\x03\x04"s},
      {u"qword", kRegQword, "\x01\0\0\0\0\0\0\x80"s},
      {u"binary", kRegBinary, std::string(300, '\xA5')},
      {u"none", kRegNone, ""},
      {u"other", 0x12345u, "\x93\xfa"s},
  };
  // Each entry is name, values, subkeys. The top of the expected tree keeps an empty name, since
  // ReadTree does not name the key it starts from.
  expected.subkeys = {
      {u"在庫", {}, {{u"b", {}, {{u"c", {{u"deep", kRegSz, Le(u"3\0"s)}}, {}}}}}},
      {u"empty", {}, {}},
  };

  // Read with the node open as the current key, which stays open.
  RegistryPtr reg = OpenExisting("node");
  KeyTree tree;
  ASSERT_TRUE(reg->ReadTree(node, tree));
  const KeyTree sorted = Sorted(tree), want = Sorted(expected);
  EXPECT_EQ(sorted, want) << "got:\n" << Show(sorted) << "want:\n" << Show(want);
  // Works only if ReadTree has left the current key as it was.
  EXPECT_EQ(reg->ReadString("rockdata"), "1");

  // A relative path starts at the current key.
  KeyTree sub;
  ASSERT_TRUE(reg->ReadTree(zaiko + "\\b", sub));
  // The start key is called b but its name in the result is empty, as for a full path. There is
  // one entry per level, so no sorting is needed.
  EXPECT_EQ(sub, (KeyTree{u"", {}, {{u"c", {{u"deep", kRegSz, Le(u"3\0"s)}}, {}}}})) << Show(sub);
}

// What cannot be read is left out with everything below it; the rest is read.
TEST_F(RegistryContract, ReadTreeLeavesOutASubkeyThatCannotBeRead) {
  const std::string node = Path("node");
  backend_->SetRaw(node, "rockdata", {kRegSz, "1\0"s});
  backend_->SetRaw(node + "\\a", "v", {kRegSz, "x\0"s});
  backend_->SetRaw(node + "\\locked\\inner", "v", {kRegSz, "x\0"s});
  backend_->SetRaw(node + "\\z", "v", {kRegSz, "y\0"s});
  backend_->DenyReading(node + "\\locked");

  KeyTree tree;
  // True although part of the tree is missing, so the result alone does not tell a caller that
  // something was left out.
  ASSERT_TRUE(NewRegistry()->ReadTree(node, tree));

  // Neither locked nor its child inner appears, while z, which sorts after them, does: the refusal
  // skips one branch and does not end the reading.
  const KeyTree want{
      u"",
      {{u"rockdata", kRegSz, Le(u"1\0"s)}},
      {{u"a", {{u"v", kRegSz, Le(u"x\0"s)}}, {}}, {u"z", {{u"v", kRegSz, Le(u"y\0"s)}}, {}}}};
  EXPECT_EQ(Sorted(tree), want) << Show(Sorted(tree));
}

TEST_F(RegistryContract, ReadTreeOfAKeyThatCannotBeReadIsFalse) {
  backend_->SetRaw(Path("locked"), "v", {kRegSz, "x\0"s});
  backend_->DenyReading(Path("locked"));
  RegistryPtr reg = NewRegistry();
  // Filled beforehand, so that the check after the first call shows that a failed read empties the
  // caller's tree and leaves no old content in it.
  KeyTree tree{u"stale", {{u"v", kRegSz, "x"}}, {}};

  EXPECT_FALSE(reg->ReadTree(Path("missing"), tree));
  EXPECT_EQ(tree, KeyTree{});
  EXPECT_FALSE(reg->ReadTree(Path("locked"), tree));
  EXPECT_FALSE(backend_->HasKey(Path("missing")));
}

// ---------------------------------------------------------------- ReadValue

struct ReadValueCase {
  const char* name;
  RawValue stored;
};

// Needed beside the type for the same reason as the overload for ReadCase.
void PrintTo(const ReadValueCase& c, std::ostream* os) { *os << c.name; }

// The bytes must come back untouched, unlike with ReadString: "1" without a terminator stays one
// byte, %X% is not expanded, and the binary case keeps its leading NUL and is three bytes long.
const ReadValueCase kReadValueCases[] = {
    {"Text", {kRegSz, "1\0"s}},
    {"TextWithoutTerminator", {kRegSz, "1"s}},
    {"ExpandableText", {kRegExpandSz, "%X%\0"s}},
    {"Number", {kRegDword, "\1\0\0\0"s}},
    {"Binary", {kRegBinary, "\0\xFF\1"s}},
    {"EmptyText", {kRegSz, ""s}},
};

class ReadValueContract : public RegistryContract,
                          public ::testing::WithParamInterface<ReadValueCase> {};

// As stored, from a key that grants querying its values and nothing more; the
// current key stays open.
TEST_P(ReadValueContract, ReadsTheTypeAndBytesAsStoredWithQueryingAlone) {
  // A second key serves as the current one, because node will not grant the access that
  // OpenExisting needs.
  backend_->SetRaw(Path("open"), "other", {kRegSz, "x\0"s});
  backend_->SetRaw(Path("node"), "DiagnosticRecord", GetParam().stored);
  backend_->GrantQueryingOnly(Path("node"));
  RegistryPtr reg = OpenExisting("open");
  StoredValue value;
  // The name is given in another case than it was staged in, and the path is a full one although
  // another key is open.
  ASSERT_TRUE(reg->ReadValue(Path("node"), "diagnosticrecord", value));
  EXPECT_EQ(value.type, GetParam().stored.type);
  EXPECT_EQ(value.data, GetParam().stored.data);
  // Guards the staging: KeyExists asks for more than querying values, so a true here would mean
  // the limit is not in force and the read above proved nothing.
  EXPECT_FALSE(reg->KeyExists(Path("node"))) << "the key grants more than querying its values";
  EXPECT_EQ(reg->ReadString("other"), "x");
}

INSTANTIATE_TEST_SUITE_P(Types, ReadValueContract, ::testing::ValuesIn(kReadValueCases),
                         [](const ::testing::TestParamInfo<ReadValueCase>& info) {
                           return std::string(info.param.name);
                         });

// Three causes, one answer: a missing value in a readable key, a missing key, and a key that
// refuses reading. The last check shows that asking did not create the missing key.
TEST_F(RegistryContract, ReadValueOfWhatCannotBeQueriedIsFalse) {
  backend_->SetRaw(Path("node"), "v", {kRegSz, "1\0"s});
  backend_->SetRaw(Path("locked"), "v", {kRegSz, "1\0"s});
  backend_->DenyReading(Path("locked"));
  RegistryPtr reg = NewRegistry();
  StoredValue value;
  EXPECT_FALSE(reg->ReadValue(Path("node"), "missing", value));
  EXPECT_FALSE(reg->ReadValue(Path("missing"), "v", value));
  EXPECT_FALSE(reg->ReadValue(Path("locked"), "v", value));
  EXPECT_FALSE(backend_->HasKey(Path("missing")));
}

}  // namespace
}  // namespace drvn::contract
