/*
 * Follows an engine error from the raise to its readers: the message filled in from its contexts,
 * the cutting of overlong values, the contexts read back afterwards and the status code given to
 * foreign exceptions. Most cases go through Capture, which raises with fixed server, user and
 * database names and returns the caught exception. The recorded error number and contexts are read
 * through free functions after the raise, so they have to be checked before the next raise
 * replaces them. The last test raises on several threads at once to show that their contexts do
 * not mix.
 */
#include "engine/common/engine_error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace tessel {
namespace {

// Returns the exception by value, because the caught reference ends with the handler.
ETesselEngineError Capture(uint16_t code, std::string_view table = {},
                           std::string_view field = {}, std::string_view index = {},
                           std::string_view text = {}) {
  try {
    RaiseError(code, "srv", "usr", "db", table, field, index, text);
  } catch (const ETesselEngineError& e) {
    return e;
  }
  // Reached when RaiseError comes back normally. ADD_FAILURE records the failure without
  // returning, which a function with a result needs, and a blank exception with code 0 satisfies
  // the return type.
  ADD_FAILURE() << "RaiseError returned";
  std::string none[ERROR_CONTEXT_COUNT];
  return ETesselEngineError("", 0, 0, 0, none, TSourceLocation::Current());
}

TEST(EngineErrorTest, MessagesFillPlaceholdersFromTheirContexts) {
  struct Case {
    uint16_t code;
    std::string table, field, index, text, expected;
  } cases[] = {
      {TESSEL_LOCKED, "Test", "", "", "",
       "Tessel Engine Error # 10241 The table 'Test' is already locked by another user"},
      {TESSEL_KEYVIOL, "Orders", "", "ByDate", "",
       "Tessel Engine Error # 9729 Duplicate key found in the index 'ByDate' of the table "
       "'Orders'"},
      {TESSEL_INVALIDIDXDESC, "T", "7", "Idx", "",
       "Tessel Engine Error # 10023 Invalid field number '7' specified in the index 'Idx' for "
       "the table 'T'"},
      {TESSEL_INVALIDFILTER, "T", "", "", "Expected )",
       "Tessel Engine Error # 10051 Filter error for the table 'T' - Expected )"},
      {TESSEL_REMOTENOTAUTH, "", "", "", "",
       "Tessel Engine Error # 11288 The user 'usr' is not authorized to perform this operation "
       "with the database 'db' on the database server at 'srv'"},
      // No placeholders: the contexts are ignored.
      {TESSEL_REMOTEINVUSER, "T", "f", "i", "x",
       "Tessel Engine Error # 11290 The user name is either invalid or blank"},
      {TESSEL_REMOTEINVDB, "T", "", "", "",
       "Tessel Engine Error # 11293 The database name or directory is either invalid or blank"},
      // Outside the catalogue, and the two codes whose text is the fixed one.
      {1, "T", "", "", "", "Tessel Engine Error # 1 An unknown error occurred"},
      {TESSEL_NONE, "", "", "", "", "Tessel Engine Error # 0 An unknown error occurred"},
      {TESSEL_REMOTECALLBACK, "", "", "", "",
       "Tessel Engine Error # 11284 An unknown error occurred"},
  };
  for (const Case& c : cases) {
    const ETesselEngineError e = Capture(c.code, c.table, c.field, c.index, c.text);
    EXPECT_EQ(e.Message(), c.expected);
    EXPECT_EQ(e.ErrorCode, c.code);
    EXPECT_EQ(e.ErrorServer, "srv");
    EXPECT_EQ(e.ErrorTable, c.table);
    EXPECT_EQ(e.ErrorText, c.text);
    EXPECT_EQ(GetLastErrorNumber(), c.code);
  }
}

TEST(EngineErrorTest, UnknownOSErrorCarriesTheErrorNumber) {
  // Has to come before the raise, which picks up the current operating system error: the 1234 set
  // here comes back in OSErrorCode, in the message and in the ecOSError context.
  os::OSSetLastError(1234);
  const ETesselEngineError e = Capture(TESSEL_OSUNKNOWN, "Test");
  EXPECT_EQ(e.OSErrorCode, 1234);
  EXPECT_EQ(e.Message(),
            "Tessel Engine Error # 11047 An unknown operating system error 1234 occurred with "
            "the table 'Test'");
  EXPECT_EQ(GetErrorContext(ecOSError), "1234");
}

TEST(EngineErrorTest, LongContextsAreCutTo254Characters) {
  const std::string longName(400, 'x');
  const ETesselEngineError e = Capture(TESSEL_LOCKED, longName);
  // The 400 characters are cut twice: to 255 in the exception's own field, then to 254 in the
  // message text, where a 255-byte buffer keeps its last byte for the terminator.
  EXPECT_EQ(e.ErrorTable.size(), 255u) << "a context slot holds 255 characters";
  char buffer[255];
  GetErrorString(TESSEL_LOCKED, buffer);
  EXPECT_EQ(std::string(buffer).size(), 254u);
  EXPECT_EQ(e.Message(), "Tessel Engine Error # 10241 " + std::string(buffer));
}

TEST(EngineErrorTest, ContextsAndRecordAccessors) {
  AssignErrorContexts(TESSEL_EOF, 5, 10054, "s", "u", "d", "t", "f", "i", "x");
  // The index in this array is the context kind. The seven strings keep their argument order as
  // kinds 0 to 6, while the two numbers, passed ahead of them, come last as decimal text.
  const char* expected[] = {"s", "u", "d", "t", "f", "i", "x", "5", "10054"};
  for (int kind = 0; kind <= 8; ++kind) EXPECT_EQ(GetErrorContext(kind), expected[kind]);
  EXPECT_EQ(GetErrorContext(9), "");
  EXPECT_EQ(GetErrorContext(-1), "");
  EXPECT_EQ(GetLastErrorNumber(), TESSEL_EOF);
  ClearErrorContexts();
  EXPECT_EQ(GetLastErrorNumber(), 0);
  EXPECT_EQ(GetErrorContext(ecTable), "");
  // After clearing, the numeric slot reads as the number zero and not as an empty string, unlike
  // the table name.
  EXPECT_EQ(GetErrorContext(ecOSError), "0");
}

TEST(EngineErrorTest, ConstantsAndStatusConversion) {
  EXPECT_EQ(TranslateErrorConstant(TESSEL_LOCKED), "TESSEL_LOCKED");
  EXPECT_EQ(TranslateErrorConstant(TESSEL_CANNOTLOADLDDRV), "TESSEL_CANNOTLOADLDDRV");
  EXPECT_EQ(TranslateErrorConstant(1), "");
  EXPECT_EQ(ConvertExceptionToStatus(Capture(TESSEL_TABLEEXISTS, "T")), TESSEL_TABLEEXISTS);
  EXPECT_EQ(ConvertExceptionToStatus(Exception("framework")), TESSEL_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToStatus(std::runtime_error("other")), TESSEL_OSUNKNOWN);
  // Running out of memory has its own code; every other foreign exception is
  // the unknown one.
  EXPECT_EQ(ConvertExceptionToStatus(std::bad_alloc()), TESSEL_OSENOMEM);
  // std::bad_array_new_length derives from std::bad_alloc and so shares its code;
  // std::length_error does not.
  EXPECT_EQ(ConvertExceptionToStatus(std::bad_array_new_length()), TESSEL_OSENOMEM);
  EXPECT_EQ(ConvertExceptionToStatus(std::length_error("size")), TESSEL_OSUNKNOWN);
}

TEST(EngineErrorTest, ConcurrentRaisesKeepTheirOwnContexts) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The counter is
    // captured by reference and outlives them, since they are joined before it goes out of scope.
    threads.emplace_back([t, &mismatches] {
      const std::string table = "T" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        try {
          RaiseError(TESSEL_RECLOCKFAILED, {}, {}, {}, table);
        } catch (const ETesselEngineError& e) {
          // Each thread uses its own table name, T0 to T3, so a context taken from another thread
          // shows up in the field or in the quoted name within the message.
          if (e.ErrorTable != table ||
              e.Message().find("'" + table + "'") == std::string::npos) {
            ++mismatches;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tessel
