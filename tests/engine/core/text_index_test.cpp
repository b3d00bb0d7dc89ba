// The full-text index: entries following record images, the parameters'
// life in a cursor, their stored chain of data pages and the remote block.
#include "engine/core/text/text_index.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/common/codec.h"
#include "engine/common/engine_error.h"
#include "engine/core/index/index_checker.h"
#include "engine/core/index/index_file.h"
#include "engine/core/index/page.h"
#include "engine/core/table/table_definition.h"
#include "engine/support/exp_token.h"
#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"
#include "platform/os/fault_injection.h"
#include "platform/os/os.h"
#include "tests/engine/core/table_fixture.h"
#include "tests/support/engine_errors.h"

namespace tessel {
namespace {

using testing::ErrorOf;

// ---- A B-tree stand-in and memos -------------------------------------------------

// Keeps entries like slot 32 does under language 0: adding one that is
// there or removing one that is not fails as the B-tree fails.
class TFakeHost : public TTextIndexHost {
 public:
  void AddTextKey(const uint8_t* key, int32_t recordNumber) override {
    // The map is keyed on the whole key, so the record number takes no part in uniqueness: the
    // same field, word and identifier a second time is a key violation even for another record.
    // The counter moves only after a successful add.
    if (!entries.emplace(Key(key), recordNumber).second) RaiseError(TESSEL_KEYVIOL);
    ++adds;
  }
  void RemoveTextKey(const uint8_t* key) override {
    if (entries.erase(Key(key)) == 0) RaiseError(TESSEL_INDEXCORRUPT);
    ++removes;
  }
  // Both halves must agree: a key that is present but points to another record number counts as
  // missing.
  bool VerifyTextKey(const uint8_t* key, int32_t recordNumber) override {
    const auto it = entries.find(Key(key));
    return it != entries.end() && it->second == recordNumber;
  }
  // The boolean separates a memo that is not open from one that is open with empty text; in the
  // first case the caller's structure is left untouched. The map is keyed by field number, so one
  // open memo per field is enough for tests that handle one record at a time.
  bool GetOpenMemo(const TFieldDefinition& field, TOpenMemo& memo) override {
    const auto it = open.find(field.FieldNumber);
    if (it == open.end()) return false;
    memo.Current = it->second.current;
    memo.Original = it->second.original;
    memo.Changed = it->second.changed;
    return true;
  }
  // The record image is ignored, so every record sees the same stored text for a field. A field
  // without an entry gives false and an emptied string, which stands for a null memo.
  bool ReadMemo(const TFieldDefinition& field, const uint8_t*, std::string& data) override {
    const auto it = stored.find(field.FieldNumber);
    data = it != stored.end() ? it->second : std::string();
    return it != stored.end();
  }

  // The length is passed explicitly because keys contain zero bytes. Strings compare byte by byte
  // as unsigned values, so the map orders entries as a bytewise key comparison does.
  static std::string Key(const uint8_t* key) {
    return std::string(reinterpret_cast<const char*>(key), TEXT_KEY_SIZE);
  }
  // "field:WORD:id" of every entry, in key order.
  std::set<std::string> Entries() const {
    // Decodes the key layout: the field number sits in bytes 1 and 2, high byte first, the word
    // starts at byte 3 and the record identifier is in bytes 64 to 67.
    std::set<std::string> out;
    for (const auto& [k, n] : entries) {
      const uint16_t field = static_cast<uint16_t>((uint8_t(k[1]) << 8) | uint8_t(k[2]));
      // The identifier is stored high byte first with its sign bit flipped, which makes the byte
      // order follow the signed order. Identifier 42 is stored as 80 00 00 2A, and the exclusive
      // or brings back 42. The casts to uint8_t keep bytes from 0x80 up from being sign-extended.
      const int32_t id = static_cast<int32_t>(((uint32_t(uint8_t(k[64])) << 24) |
                                               (uint32_t(uint8_t(k[65])) << 16) |
                                               (uint32_t(uint8_t(k[66])) << 8) |
                                               uint32_t(uint8_t(k[67]))) ^ 0x80000000u);
      // Reading from byte 3 as a C string ends at the first zero byte, so the padding after a
      // short word does not show up in the text.
      out.insert(std::to_string(field) + ":" + std::string(k.c_str() + 3) + ":" +
                 std::to_string(id) + "@" + std::to_string(n));
    }
    return out;
  }

  struct TMemo {
    std::string current;
    std::string original;
    bool changed = false;
  };
  std::map<std::string, int32_t> entries;
  std::map<uint16_t, TMemo> open;
  std::map<uint16_t, std::string> stored;
  int adds = 0;
  int removes = 0;
};

// Hands out the defaults, or what was written last; counts the calls.
class TFakeStorage : public TTextParamsStorage {
 public:
  // Counts every call, also one that only hands out defaults, so a test can tell whether the index
  // went to its storage again or used the parameters it already held.
  void ReadTextIndexParams(TTextIndexParams& params) override {
    ++reads;
    if (written) {
      params.SetStopWords(written->StopWords().Items());
      params.SpaceChars = written->SpaceChars;
      params.IncludeChars = written->IncludeChars;
    } else {
      params.SetDefaults();
    }
  }
  void WriteTextIndexParams(const TTextIndexParams& params) override {
    ++writes;
    // Keeps a copy, so later changes to the caller's parameters do not leak into what counts as
    // stored.
    written = std::make_unique<TTextIndexParams>(params);
  }
  int reads = 0;
  int writes = 0;
  std::unique_ptr<TTextIndexParams> written;
};

// A table of: 1 Notes string(40), 2 Count integer, 3 Memo memo, 4 Title string(20).
class TextIndexTest : public ::testing::Test {
 protected:
  TextIndexTest() : index_(host_, &storage_, 0, 0) {
    uint16_t offset = RECORD_HEADER_SIZE;
    const TFieldDefinition defs[] = {
        MakeFieldDefinition(1, "Notes", dtString, 40),
        MakeFieldDefinition(2, "Count", dtInteger),
        MakeFieldDefinition(3, "Memo", dtBlob, 0, stMemo),
        MakeFieldDefinition(4, "Title", dtString, 20),
    };
    for (TFieldDefinition d : defs) {
      UpdateFieldSize(d);
      d.Offset = offset;
      // Each field takes one flag byte in front of its data, hence the + 1. Record() relies on
      // this layout when it writes the flag at Offset and the value right after it.
      offset = static_cast<uint16_t>(offset + d.PhysicalSize + 1);
      fields_.push_back(d);
    }
    size_ = offset;
    std::vector<TTextIndexField> text;
    // All four fields are offered, the integer included; sorting out the ones that cannot be
    // indexed is left to SetTextFields. Here the number used in the keys equals the field number.
    for (const TFieldDefinition& d : fields_) text.push_back({d, d.FieldNumber});
    index_.SetTextFields(text);
  }

  // Builds a raw image with Notes and Title only. A null pointer leaves the flag byte 0, which
  // makes the field null, while an empty string sets the flag and stores no characters. Count and
  // Memo stay null, and a value longer than its field is cut to the field's size.
  std::vector<uint8_t> Record(int32_t number, int32_t id, const char* notes,
                              const char* title = nullptr) const {
    std::vector<uint8_t> r(size_, 0);
    StoreLe32(r.data() + RECORD_NUMBER_OFFSET, static_cast<uint32_t>(number));
    StoreLe32(r.data() + RECORD_ID_OFFSET, static_cast<uint32_t>(id));
    auto put = [&](const TFieldDefinition& d, const char* value) {
      if (value == nullptr) return;
      r[d.Offset] = 1;
      std::memcpy(r.data() + d.Offset + 1, value, std::min<size_t>(std::strlen(value), d.Size));
    };
    put(fields_[0], notes);
    put(fields_[3], title);
    return r;
  }

  // The host and the storage must stay declared before the index: the index is constructed with
  // references to them, and members are built in this order and destroyed in reverse.
  TFakeHost host_;
  TFakeStorage storage_;
  std::vector<TFieldDefinition> fields_;
  size_t size_ = 0;
  TTextIndex index_;
};

TEST_F(TextIndexTest, OnlyStringAndMemoFieldsAreIndexed) {
  EXPECT_EQ(index_.TextFields().size(), 3u);
  EXPECT_TRUE(index_.IsTextIndexed(3));
  EXPECT_FALSE(index_.IsTextIndexed(2));
}

TEST_F(TextIndexTest, AppendedRecordGetsOneEntryPerWord) {
  const auto r = Record(5, 42, "The cat, the CAT.", "Cat tales");
  index_.AddTextIndexes(r.data(), r.size());
  // THE is a stop word and leaves no entry, while "cat," and "CAT." become the same word and share
  // one. CAT in Title has an entry of its own because the field number is part of the key.
  EXPECT_EQ(host_.Entries(),
            (std::set<std::string>{"1:CAT:42@5", "4:CAT:42@5", "4:TALES:42@5"}));
  EXPECT_TRUE(index_.VerifyTextIndexes(r.data(), r.size()));

  // A missing entry fails verification; removing takes every entry away.
  host_.entries.erase(host_.entries.begin());
  EXPECT_FALSE(index_.VerifyTextIndexes(r.data(), r.size()));
  // Puts back the entry erased above, the lowest key, which is CAT of field 1. Without it the
  // removal below would ask the host for a key that is not there and fail with an index error.
  index_.AddTextKeyValues(1, "cat", 5, 42, 3);
  index_.RemoveTextIndexes(r.data(), r.size());
  EXPECT_TRUE(host_.entries.empty());
}

TEST_F(TextIndexTest, ChangingAFieldTouchesOnlyTheWordsThatDiffer) {
  const auto before = Record(3, 7, "red green", "same");
  const auto after = Record(3, 7, "green blue", "same");
  index_.AddTextIndexes(before.data(), before.size());
  // The append has already counted three adds (RED, GREEN and SAME), so the counters start again
  // to measure the change alone.
  host_.adds = host_.removes = 0;

  EXPECT_TRUE(index_.ModifyTextIndexes(after.data(), before.data(), size_));
  // GREEN is in both images and SAME is untouched, so the only work is to remove RED and add BLUE.
  EXPECT_EQ(host_.adds, 1);
  EXPECT_EQ(host_.removes, 1);
  EXPECT_EQ(host_.Entries(),
            (std::set<std::string>{"1:BLUE:7@3", "1:GREEN:7@3", "4:SAME:7@3"}));

  // Same words in another spelling, or a changed stop word: no entry changes.
  const auto respelled = Record(3, 7, "GREEN Blue the", "same");
  // The result tells whether any entry changed, not whether the bytes did: GREEN and BLUE compare
  // equal after case folding and the added "the" is a stop word.
  EXPECT_FALSE(index_.ModifyTextIndexes(respelled.data(), after.data(), size_));
  EXPECT_EQ(host_.adds, 1);
}

TEST_F(TextIndexTest, NewRecordIdentifierMovesEveryEntry) {
  // The old entries carry the old identifier: they are removed with it,
  // and the new ones are added with the new identifier.
  const auto before = Record(3, 7, "red green");
  const auto after = Record(3, 8, "green");
  index_.AddTextIndexes(before.data(), before.size());
  // GREEN is in both images, yet its entry cannot stay: the identifier is part of the key, so
  // 1:GREEN:7 has to go and 1:GREEN:8 has to come. Comparing words alone would leave the old key
  // behind.
  EXPECT_TRUE(index_.ModifyTextIndexes(after.data(), before.data(), size_));
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"1:GREEN:8@3"}));
}

TEST_F(TextIndexTest, MemoEntriesFollowTheOpenBlob) {
  const auto r = Record(2, 9, nullptr);
  // Not open, or open and unchanged: an append adds nothing for the memo.
  index_.AddTextIndexes(r.data(), r.size());
  // The three values are the current text, the text at opening and the changed flag. The flag
  // decides here: "alpha" is waiting as current text, but no entry is made for it.
  host_.open[3] = {"alpha", "", false};
  index_.AddTextIndexes(r.data(), r.size());
  EXPECT_TRUE(host_.entries.empty());

  host_.open[3] = {"alpha beta", "", true};
  index_.AddTextIndexes(r.data(), r.size());
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"3:ALPHA:9@2", "3:BETA:9@2"}));

  host_.open[3] = {"beta gamma", "alpha beta", true};
  // The same image is passed as new and old, so the record itself shows no difference. The change
  // comes wholly from the open memo: its original text supplies ALPHA and BETA, its current text
  // BETA and GAMMA, so ALPHA is removed and GAMMA added.
  EXPECT_TRUE(index_.ModifyTextIndexes(r.data(), r.data(), size_));
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"3:BETA:9@2", "3:GAMMA:9@2"}));

  // Deleting opens the memo without changing it; its opening data goes.
  host_.open[3] = {"beta gamma", "beta gamma", false};
  // The removal takes the words from the memo's opening text even though the changed flag is
  // false; for an append, the same state adds nothing.
  index_.RemoveTextIndexes(r.data(), r.size());
  EXPECT_TRUE(host_.entries.empty());

  // Rebuilds read the stored memo whole; a null memo supplies nothing.
  host_.open.clear();
  host_.stored[3] = "delta";
  // CreateTextIndexes gets its text through ReadMemo, where AddTextIndexes looked only at open
  // memos. That is why the open map is cleared and the stored text set first.
  index_.CreateTextIndexes(r.data(), r.size());
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"3:DELTA:9@2"}));
  EXPECT_TRUE(index_.VerifyTextIndexes(r.data(), r.size()));
  host_.stored[3] = "delta epsilon";
  // DELTA still has its entry, but EPSILON has none, and a single missing word is enough to fail
  // the verification.
  EXPECT_FALSE(index_.VerifyTextIndexes(r.data(), r.size()));
}

TEST_F(TextIndexTest, KeysCarryTheMappedFieldNumber) {
  TFieldDefinition notes = fields_[0];
  // The field keeps number 1 in the table, but its keys are to carry 12, the second value of the
  // pair.
  index_.SetTextFields({{notes, 12}});
  const auto r = Record(1, 1, "word");
  index_.CreateTextIndexes(r.data(), r.size());
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"12:WORD:1@1"}));
}

TEST_F(TextIndexTest, ShortRecordImageIsRefused) {
  const auto r = Record(1, 1, "word");
  // The image ends five bytes into Title, the last field. Title is null in this record, so the
  // refusal depends on the length of the image and not on whether the field holds a value.
  EXPECT_EQ(ErrorOf([&] { index_.AddTextIndexes(r.data(), fields_[3].Offset + 5); }),
            TESSEL_OUTOFRANGE);
}

TEST_F(TextIndexTest, ParametersLoadOnceAndAreWrittenOnlyWhenChanged) {
  EXPECT_FALSE(index_.ParamsLoaded());
  // The first getter triggers the load, and the one after it finds the parameters in place, so a
  // single read is counted for both.
  EXPECT_EQ(index_.GetTextStopWords().Count(), 22);
  index_.GetTextSpaceChars();
  EXPECT_EQ(storage_.reads, 1);
  index_.WriteTextIndexParams();
  // The parameters were loaded but not altered, so the call has nothing to store.
  EXPECT_EQ(storage_.writes, 0);

  // The changed parameters govern the entries and reach the storage on close.
  const std::vector<std::string> stop = {"cat"};
  index_.SetTextIndexParams(&stop, StringToCharSet(" "), StringToCharSet("abcdt"));
  EXPECT_TRUE(index_.ParamsChanged());
  const auto r = Record(1, 1, "the cat bat");
  index_.AddTextIndexes(r.data(), r.size());
  // With h and e outside the include set, "the" shrinks to T, and it is kept because the new list
  // stops only "cat". CAT is therefore missing and BAT is indexed whole.
  EXPECT_EQ(host_.Entries(), (std::set<std::string>{"1:BAT:1@1", "1:T:1@1"}));
  index_.WriteTextIndexParams();
  // The second call must not write again: the first one clears the changed mark.
  index_.WriteTextIndexParams();
  EXPECT_EQ(storage_.writes, 1);

  // After the close the next use reads them again, unchanged.
  index_.ResetTextIndexParams();
  EXPECT_FALSE(index_.ParamsLoaded());
  // A search needs the parameters, so it causes the second read by itself. The include set checked
  // below shows that the values come from what was written and not from the defaults.
  EXPECT_TRUE(index_.TextSearch("cat", 3, "", 0));
  EXPECT_EQ(storage_.reads, 2);
  EXPECT_EQ(index_.GetTextIncludeChars(), StringToCharSet("abcdt"));

  // No list clears the stop words.
  index_.SetTextIndexParams(nullptr, StringToCharSet(" "), StringToCharSet("abct"));
  // A null list is not a request to keep the former one: "cat" from the stored parameters is gone.
  EXPECT_EQ(index_.GetTextStopWords().Count(), 0);
}

TEST(TextIndex, WithoutStorageParametersStayEmpty) {
  TFakeHost host;
  TTextIndex index(host, nullptr, 0, 0);
  // Without a storage the first use still marks the parameters as loaded, but they stay empty and
  // do not become the 22 default stop words.
  EXPECT_EQ(index.GetTextStopWords().Count(), 0);
  EXPECT_TRUE(index.GetTextSpaceChars().Empty());
  EXPECT_TRUE(index.ParamsLoaded());
  // With an empty include set no text has words.
  EXPECT_EQ(index.TextOccurs("a", 1, "a a", 3), 0);
}

// ---- The evaluator's hooks ------------------------------------------------------------

// A filter owner with one string column, Notes, whose index the hooks find.
struct TFilterOwner {
  TTextIndex* index = nullptr;
  const char* notes = nullptr;
};

// Called by the verification to bind a column name to its field. The size of 41 is the 40
// characters of the column plus the terminating zero; returning false reports an unknown name.
bool ResolveNotes(void*, TExpToken& node) {
  if (node.FieldName != "Notes") return false;
  node.FieldNumber = 1;
  node.DataType = dtString;
  node.DataSize = 41;
  return true;
}

// Supplies the column's value from the owner in place of a record image. The size is set before
// the copy so that the value has room for the text and its terminating zero.
void NotesValue(void* owner, const uint8_t*, TExpToken& node) {
  const char* notes = static_cast<TFilterOwner*>(owner)->notes;
  node.SetDataSize(static_cast<int32_t>(std::strlen(notes)) + 1);
  std::memcpy(node.ValueData(), notes, std::strlen(notes) + 1);
  node.IsNull = false;
}

TTextIndex* OwnerIndex(void* owner, const TExpToken&) {
  return static_cast<TFilterOwner*>(owner)->index;
}

// The value of `expression` for the owner's record, as an integer.
int32_t Evaluate(TFilterOwner& owner, const std::string& expression) {
  // Takes the expression through the same three stages a filter passes: parsing, verification,
  // which binds Notes through ResolveNotes, and evaluation, which fetches its text through
  // NotesValue. The owner travels through the last two as an untyped pointer.
  TExpressionParser parser;
  parser.ErrorTableName = "T";
  parser.Context = "filter expression";
  parser.SetExpression(expression);
  // The parser has to stand on the first token before the expression is parsed.
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression1(0);
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "db", "T", false, false, ResolveNotes, &owner,
                        nullptr, root.get(), "filter expression");
  TExpTokenPtr value = EvaluateExpressionToken(root.get(), nullptr, &owner, 0, 0, NotesValue);
  // The two functions return values of different width. A 2-byte result is read as 16 bits, since
  // reading 32 would run past its data; otherwise 32 bits are read.
  return value->DataSize == 2 ? LoadLe16(value->ValueData())
                              : static_cast<int32_t>(LoadLe32(value->ValueData()));
}

TEST_F(TextIndexTest, EvaluatorUsesTheCursorsParameters) {
  // The hooks are shared by every evaluation and not tied to this fixture, so they are taken out
  // again at the end; later evaluations would otherwise cast their own owner to TFilterOwner.
  InstallTextSearchHooks(OwnerIndex);
  TFilterOwner owner{&index_, "The Database of cats; the CAT"};
  // All words of the search have to match: DATA* finds DATABASE by its prefix and "cat" finds CAT
  // whatever the case.
  EXPECT_EQ(Evaluate(owner, "TEXTSEARCH('data* cat' IN Notes)"), 1);
  EXPECT_EQ(Evaluate(owner, "TEXTSEARCH('dog' IN Notes)"), 0);
  // The prefix matches CATS and CAT, which makes 2.
  EXPECT_EQ(Evaluate(owner, "TEXTOCCURS('cat*' IN Notes)"), 2);

  // The cursor's own stop words decide.
  const std::vector<std::string> stop = {"dog"};
  index_.SetTextIndexParams(&stop, GetDefaultTextIndexSpaceChars(),
                            GetDefaultTextIndexIncludeChars());
  // Notes holds no "dog", yet the search now succeeds: a stop word in the search text is not held
  // against the record. The same search gave 0 before "dog" became a stop word.
  EXPECT_EQ(Evaluate(owner, "TEXTSEARCH('dog' IN Notes)"), 1);
  // "The" and "the" are counted because the new list no longer stops them.
  EXPECT_EQ(Evaluate(owner, "TEXTOCCURS('the' IN Notes)"), 2);

  // A column without an index: false and 0.
  owner.index = nullptr;
  EXPECT_EQ(Evaluate(owner, "TEXTSEARCH('the' IN Notes)"), 0);
  InstallTextSearchHooks(nullptr);
}

// ---- In a table's index file ------------------------------------------------------------

// Entries in the real slot-32 tree; memos from a map.
class TTableHost : public TIndexFileTextHost {
 public:
  using TIndexFileTextHost::TIndexFileTextHost;
  // No memo is ever open here, so memo words come from ReadMemo alone and ModifyTextIndexes sees
  // the memo as unchanged.
  bool GetOpenMemo(const TFieldDefinition&, TOpenMemo&) override { return false; }
  bool ReadMemo(const TFieldDefinition& field, const uint8_t*, std::string& data) override {
    const auto it = memos.find(field.FieldNumber);
    data = it != memos.end() ? it->second : std::string();
    return it != memos.end();
  }
  std::map<uint16_t, std::string> memos;
};

class TextIndexFileTest : public testing::TTableTest {
 protected:
  // Id, Notes string(40), Count integer, Memo memo; slot 32 over Notes and Memo.
  TDataTable& MakeTable() {
    TDataTable& table = Create(
        "T", testing::Definition({testing::Field(1, "Id", dtInteger, 0, stAutoInc),
                                  testing::Field(2, "Notes", dtString, 40),
                                  testing::Field(3, "Count", dtInteger),
                                  testing::Field(4, "Memo", dtBlob, 0, stMemo)}));
    // The existing definition is fetched and only its key fields are replaced, so the slot keeps
    // its other settings.
    TIndexDefinition text = table.IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    text.KeyFieldCount = 2;
    text.KeyFields[0] = 2;
    text.KeyFields[1] = 4;
    table.IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
    return table;
  }
  std::vector<TFieldDefinition> FieldsOf(TDataTable& table) {
    std::vector<TFieldDefinition> fields(table.GetFieldCount());
    for (int32_t i = 0; i < table.GetFieldCount(); ++i) {
      // Field positions count from 1, vector elements from 0.
      table.GetFieldDefinitionByPos(i + 1, fields[static_cast<size_t>(i)]);
    }
    return fields;
  }
  // A storage object is made for each call, so what comes back is taken from the index file and
  // not from an object that did the writing.
  TTextIndexParams ReadParams(TDataTable& table) {
    TIndexFileTextParams storage(table.IndexFile(), nullptr, "db", "T");
    TTextIndexParams params;
    storage.ReadTextIndexParams(params);
    return params;
  }
  void WriteParams(TDataTable& table, const TTextIndexParams& params) {
    TIndexFileTextParams storage(table.IndexFile(), nullptr, "db", "T");
    storage.WriteTextIndexParams(params);
    table.FlushBuffers(false, false, false, false, false);
  }
};

TEST_F(TextIndexFileTest, ParametersSurviveCloseAndReopen) {
  // Held as a pointer because the table is closed and opened again below, which gives a new
  // object.
  TDataTable* table = &MakeTable();
  // A new table has no chain: the defaults.
  EXPECT_EQ(ReadParams(*table).StopWords().Count(), 22);
  // Checked after the read on purpose: a root page of 0 means no chain, and reading the defaults
  // must not create one.
  EXPECT_EQ(table->IndexFile().GetDataRootPageNumber(SYS_TEXT_INDEX_SLOT), 0);

  TTextIndexParams params;
  std::vector<std::string> words;
  // Each word has 10 characters and takes 14 bytes with its length. 2000 of them make 28000 bytes,
  // which need about seven data areas of 4083 bytes, hence the expectation of more than 5 pages.
  for (int i = 0; i < 2000; ++i) words.push_back("stop" + std::to_string(100000 + i));
  params.SetStopWords(words);
  params.SpaceChars = StringToCharSet(" ;");
  params.IncludeChars = GetDefaultTextIndexIncludeChars();
  WriteParams(*table, params);
  const int32_t pagesUsed = table->IndexFile().GetPhysicalPagesUsed();
  EXPECT_GT(pagesUsed, 5);
  Close(table);

  table = Open("T");
  ASSERT_NE(table, nullptr);
  TTextIndexParams back = ReadParams(*table);
  EXPECT_EQ(back.StopWords().Items(), params.StopWords().Items());
  EXPECT_EQ(back.SpaceChars, params.SpaceChars);
  EXPECT_EQ(back.IncludeChars, params.IncludeChars);

  // Writing a shorter list reuses the chain's pages.
  TTextIndexParams shorter;
  shorter.SetStopWords({"only"});
  WriteParams(*table, shorter);
  // Only the first page is needed now, but the count stays the same: the pages behind it remain in
  // use and no new ones are taken.
  EXPECT_EQ(table->IndexFile().GetPhysicalPagesUsed(), pagesUsed);
  Close(table);
  table = Open("T");
  EXPECT_EQ(ReadParams(*table).StopWords().Items(), std::vector<std::string>{"only"});
  Close(table);
}

TEST_F(TextIndexFileTest, LoopingChainIsIndexCorruptNotAHang) {
  TDataTable& table = MakeTable();
  TTextIndexParams params;
  std::vector<std::string> words;
  // 600 words of 7 characters take 11 bytes each, 6600 in all, so the chain has a second page and
  // the loop built below spans more than one.
  for (int i = 0; i < 600; ++i) words.push_back("w" + std::to_string(100000 + i));
  params.SetStopWords(words);
  WriteParams(table, params);

  // The last page links back to the first, and the count asks for more
  // words than the chain holds.
  TIndexFile& file = table.IndexFile();
  const int32_t first = file.GetDataRootPageNumber(SYS_TEXT_INDEX_SLOT);
  TPage* page = nullptr;
  ASSERT_TRUE(file.GetPage(nullptr, SYS_TEXT_INDEX_SLOT, first, false, page));
  // The count is the first value on the first page. With the true count the reader would stop
  // after the 600 words and never reach the link that closes the loop.
  StoreLe32(page->DataBytes(), 1000000);
  page->SetChanged(true);
  int32_t last = first;
  // Each page is given back before the next is fetched. The loop leaves with the last page still
  // held, so that its link can be changed below; the PutPage after that releases it.
  for (int32_t next = page->RightPageNumber(); next != 0;) {
    file.PutPage(page);
    last = next;
    ASSERT_TRUE(file.GetPage(nullptr, SYS_TEXT_INDEX_SLOT, next, false, page));
    next = page->RightPageNumber();
  }
  ASSERT_NE(last, first);
  page->SetRightPageNumber(first);
  page->SetChanged(true);
  file.PutPage(page);
  // The altered pages are written out before the buffers are dropped; the other way round the
  // planted count and link could be lost.
  table.FlushBuffers(false, false, false, false, false);
  table.FreeBuffers(false, true);

  EXPECT_EQ(ErrorOf([&] { ReadParams(table); }), TESSEL_INDEXCORRUPT);
  // Writing does not follow the loop over what it wrote either.
  std::vector<std::string> more(words);
  // 1200 words need about 13200 bytes, four pages' worth, while the chain has two. The writer
  // therefore has to go on from the last page, whose link leads back to the first one it has just
  // filled.
  for (int i = 0; i < 600; ++i) more.push_back("x" + std::to_string(100000 + i));
  params.SetStopWords(more);
  TIndexFileTextParams storage(file, nullptr, "db", "T");
  EXPECT_EQ(ErrorOf([&] { storage.WriteTextIndexParams(params); }), TESSEL_INDEXCORRUPT);
  Close(&table);
}

TEST_F(TextIndexFileTest, EntriesInTheTree) {
  TDataTable& table = MakeTable();
  TTableHost host(table.IndexFile(), nullptr);
  TTextIndexParams defaults;
  defaults.SetDefaults();
  TTextIndex index(host, nullptr, 0, 0, "db", "T");
  // This index has no storage, so the defaults have to be handed to it; left alone it would have
  // an empty include set and find no words.
  index.SetTextIndexParams(&defaults.StopWords().Items(), defaults.SpaceChars,
                           defaults.IncludeChars);
  index.SetTextFields(GetTextIndexFields(table.IndexFile(), FieldsOf(table), false));
  ASSERT_EQ(index.TextFields().size(), 2u);

  TFieldDefinition notes{};
  table.GetFieldDefinitionByPos(2, notes);
  std::vector<uint8_t> image(table.GetRecordSize(), 0);
  // Fills one shared buffer but returns a copy, so an earlier image such as r7 stays intact when
  // the next one is built. The number also serves as the identifier.
  auto record = [&](int32_t number, const char* text) {
    std::fill(image.begin(), image.end(), 0);
    StoreLe32(image.data() + RECORD_NUMBER_OFFSET, static_cast<uint32_t>(number));
    StoreLe32(image.data() + RECORD_ID_OFFSET, static_cast<uint32_t>(number));
    PutFieldValue(image.data(), notes, text, false, 0, 0);
    return image;
  };
  // Counts by stepping through the leaves. An empty tree gives any = false and 0; with three
  // entries the steps report true, true, false, and the count ends at 3 because the step off the
  // end is counted for the last entry.
  auto keyCount = [&] {
    int32_t count = 0;
    TIndexPosition position;
    bool any = false;
    EXPECT_TRUE(table.IndexFile().GotoFirstKey(nullptr, SYS_TEXT_INDEX_SLOT, position, any));
    for (bool moved = any; moved; ++count) {
      EXPECT_TRUE(table.IndexFile().StepKey(nullptr, position, true, moved));
    }
    return count;
  };

  host.memos[4] = "The cat, the CAT.";
  for (int32_t n = 1; n <= 300; ++n) {
    const auto r = record(n, ("word" + std::to_string(n) + " common").c_str());
    index.CreateTextIndexes(r.data(), r.size());
  }
  // Per record: its own word, COMMON, and CAT from the memo.
  EXPECT_EQ(keyCount(), 900);
  // Writes the tree out and drops the buffers, so the checks that follow do not depend on pages
  // left over from the build.
  table.FlushBuffers(false, false, false, false, false);
  table.FreeBuffers(false, true);

  const auto r7 = record(7, "word7 common");
  EXPECT_TRUE(index.VerifyTextIndexes(r7.data(), r7.size()));
  const auto changed = record(7, "common fresh");
  EXPECT_TRUE(index.ModifyTextIndexes(changed.data(), r7.data(), r7.size()));
  // WORD7 goes and FRESH comes, while COMMON and the memo's CAT stay, so the total is unchanged.
  // The old image then fails verification because of WORD7 alone.
  EXPECT_EQ(keyCount(), 900);
  EXPECT_FALSE(index.VerifyTextIndexes(r7.data(), r7.size()));
  EXPECT_TRUE(index.VerifyTextIndexes(changed.data(), changed.size()));
  Close(&table);
}

// Builds slot 32 of two tables from the same records, one entry at a time
// and in batches small enough to flush many times over a tree of several
// levels; record identifiers run against the record numbers in part, and
// some records change inside the batch (the removal must see the entries
// still waiting). The two trees must hold the same keys pointing to the
// same records, and both pass the tree checker. With a small vocabulary
// the batches are kept as sorted runs while the tree is empty (past the
// number of runs that are merged into one), then laid down as a new tree
// when a change needs the entries, and later batches go into that tree.
TEST_F(TextIndexFileTest, BatchedBuildGivesTheSameTree) {
  struct TConfig {
    int32_t Records;
    int Vocabulary;
    bool UniqueWord;  // a word of its own in every record
    int32_t ChangeEvery;
  };
  TConfig config{};
  std::function<void()> beforeBatch;
  // Run files go to the test's own directory.
  session_->SetPrivateDirectory(dir_.Path());
  auto build = [&](const std::string& name, size_t batchBytes) {
    TDataTable& table = Create(
        name, testing::Definition({testing::Field(1, "Id", dtInteger, 0, stAutoInc),
                                   testing::Field(2, "Notes", dtString, 60),
                                   testing::Field(3, "Title", dtString, 30)}));
    TIndexDefinition text = table.IndexFile().GetIndexDefinition(SYS_TEXT_INDEX_SLOT);
    text.KeyFieldCount = 2;
    text.KeyFields[0] = 2;
    text.KeyFields[1] = 3;
    table.IndexFile().SetIndexDefinition(SYS_TEXT_INDEX_SLOT, text);
    table.IndexFile().SizePageCache();
    TTableHost host(table.IndexFile(), nullptr);
    TTextIndexParams defaults;
    defaults.SetDefaults();
    TTextIndex index(host, nullptr, 0, 0, "db", name);
    index.SetTextIndexParams(&defaults.StopWords().Items(), defaults.SpaceChars,
                             defaults.IncludeChars);
    index.SetTextFields(GetTextIndexFields(table.IndexFile(), FieldsOf(table), false));
    TFieldDefinition notes{};
    TFieldDefinition title{};
    table.GetFieldDefinitionByPos(2, notes);
    table.GetFieldDefinitionByPos(3, title);
    auto image = [&](int32_t number, const std::string& a, const std::string& b) {
      std::vector<uint8_t> r(table.GetRecordSize(), 0);
      StoreLe32(r.data() + RECORD_NUMBER_OFFSET, static_cast<uint32_t>(number));
      // Identifiers descend over the first half of the records.
      const int32_t id = number <= config.Records / 2 ? 3 * config.Records - number : number;
      StoreLe32(r.data() + RECORD_ID_OFFSET, static_cast<uint32_t>(id));
      PutFieldValue(r.data(), notes, a.c_str(), false, 0, 0);
      PutFieldValue(r.data(), title, b.c_str(), false, 0, 0);
      return r;
    };
    auto words = [&](int32_t n, int salt) {
      std::string out;
      for (int w = 0; w < 6; ++w) {
        out += "w" + std::to_string((n * 7 + w * 13 + salt) % config.Vocabulary) +
               (w % 2 ? " " : ", ");
      }
      return out + "The " + (config.UniqueWord ? "record" + std::to_string(n) : "");
    };
    if (beforeBatch) beforeBatch();
    if (batchBytes > 0) index.BeginTextBatch(batchBytes);
    for (int32_t n = 1; n <= config.Records; ++n) {
      const auto r = image(n, words(n, 0), n % 3 == 0 ? "" : "Title " + std::to_string(n % 5));
      index.CreateTextIndexes(r.data(), r.size());
      if (n % config.ChangeEvery == config.ChangeEvery / 2) {
        const auto changed = image(n, words(n, 1), "changed");
        EXPECT_TRUE(index.ModifyTextIndexes(changed.data(), r.data(), r.size()));
      }
    }
    if (batchBytes > 0) {
      index.EndTextBatch();
    }
    EXPECT_FALSE(index.InTextBatch());
    // The cache holds the text pages its budget buys at their real size
    // (several 8192-byte shares each), not one page per share.
    const size_t pageBytes =
        TPage::MemoryBytesFor(table.IndexFile().GetPageSettings(SYS_TEXT_INDEX_SLOT));
    EXPECT_GT(pageBytes, 4 * INDEX_BUFFER_BYTES_PER_PAGE);
    EXPECT_LE(table.IndexFile().CachedPageCount(SYS_TEXT_INDEX_SLOT) * pageBytes,
              static_cast<size_t>(session_->MaxTableIndexBufferSize));
    const TIndexCheckResult check = CheckIndexTree(table.IndexFile(), SYS_TEXT_INDEX_SLOT);
    EXPECT_TRUE(check.Ok()) << (check.Problems.empty() ? "" : check.Problems.front());
    EXPECT_GE(check.Depth, 2);
    // Finding a word without its logical position (the text tree keeps no
    // counts, so the position costs a walk over the leaves to its left)
    // lands on the same entry.
    for (const char* word : {"W5", "W96", "RECORD7", "TITLE", "ZZZ"}) {
      uint8_t key[TEXT_KEY_SIZE];
      BuildTextKey(2, word, 0, 0, 0, key);
      TIndexPosition with;
      TIndexPosition without;
      TFindResult a = frEmpty;
      TFindResult b = frEmpty;
      EXPECT_TRUE(table.IndexFile().FindKey(nullptr, SYS_TEXT_INDEX_SLOT, key,
                                            TEXT_KEY_RECORD_ID_OFFSET, with, a));
      EXPECT_TRUE(table.IndexFile().FindKey(nullptr, SYS_TEXT_INDEX_SLOT, key,
                                            TEXT_KEY_RECORD_ID_OFFSET, without, b, false));
      EXPECT_EQ(a, b) << word;
      EXPECT_EQ(with.LeafPage, without.LeafPage) << word;
      EXPECT_EQ(with.Entry, without.Entry) << word;
    }
    std::vector<std::pair<std::string, int32_t>> entries;
    TIndexPosition position;
    bool moved = false;
    EXPECT_TRUE(table.IndexFile().GotoFirstKey(nullptr, SYS_TEXT_INDEX_SLOT, position, moved));
    while (moved) {
      uint8_t key[TEXT_KEY_SIZE];
      int32_t number = 0;
      EXPECT_TRUE(table.IndexFile().ReadPositionKey(nullptr, position, key, number));
      entries.emplace_back(std::string(reinterpret_cast<const char*>(key), TEXT_KEY_SIZE), number);
      EXPECT_TRUE(table.IndexFile().StepKey(nullptr, position, true, moved));
    }
    Close(&table);
    return entries;
  };
  session_->MaxTableIndexBufferSize = 32 * INDEX_BUFFER_BYTES_PER_PAGE;
  config = {800, 97, true, 100};
  const auto single = build("One", 0);
  EXPECT_GT(single.size(), 3000u);
  for (const size_t bytes : {size_t{1}, size_t{4096}, size_t{100000}, TEXT_BATCH_BYTES}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(build("B" + std::to_string(bytes), bytes), single);
  }
  config = {6000, 40, false, 7000};
  const auto few = build("Few", 0);
  EXPECT_GT(few.size(), 20000u);
  for (const size_t bytes : {size_t{12000}, size_t{100000}, TEXT_BATCH_BYTES}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(build("F" + std::to_string(bytes), bytes), few);
  }
  // The run files are gone once the tree is built.
  std::vector<std::string> left;
  os::CurrentOS().ListFiles(left, session_->GetPrivateDirectory() + "*.TMP", true);
  EXPECT_TRUE(left.empty()) << left.front();
  // A run that cannot be written (a full disk): the runs before it and its
  // batch go into the tree, and the later batches after them.
  {
    os::TFaultInjectionOS faults;
    os::TScopedOS installed(faults);
    beforeBatch = [&] { faults.FailCall(os::opFileWriteAt, 3, ENOSPC); };
    const uint64_t writes = faults.CallCount(os::opFileWriteAt);
    EXPECT_EQ(build("Full", 12000), few);
    EXPECT_GT(faults.CallCount(os::opFileWriteAt), writes + 3);
    beforeBatch = nullptr;
  }
  // Without a writable private directory the batches go into the tree.
  const std::string privateDirectory = session_->GetPrivateDirectory();
  session_->SetPrivateDirectory(privateDirectory + "missing/");
  EXPECT_EQ(build("NoRuns", 12000), few);
  session_->SetPrivateDirectory(privateDirectory);
}

// A batch dropped after a failure leaves nothing waiting and no batch open.
TEST_F(TextIndexTest, CancelledBatchEntersNothing) {
  // Constructing this object opens the batch on the index, so the append below only queues its
  // entries.
  TTextBatch batch(index_, TEXT_BATCH_BYTES);
  const auto r = Record(1, 1, "alpha beta", "");
  index_.AddTextIndexes(r.data(), r.size());
  EXPECT_TRUE(host_.entries.empty());
  // ALPHA and BETA wait in the batch; the empty title adds no word.
  EXPECT_EQ(index_.PendingTextEntries(), 2u);
  index_.CancelTextBatch();
  EXPECT_EQ(index_.PendingTextEntries(), 0u);
  EXPECT_FALSE(index_.InTextBatch());
  EXPECT_TRUE(host_.entries.empty());
}

// ---- Stored chain ----------------------------------------------------------------

using TPage = std::array<uint8_t, TEXT_PARAMS_PAGE_DATA_SIZE>;

// A chain of data areas in memory; `invalid` pages answer as no data page.
class TMemoryChain : public TTextParamsPageReader, public TTextParamsPageWriter {
 public:
  // Reading and writing share one position, so each pass has to start with its own FirstPage.
  TDataPageStatus FirstPage(const uint8_t*& data) override {
    at_ = 0;
    return Status(data);
  }
  TDataPageStatus NextPage(const uint8_t*& data) override {
    ++at_;
    return Status(data);
  }
  uint8_t* FirstPage() override {
    at_ = 0;
    if (pages.empty()) pages.emplace_back();
    return pages[0].data();
  }
  // Moves to the page already there and appends one only at the end of the chain, so a second
  // write reuses the pages of the first. Appending may move all pages in memory: a pointer from an
  // earlier call must not be used after this one.
  uint8_t* NextPage() override {
    if (++at_ == pages.size()) pages.emplace_back();
    return pages[at_].data();
  }

  std::vector<TPage> pages;
  std::set<size_t> invalid;

 private:
  // The position is tested first, so running past the end answers dpNone and a listed page
  // dpInvalid. In both cases the data pointer is left as it was.
  TDataPageStatus Status(const uint8_t*& data) const {
    if (at_ >= pages.size()) return dpNone;
    if (invalid.count(at_) != 0) return dpInvalid;
    data = pages[at_].data();
    return dpData;
  }
  size_t at_ = 0;
};

TTextIndexParams Read(TMemoryChain& chain) {
  TTextIndexParams params;
  ReadTextIndexParams(chain, params, "db", "T");
  return params;
}

TEST(TextIndexParamsChain, EmptyChainGivesTheDefaults) {
  TMemoryChain chain;
  const TTextIndexParams params = Read(chain);
  EXPECT_EQ(params.StopWords().Count(), 22);
  EXPECT_EQ(params.SpaceChars, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(params.IncludeChars, GetDefaultTextIndexIncludeChars());
}

TEST(TextIndexParamsChain, ItemsNeverStraddleTwoPages) {
  // 15 words of 255 characters and one of 186 end at offset 4079: the next
  // length still fits (4079 + 4 = 4083), its characters start the next page.
  TTextIndexParams params;
  std::vector<std::string> words;
  // The count takes 4 bytes and the 15 long words 15 * (4 + 255) = 3885, which gives 3889; the
  // word of 186 adds 190 and ends at 4079.
  for (int i = 0; i < 15; ++i) words.emplace_back(255, static_cast<char>('A' + i));
  words.emplace_back(186, 'P');
  words.emplace_back(10, 'Q');
  params.SetStopWords(words);
  params.SpaceChars = StringToCharSet(" ,");
  params.IncludeChars = StringToCharSet("PQ");

  TMemoryChain chain;
  WriteTextIndexParams(chain, params);
  ASSERT_EQ(chain.pages.size(), 2u);
  EXPECT_EQ(LoadLe32(chain.pages[0].data()), 17u);
  // The length of the last word fills bytes 4079 to 4082, the very end of the page. Its ten
  // characters open page 1, and the length of the space set follows them at offset 10.
  EXPECT_EQ(LoadLe32(chain.pages[0].data() + 4079), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chain.pages[1].data()), 10), words[16]);
  EXPECT_EQ(LoadLe32(chain.pages[1].data() + 10), 32u);

  const TTextIndexParams back = Read(chain);
  EXPECT_EQ(back.StopWords().Items(), words);
  EXPECT_EQ(back.SpaceChars, params.SpaceChars);
  EXPECT_EQ(back.IncludeChars, params.IncludeChars);
}

TEST(TextIndexParamsChain, LongListRoundTripsOverSeveralPages) {
  TTextIndexParams params;
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) words.push_back("stopword" + std::to_string(10000 + i));
  params.SetStopWords(words);
  params.SpaceChars = GetDefaultTextIndexSpaceChars();
  params.IncludeChars = GetDefaultTextIndexIncludeChars();

  TMemoryChain chain;
  WriteTextIndexParams(chain, params);
  EXPECT_GT(chain.pages.size(), 5u);
  EXPECT_EQ(Read(chain).StopWords().Items(), params.StopWords().Items());

  // A shorter list rewrites the head of the chain; the rest stays unread.
  TTextIndexParams shorter;
  shorter.SetStopWords({"one"});
  WriteTextIndexParams(chain, shorter);
  EXPECT_GT(chain.pages.size(), 5u);
  // The count on the first page limits the reading, so the old words on the later pages do not
  // come back.
  EXPECT_EQ(Read(chain).StopWords().Items(), std::vector<std::string>{"one"});
}

TEST(TextIndexParamsChain, DamagedChainIsIndexCorrupt) {
  TTextIndexParams params;
  params.SetStopWords({"alpha"});
  TMemoryChain good;
  WriteTextIndexParams(good, params);

  struct TCase {
    // Names the case in the failure message.
    const char* what;
    size_t offset;  // where a 32-bit value is planted on page 0
    int32_t value;
    bool invalidFirst;
  };
  // On page 0 the count is at offset 0 and the length of the first word at offset 4. 4084 is one
  // more than a page holds. An item takes at least 4 bytes, so one page has room for about 1020
  // and a count of 3000 runs off the chain. In the last case the count of 1 is correct, so only
  // the page's status can cause the error.
  const TCase cases[] = {
      {"negative count", 0, -1, false},
      {"negative length", 4, -5, false},
      {"length beyond a page", 4, 4084, false},
      {"count beyond the chain", 0, 3000, false},
      {"first page no data page", 0, 1, true},
  };
  for (const TCase& c : cases) {
    // Each case damages its own copy, so the cases do not add up.
    TMemoryChain chain = good;
    StoreLe32(chain.pages[0].data() + c.offset, static_cast<uint32_t>(c.value));
    if (c.invalidFirst) chain.invalid.insert(0);
    EXPECT_EQ(ErrorOf([&] { Read(chain); }), TESSEL_INDEXCORRUPT) << c.what;
  }

  // A next page that is no data page.
  TTextIndexParams many;
  std::vector<std::string> words;
  // 40 words of about 200 characters need more than 8000 bytes, so the words themselves continue
  // on page 1 and the reader cannot finish without it.
  for (int i = 0; i < 40; ++i) words.push_back("w" + std::to_string(i) + std::string(200, 'x'));
  many.SetStopWords(words);
  TMemoryChain chain;
  WriteTextIndexParams(chain, many);
  ASSERT_GT(chain.pages.size(), 1u);
  chain.invalid.insert(1);
  EXPECT_EQ(ErrorOf([&] { Read(chain); }), TESSEL_INDEXCORRUPT);
}

// ---- Remote block ------------------------------------------------------------------

TEST(TextIndexParamsBlock, RoundTripAndDamage) {
  TStringList words;
  words.Add("the");
  words.Add("a");
  const TCharSet space = StringToCharSet(" .");
  const TCharSet include = StringToCharSet("abc");
  std::vector<uint8_t> block;
  PackTextIndexParams(&words, space, include, block);
  // count item, two words, the two sets as texts.
  EXPECT_EQ(block.size(), (4 + 4) + (4 + 3) + (4 + 1) + (4 + 2) + (4 + 3));
  EXPECT_EQ(std::string(block.end() - 3, block.end()), "abc");

  TTextIndexParams params;
  size_t position = 0;
  UnpackTextIndexParams(block.data(), block.size(), position, params);
  // The position is moved past what was read, so a caller can go on with whatever follows the
  // block.
  EXPECT_EQ(position, block.size());
  // Packed as "the", "a" and read back in sorted order.
  EXPECT_EQ(params.StopWords().Items(), (std::vector<std::string>{"a", "the"}));
  EXPECT_EQ(params.SpaceChars, space);
  EXPECT_EQ(params.IncludeChars, include);

  // No list: count -1, read back as no stop words.
  std::vector<uint8_t> none;
  PackTextIndexParams(nullptr, space, include, none);
  // The count is an item like the others, with its own length in the first 4 bytes, so its value
  // starts at offset 4.
  EXPECT_EQ(static_cast<int32_t>(LoadLe32(none.data() + 4)), -1);
  position = 0;
  UnpackTextIndexParams(none.data(), none.size(), position, params);
  EXPECT_EQ(params.StopWords().Count(), 0);

  // Every truncation, and a count below -1, is a damaged reply.
  for (size_t n = 0; n < block.size(); ++n) {
    // Set back for each cut, as the call before may have advanced it. The cuts run from an empty
    // block to one byte short, so they fall inside lengths as well as inside data.
    position = 0;
    EXPECT_EQ(ErrorOf([&] { UnpackTextIndexParams(block.data(), n, position, params); }),
              TESSEL_UNCOMPRESS)
        << "cut at " << n;
  }
  std::vector<uint8_t> bad = none;
  // The rest of the block is intact, so the count alone has to be refused: -1 is the one negative
  // value with a meaning.
  StoreLe32(bad.data() + 4, static_cast<uint32_t>(-2));
  position = 0;
  EXPECT_EQ(ErrorOf([&] { UnpackTextIndexParams(bad.data(), bad.size(), position, params); }),
            TESSEL_UNCOMPRESS);
}

}  // namespace
}  // namespace tessel
