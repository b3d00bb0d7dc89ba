// The dataset model's state machine over a small array-backed dataset: the
// order of its events, Bof and Eof, editing, bookmarks, data links and its
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/framework/data_link.h"
#include "platform/framework/dataset.h"
#include "platform/framework/params.h"

namespace tessel {
namespace {

// Records of (Id integer, Name string 10) in a vector. Buffer: Id (4),
// Name (11), has-Id, has-Name, then the record index (4) and the flag.
class TArrayDataSet : public TDataSet {
 public:
  struct TRow {
    int32_t id;
    std::string name;
  };
  explicit TArrayDataSet(TComponent* owner) : TDataSet(owner) {}
  // Closing has to happen here, while this class's overrides can still be called; by the time the
  // base destructor runs they are out of reach.
  ~TArrayDataSet() override { CloseForDestroy(); }
  std::vector<TRow> rows;

  // Returns false for a null value, and also when there is no record at all, in which case the
  // caller's buffer is left untouched.
  bool GetFieldData(TField* field, void* buffer) override {
    const uint8_t* b = Current();
    if (b == nullptr) return false;
    if (field->FieldNo == 1) {
      std::memcpy(buffer, b, 4);
      return b[15] != 0;
    }
    // Eleven bytes are the ten characters of the field and the terminating zero.
    std::memcpy(buffer, b + 4, 11);
    return b[16] != 0;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    if (State() != dsEdit && State() != dsInsert) DatabaseError(SNotEditingDataSet);
    uint8_t* b = Current();
    if (field->FieldNo == 1) {
      // A null buffer makes the field null: only the has-value byte is cleared, and the old bytes
      // stay behind it.
      if (buffer) std::memcpy(b, buffer, 4);
      b[15] = buffer != nullptr;
    } else {
      if (buffer) std::memcpy(b + 4, buffer, 11);
      b[16] = buffer != nullptr;
    }
    // Passing the field lets a listener tell which one changed; the master link below reacts to Id
    // but not to Name.
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

 protected:
  // 4 + 11 + 1 + 1 + 4 + 1 = 22, which puts the has-value bytes at 15 and 16, the record index at
  // 17 and the bookmark flag at 21. The offsets are written out in the methods, so a change of
  // layout has to reach all of them.
  static constexpr size_t kSize = 22;
  // An empty dataset has no record while browsing, but during an insert the buffer holds the new
  // one, so only the browse state gives null.
  uint8_t* Current() { return State() == dsBrowse && IsEmpty() ? nullptr : ActiveBuffer(); }
  uint8_t* AllocRecordBuffer() override { return new uint8_t[kSize](); }
  void FreeRecordBuffer(uint8_t*& buffer) override {
    delete[] buffer;
    buffer = nullptr;
  }
  void GetBookmarkData(const uint8_t* buffer, void* data) override {
    std::memcpy(data, buffer + 17, 4);
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override {
    return static_cast<TBookmarkFlag>(buffer[21]);
  }
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override { buffer[21] = flag; }
  int32_t BookmarkSize() const override { return 4; }
  // The cursor runs from -1, before the first row, to n, after the last, and a move steps before
  // it reads. With three rows, gmNext from -1 yields rows 0, 1 and 2, then stops at 3 with grEOF;
  // further calls stay there. gmPrior mirrors this down to -1. Any other mode reads in place and
  // fails when the cursor is on neither end's row.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool) override {
    const int n = static_cast<int>(rows.size());
    if (mode == gmNext) {
      if (pos_ >= n) return grEOF;
      if (++pos_ >= n) return grEOF;
    } else if (mode == gmPrior) {
      if (pos_ < 0) return grBOF;
      if (--pos_ < 0) return grBOF;
    } else if (pos_ < 0 || pos_ >= n) {
      return grError;
    }
    const TRow& row = rows[static_cast<size_t>(pos_)];
    // Clearing first leaves byte 14 zero even for a name of ten characters or more, so the stored
    // name is terminated.
    std::memset(buffer, 0, kSize);
    std::memcpy(buffer, &row.id, 4);
    std::memcpy(buffer + 4, row.name.c_str(), std::min<size_t>(row.name.size(), 10));
    buffer[15] = buffer[16] = 1;
    // The index travels in the buffer, which is what lets a bookmark or InternalSetToRecord bring
    // the cursor back to this row.
    std::memcpy(buffer + 17, &pos_, 4);
    buffer[21] = bfCurrent;
    return grOK;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalOpen() override {
    open_ = true;
    // The order matters: fields are created from the definitions, and only existing fields can be
    // bound.
    FieldDefs().Update();
    CreateFields();
    BindFields(true);
  }
  void InternalClose() override {
    open_ = false;
    DestroyFields();
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("Id", ftInteger);
    FieldDefs().Add("Name", ftString, 10);
  }
  // One before the first row, so that the next gmNext lands on row 0; InternalLast does the same
  // at the other end for gmPrior.
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = static_cast<int>(rows.size()); }
  void InternalInitRecord(uint8_t* buffer) override { std::memset(buffer, 0, kSize); }
  // An edit replaces the row under the cursor. An insert goes in at the cursor after clamping,
  // since the cursor may stand off either end: -1 becomes 0 and a position past the last row
  // appends. The cursor then rests on the new row.
  void InternalPost() override {
    const uint8_t* b = ActiveBuffer();
    TRow row;
    std::memcpy(&row.id, b, 4);
    row.name = reinterpret_cast<const char*>(b + 4);
    if (State() == dsEdit) {
      rows[static_cast<size_t>(pos_)] = row;
    } else {
      const int at = std::clamp(pos_, 0, static_cast<int>(rows.size()));
      rows.insert(rows.begin() + at, row);
      pos_ = at;
    }
  }
  void InternalDelete() override {
    rows.erase(rows.begin() + pos_);
    // Deleting the last of three rows leaves the cursor at 2 with two rows, so it drops to 1;
    // deleting the only row leaves it at -1.
    if (pos_ >= static_cast<int>(rows.size())) pos_ = static_cast<int>(rows.size()) - 1;
  }
  void InternalAddRecord(uint8_t*, bool) override {}
  // A bookmark is just the row's index, so it means the same record only as long as no earlier row
  // is added or removed.
  void InternalGotoBookmark(const void* bookmark) override { std::memcpy(&pos_, bookmark, 4); }
  void InternalSetToRecord(uint8_t* buffer) override { InternalGotoBookmark(buffer + 17); }

 private:
  bool open_ = false;
  int32_t pos_ = -1;
};

class DataSetModelTest : public ::testing::Test {
 protected:
  DataSetModelTest() : data_(&owner_) {
    data_.rows = {{1, "a"}, {2, "b"}, {3, "c"}};
    // Pointers to members let one loop attach a handler to each event; every handler keeps its own
    // copy of the name it logs.
    for (auto [name, event] : std::initializer_list<std::pair<const char*, TDataSetNotifyEvent TDataSet::*>>{
             {"BeforeOpen", &TDataSet::BeforeOpen}, {"AfterOpen", &TDataSet::AfterOpen},
             {"BeforeScroll", &TDataSet::BeforeScroll}, {"AfterScroll", &TDataSet::AfterScroll},
             {"BeforeEdit", &TDataSet::BeforeEdit}, {"AfterEdit", &TDataSet::AfterEdit},
             {"BeforeInsert", &TDataSet::BeforeInsert}, {"AfterInsert", &TDataSet::AfterInsert},
             {"OnNewRecord", &TDataSet::OnNewRecord}, {"BeforePost", &TDataSet::BeforePost},
             {"AfterPost", &TDataSet::AfterPost}, {"BeforeCancel", &TDataSet::BeforeCancel},
             {"AfterCancel", &TDataSet::AfterCancel}, {"BeforeDelete", &TDataSet::BeforeDelete},
             {"AfterDelete", &TDataSet::AfterDelete}, {"BeforeClose", &TDataSet::BeforeClose},
             {"AfterClose", &TDataSet::AfterClose}}) {
      data_.*event = [this, name = std::string(name)](TDataSet&) { events_.push_back(name); };
    }
  }
  // Hands over the log and empties it, so each expectation sees only the events since the previous
  // call.
  std::vector<std::string> Take() { return std::exchange(events_, {}); }
  int32_t Id() { return data_.FieldByName("Id").AsInteger(); }

  // Declared before the dataset it owns, so it is built earlier and destroyed later.
  TComponent owner_{nullptr};
  TArrayDataSet data_;
  std::vector<std::string> events_;
};

using TEvents = std::vector<std::string>;

TEST_F(DataSetModelTest, StepsFireTheirEventsInOrder) {
  data_.Open();
  EXPECT_EQ(Take(), (TEvents{"BeforeOpen", "AfterOpen"}));
  data_.Next();
  EXPECT_EQ(Take(), (TEvents{"BeforeScroll", "AfterScroll"}));
  data_.Edit();
  data_.FieldByName("Name").SetAsString("B");
  data_.Post();
  EXPECT_EQ(Take(), (TEvents{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  data_.Insert();
  data_.Cancel();
  // An insert counts as a scroll as well, with OnNewRecord fired between BeforeScroll and
  // AfterInsert; the cancel that follows fires no scroll events.
  EXPECT_EQ(Take(), (TEvents{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
                             "AfterScroll", "BeforeCancel", "AfterCancel"}));
  data_.Delete();
  EXPECT_EQ(Take(), (TEvents{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  // A pending edit is posted by a move.
  data_.Edit();
  data_.FieldByName("Name").SetAsString("Z");
  data_.First();
  EXPECT_EQ(Take(), (TEvents{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost",
                             "BeforeScroll", "AfterScroll"}));
  data_.Close();
  EXPECT_EQ(Take(), (TEvents{"BeforeClose", "AfterClose"}));
  // Rows a, b, c: Next moved to b, which was edited to B; the insert was cancelled and B deleted,
  // leaving a and c. The edit pending at First turned c into Z, so the rows are a and Z.
  EXPECT_EQ(data_.rows.size(), 2u);
  EXPECT_EQ(data_.rows[1].name, "Z");
}

TEST_F(DataSetModelTest, BofEofMoveByAndBookmarks) {
  data_.Open();
  EXPECT_TRUE(data_.Bof());
  EXPECT_FALSE(data_.Eof());
  // MoveBy returns the steps really taken: from the first of three records only two are possible.
  EXPECT_EQ(data_.MoveBy(5), 2);
  EXPECT_TRUE(data_.Eof());
  EXPECT_EQ(Id(), 3);
  data_.Next();  // nothing beyond the end
  EXPECT_EQ(Id(), 3);
  const TBookmark mark = data_.GetBookmark();
  EXPECT_EQ(data_.MoveBy(-1), -1);
  EXPECT_FALSE(data_.Eof());
  EXPECT_EQ(Id(), 2);
  // The first Prior reaches record 1; it takes the second, which finds nothing before it, to make
  // Bof true.
  data_.Prior();
  data_.Prior();
  EXPECT_TRUE(data_.Bof());
  EXPECT_EQ(Id(), 1);
  data_.GotoBookmark(mark);
  EXPECT_EQ(Id(), 3);
  data_.Last();
  EXPECT_TRUE(data_.Eof());
  data_.Prior();  // back from the end moves to the record before the last
  EXPECT_EQ(Id(), 2);

  data_.Close();
  // The rows are replaced while the dataset is closed, so no open buffer holds an index into the
  // old ones.
  data_.rows.clear();
  data_.Open();
  EXPECT_TRUE(data_.IsEmpty());
  EXPECT_TRUE(data_.Bof() && data_.Eof());
  // GetFieldData finds no current record here and reports null.
  EXPECT_TRUE(data_.FieldByName("Id").IsNull());
  data_.Edit();  // an empty dataset inserts instead
  EXPECT_EQ(data_.State(), dsInsert);
  data_.FieldByName("Id").SetAsInteger(9);
  data_.Post();
  EXPECT_EQ(Id(), 9);
}

TEST_F(DataSetModelTest, MessagesOfMisuse) {
  // The steps share one dataset and run in this order, each building on the state left by the
  // last: the second opens it, the fourth leaves it in edit mode, and the fifth cancels that edit
  // before it adds the duplicate. They can't be reordered or run singly.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { data_.Next(); }, "Cannot perform this operation on a closed dataset"},
      {[&] { data_.Open(); data_.FieldByName("Id").SetAsInteger(1); },
       "Dataset not in edit or insert mode"},
      {[&] { data_.FieldByName("Nope"); }, "Field 'Nope' not found"},
      {[&] { data_.Edit(); data_.FieldByName("Id").SetAsString("x1"); },
       "'x1' is not a valid value for field 'Id'"},
      {[&] { data_.Cancel(); data_.FieldDefs().Add("id", ftInteger); },
       "Duplicate field name 'id'"},
  };
  for (const auto& [step, message] : cases) {
    try {
      step();
      // ADD_FAILURE records the miss without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << message;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

// The link belongs to the detail dataset and listens to the master through the source.
// OnMasterChange counts the moves and edits that affect the linked fields, and OnMasterDisable the
// loss of the master.
TEST_F(DataSetModelTest, DataLinksHearMovesAndControlsCanBeDisabled) {
  TDataSource source(&owner_);
  source.SetDataSet(&data_);
  TArrayDataSet detail(&owner_);
  detail.Open();
  TMasterDataLink link(&detail);
  int changes = 0;
  int disables = 0;
  link.OnMasterChange = [&] { ++changes; };
  link.OnMasterDisable = [&] { ++disables; };
  link.SetFieldNames("Id");
  link.SetDataSource(&source);
  disables = 0;  // the names were set before there was a source
  data_.Open();
  EXPECT_EQ(changes, 1);  // became active with fields
  EXPECT_EQ(link.Fields().size(), 1u);
  data_.Next();
  EXPECT_EQ(changes, 2);
  data_.DisableControls();
  data_.Next();
  EXPECT_EQ(changes, 2);
  data_.EnableControls();
  EXPECT_EQ(changes, 3);  // one change for everything in between
  data_.Edit();  // the record as a whole
  EXPECT_EQ(changes, 4);
  data_.FieldByName("Name").SetAsString("x");  // not a link field
  EXPECT_EQ(changes, 4);
  data_.FieldByName("Id").SetAsInteger(7);
  EXPECT_EQ(changes, 5);
  data_.Cancel();
  data_.Close();
  EXPECT_EQ(disables, 1);
  // Closing the master destroys its fields, so the link must not hold on to pointers to them.
  EXPECT_TRUE(link.Fields().empty());
}

TEST(ParamsTest, ParseSQLFindsEachNameOnceOutsideQuotes) {
  TParams params;
  std::vector<std::string> markers;
  // The quoted ':skip' is left alone, and a doubled colon stands for one literal colon, which is
  // why ":a::x" ends as "?:x".
  EXPECT_EQ(params.ParseSQL("select * from t where a = :A and b = ':skip' and c = :b_2 or d = :a::x",
                            true, &markers),
            "select * from t where a = ? and b = ':skip' and c = ? or d = ?:x");
  // Markers has one entry for each placeholder, spelled as in the text, while the parameters merge
  // names that differ only in case: three markers, two parameters.
  EXPECT_EQ(markers, (std::vector<std::string>{"A", "b_2", "a"}));
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].Name, "A");
  EXPECT_EQ(params[1].Name, "b_2");
  params.ParamByName("b_2").SetValue(TVariant(5));
  // The type is taken from the value, as none was set beforehand.
  EXPECT_EQ(params[1].DataType, ftInteger);
  EXPECT_TRUE(params[1].Bound());
  EXPECT_THROW(params.ParamByName("zz"), EDatabaseError);
}

TEST(IndexDefsTest, IndexForFieldsPrefersAnExactListThenAPrefix) {
  TIndexDefs defs;
  // The definitions are filled by hand with no dataset behind them, so they are marked as up to
  // date before the lookups.
  defs.SetUpdated(true);
  defs.Add("Desc", "A", ixDescending);
  defs.Add("AB", "A;B", 0);
  defs.Add("Exact", "a", ixCaseInsensitive);
  // "Desc" has the same field but is descending, and "AB" only begins with A; the full match wins
  // although it was added last.
  EXPECT_EQ(defs.GetIndexForFields("A", false)->Name, "Exact");
  EXPECT_EQ(defs.GetIndexForFields("A", true)->Name, "Exact");
  EXPECT_EQ(defs.GetIndexForFields("a;b", false)->Name, "AB");
  // B is a field of "AB" but not its leading one, so that index doesn't serve. Where
  // GetIndexForFields answers null, FindIndexForFields raises.
  EXPECT_EQ(defs.GetIndexForFields("B", false), nullptr);
  try {
    defs.FindIndexForFields("B");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'B'");
  }
}

}  // namespace
}  // namespace tessel
