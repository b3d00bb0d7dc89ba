// One prepared tree evaluated record after record, as a filter is: every
// record's result depends on that record alone, and the tree stays as it
// was; and the per-thread spares of the node pool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <latch>
#include <thread>
#include <vector>

#include "engine/support/expression.h"
#include "engine/support/expression_parser.h"

namespace tessel {
namespace {

// A record of the fixture: each column's text, nullptr for NULL.
struct TRecord {
  const char* name;  // string(30)
  const char* city;  // string(20)
  const char* qty;   // integer, as text
};

bool Resolve(void*, TExpToken& node) {
  static const struct {
    const char* name;
    uint8_t type;
    int32_t size;
  } columns[] = {{"Name", dtString, 31}, {"City", dtString, 21}, {"Qty", dtInteger, 4}};
  for (size_t i = 0; i < std::size(columns); ++i) {
    if (strcasecmp(columns[i].name, node.FieldName.c_str()) != 0) continue;
    node.FieldNumber = static_cast<uint16_t>(i + 1);
    node.DataType = columns[i].type;
    node.SetDataSize(columns[i].size);
    return true;
  }
  return false;
}

// Writes only the bytes of the value (a string up to its zero), as a table's
// field reader does, so that bytes left from an earlier record would show.
void FieldValue(void*, const uint8_t* record, TExpToken& node) {
  const TRecord& r = *reinterpret_cast<const TRecord*>(record);
  const char* text = node.FieldNumber == 1 ? r.name : node.FieldNumber == 2 ? r.city : r.qty;
  if (text == nullptr) {
    node.IsNull = true;
    return;
  }
  if (node.DataType == dtInteger) {
    const int32_t v = std::stoi(text);
    std::memcpy(node.ValueData(), &v, sizeof v);
  } else {
    std::memcpy(node.ValueData(), text, std::strlen(text) + 1);
  }
  node.IsNull = false;
}

TExpTokenPtr Prepare(const std::string& text) {
  TExpressionParser parser;
  parser.ErrorCode = TESSEL_INVALIDFILTER;
  parser.ErrorTableName = "T";
  parser.Context = "filter expression";
  parser.SetExpression(text);
  parser.NextToken();
  TExpTokenPtr root = parser.ParseExpression1(pmAllowExtPredicates);
  VerifyExpressionToken(TESSEL_INVALIDFILTER, "DB", "T", true, true, Resolve, nullptr, nullptr,
                        root.get(), "filter expression");
  return root;
}

// "NULL", "True" or "False".
std::string Evaluate(const TExpToken* root, const TRecord& record) {
  const TExpTokenPtr result = EvaluateExpressionToken(
      root, reinterpret_cast<const uint8_t*>(&record), nullptr, 0, 0, FieldValue);
  EXPECT_EQ(result->DataType, dtBoolean);
  if (result->IsNull) return "NULL";
  return GetExpInteger(*result) != 0 ? "True" : "False";
}

TEST(ExpressionEvaluationTest, EachRecordIsJudgedOnItsOwnValues) {
  // A long value before a short one, NULL before a value and back: nothing
  // of one record may leak into the next.
  const struct {
    TRecord record;
    const char* likeB;     // City LIKE 'B%' AND Name >= 'M'
    const char* inOrNull;  // Qty IN (1, 3) OR Name = City
    const char* between;   // NOT (Qty BETWEEN 2 AND 4) AND City <> NULL
  } cases[] = {
      {{"Miller", "Berlin", "3"}, "True", "True", "False"},
      {{"Adams", "Bonn", "5"}, "False", "False", "True"},
      {{"Zimmermann", nullptr, nullptr}, "False", "False", "False"},
      {{"Mo", "B", "1"}, "True", "True", "True"},
      {{nullptr, "Bremerhaven", "2"}, "False", "False", "False"},
      {{"Bo", "Bo", "7"}, "False", "True", "True"},
      {{"Moe", "Basel", "4"}, "True", "False", "False"},
  };
  const TExpTokenPtr likeB = Prepare("City LIKE 'B%' AND Name >= 'M'");
  const TExpTokenPtr inOrNull = Prepare("Qty IN (1, 3) OR Name = City");
  const TExpTokenPtr between = Prepare("NOT (Qty BETWEEN 2 AND 4) AND City <> NULL");
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      const std::string at = std::string(c.record.name ? c.record.name : "NULL") + " / " +
                             (c.record.city ? c.record.city : "NULL");
      EXPECT_EQ(Evaluate(likeB.get(), c.record), c.likeB) << at;
      EXPECT_EQ(Evaluate(inOrNull.get(), c.record), c.inOrNull) << at;
      EXPECT_EQ(Evaluate(between.get(), c.record), c.between) << at;
    }
  }
}

TEST(ExpressionEvaluationTest, ConstantsAreReadWithinTheirSizeAndLeftAsTheyAre) {
  // A constant whose bytes run past its DataSize without a zero: only the
  // first DataSize bytes are its text, and evaluating must not change it.
  const TExpTokenPtr root = Prepare("Name = 'Mill' AND City LIKE 'Ber%'");
  TExpToken* name = root->Left->Right;
  ASSERT_EQ(name->NodeClass, enCONST);
  std::memcpy(name->ValueData(), "Miller", 6);
  name->DataSize = 4;
  const std::vector<uint8_t> before = name->Value;
  EXPECT_EQ(Evaluate(root.get(), {"Mill", "Berlin", "1"}), "True");
  EXPECT_EQ(Evaluate(root.get(), {"Miller", "Berlin", "1"}), "False");
  EXPECT_EQ(name->Value, before);
  EXPECT_EQ(name->DataSize, 4);
}

TEST(ExpTokenPoolTest, AThreadsOwnSparesReachTheSharedListWhenItEnds) {
  TExpTokenStack& pool = ExpTokenStack();
  pool.Clear();
  std::thread worker([] {
    std::vector<TExpToken*> nodes;
    for (int i = 0; i < 10; ++i) nodes.push_back(GetNewExpTokenInstance().release());
    for (TExpToken*& n : nodes) {
      n->Text = "used";
      ReturnExpTokenInstance(n);
    }
    // Taken again without the shared list, and re-initialized.
    const TExpTokenPtr again = GetNewExpTokenInstance();
    EXPECT_EQ(again->Text, "");
    EXPECT_EQ(again->ValueCapacity, 251);
  });
  worker.join();
  EXPECT_EQ(pool.Count(), 10u);
  // Nodes returned by any number of threads stay within the bound. Every
  // thread holds its nodes until all have taken theirs, so 800 nodes come
  // back whatever the order the threads run in (on one core too), and the
  // pool ends exactly full.
  constexpr int WORKERS = 4;
  std::latch allTaken(WORKERS);
  std::vector<std::thread> workers;
  for (int t = 0; t < WORKERS; ++t) {
    workers.emplace_back([&allTaken] {
      std::vector<TExpToken*> nodes;
      for (int i = 0; i < 200; ++i) nodes.push_back(GetNewExpTokenInstance().release());
      allTaken.arrive_and_wait();
      for (TExpToken*& n : nodes) ReturnExpTokenInstance(n);
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(pool.Count(), EXP_TOKEN_POOL_CAPACITY);
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0u);
}

}  // namespace
}  // namespace tessel
