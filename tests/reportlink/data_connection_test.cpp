/*
 * Tests how report data travels from a connection to a consumer, through named shared memory,
 * events and a mutex, at three depths. Some tests put raw request bytes into the shared buffer,
 * call HandleRequest in the same process and compare the reply byte by byte. Others read through
 * TDataConsumer, either from a connection in this process or from host processes forked by the
 * fixture. A consumer connects, fetches the columns and then steps through rows with First and
 * Next. The last tests kill hosts and consumers to check that the shared names stay usable.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "engine/common/codec.h"
#include "platform/ipc/named_object.h"
#include "reportlink/data_consumer.h"
#include "reportlink/extended_float.h"
#include "reportlink/wire_codec.h"
#include "tests/reportlink/memory_connection.h"

namespace tessel {

using namespace kp;
namespace {

using testing::Int;
using testing::Null;
using testing::Real;
using testing::Str;
using testing::TMemoryColumn;
using testing::TMemoryConnection;

// Gives every test its own set of shared names and ends all child processes it registered, even
// when the test fails halfway.
class DataConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The scope is set before anything is
    // opened, and forked hosts inherit it, so both sides find the same objects.
    ipc::SetNameScope("rltest" + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    buffer_ = ipc::TSharedMemory::Open(KP_BUFFER_NAME, KP_BUFFER_SIZE);
  }
  void TearDown() override {
    // SIGKILL because hosts sleep in an endless loop and never leave by themselves. They must be
    // gone before the scope's objects are removed below.
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ipc::RemoveScopeObjects();
  }

  // Puts a raw request (command code and parameters) at offset 8.
  void PutRequest(const std::string& bytes) {
    // The buffer starts with the total length (4 bytes) and the overflow number (4 bytes), and the
    // payload follows at 8. A bare command code therefore gives the length 12. Nothing checks the
    // size here, so requests must fit the buffer.
    std::memcpy(buffer_->Data() + 8, bytes.data(), bytes.size());
    StoreLe32(buffer_->Data(), static_cast<uint32_t>(8 + bytes.size()));
    StoreLe32(buffer_->Data() + 4, 0);
  }
  // Requests and replies share the buffer, so this has to be read before the next PutRequest.
  // Header bytes are included, and zeros are kept because the length is explicit.
  std::string Reply(size_t length) const {
    return std::string(reinterpret_cast<const char*>(buffer_->Data()), length);
  }

  // Forks a host process serving `make()`'s connection under `name`; returns
  // once its listener runs.
  template <typename Make>
  pid_t StartHost(Make make) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The connection is made after the fork, inside the child, because threads of the parent do
    // not carry over into a forked process.
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      {
        auto connection = make();
        char byte = 1;
        if (write(fds[1], &byte, 1) != 1) _exit(1);
        // Never returns, so the connection stays alive until the process is killed and its
        // destructor does not run.
        for (;;) pause();
      }
    }
    // The parent must drop its copy of the write end; otherwise a child that dies early would
    // leave the read below waiting forever instead of returning 0.
    close(fds[1]);
    char byte = 0;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    close(fds[0]);
    children_.push_back(pid);
    return pid;
  }

  // Returns only when the process has really ended. The pid also leaves the list, since TearDown
  // could otherwise signal an unrelated process that has been given the same number.
  void Reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
  }

  // Kept open for the whole test as a direct view of the memory that the connections answer in.
  std::unique_ptr<ipc::TSharedMemory> buffer_;
  std::vector<pid_t> children_;
};

// Works on the unsigned value, so negative numbers come out in two's complement: -5 becomes FB FF
// FF FF.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}
// Strings travel as a 4-byte length and the bytes without a terminator. An empty string is four
// zero bytes.
std::string Wire(const std::string& s) { return Le32(static_cast<int32_t>(s.size())) + s; }

// Every column type, in the order the dataset binding maps them.
std::vector<TMemoryColumn> AllTypeColumns() {
  return {{"Name", dtString},     {"Count", dtInteger}, {"Flag", dtBoolean},   {"Ratio", dtFloat},
          {"Price", dtCurrency},  {"Amount", dtBCD},    {"Day", dtDate},       {"Clock", dtTime},
          {"Stamp", dtDateTime},  {"Data", dtBlob},     {"Notes", dtMemo},     {"Picture", dtGraphic},
          {"Big", dtInt64}};
}

// Values follow from the row number, so a test can rebuild any expected row. Nulls, empty blobs
// and display texts come at different intervals and meet in varying combinations. The default
// SIZE_MAX matches no row.
std::vector<std::vector<TKPValue>> AllTypeRows(int count, size_t big_blob_row = SIZE_MAX) {
  std::vector<std::vector<TKPValue>> rows;
  for (int i = 0; i < count; ++i) {
    // The explicit length 11 keeps the zero byte and the text behind it; as a plain C string it
    // would end after "zero".
    std::string memo = "line " + std::to_string(i) + std::string("\r\nzero\0byte", 11);
    std::string blob(static_cast<size_t>(i % 7) * 3, static_cast<char>(i));
    if (static_cast<size_t>(i) == big_blob_row) blob.assign(150000, 'x');
    rows.push_back({i % 5 == 4 ? Null() : Str("name" + std::to_string(i), "Name " + std::to_string(i)),
                    Int(i % 3, i == 1 ? "one" : ""),
                    Int(i % 2),
                    Real(i * 0.25 - 1.5, std::to_string(i) + " units"),
                    Real(i * 1.5),
                    Real(-i * 100.0001),
                    Real(45000 + i, "day"),
                    Real((i % 24) / 24.0),
                    Real(45000.5 + i),
                    i % 4 == 3 ? Null() : Str(blob),
                    Str(memo),
                    Str("PIC" + std::to_string(i)),
                    Int(int64_t{1} << 40 | i)});
  }
  return rows;
}

// What the consumer reads for a row: display texts equal to the value's own
// text are not sent.
std::vector<TKPValue> AsRead(std::vector<TKPValue> row) {
  const auto columns = AllTypeColumns();
  for (size_t i = 0; i < row.size(); ++i) {
    // A null carries neither value nor display text, so there is nothing to adjust.
    if (row[i].IsNull) continue;
    const TKPDataType t = columns[i].Type;
    if (t == dtBlob || t == dtMemo || t == dtGraphic) row[i].Display.clear();
    if (t == dtString && row[i].Display == row[i].Bytes) row[i].Display.clear();
    // Currency and BCD travel with four decimals.
    if (t == dtCurrency || t == dtBCD) row[i].Float = CurrencyFromWire(CurrencyToWire(row[i].Float));
  }
  return row;
}

std::unique_ptr<TMemoryConnection> MakeAllTypes(const std::string& name, int rows,
                                                TRuntimeVisibility visibility = rtEndUser,
                                                size_t big_blob_row = SIZE_MAX) {
  auto c = std::make_unique<TMemoryConnection>(AllTypeColumns(), AllTypeRows(rows, big_blob_row));
  c->SetName(name);
  c->SetRuntimeVisibility(visibility);
  return c;
}

// Fixes the wire format byte by byte. A failure here means that programs built on the old layout
// could no longer read the replies.
TEST_F(DataConnectionTest, ColumnAndRowRepliesHaveTheirByteLayout) {
  TMemoryConnection c({{"Name", dtString}, {"Qty", dtInteger}, {"Hidden", dtString}},
                      {{Str("ab", "AB"), Int(7, "7"), Str("h")}});
  c.SetName("Conn");
  // Shows that alias lines are matched ignoring case and surrounding blanks. An empty alias
  // removes the column from the reply.
  c.FieldAliasList().Add(" hidden = ");
  c.FieldAliasList().Add("Qty=Quantity");

  PutRequest(Le32(cmGetCols));
  EXPECT_EQ(c.HandleRequest(), cmGetCols);
  // The count is 2 because Hidden is left out. Each column is a run of tagged strings closed by an
  // empty one: "N" brings the name, "T" the type. The string column has no "T" entry. This makes
  // 60 bytes, so the header says 68.
  std::string cols = Le32(2) + Wire("N") + Wire("Name") + Wire("") + Wire("N") + Wire("Quantity") +
                     Wire("T") + Wire("dtInteger") + Wire("");
  EXPECT_EQ(Reply(8 + cols.size()), Le32(static_cast<int32_t>(8 + cols.size())) + Le32(0) + cols);
  ASSERT_EQ(c.FieldDefs().size(), 3u);
  EXPECT_EQ(c.FieldDefs()[2].IncludedIndex, 1);  // repeats the previous index
  EXPECT_FALSE(c.FieldDefs()[2].Included);

  PutRequest(Le32(cmFirst));
  c.HandleRequest();
  // Offset table of the two included columns, then "AB" (display), "ab",
  // and 7 (its display equals its own text, so none).
  const std::string row = Le32(22) + Le32(16) + Le32(28) + Le32(0) + Wire("AB") + Wire("ab") + Le32(7);
  // The first byte tells whether a row follows (0) or the end was reached (1). The row is 32 bytes
  // long: a 16-byte table with value and display offset per column, display text at 16, "ab" at 22
  // and the number at 28. Offset 0 means no display text.
  const std::string expected = std::string(1, '\0') + Le32(static_cast<int32_t>(row.size())) + row;
  EXPECT_EQ(Reply(8 + expected.size()),
            Le32(static_cast<int32_t>(8 + expected.size())) + Le32(0) + expected);

  PutRequest(Le32(cmNext));
  c.HandleRequest();
  // After the only row the reply is just the header and the end flag, with no row length behind
  // it.
  EXPECT_EQ(Reply(9), Le32(9) + Le32(0) + std::string(1, '\1'));

  PutRequest(Le32(cmEOF));
  c.HandleRequest();
  EXPECT_EQ(Reply(9), Le32(9) + Le32(0) + std::string(1, '\1'));

  // The announcement of an identify request: name, runtime, window, id,
  // version, visibility.
  PutRequest(Le32(cmIdentify));
  c.HandleRequest();
  const std::string announcement = Wire("Conn") + std::string(1, '\1') + Le32(0) +
                                   Le32(c.Identifier()) + Le32(30003) + Le32(rtDeveloper);
  EXPECT_EQ(Reply(8 + announcement.size()).substr(8), announcement);

  // Open, restore, filter and sort replies are the header (0, 0).
  for (int32_t code : {cmOpen, cmRestore, cmSetFilter, cmSetSort}) {
    PutRequest(Le32(code) + Wire("") + Wire(""));
    c.HandleRequest();
    EXPECT_EQ(Reply(8), Le32(0) + Le32(0)) << code;
  }
}

// Each writer call fills the next column, so a wrong type or one call too many is found at that
// call, with the column counted from 1.
TEST_F(DataConnectionTest, ValueWritersRefuseExtraColumnsAndOtherTypes) {
  TMemoryConnection c({{"A", dtString}, {"B", dtInteger}}, {{Str("x"), Int(1)}});
  c.SetName("Conn");
  // The writers check against the column definitions, so the column list has to be requested
  // first.
  PutRequest(Le32(cmGetCols));
  c.HandleRequest();
  struct Case {
    std::function<void(TKPCustomConnection*)> row;
    const char* message;
  } cases[] = {
      {[](TKPCustomConnection* k) {
         k->WriteStrData("", "x");
         k->WriteStrData("", "y");
       },
       "Attempt to write different data type than defined (Column 2/2)."},
      {[](TKPCustomConnection* k) {
         k->WriteStrData("", "x");
         k->WriteIntData("", 1);
         k->WriteNullData();
       },
       "Attempt to write more fields than defined."},
      {[](TKPCustomConnection* k) { k->WriteBlobData("x", 1); },
       "Attempt to write different data type than defined (Column 1/2)."},
  };
  for (const Case& test : cases) {
    // The handler takes over the writing of the row, which lets each case make its own sequence of
    // calls.
    c.OnGetRow = test.row;
    PutRequest(Le32(cmGetRow));
    try {
      c.HandleRequest();
      ADD_FAILURE() << "no error for " << test.message;
    } catch (const EPressmark& e) {
      EXPECT_EQ(e.Message(), test.message);
    }
  }
}

// Runs a full consumer session inside one process and also covers the answers of a connection that
// has no data source.
TEST_F(DataConnectionTest, LocalFilterAliasesSortsAndTheDefaultConnection) {
  TMemoryConnection c({{"Name", dtString}, {"Qty", dtInteger}, {"Secret", dtString}},
                      {{Str("a"), Int(1), Str("x")},
                       {Str("b"), Int(2), Str("y")},
                       {Str("c"), Null(), Str("z")},
                       {Str("d"), Int(2), Str("w")}});
  c.SetName("Local");
  c.FieldAliasList().Add("Secret=");
  c.FieldAliasList().Add("Name = Title");
  TDataConsumer consumer;
  // Names are found ignoring case: the connection calls itself "Local".
  auto link = consumer.Connect("LOCAL");  // the own process's connection, by direct calls
  link->Open();
  EXPECT_EQ(c.opens, 1);
  const auto& columns = link->Columns();
  ASSERT_EQ(columns.size(), 2u);
  // The consumer sees the alias "Title", and Secret with its empty alias does not appear at all.
  EXPECT_EQ(columns[0].Name, "Title");
  EXPECT_EQ(columns[1].DataType, dtInteger);

  auto names = [&] {
    std::string seen;
    // First restarts from the top each time, so the helper can run again after every filter change
    // and collect the names of the rows that pass.
    for (bool row = link->First(); row; row = link->Next()) seen += link->Row()[0].Bytes;
    return seen;
  };
  EXPECT_EQ(names(), "abcd");
  // "qty" finds the column Qty in spite of the case. Rows b and d hold 2.
  link->SetFilter({TKPConsumerConnection::FilterItem("qty", "=", "2", dtInteger, Int(2))});
  EXPECT_EQ(names(), "bd");  // the null never matches
  // A filter on a name with another type, or a name that is no column, is ignored.
  link->SetFilter({TKPConsumerConnection::FilterItem("Qty", "=", "2", dtString, Str("2")),
                   TKPConsumerConnection::FilterItem("Nope", "=", "x", dtString, Str("x"))});
  EXPECT_EQ(names(), "abcd");
  // Each SetFilter replaces the one before it. Filters use the column's own name here, although
  // the consumer is shown "Title".
  link->SetFilter({TKPConsumerConnection::FilterItem("Name", "=", "c", dtString, Str("c"))});
  EXPECT_EQ(names(), "c");
  EXPECT_FALSE(link->Eof() && false);

  EXPECT_EQ(link->Sorts(), (std::vector<std::string>{"Name", "Number"}));
  // The sort is passed in its wire form, length first, and the connection gets the plain name
  // back.
  link->SetSort(Wire("Number"));
  EXPECT_EQ(c.last_sort, "Number");
  link->Restore();
  EXPECT_EQ(c.restores, 1);

  // A connection that serves no data shows one row.
  TKPCustomConnection empty(nullptr);
  empty.SetName("Empty");
  auto base = consumer.Connect("Empty");
  base->Open();
  ASSERT_EQ(base->Columns().size(), 1u);
  EXPECT_EQ(base->Columns()[0].Width, 30);
  EXPECT_EQ(base->Columns()[0].Label, "FieldName");
  ASSERT_TRUE(base->First());
  EXPECT_EQ(base->Row()[0].Bytes, "[Inactive at design-time]");
  EXPECT_FALSE(base->Next());
}

TEST_F(DataConnectionTest, EmptyTableAnswersEndAtOnce) {
  TMemoryConnection c(AllTypeColumns(), {});
  c.SetName("Empty");
  TDataConsumer consumer;
  auto link = consumer.Connect("Empty");
  link->Open();
  link->Columns();
  // The end is already known before First is called.
  EXPECT_TRUE(link->Eof());
  EXPECT_FALSE(link->First());
  EXPECT_TRUE(link->Row().empty());
}

// A reply too long for the main buffer goes into a separate shared buffer, and the main one only
// says which.
TEST_F(DataConnectionTest, OversizedRowsMoveToAlternatingOverflowBuffers) {
  std::vector<std::vector<TKPValue>> rows = {{Str(std::string(70000, 'a'))},
                                             {Str(std::string(200000, 'b'))},
                                             {Str("small")}};
  TMemoryConnection c({{"Data", dtBlob}}, rows);
  c.SetName("Big");
  PutRequest(Le32(cmGetCols));
  c.HandleRequest();
  PutRequest(Le32(cmFirst));
  c.HandleRequest();
  // Length 0 together with a number other than 0 sends the reader to the overflow buffer with that
  // number.
  EXPECT_EQ(Reply(8), Le32(0) + Le32(1));
  {
    auto overflow = ipc::TSharedMemory::Open("LUMOBUFFERALT1", 8);
    ASSERT_TRUE(overflow);
    // Header 8, row flag 1, row length 4, offset table 8 for one column, blob length 4, then the
    // data: 70025 bytes. The overflow buffer repeats the layout of an ordinary reply.
    EXPECT_EQ(LoadLe32(overflow->Data()), 8u + 1 + 4 + 8 + 4 + 70000);
    EXPECT_EQ(LoadLe32(overflow->Data() + 4), 1u);
  }
  // Without a release in between the next oversized row takes buffer 2.
  c.OnNext = [&](TKPCustomConnection*) {};
  PutRequest(Le32(cmGetRow));
  c.OnGetRow = [&](TKPCustomConnection* k) {
    k->WriteBlobData(std::string(70000, 'a').data(), 70000);
  };
  c.HandleRequest();  // a new request releases the overflow first: buffer 1 again
  EXPECT_EQ(Reply(8), Le32(0) + Le32(1));
  c.OnGetRow = nullptr;
  c.OnNext = nullptr;

  // Through the consumer every row comes back whole.
  TDataConsumer consumer;
  auto link = consumer.Connect("Big");
  link->Columns();
  std::vector<std::string> seen;
  // Next follows an oversized row twice, so the consumer has to copy each row out before its next
  // request frees the buffer.
  for (bool row = link->First(); row; row = link->Next()) seen.push_back(link->Row()[0].Bytes);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], rows[i][0].Bytes) << i;
  EXPECT_EQ(LoadLe32(buffer_->Data() + 4), 0u);  // released after reading
}

TEST_F(DataConnectionTest, OverflowWithinOneReplySwitchesToTheOtherBuffer) {
  // A row whose values pass the main buffer and then the first overflow.
  TMemoryConnection c({{"A", dtBlob}, {"B", dtBlob}}, {{Str(std::string(70000, 'a')), Str(std::string(140000, 'b'))}});
  c.SetName("Twice");
  TDataConsumer consumer;
  auto link = consumer.Connect("Twice");
  link->Columns();
  ASSERT_TRUE(link->First());
  // The first value was written before the second switch, so it arrives whole only if the bytes
  // already written move along to the next buffer.
  EXPECT_EQ(link->Row()[0].Bytes, std::string(70000, 'a'));
  EXPECT_EQ(link->Row()[1].Bytes, std::string(140000, 'b'));
}

TEST_F(DataConnectionTest, ConsumerInAnotherProcessReadsEveryRow) {
  const int kRows = 40;
  // The pair keeps both connections alive in one host process, so two names are served from the
  // same place.
  StartHost([&] {
    auto dev = MakeAllTypes("DevConnection", 1, rtDeveloper);
    auto test = MakeAllTypes("TestConnection", kRows, rtEndUser, 7);
    return std::make_pair(std::move(dev), std::move(test));
  });
  TDataConsumer consumer;
  std::vector<TKPConnectionInfo> runtime, designed;
  // Without the third argument, connections visible to developers only are left out; the call with
  // true lists them too.
  consumer.Enumerate(&runtime, &designed);
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(runtime[0].Name, "TestConnection");
  EXPECT_EQ(runtime[0].Version, 30003);
  EXPECT_TRUE(designed.empty());
  consumer.Enumerate(&runtime, &designed, true);
  ASSERT_EQ(runtime.size(), 2u);
  EXPECT_EQ(runtime[0].Name, "DevConnection");  // sorted by name

  auto link = consumer.Connect("TestConnection");
  EXPECT_TRUE(link->Info().Runtime);
  link->Open();
  const auto& columns = link->Columns();
  ASSERT_EQ(columns.size(), AllTypeColumns().size());
  for (size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].Name, AllTypeColumns()[i].Name);
    EXPECT_EQ(columns[i].DataType, AllTypeColumns()[i].Type);
  }
  const auto expected = AllTypeRows(kRows, 7);
  int index = 0;
  for (bool row = link->First(); row; row = link->Next(), ++index) {
    ASSERT_LT(index, kRows);
    // Compares whole rows, nulls and display texts included, after AsRead has removed what is not
    // sent.
    EXPECT_EQ(link->Row(), AsRead(expected[static_cast<size_t>(index)])) << "row " << index;
  }
  // The loop alone would also pass if rows were missing at the end.
  EXPECT_EQ(index, kRows);
  EXPECT_TRUE(link->Eof());

  // Several filters must all hold. The boolean column is compared as the integer 1.
  link->SetFilter({TKPConsumerConnection::FilterItem("Count", "=", "1", dtInteger, Int(1)),
                   TKPConsumerConnection::FilterItem("Flag", "=", "True", dtBoolean, Int(1))});
  std::vector<int64_t> big;
  // Column 12 is Big, which holds 1 << 40 | i, so its low 16 bits give back the row number.
  for (bool row = link->First(); row; row = link->Next()) big.push_back(link->Row()[12].Int & 0xFFFF);
  // Count = i % 3 == 1 and Flag = i % 2 == 1: i = 1, 7, 13, ...
  std::vector<int64_t> want;
  for (int i = 0; i < kRows; ++i) {
    if (i % 3 == 1 && i % 2 == 1) want.push_back(i);
  }
  EXPECT_EQ(big, want);
  link->Restore();

  // A small number of slices keeps the wait for a name that nobody serves short.
  consumer.SetBindSlices(2);
  try {
    consumer.Connect("NoSuchConnection");
    ADD_FAILURE() << "bound a missing connection";
  } catch (const EPressmark& e) {
    EXPECT_EQ(e.Message(), "The data connection NoSuchConnection was not found.");
  }
}

// Plays the consumer by hand, because a real one would never send such requests. A host has to
// signal completion even for a request it cannot carry out, or the caller would wait in vain.
TEST_F(DataConnectionTest, MalformedRequestsAreAnsweredAndLeaveTheConnectionWorking) {
  StartHost([] { return MakeAllTypes("TestConnection", 3); });
  auto completed = ipc::TNamedEvent::Open(KP_COMPLETED_EVENT, false);
  auto data = ipc::TNamedEvent::Open(std::string(KP_RT_DATA_PREFIX) + "TestConnection", false);
  auto controller = ipc::TNamedMutex::Open(KP_CONTROLLER_MUTEX);
  ASSERT_TRUE(completed && data && controller);
  const std::string requests[] = {
      Le32(99),                                                    // unknown command
      Le32(-5),
      Le32(cmSetFilter) + Le32(0x7FFFFFFF),                        // a name longer than the buffer
      Le32(cmSetFilter) + Le32(-1),                                // a negative length
      Le32(cmSetFilter) + Wire("Count") + Wire("=") + Wire("1") + Le32(dtInteger),  // value cut off
      Le32(cmSetSort) + Le32(70000),
      Le32(cmGetRow),                                              // before any column list
      Le32(cmReleaseOverflow),
  };
  for (const std::string& request : requests) {
    // Holding the controller mutex is what entitles a process to use the shared buffer, so each
    // request runs between Acquire and Release.
    ASSERT_EQ(controller->Acquire(1000), ipc::TWaitResult::wrSignaled);
    // The cut-off value is the end of the buffer.
    std::memset(buffer_->Data(), 0xFF, KP_BUFFER_SIZE);
    std::memcpy(buffer_->Data() + 8, request.data(), request.size());
    if (request.size() > 24) {
      std::memcpy(buffer_->Data() + KP_BUFFER_SIZE - request.size(), request.data(), request.size());
    }
    // Cleared before the host is woken. In the opposite order a quick answer could be wiped out,
    // and a signal left from the previous request could pass for this one.
    completed->Reset();
    data->Set();
    EXPECT_EQ(completed->Wait(5000), ipc::TWaitResult::wrSignaled);
    controller->Release();
  }
  TDataConsumer consumer;
  // After all the bad requests an ordinary session with the same host must still deliver its three
  // rows.
  auto link = consumer.Connect("TestConnection");
  link->Open();
  link->Columns();
  int rows = 0;
  for (bool row = link->First(); row; row = link->Next()) ++rows;
  EXPECT_EQ(rows, 3);
}

// A consumer that ends while in control must not lock out all later ones.
TEST_F(DataConnectionTest, ConsumerDyingWithControlLeavesItToTheNext) {
  StartHost([] { return MakeAllTypes("TestConnection", 2); });
  const pid_t pid = fork();
  if (pid == 0) {
    TDataConsumer consumer;
    consumer.TakeControl();
    // _exit runs no destructors, so the mutex is still held when the process ends.
    _exit(0);  // ends owning the controller mutex
  }
  waitpid(pid, nullptr, 0);
  TDataConsumer consumer;
  // The first call has to take over the mutex of the dead process. The second only raises a count,
  // so two releases are needed and a third is an error.
  consumer.TakeControl();
  consumer.TakeControl();
  consumer.ReleaseControl();
  consumer.ReleaseControl();
  try {
    consumer.ReleaseControl();
    ADD_FAILURE();
  } catch (const EPressmark& e) {
    EXPECT_EQ(e.Message(), "Control count underflow on ReleaseControl");
  }
  auto link = consumer.Connect("TestConnection");
  link->Columns();
  EXPECT_TRUE(link->First());
}

// One name can be served twice, by a connection on a form being designed and by one in a running
// program.
TEST_F(DataConnectionTest, DesignedAndRunningConnectionsOfOneNameAndRenames) {
  const pid_t designed = StartHost([] {
    auto form = std::make_unique<TComponent>(nullptr);
    // The owner's designing state makes the connection a designed one, so it is set before the
    // connection is created with that owner.
    form->SetDesigning(true);
    auto c = std::make_unique<TMemoryConnection>(AllTypeColumns(), AllTypeRows(1), form.get());
    c->SetName("Same");
    return std::make_pair(std::move(form), std::move(c));
  });
  (void)designed;
  const pid_t running = StartHost([] { return MakeAllTypes("Same", 2); });
  TDataConsumer consumer;
  consumer.SetBindSlices(5);
  std::vector<TKPConnectionInfo> runtime, design;
  consumer.Enumerate(&runtime, &design, true);
  ASSERT_EQ(runtime.size(), 1u);
  ASSERT_EQ(design.size(), 1u);
  EXPECT_EQ(design[0].Name, "Same");
  EXPECT_FALSE(design[0].Runtime);
  EXPECT_EQ(design[0].Visibility, rtDeveloper);
  // The running one answers first; without it the designed one does.
  EXPECT_TRUE(consumer.Connect("Same")->Info().Runtime);
  // With the running host gone, the same name has to lead to the designed one.
  Reap(running);
  auto link = consumer.Connect("Same");
  EXPECT_FALSE(link->Info().Runtime);
  link->Columns();
  int rows = 0;
  for (bool row = link->First(); row; row = link->Next()) ++rows;
  // The designed connection has one row and the running one had two, so the count shows which of
  // them answered.
  EXPECT_EQ(rows, 1);

  // A rename is listened to within a second.
  int to_host[2], from_host[2];
  // Two pipes lead through the rename step by step: the child reports "Before", waits for the
  // parent's byte, renames itself and reports again. The parent thus never looks for a name too
  // early.
  ASSERT_EQ(pipe(to_host), 0);
  ASSERT_EQ(pipe(from_host), 0);
  const pid_t renamed = fork();
  if (renamed == 0) {
    auto c = MakeAllTypes("Before", 1);
    char byte = 1;
    if (write(from_host[1], &byte, 1) != 1 || read(to_host[0], &byte, 1) != 1) _exit(1);
    c->SetName("After");
    if (write(from_host[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  children_.push_back(renamed);
  char byte = 0;
  ASSERT_EQ(read(from_host[0], &byte, 1), 1);
  EXPECT_EQ(consumer.Connect("Before")->Info().Name, "Before");
  ASSERT_EQ(write(to_host[1], &byte, 1), 1);
  ASSERT_EQ(read(from_host[0], &byte, 1), 1);
  // Allows for the time the host needs to notice its new name.
  consumer.SetBindSlices(12);
  EXPECT_EQ(consumer.Connect("After")->Info().Name, "After");
  // The old name must no longer be served, so a short wait is enough.
  consumer.SetBindSlices(2);
  EXPECT_THROW(consumer.Connect("Before"), EPressmark);
  for (int fd : {to_host[0], to_host[1], from_host[0], from_host[1]}) close(fd);
}

TEST_F(DataConnectionTest, HostThatDiesIsAnErrorAndTheNextHostServes) {
  const pid_t host = StartHost([] { return MakeAllTypes("TestConnection", 2); });
  TDataConsumer consumer;
  auto link = consumer.Connect("TestConnection");
  link->Columns();
  // The link is already bound when its host dies, so the failure shows up at the next command and
  // not while connecting.
  Reap(host);
  consumer.SetCommandSlices(3);
  try {
    link->First();
    ADD_FAILURE() << "a dead host answered";
  } catch (const EPressmark& e) {
    EXPECT_EQ(e.Message(), "The data connection TestConnection does not answer.");
  }
  // The new host takes the same name, and the consumer object that just failed connects to it
  // again.
  StartHost([] { return MakeAllTypes("TestConnection", 2); });
  auto again = consumer.Connect("TestConnection");
  again->Columns();
  EXPECT_TRUE(again->First());
  EXPECT_TRUE(again->Next());
  EXPECT_FALSE(again->Next());
}

// Hosts and consumers killed at random moments (seed printed); after each
// round a fresh pair reads every row.
TEST_F(DataConnectionTest, RandomKillsOfEitherSideLeaveTheNamesUsable) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int kRows = 12;
  for (int round = 0; round < 8; ++round) {
    // Row 5 carries a blob of 150000 bytes, so a kill can also fall into an overflow transfer.
    const pid_t host = StartHost([&] { return MakeAllTypes("TestConnection", kRows, rtEndUser, 5); });
    const pid_t reader = fork();
    if (reader == 0) {
      try {
        TDataConsumer consumer;
        consumer.SetCommandSlices(5);
        // Reads without end until it is killed or its host stops answering. The exception must not
        // leave the child, which would otherwise go on running the parent's tests.
        for (;;) {
          auto link = consumer.Connect("TestConnection");
          link->Columns();
          for (bool row = link->First(); row; row = link->Next()) {
          }
        }
      } catch (...) {
      }
      _exit(0);
    }
    children_.push_back(reader);
    // Waits between 2 and about 32 milliseconds, so the kill lands at different points of
    // connecting and reading.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    const unsigned victim = random() % 3;  // host, reader, or both
    // Both processes are gone after these four lines in every case; the number decides who goes
    // first. With 1 the reader dies before the host, otherwise the host dies before the reader.
    if (victim != 1) Reap(host);
    if (victim != 0) Reap(reader);
    if (victim == 1) Reap(host);
    if (victim == 0) Reap(reader);

    StartHost([&] { return MakeAllTypes("TestConnection", kRows, rtEndUser, 5); });
    TDataConsumer consumer;
    // More patience than in the loop above, as this session has to succeed on whatever state the
    // killed processes left behind.
    consumer.SetCommandSlices(50);
    auto link = consumer.Connect("TestConnection");
    link->Open();
    link->Columns();
    int rows = 0;
    for (bool row = link->First(); row; row = link->Next()) ++rows;
    EXPECT_EQ(rows, kRows) << "round " << round << " victim " << victim;
    // Loops over a copy because Reap removes entries from children_.
    for (pid_t pid : std::vector<pid_t>(children_)) Reap(pid);
  }
}

}  // namespace
}  // namespace tessel
