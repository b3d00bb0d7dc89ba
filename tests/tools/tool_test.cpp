// Runs the tessel tool as a user would and checks its output and exit codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/table/data_table.h"
#include "engine/core/index/index_file.h"
#include "engine/core/table/record.h"
#include "engine/core/table/table_definition.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_run.h"

namespace tessel {
namespace {

// Three kinds of call are told apart here by exit code and stream: version and help succeed with
// exit 0, while arguments the tool cannot accept give exit 2. Help that was asked for goes to
// standard output, but a usage complaint goes to standard error, so a pipe reading the output
// never receives it.
TEST(ToolTest, VersionHelpAndUsageErrors) {
  const TRun version = RunTool("--version");
  EXPECT_EQ(version.exitCode, 0);
  // Searching backwards from position 0 can match at index 0 alone, so rfind(text, 0) == 0 is a
  // prefix test. The version after the prefix is left open, so a new version does not break the
  // test. The same idiom is used for messages throughout the tests below.
  EXPECT_EQ(version.out.rfind("tessel ", 0), 0u) << version.out;

  for (const char* asked : {"--help", "help"}) {
    const TRun help = RunTool(asked);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.stdOut.find("tables DIR"), std::string::npos);
    EXPECT_EQ(help.stdErr, "");
  }

  // Wrong arguments: exit 2, nothing on standard output, and a message
  // that says what was wrong.
  const std::pair<const char*, const char*> wrong[] = {
      {"", "Usage: tessel COMMAND"},
      {"frobnicate", "unknown command 'frobnicate'"},
      {"--frob", "unknown option '--frob'"},
      {"tables", "tessel tables: expects DIR\nTry 'tessel help tables'."},
      {"tables a b", "expects DIR"},
      {"dump --bogus d t", "tessel dump: unknown option '--bogus'"},
      {"info --jsn d t", "unknown option '--jsn'"},
      {"info --json=yes d t", "--json takes no value"},
      {"dump d t --index", "--index expects NAME"},
      {"dump --index=", "expects DIR TABLE"},
      {"eval --type", "expects EXPRESSION"},
      {"help nope", "unknown command 'nope'"},
      {"help dump info", "expects one command"},
  };
  // The messages are fragments searched for in standard error. Two rows show a fine distinction:
  // "dump d t --index" ends before a value and is told that NAME is expected, while "dump
  // --index=" has given an empty value, which is accepted, so the complaint is about the missing
  // DIR TABLE.
  for (const auto& [arguments, message] : wrong) {
    const TRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 2) << "'" << arguments << "'";
    EXPECT_EQ(run.stdOut, "") << arguments;
    EXPECT_NE(run.stdErr.find(message), std::string::npos) << arguments << ": " << run.stdErr;
  }
}

// The command list is written out by hand, so a new command is covered once its name is added
// here. The text printed by "help NAME" is the reference against which the option forms are
// compared.
TEST(ToolTest, EveryCommandHasItsHelp) {
  for (const char* command : {"tables", "info", "dump", "eval", "verify", "repair", "optimize",
                              "upgrade", "copy", "demo"}) {
    const std::string name = command;
    const TRun help = RunTool("help " + name);
    EXPECT_EQ(help.exitCode, 0) << name;
    // The space after the name matters: it makes the usage line name exactly this command and not
    // a longer word that begins the same way.
    EXPECT_EQ(help.stdOut.rfind("Usage: tessel " + name + " ", 0), 0u) << help.stdOut;
    EXPECT_NE(help.stdOut.find("--help"), std::string::npos) << help.stdOut;
    EXPECT_EQ(help.stdErr, "");
    // Asked for as an option, even among other arguments, it is the same
    // and nothing runs.
    for (const std::string& asked : {name + " --help", name + " -h", name + " /x/y --help"}) {
      const TRun again = RunTool(asked);
      EXPECT_EQ(again.exitCode, 0) << asked;
      // `out` is standard output followed by standard error, so equality with help.stdOut also
      // shows that standard error stayed empty. With "/x/y --help" a command that ran before
      // looking for --help would add its own error or change the exit code.
      EXPECT_EQ(again.out, help.stdOut) << asked;
    }
  }
  EXPECT_NE(RunTool("help dump").stdOut.find("--index NAME"), std::string::npos);
  EXPECT_NE(RunTool("help demo").stdOut.find("--force"), std::string::npos);
}

TEST(ToolTest, TwoDashesEndTheOptions) {
  // After "--" an operand may look like an option.
  const TRun typed = RunTool("eval --type -- -1");
  EXPECT_EQ(typed.exitCode, 0) << typed.out;
  // With --type the type name comes on a line before the value. Here "-1" reaches the expression
  // parser as a negative number instead of being looked up as an option.
  EXPECT_EQ(typed.stdOut, "integer\n-1\n");
  // Without the two dashes, --type would be taken as the option and the expression would be
  // missing, which is exit 2. After them it is the expression itself, so the failure comes from
  // the engine's parser as error 10051 with exit 1.
  const TRun operand = RunTool("eval -- --type");
  EXPECT_EQ(operand.exitCode, 1) << "an expression, which does not parse: " << operand.out;
  EXPECT_EQ(operand.stdErr.rfind("Tessel Engine Error # 10051 ", 0), 0u) << operand.stdErr;

  testing::TTempDir dir;
  std::filesystem::create_directory(dir.File("--db"));
  // One byte is enough because the listing goes by file name: T.DAT is no valid table, yet
  // "tables" prints T. The temporary stream closes the file at the end of the statement, before
  // the tool runs.
  std::ofstream(dir.File("--db/T.DAT")) << "x";
  const TRun tables = RunTool("tables -- " + dir.File("--db"));
  EXPECT_EQ(tables.exitCode, 0) << tables.out;
  EXPECT_EQ(tables.stdOut, "T\n");
}

// A missing directory names its path; an unmapped drive letter names the
// variable that maps it.
TEST(ToolTest, AMissingDirectorySaysWhatToDo) {
  testing::TTempDir dir;
  std::ofstream(dir.File("plain")) << "x";
  // All the cases share this first line, and the hint follows on the second. The loop compares the
  // whole of standard error, so an additional line would fail as well.
  const std::string engine =
      "Tessel Engine Error # 11293 The database name or directory is either invalid or blank\n";
  struct TCase {
    std::string arguments;
    std::string hint;
  };
  // The backslashes pass two levels of escaping. Four in the C++ literal are two in the command,
  // and the inner shell turns those two, inside double quotes, into one, so the tool receives
  // Q:\data. For a mapped drive the hint shows both the path as typed and the directory it leads
  // to.
  const TCase cases[] = {
      {"tables /nonexistent/tessel-dir", "The directory '/nonexistent/tessel-dir' does not exist."},
      {"info " + dir.File("plain") + " T", "'" + dir.File("plain") + "' is not a directory."},
      {"dump \"Q:\\\\data\" T",
       "The drive Q: is not mapped: set the environment variable TESSEL_DRIVE_Q to the directory "
       "it stands for."},
      {"tables \"R:\\\\nope\"", "The directory 'R:\\nope' ('" + dir.Path() + "nope') does not exist."},
  };
  // `env -u` removes a mapping for Q that the tester's own environment may hold, which would
  // otherwise make the unmapped case fail. R is mapped to the temporary directory, whose Path()
  // ends with a separator, so "nope" can be appended directly in the expected hint.
  const std::string environment = "env -u TESSEL_DRIVE_Q TESSEL_DRIVE_R=" + dir.Path();
  for (const TCase& c : cases) {
    const TRun run = RunTool(c.arguments, environment);
    EXPECT_EQ(run.exitCode, 1) << c.arguments;
    EXPECT_EQ(run.stdOut, "") << c.arguments;
    EXPECT_EQ(run.stdErr, engine + c.hint + "\n") << c.arguments;
  }
  // A mapped drive leads to its directory.
  std::ofstream(dir.File("T.DAT")) << "x";
  // The shell must see two backslashes before the closing quote. A single one would escape the
  // quote and leave the string open. The tool receives R:\, the root of the mapped drive, which is
  // the temporary directory where T.DAT now lies.
  const TRun mapped = RunTool("tables \"R:\\\\\"", environment);
  EXPECT_EQ(mapped.exitCode, 0) << mapped.out;
  EXPECT_EQ(mapped.stdOut, "T\n");
}

TEST(ToolTest, TablesListsNamesSortedIgnoringCase) {
  testing::TTempDir dir;
  // The names are chosen to separate the rules. By bytes "Customers" would come before "bills",
  // since C is 67 and b is 98, so the expected order needs a comparison without case. bills.dat
  // shows that the extension is matched without case too, and Orders.IDX must not add a second
  // "orders".
  for (const char* name : {"orders.DAT", "Customers.DAT", "bills.dat", "Orders.IDX", "x.txt"}) {
    std::ofstream(dir.File(name)) << "x";
  }
  const TRun run = RunTool(dir.Path());
  EXPECT_EQ(run.exitCode, 2) << "a directory alone is not a command";
  const TRun tables = RunTool("tables " + dir.Path());
  EXPECT_EQ(tables.exitCode, 0) << tables.out;
  EXPECT_EQ(tables.out, "bills\nCustomers\norders\n");
}

TEST(ToolTest, DemoTablesDescribeThemselves) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  EXPECT_EQ(RunTool("tables " + demo).out, "Customers\nOrders\n");

  // The table was created as Customers and is asked for as "customers", so this also checks that
  // table names are found without regard to case.
  const TRun json = RunTool("info --json " + demo + " customers");
  ASSERT_EQ(json.exitCode, 0) << json.out;
  for (const char* key :
       {"\"version\":\"3.00\"", "\"recordSize\":80", "\"fieldCount\":6", "\"blobFieldCount\":0",
        "\"blobBlockSize\":512", "\"physicalRecords\":5", "\"firstFreeRecord\":0",
        "\"lastRecordID\":5", "\"lastUpdated\":\"", "\"encrypted\":false", "\"languageID\":0",
        "\"language\":\"ANSI Standard\"", "\"sortID\":0", "\"description\":\"Customers of the demo\"",
        "\"userMajorVersion\":0", "\"userMinorVersion\":0", "\"changeStamp\":",
        "{\"number\":1,\"name\":\"ID\",\"description\":\"\",\"type\":6,\"typeName\":\"autoinc\","
        "\"subType\":29,\"size\":0,\"decimals\":0,\"physicalSize\":4,\"offset\":5,"
        "\"required\":false,\"charCase\":0,\"min\":\"\",\"max\":\"\",\"default\":\"\"}",
        "\"typeName\":\"money\"", "\"name\":\"Name\",\"description\":\"\",\"type\":1"}) {
    // Fragments are searched one by one because parts of the output differ from run to run. For
    // lastUpdated and changeStamp just the key is checked and the value is left open, and the
    // order of the keys is not pinned either.
    EXPECT_NE(json.out.find(key), std::string::npos) << key << " in " << json.out;
  }
  const TRun text = RunTool("info " + demo + " Orders");
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("OrderNo  autoinc"), std::string::npos) << text.out;
}

TEST(ToolTest, RenameEmptyAndDropStayInTheirDirectory) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);

  const TRun renamed = RunTool("rename " + demo + " Orders Sales");
  ASSERT_EQ(renamed.exitCode, 0) << renamed.out;
  EXPECT_EQ(renamed.stdOut, "renamed Orders to Sales\n");
  EXPECT_EQ(RunTool("tables " + demo).stdOut, "Customers\nSales\n");
  // The target differs from the existing Customers in case alone and still counts as taken, giving
  // 13060. The refused rename must leave Sales as it is, which the listing further down confirms.
  const TRun taken = RunTool("rename " + demo + " Sales customers");
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.stdErr.find("13060"), std::string::npos) << taken.out;

  // Names that are paths are refused before any file is touched.
  for (const char* arguments : {"rename DEMO Sales ../Outside", "rename DEMO ../demo/Sales X",
                                "drop DEMO ../demo/Customers", "empty DEMO /tmp/Customers"}) {
    std::string command = arguments;
    // DEMO stands for the database path, which is known only at run time. The search is
    // case-sensitive and finds the first DEMO, so the lower-case "demo" inside the operands stays
    // untouched.
    command.replace(command.find("DEMO"), 4, demo);
    const TRun refused = RunTool(command);
    // The number of operands is right in these calls, so they are not usage errors with exit 2.
    // The name itself is refused by the engine with 11013, even where the path would lead back
    // into the same directory, as ../demo/Sales does.
    EXPECT_EQ(refused.exitCode, 1) << command;
    EXPECT_NE(refused.stdErr.find("11013"), std::string::npos) << refused.out;
  }
  // Seen from the demo directory, ../Outside would be a file directly in the temporary directory,
  // so that is where a rename that followed the path would have left it.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Outside.DAT")));
  EXPECT_EQ(RunTool("tables " + demo).stdOut, "Customers\nSales\n");

  const TRun emptied = RunTool("empty " + demo + " Customers");
  ASSERT_EQ(emptied.exitCode, 0) << emptied.out;
  EXPECT_EQ(emptied.stdOut, "emptied Customers: 5 records removed\n");
  // Emptying removes the five records but keeps the table: info still opens it and reports zero
  // physical records. Drop, below, takes the table out of the listing.
  EXPECT_NE(RunTool("info --json " + demo + " Customers").stdOut.find("\"physicalRecords\":0"),
            std::string::npos);

  const TRun dropped = RunTool("drop " + demo + " Sales");
  ASSERT_EQ(dropped.exitCode, 0) << dropped.out;
  EXPECT_EQ(RunTool("tables " + demo).stdOut, "Customers\n");
  // Dropping the same table a second time shows what a missing table gives: engine error 11010 and
  // exit 1. Leaving out an operand, as in the rename below, is caught as a usage error with exit
  // 2.
  const TRun missing = RunTool("drop " + demo + " Sales");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.stdErr.find("11010"), std::string::npos) << missing.out;
  EXPECT_EQ(RunTool("rename " + demo + " Customers").exitCode, 2);
}

TEST(ToolTest, DamagedTablesGiveTheErrorAndNoPartialOutput) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  const std::string file = demo + "/Customers.DAT";
  std::string bytes = testing::ReadFileBytes(file);
  testing::WriteFileBytes(file, bytes.substr(0, bytes.size() - 3));  // not whole records
  const TRun damaged = RunTool("info --json " + demo + " Customers");
  EXPECT_EQ(damaged.exitCode, 1);
  // Standard output comes first in `out`, so an error found at index 0 means that nothing else was
  // printed before it. The search for "{" then rules out a JSON object begun anywhere in the
  // output.
  EXPECT_EQ(damaged.out.rfind("Tessel Engine Error # 8961 ", 0), 0u) << damaged.out;
  EXPECT_EQ(damaged.out.find('{'), std::string::npos) << "no partial output";

  // A time of last change that is no timestamp (1e300 ms) is a damaged
  // header, not a conversion failure of the tool.
  ASSERT_EQ(RunTool("demo --force " + demo).exitCode, 0);
  bytes = testing::ReadFileBytes(file);
  const double never = 1e300;
  // The eight bytes of the double replace bytes 27 to 34 of the file. They are copied with memcpy
  // because that offset is not aligned for a double, so writing through a cast pointer would be
  // undefined behaviour.
  std::memcpy(&bytes[27], &never, sizeof never);  // TDataHeader::LastUpdated
  testing::WriteFileBytes(file, bytes);
  // Both output forms must refuse the header in the same way and print nothing to standard output
  // first. The option carries its own trailing space because the path is appended to it directly.
  for (const char* options : {"", "--json "}) {
    const TRun stamp = RunTool("info " + std::string(options) + demo + " Customers");
    EXPECT_EQ(stamp.exitCode, 1) << options;
    EXPECT_EQ(stamp.stdOut, "") << options;
    EXPECT_EQ(stamp.stdErr, "Tessel Engine Error # 8961 Header information corrupt in the table "
                            "'Customers'\n")
        << options;
  }

  const TRun missing = RunTool("info " + demo + " Nobody");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out.rfind("Tessel Engine Error # 11010 ", 0), 0u) << missing.out;
}

// Every file of a directory with its bytes and time of last change.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> Snapshot(
    const std::string& directory) {
  // The map is keyed by path, so two snapshots compare equal whatever order the directory was read
  // in, and a file created or removed shows as a difference. The time is kept beside the bytes so
  // that rewriting a file with the same content can be noticed. Subdirectories are not descended
  // into.
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string path = entry.path().string();
    files[path] = {testing::ReadFileBytes(path), entry.last_write_time()};
  }
  return files;
}

TEST(ToolTest, DemoRefusesADirectoryThatHoldsTables) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  // Taken after the first demo run, so the comparison below covers the second run alone, including
  // the times of change of all the files.
  const auto before = Snapshot(demo);
  const TRun again = RunTool("demo " + demo);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.stdOut, "");
  EXPECT_EQ(again.stdErr,
            "Tessel Engine Error # 13060 The table 'Customers' already exists\n"
            "The directory '" + demo + "' already holds tables (Customers, Orders); give --force "
            "to create the demo tables there anyway (replacing Customers and Orders).\n");
  EXPECT_EQ(Snapshot(demo), before) << "nothing was touched";

  // Any table counts, not only the demo's own.
  std::filesystem::copy_file(demo + "/Orders.DAT", demo + "/Mine.DAT");
  std::filesystem::remove(demo + "/Customers.DAT");
  std::filesystem::remove(demo + "/Customers.IDX");
  std::filesystem::remove(demo + "/Orders.DAT");
  std::filesystem::remove(demo + "/Orders.IDX");
  // Just Mine.DAT is left at this point, with neither demo table beside it, and the command must
  // still refuse. The check therefore cannot be a test for Customers and Orders alone.
  EXPECT_EQ(RunTool("demo " + demo).exitCode, 1);

  const TRun forced = RunTool("demo --force " + demo);
  EXPECT_EQ(forced.exitCode, 0) << forced.out;
  // Forcing replaces the demo's own two tables and leaves other tables alone, so Mine is still
  // listed between them.
  EXPECT_EQ(RunTool("tables " + demo).stdOut, "Customers\nMine\nOrders\n");
  // The first and the last position of the row agree when it occurs once. If --force had appended
  // to old records instead of replacing them, the last position would lie further on.
  EXPECT_EQ(RunTool("dump " + demo + " Customers").stdOut.find("5,Alan Turing,"),
            RunTool("dump " + demo + " Customers").stdOut.rfind("5,Alan Turing,"))
      << "the demo rows once, not twice";
}

// A filter expression as one argument of the command line RunTool builds
// (which runs inside single quotes).
std::string FilterArgument(const std::string& expression) {
  std::string quoted = "--filter \"";
  // A single quote cannot be escaped inside the single quotes of the outer command, so it becomes
  // '\'': close the string, add an escaped quote, open it again. The inner shell then sees a plain
  // quote within double quotes. Double quotes, dollar signs, backquotes and backslashes are passed
  // through as they are, so the expression must not contain them.
  for (const char c : expression) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "\" ";
}

// dump --filter walks only the records that pass; --explain tells on
// standard error how the filter was answered.
TEST(ToolTest, DumpWalksTheRecordsThatPassAFilter) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  const TRun rich = RunTool("dump " + FilterArgument("Balance > 100 OR City = 'Erlangen'") + demo +
                            " Customers");
  EXPECT_EQ(rich.exitCode, 0) << rich.stdErr;
  // Record 1 passes through its balance of 1250.5 and record 4 through both conditions, yet record
  // 4 appears once. Record 5 has a balance of 42 and drops out.
  EXPECT_EQ(rich.stdOut,
            "ID,Name,City,Balance,Since,Active\r\n"
            "1,Ada Lovelace,London,1250.5,2019-03-07,True\r\n"
            "4,Emmy Noether,Erlangen,310.75,2022-03-23,True\r\n");
  EXPECT_EQ(rich.stdErr, "");

  const TRun indexed = RunTool("dump --explain --index ByCustomer " +
                               FilterArgument("Customer IN (1, 4)") + demo + " Orders");
  EXPECT_EQ(indexed.exitCode, 0);
  // The explanation goes to standard error so that the CSV on standard output can still be piped.
  // The estimate is not a count: it says 1 key here, while three records pass.
  EXPECT_EQ(indexed.stdErr,
            "optimize level: full\n"
            "index ByCustomer: Customer IN (1, 4) (estimated 1 keys)\n"
            "records passing: 3\n");
  // Order 4 belongs to customer 1 and is followed at once by order 3 of customer 4. Physical order
  // would put 3 before 4, and the unfiltered index walk has order 2 between them, so this fragment
  // shows index order and filter working together.
  EXPECT_NE(indexed.stdOut.find("\r\n4,1,Punched cards,12,2024-03-01\r\n3,4,"), std::string::npos)
      << "index order, filtered: " << indexed.stdOut;

  // The name index ignores case, the condition does not: per record.
  const TRun scanned =
      RunTool("dump --explain " + FilterArgument("Name LIKE 'A%' AND ID > 0") + demo + " Customers");
  // The primary index answers ID > 0 and leaves all five records. The LIKE condition is then
  // tested on each of them, and Ada and Alan remain, which gives "partial" and 2 records passing.
  EXPECT_EQ(scanned.stdErr,
            "optimize level: partial\n"
            "index primary index: ID > 0 (estimated 5 keys)\n"
            "per record: the other conditions\n"
            "records passing: 2\n");

  const TRun bad = RunTool("dump --filter \"Amount + 1\" " + demo + " Orders");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.stdErr,
            "Tessel Engine Error # 10051 Filter error for the table 'Orders' - filter expression "
            "must be a boolean expression\n");
  // The filter is checked before the header line is written, so a faulty one leaves standard
  // output empty.
  EXPECT_EQ(bad.stdOut, "");
}

// Commands that read never change a file, not even its time of change.
TEST(ToolTest, ReadingCommandsWriteNothing) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  // One snapshot serves the whole loop. It is compared after each command, not once at the end, so
  // a failure names the command that wrote. The unknown index and the unknown table are in the
  // list because a command that fails must leave the files alone as well.
  const auto before = Snapshot(demo);
  for (const std::string& arguments :
       {"tables " + demo, "info " + demo + " Customers", "info --json " + demo + " Orders",
        "dump " + demo + " Customers", "dump --index ByName --reverse " + demo + " Customers",
        "dump --index ByCustomer --from 1 --to 2 " + demo + " Orders",
        "dump --index Nope " + demo + " Orders", "dump " + demo + " Nobody",
        "dump --explain --filter \"Amount > 20\" " + demo + " Orders"}) {
    (void)RunTool(arguments);
    EXPECT_EQ(Snapshot(demo), before) << arguments;
  }
}

// A table whose index file is gone is still shown: in physical order, with
// a warning, and without the reading command creating the index file.
TEST(ToolTest, ATableWithoutItsIndexFileIsShownInPhysicalOrder) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  // The full dump is taken while the index file is still there and serves below as the measure of
  // completeness.
  const std::string full = RunTool("dump " + demo + " Customers").stdOut;
  std::filesystem::remove(demo + "/Customers.IDX");
  // Not writable (root may still write there: the read-only open must not
  // try at all).
  std::filesystem::permissions(demo, std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  // The snapshot comes after the index file is removed and the permissions are changed, so it
  // describes exactly the state the two commands find.
  const auto before = Snapshot(demo);
  const std::string warning =
      "tessel: warning: the index file of table 'Customers' is missing; the table is shown in "
      "physical order, without its indexes\n";
  const TRun info = RunTool("info " + demo + " Customers");
  EXPECT_EQ(info.exitCode, 0) << info.out;
  EXPECT_EQ(info.stdErr, warning);
  EXPECT_NE(info.stdOut.find("Customers"), std::string::npos) << info.stdOut;
  const TRun dump = RunTool("dump " + demo + " Customers");
  EXPECT_EQ(dump.exitCode, 0) << dump.out;
  EXPECT_EQ(dump.stdErr, warning);
  // Sizes are compared, not texts, because without the primary index the rows may come in another
  // order. The same rows in a different order still add up to the same number of bytes.
  EXPECT_EQ(dump.stdOut.size(), full.size()) << "every record, in physical order:\n" << dump.stdOut;
  EXPECT_EQ(Snapshot(demo), before) << "no file was created or changed";
  // Write permission on the directory is needed again to delete the files in it. The checks since
  // its removal use EXPECT and not ASSERT, so a failing one does not return before this line.
  std::filesystem::permissions(demo, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

// A value that its type cannot hold, written into record 3 of the demo's
// Customers by another program: the dump ends with the engine's error
// naming the field, after whole lines of records 1 and 2.
TEST(ToolTest, ADamagedValueEndsTheDumpAfterWholeLines) {
  struct TCase {
    size_t offset;  // of the value in the record, after its has-value byte
    int32_t stored;
    const char* error;
  };
  const TCase cases[] = {
      {73, 2131444669,
       "Tessel Engine Error # 9731 The value for the field 'Since' in the table 'Customers' is "
       "above the maximum allowable value\n"},
      {73, -7,
       "Tessel Engine Error # 9730 The value for the field 'Since' in the table 'Customers' is "
       "below the minimum allowable value\n"},
  };
  // A new demo table is made for each case, so that the value stored by one case is not still
  // there in the next.
  for (const TCase& c : cases) {
    testing::TTempDir dir;
    const std::string demo = dir.File("demo");
    ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
    const TRun sound = RunTool("dump " + demo + " Customers");
    const std::string file = demo + "/Customers.DAT";
    std::string bytes = testing::ReadFileBytes(file);
    // The records stand at the end of the file, so their place is counted from there: the third of
    // five begins 3 * 80 = 240 bytes before the end, whatever the length of what precedes them.
    const size_t record3 = bytes.size() - 3 * 80;  // five records of 80 bytes
    std::memcpy(&bytes[record3 + c.offset], &c.stored, sizeof c.stored);
    testing::WriteFileBytes(file, bytes);

    const TRun damaged = RunTool("dump " + demo + " Customers");
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(damaged.stdErr, c.error);
    // "\r\n3," is the line end of record 2 followed by the start of record 3. Keeping two
    // characters past the match keeps that line end, so the expected text stops after a whole
    // line.
    const size_t third = sound.stdOut.find("\r\n3,");
    ASSERT_NE(third, std::string::npos) << sound.stdOut;
    // The dump writes line by line, so records before the damage do appear. What must not appear
    // is the beginning of record 3, although its fields before Since can be read.
    EXPECT_EQ(damaged.stdOut, sound.stdOut.substr(0, third + 2)) << "header, records 1 and 2";
  }
}

TFieldDefinition DumpField(uint16_t number, const char* name, uint8_t type, uint8_t size = 0) {
  // The braces set the remaining members to zero, among them Offset, so callers that work on a
  // record fetch the definition back from the created table. Blob fields also have their SubType
  // set by the caller afterwards.
  TFieldDefinition field{};
  field.FieldNumber = number;
  field.FieldName = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

// A table "Odd" whose values need CSV quoting, hexadecimal and time texts,
// written through the table level.
void MakeOddTable(const std::string& directory) {
  // The helper writes the files within the test's own process and closes the table before it
  // returns, so the tool, a separate process, finds finished files. It returns void because the
  // ASSERT macros leave the function with a plain return.
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("db", directory);
  TTableDefinition definition;
  definition.Fields = {DumpField(1, "Text", dtString, 20), DumpField(2, "Raw", dtBytes, 3),
                       DumpField(3, "At", dtTime), DumpField(4, "Flag", dtBoolean)};
  TDataTable* table = nullptr;
  ASSERT_EQ(db->CreateDataTable("Odd", false, false, definition, table), 0);
  struct TRow {
    const char* text;
    uint8_t raw[3];
    int32_t at;
    bool nulls;
  };
  // Times are milliseconds since midnight: 13 * 3600000 + 5 * 60000 + 9000 = 47109000 is 13:05:09.
  // The second row has 0, which is midnight and not a null. In the third row `nulls` makes all
  // four fields null, so its other values do not count.
  const TRow rows[] = {{"a,b", {0x00, 0xAB, 0x10}, 13 * 3600000 + 5 * 60000 + 9000, false},
                       {"say \"hi\"", {1, 2, 3}, 0, false},
                       {nullptr, {}, 0, true}};
  for (const TRow& row : rows) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetNextFreeRecord(nullptr, record));
    // Each row follows the same steps: take a free record, initialise it, write the fields into
    // its buffer through `image`, mark it as changed and hand it back to the table. The buffer
    // belongs to the record and is not touched after PutRecord.
    record->Initialize(true);
    TFieldDefinition field{};
    uint8_t* image = record->GetRecordBufferPtr();
    table->GetFieldDefinitionByPos(1, field);
    PutFieldValue(image, field, row.text, row.nulls, 0, 0);
    table->GetFieldDefinitionByPos(2, field);
    PutFieldValue(image, field, row.raw, row.nulls, 0, 0);
    table->GetFieldDefinitionByPos(3, field);
    PutFieldValue(image, field, &row.at, row.nulls, 0, 0);
    table->GetFieldDefinitionByPos(4, field);
    // The boolean is handed over as a 16-bit value, so a variable of that width is used and its
    // address passed. A pointer to a one-byte bool would leave the second byte undefined.
    const uint16_t flag = 1;
    PutFieldValue(image, field, &flag, row.nulls, 0, 0);
    record->SetChanged(true);
    table->PutRecord(record);
  }
  table->FlushBuffers(true, true, true, true, false);
  ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);
}

TEST(ToolTest, DumpWritesRecordsAsCsv) {
  testing::TTempDir dir;
  MakeOddTable(dir.Path());
  const TRun odd = RunTool("dump " + dir.Path() + " odd");
  ASSERT_EQ(odd.exitCode, 0) << odd.out;
  // The rows pin one rule each. A comma forces quotes, and a quote inside is doubled. Bytes are
  // printed as two hexadecimal digits each without a separator. Seconds of zero are left out, so
  // midnight is 00:00. A row of four nulls is just its three commas.
  EXPECT_EQ(odd.out,
            "Text,Raw,At,Flag\r\n"
            "\"a,b\",00AB10,13:05:09,True\r\n"
            "\"say \"\"hi\"\"\",010203,00:00,True\r\n"
            ",,,\r\n");

  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  const TRun customers = RunTool("dump " + demo + " Customers");
  ASSERT_EQ(customers.exitCode, 0) << customers.out;
  EXPECT_EQ(customers.out.rfind("ID,Name,City,Balance,Since,Active\r\n", 0), 0u) << customers.out;
  EXPECT_NE(customers.out.find(",Ada Lovelace,London,1250.5,2019-03-07,True\r\n"),
            std::string::npos);
  EXPECT_NE(customers.out.find(",Alan Turing,,42,2023-06-23,True\r\n"), std::string::npos)
      << "a null is an empty unquoted field";

  const TRun reversed = RunTool("dump --reverse " + demo + " Customers");
  ASSERT_EQ(reversed.exitCode, 0);
  // The two names belong to the first and last customers, so comparing their positions is enough
  // to show the direction of the walk.
  EXPECT_LT(reversed.out.find("Alan Turing"), reversed.out.find("Ada Lovelace"));

  const TRun unknown = RunTool("dump --index Nope " + demo + " Customers");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.out.rfind("Tessel Engine Error # 10022 ", 0), 0u) << unknown.out;
  // Table Odd was created without an index, so there is no key for --from to apply to, and the
  // tool answers with a usage error.
  EXPECT_EQ(RunTool("dump --from 1 " + dir.Path() + " odd").exitCode, 2)
      << "a range needs an index";
  // Here the path is taken as the value of --index, which leaves Customers as the only operand
  // where DIR and TABLE are needed.
  EXPECT_EQ(RunTool("dump --index " + demo + " Customers").exitCode, 2);
  EXPECT_EQ(RunTool("dump " + demo).exitCode, 2);
}

// Column `column` (0-based) of each row of a dump, joined with "|".
std::string DumpColumn(const std::string& out, size_t column) {
  std::string values;
  // The first line is the header and is skipped, so the text passed in must have one. Rows are
  // then cut at the line ends and fields at plain commas without regard to quoting, so this suits
  // dumps whose wanted and preceding columns hold neither commas nor line breaks.
  size_t at = out.find("\r\n") + 2;
  for (size_t end; (end = out.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string row = out.substr(at, end - at);
    size_t from = 0;
    // Each round moves past one comma. For the row "4,1,Punched cards,12" and column 2, `from`
    // goes from 0 to 2 to 4, where "Punched cards" begins. In the last column no comma follows,
    // and the resulting large count makes substr take the rest of the row.
    for (size_t i = 0; i < column; ++i) from = row.find(',', from) + 1;
    values += row.substr(from, row.find(',', from) - from) + "|";
  }
  return values;
}

TEST(ToolTest, DumpWalksTheDemoIndexes) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  struct TCase {
    const char* arguments;
    size_t column;
    const char* values;
  };
  // "{}" stands for the database path, which has to go between the options and the table name.
  // `column` picks the field that shows the order best: names for a walk by name, numbers for the
  // others.
  const TCase cases[] = {
      {"--index ByName {} Customers", 1,
       "Ada Lovelace|Alan Turing|Blaise Pascal|Carl Gauss|Emmy Noether|"},
      {"--reverse {} Customers", 0, "5|4|3|2|1|"},
      // The index ignores case, so a range in other case finds its names.
      {"--index byname --from blaise --to \"CARL GAUSS\" {} Customers", 1,
       "Blaise Pascal|Carl Gauss|"},
      {"--from 2 --to 3 {} Customers", 1, "Blaise Pascal|Carl Gauss|"},
      // Equal customers stay in the order the orders were added.
      {"--index ByCustomer {} Orders", 0, "1|4|2|3|"},
      {"--index ByCustomer --from 2 {} Orders", 0, "2|3|"},
  };
  for (const TCase& c : cases) {
    std::string arguments = c.arguments;
    arguments.replace(arguments.find("{}"), 2, demo);
    const TRun run = RunTool("dump " + arguments);
    ASSERT_EQ(run.exitCode, 0) << c.arguments << ": " << run.out;
    EXPECT_EQ(DumpColumn(run.out, c.column), c.values) << c.arguments;
  }
  const TRun json = RunTool("info --json " + demo + " Customers");
  // The index is declared case-insensitive, which is why the ranges above find their names
  // although they were typed in lower and upper case.
  EXPECT_NE(json.out.find("{\"name\":\"ByName\",\"fields\":[\"Name\"],\"descending\":false,"
                          "\"caseInsensitive\":true,\"unique\":false,"),
            std::string::npos)
      << json.out;
}

// A table "People" with a primary index on No and a descending,
// non-unique index "ByName" on Name.
void MakeIndexedTable(const std::string& directory) {
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("db", directory);
  TTableDefinition definition;
  definition.Fields = {DumpField(1, "No", dtInteger), DumpField(2, "Name", dtString, 10)};
  TDataTable* table = nullptr;
  ASSERT_EQ(db->CreateDataTable("People", false, false, definition, table), 0);
  TIndexFile& index = table->IndexFile();
  // KeyFields holds field numbers, which start at 1, so 1 is No here and 2 is Name below. The
  // primary index gets no name, and info later shows it with an empty one.
  TIndexDefinition primary{};
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  index.AddPrimaryIndex(primary);
  TIndexDefinition byName{};
  byName.IndexName = "ByName";
  byName.Descending = 1;
  byName.KeyFieldCount = 1;
  byName.KeyFields[0] = 2;
  index.AddSecondaryIndex(byName);
  // The rows are stored in the order 3, 1, 2, 4, which is neither ascending nor descending. A dump
  // in physical order therefore cannot pass for a walk along either index.
  const std::pair<int32_t, const char*> rows[] = {{3, "Cleo"}, {1, "Ada"}, {2, "Bob"}, {4, "Dan"}};
  for (const auto& [no, name] : rows) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetNextFreeRecord(nullptr, record));
    record->Initialize(true);
    TFieldDefinition field{};
    table->GetFieldDefinitionByPos(1, field);
    PutFieldValue(record->GetRecordBufferPtr(), field, &no, false, 0, 0);
    table->GetFieldDefinitionByPos(2, field);
    PutFieldValue(record->GetRecordBufferPtr(), field, name, false, 0, 0);
    // Slot 0 is the primary index and slot 1 is ByName. At this level the keys are entered by
    // hand: each is built from the record buffer, so the fields must be filled in first, and it is
    // stored with the record's number. The key buffer starts at zero each time, so nothing of the
    // previous key remains.
    for (int slot : {0, 1}) {
      std::vector<uint8_t> key(MAX_KEY_SIZE, 0);
      index.GetKeyValues(slot, record->GetRecordBufferPtr(), key.data());
      index.InsertKey(slot, key.data(), record->RecordNumber());
    }
    record->SetChanged(true);
    table->PutRecord(record);
  }
  // The index file keeps its own record count, set here by hand because the keys were inserted
  // directly. It must match the four rows above if rows are added or removed.
  index.SetActualRecordCount(4);
  table->FlushBuffers(true, true, true, true, false);
  ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);
}

TEST(ToolTest, DumpWalksIndexesAndRanges) {
  testing::TTempDir dir;
  MakeIndexedTable(dir.Path());
  struct TCase {
    const char* options;
    const char* rows;
  };
  // --from and --to are limits on the key value, not start and end of the walk, so they keep their
  // meaning on a descending index: from B to Cleo gives Cleo, then Bob. "--to B" leaves Ada alone
  // because "Bob" sorts after "B". Reversing a descending index walks it upwards. A range with no
  // record in it is not an error and prints the header alone.
  const TCase cases[] = {
      {"", "1,Ada|2,Bob|3,Cleo|4,Dan|"},
      {"--index \"\"", "1,Ada|2,Bob|3,Cleo|4,Dan|"},
      {"--reverse", "4,Dan|3,Cleo|2,Bob|1,Ada|"},
      {"--from 2 --to 3", "2,Bob|3,Cleo|"},
      {"--from 3", "3,Cleo|4,Dan|"},
      {"--reverse --to 2", "2,Bob|1,Ada|"},
      {"--from 9", ""},
      {"--index byname", "4,Dan|3,Cleo|2,Bob|1,Ada|"},
      {"--index ByName --from B --to Cleo", "3,Cleo|2,Bob|"},
      {"--index ByName --to B", "1,Ada|"},
      {"--index ByName --reverse --from C", "3,Cleo|4,Dan|"},
  };
  for (const TCase& c : cases) {
    const TRun run = RunTool("dump " + std::string(c.options) + " " + dir.Path() + " People");
    ASSERT_EQ(run.exitCode, 0) << c.options << ": " << run.out;
    std::string rows = run.out.substr(run.out.find("\r\n") + 2);
    // Line ends become "|" so that the expected rows fit on one line. Every replacement removes
    // one line end, so the search from the start comes to an end, and an empty result stays an
    // empty string.
    for (size_t at; (at = rows.find("\r\n")) != std::string::npos;) rows.replace(at, 2, "|");
    EXPECT_EQ(rows, c.rows) << c.options;
  }
  // A key that is no value of the field is a usage error that says why.
  const std::pair<const char*, const char*> badKeys[] = {
      {"--from x", "'x' is not a whole number (the key field No holds whole numbers)"},
      {"--to 99999999999", "'99999999999' is out of range for the key field No (-2147483648 to "
                           "2147483647)"},
      {"--to -2147483649", "out of range"},
      {"--from 1e3", "not a whole number"},
  };
  // -2147483649 is one below the smallest 32-bit integer, so it tests the lower limit exactly. 1e3
  // is refused although its value is whole, since keys for an integer field must be written as
  // plain digits.
  for (const auto& [options, message] : badKeys) {
    const TRun run = RunTool("dump " + std::string(options) + " " + dir.Path() + " People");
    EXPECT_EQ(run.exitCode, 2) << options;
    EXPECT_NE(run.stdErr.find(message), std::string::npos) << options << ": " << run.stdErr;
  }

  const TRun json = RunTool("info --json " + dir.Path() + " People");
  ASSERT_EQ(json.exitCode, 0) << json.out;
  // The fragment starts at the opening of the list, so it also shows that the unnamed primary
  // index comes first. It stops after "rootPage": and leaves the page number open.
  EXPECT_NE(json.out.find("\"indexes\":[{\"name\":\"\",\"fields\":[\"No\"],\"descending\":false,"
                          "\"caseInsensitive\":false,\"unique\":true,\"compression\":0,"
                          "\"keySize\":5,\"rootPage\":"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"name\":\"ByName\",\"fields\":[\"Name\"],\"descending\":true,"
                          "\"caseInsensitive\":false,\"unique\":false,\"compression\":0,"
                          "\"keySize\":16,"),
            std::string::npos)
      << json.out;
}

// A table "Notes" of No, a memo, a binary blob and a formatted memo with
// 64-byte blob blocks, its blobs written through a cursor as record editing
// posts them. Record 2 has a Raw value that is present but empty.
void MakeBlobTable(const std::string& directory) {
  // The table is built in two passes. First the records are stored through the table without any
  // blobs, and the table is closed. Then a cursor opens it by name and adds the blobs record by
  // record.
  TDataSession session(false);
  TDataDirectory* db = session.OpenDataDirectory("db", directory);
  TTableDefinition definition;
  definition.Fields = {DumpField(1, "No", dtInteger), DumpField(2, "Memo", dtBlob),
                       DumpField(3, "Raw", dtBlob), DumpField(4, "Styled", dtBlob)};
  definition.Fields[1].SubType = stMemo;
  definition.Fields[2].SubType = stBinary;
  definition.Fields[3].SubType = stFmtMemo;
  // With blocks of 64 bytes the memo of 100 characters in record 3 cannot fit into one block, so
  // reading it back has to follow a chain.
  definition.BlobBlockSize = 64;
  TDataTable* table = nullptr;
  ASSERT_EQ(db->CreateDataTable("Notes", false, false, definition, table), 0);
  for (int32_t no = 1; no <= 3; ++no) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetNextFreeRecord(nullptr, record));
    record->Initialize(true);
    TFieldDefinition field{};
    table->GetFieldDefinitionByPos(1, field);
    PutFieldValue(record->GetRecordBufferPtr(), field, &no, false, 0, 0);
    if (no == 2) {
      table->GetFieldDefinitionByPos(3, field);
      // The first byte of a field tells whether it has a value. Setting it without writing a blob
      // gives a value of length zero, which the dump has to tell apart from a null.
      record->GetRecordBufferPtr()[field.Offset] = 1;  // has a value, no blocks
    }
    record->SetChanged(true);
    table->PutRecord(record);
  }
  table->FlushBuffers(true, true, true, true, false);
  ASSERT_EQ(db->CloseDataTable(table, false, false, false), 0);

  TDataCursor cursor(*db);
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  // The length is given explicitly because the data begins with a zero byte. Built from the
  // literal alone, the string would end there and be empty.
  const std::string raw("\x00\xFF\x10", 3);
  // The outer list follows the records in order, and each pair is a field position and its
  // content. Record 2 has an empty list but still goes through the loop, so that the cursor moves
  // past it.
  const std::vector<std::vector<std::pair<int32_t, std::string>>> values = {
      {{2, "Line one, \"quoted\"\r\nline two"}, {3, raw}, {4, "bold"}},
      {},
      {{2, std::string(100, 'm')}},
  };
  std::vector<uint8_t> buffer(cursor.GetRecordBufferSize());
  for (const auto& blobs : values) {
    ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    for (const auto& [position, content] : blobs) {
      int32_t handle = 0;
      ASSERT_EQ(cursor.OpenBlob(position, buffer.data(), false, handle, bmReadWrite), 0);
      ASSERT_EQ(cursor.PutBlob(position, buffer.data(), false,
                               static_cast<int32_t>(content.size()), content.data(), 0),
                0);
    }
    TDataTable& open = cursor.Table();
    // The table stays locked for writing from here until both the blobs and the record that refers
    // to them have been flushed, so another user of the table cannot see one without the other.
    cursor.WriteLockTable();
    cursor.UpdateBlobSignatures(buffer.data());
    cursor.FlushBlobBuffers();
    cursor.UpdateBlobBlocks(buffer.data());
    cursor.FreeAllBlobs(buffer.data());
    TRecord* record = nullptr;
    ASSERT_TRUE(open.GetRecord(nullptr, GetRecordNo(buffer.data()), false, false, READ_FORWARD,
                               record));
    // The copy comes after the blob calls, which all take this same buffer, so the table's record
    // receives the state they leave in it. GetRecordSize bounds the copy, while the buffer itself
    // was sized by the cursor's GetRecordBufferSize.
    std::memcpy(record->GetRecordBufferPtr(), buffer.data(), open.GetRecordSize());
    record->SetChanged(true);
    open.PutRecord(record);
    open.FlushBuffers(false, true, false, true, false);
    cursor.WriteUnlockTable();
  }
  cursor.CloseCursor(false);
}

TEST(ToolTest, DumpWritesMemosAsTextAndOtherBlobsAsHex) {
  testing::TTempDir dir;
  MakeBlobTable(dir.Path());
  const TRun notes = RunTool("dump " + dir.Path() + " Notes");
  ASSERT_EQ(notes.exitCode, 0) << notes.out;
  // The line break in the first memo stays as it is within the quotes, so record 1 covers two
  // lines. In record 2 the memo is null and prints as nothing, while Raw is present but empty and
  // prints as "". The formatted memo is written as text like the plain one, the binary field as
  // hexadecimal.
  EXPECT_EQ(notes.out,
            "No,Memo,Raw,Styled\r\n"
            "1,\"Line one, \"\"quoted\"\"\r\nline two\",00FF10,bold\r\n"
            "2,,\"\",\r\n"
            "3," + std::string(100, 'm') + ",,\r\n");

  // A memo chain that another writer broke is reported, not dumped.
  const std::string path = dir.File("Notes.BLB");
  std::string bytes = testing::ReadFileBytes(path);
  // Exclusive-or with a non-zero value changes the byte whatever it held before, so the damage
  // does not depend on the signature's content.
  bytes[512 + 10] ^= 0x55;  // the signature of block 1
  testing::WriteFileBytes(path, bytes);
  const TRun broken = RunTool("dump " + dir.Path() + " Notes");
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.stdErr.rfind("Tessel Engine Error # 8708 ", 0), 0u) << broken.out;
  // The header line was already written when the fault was met. The number 1 could still be read,
  // but a line is written once all its fields are known, so nothing of it appears.
  EXPECT_EQ(broken.stdOut, "No,Memo,Raw,Styled\r\n") << "no part of the broken record's line";
}

TEST(ToolTest, FailuresPrintTheEngineMessage) {
  const TRun missing = RunTool("tables /nonexistent/tessel-dir");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out.rfind("Tessel Engine Error # ", 0), 0u) << missing.out;

  // Results that cannot be written are a failure, not a success.
  for (const char* arguments : {"eval 1 >/dev/full", "--help >/dev/full"}) {
    // On Linux /dev/full can be opened, but writes to it fail as if the disk were full. The
    // redirection applies to the tool alone: RunShellCommand adds its own for standard error and
    // prints the exit code separately, so both can still be checked.
    const TRun full = RunTool(arguments);
    EXPECT_EQ(full.exitCode, 1) << arguments;
    EXPECT_EQ(full.stdErr, "tessel: the results could not be written to standard output\n");
  }
}

// `tessel eval` with the expression in double quotes for the inner shell
// (strings of the expression use double quotes too).
TRun Eval(const std::string& expression, const std::string& options = "") {
  std::string quoted = "\"";
  for (const char c : expression) {
    // These four characters keep a special meaning inside double quotes and need a backslash, so
    // "abc" arrives at the tool with its quotes. A single quote is not handled, since it would end
    // the outer quoting of the command. `options` is placed directly before the expression and has
    // to end with a space.
    if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return RunTool("eval " + options + quoted + "\"");
}

TEST(ToolTest, EvalPrintsValuesInTheFixedForms) {
  // Some of these results are rules worth knowing. Dividing two integers gives a fraction, adding
  // 1 to a date or timestamp adds a day, and 12.345 is rounded to 12.35 for two decimals. NULL =
  // NULL is True here, unlike in standard SQL, whereas arithmetic with NULL gives NULL.
  const std::pair<const char*, const char*> cases[] = {
      {"1 + 2 * 3", "7\n"},
      {"7 / 2", "3.5\n"},
      {"UPPER(\"abc\") || \"!\"", "ABC!\n"},
      {"CAST(\"2005-03-07\" AS DATE) + 1", "2005-03-08\n"},
      {"CAST(\"13:05:09\" AS TIME)", "13:05:09\n"},
      {"CAST(\"2005-03-07 23:30\" AS TIMESTAMP) + 1", "2005-03-08 23:30\n"},
      {"CAST(12.345 AS DECIMAL(10,2))", "12.35\n"},
      {"\"abc\" LIKE \"a%\"", "True\n"},
      {"NULL = NULL", "True\n"},
      {"5 + NULL", "NULL\n"},
  };
  for (const auto& [expression, expected] : cases) {
    const TRun run = Eval(expression);
    EXPECT_EQ(run.exitCode, 0) << expression << ": " << run.out;
    EXPECT_EQ(run.out, expected) << expression;
  }
  EXPECT_EQ(Eval("1 + 2", "--type ").out, "integer\n3\n");
  // The value alone does not show its type: the float prints as 5, just as an integer would, and
  // the DECIMAL(5,2) prints as 1 without trailing zeros. That is why --type is needed to tell them
  // apart.
  EXPECT_EQ(Eval("2.5 * 2", "--type ").out, "float\n5\n");
  EXPECT_EQ(Eval("CAST(1 AS DECIMAL(5,2))", "--type ").out, "bcd\n1\n");
  EXPECT_EQ(Eval("CURRENT_DATE = CURRENT_DATE", "--type ").out, "boolean\nTrue\n");
  EXPECT_EQ(Eval("NULL", "--type ").out, "null\nNULL\n");
}

TEST(ToolTest, EvalReportsFaultyExpressions) {
  // "1 +" ends where an operand is due, so the unexpected symbol in the message is empty. "1 = 1 =
  // 2" shows that comparisons cannot be chained. Column names are unknown because eval works
  // without a table, which is also why the table name in the message is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"1 +", "Unknown or unexpected symbol '' found in filter expression"},
      {"Price > 1", "Invalid column name 'Price' or table correlation name '' specified in "
                    "filter expression"},
      {"1 = \"a\"", "Type mismatch between constant '1' and constant 'a' in filter expression"},
      {"1 = 1 = 2", "Unknown or unexpected symbol '=' found in filter expression"},
  };
  for (const auto& [expression, message] : cases) {
    const TRun run = Eval(expression);
    EXPECT_EQ(run.exitCode, 1) << expression;
    EXPECT_EQ(run.out, "Tessel Engine Error # 10051 Filter error for the table '' - " +
                           std::string(message) + "\n")
        << expression;
  }
  // Too few or too many operands give exit 2, before any expression is parsed. A single faulty
  // expression gives exit 1, as in the loop above.
  EXPECT_EQ(RunTool("eval").exitCode, 2);
  EXPECT_EQ(RunTool("eval 1 2").exitCode, 2);
}

}  // namespace
}  // namespace tessel

namespace tessel {
namespace {

TEST(ToolTest, VerifyAndRepairPrintTheLogAndExitByTheResult) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);

  const TRun clean = RunTool("verify " + demo + " Orders");
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  // The log on standard output contains times, so just the text before them is compared. Progress
  // goes to standard error, where --quiet suppresses it.
  EXPECT_EQ(clean.stdOut.rfind("Verification of table Orders started at ", 0), 0u) << clean.out;
  EXPECT_NE(clean.stdOut.find("\nVerification of table Orders completed at "), std::string::npos);
  // Not a terminal: one line per step with its end.
  EXPECT_NE(clean.stdErr.find("Verifying headers 100%\n"), std::string::npos) << clean.stdErr;
  EXPECT_NE(clean.stdErr.find("Verifying record, index, and BLOB data 100%\n"),
            std::string::npos);
  EXPECT_EQ(RunTool("verify --quiet " + demo + " Orders").stdErr, "");

  // A first free record beyond the table.
  {
    // Opening for both reading and writing keeps the existing content, where output alone would
    // truncate the file. The enclosing block closes the stream, so the changed bytes are in the
    // file before the tool starts.
    std::fstream file(demo + "/Orders.DAT", std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(9);
    // Read with the low byte first this is 0x7070, or 28784, far beyond the four orders in the
    // table.
    const char bad[4] = {'\x70', '\x70', 0, 0};
    file.write(bad, 4);
  }
  const TRun faulty = RunTool("verify --quiet " + demo + " Orders");
  // Exit 3 means that the check itself ran and found faults, as distinct from 1 for a failure and
  // 2 for wrong usage. Repair returns 0 below because it could fix what it found.
  EXPECT_EQ(faulty.exitCode, 3) << faulty.out;
  // The line break directly after the text matters: repair prints the same sentence followed by ",
  // error fixed", which would not match here.
  EXPECT_NE(faulty.stdOut.find("Invalid next free record pointer\n"), std::string::npos);
  const TRun repair = RunTool("repair --quiet " + demo + " Orders");
  EXPECT_EQ(repair.exitCode, 0) << repair.out;
  EXPECT_NE(repair.stdOut.find("Invalid next free record pointer, error fixed\n"),
            std::string::npos)
      << repair.out;
  // A second check in a new process shows that the repair reached the file and that verify itself
  // had not been what put it right.
  EXPECT_EQ(RunTool("verify " + demo + " Orders").exitCode, 0);
  EXPECT_NE(RunTool("verify " + demo + " Missing").exitCode, 0);
}

TEST(ToolTest, OptimizeCopyAndUpgradePrintTheLogAndKeepNamesInTheDatabase) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  const std::string other = dir.File("other");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);
  std::filesystem::create_directory(other);
  // This dump in primary order is the reference for the rest of the test. Optimizing by ByCustomer
  // changes where the records lie in the file, but the same rows must come out in the same order,
  // and the copy must give them too.
  const std::string before = RunTool("dump " + demo + " Orders").stdOut;

  const TRun optimize = RunTool("optimize --index ByCustomer " + demo + " Orders");
  ASSERT_EQ(optimize.exitCode, 0) << optimize.out;
  EXPECT_EQ(optimize.stdOut.rfind("Optimization of table Orders started at ", 0), 0u);
  EXPECT_NE(optimize.stdOut.find("\n4 records of Orders written in ByCustomer order\n"),
            std::string::npos) << optimize.stdOut;
  EXPECT_EQ(optimize.stdErr, "Optimizing table Orders 100%\n");
  EXPECT_TRUE(std::filesystem::exists(demo + "/Orders.DBK"));
  EXPECT_EQ(RunTool("dump " + demo + " Orders").stdOut, before);
  // The backup from the first run is removed so that its absence after the next one can be
  // credited to --no-backup.
  std::filesystem::remove(demo + "/Orders.DBK");
  EXPECT_EQ(RunTool("optimize --quiet --no-backup " + demo + " Orders").stdErr, "");
  EXPECT_FALSE(std::filesystem::exists(demo + "/Orders.DBK"));
  const TRun unknown = RunTool("optimize --index Nope " + demo + " Orders");
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.stdErr.find("# 10022"), std::string::npos) << unknown.stdErr;

  const TRun copy = RunTool("copy --to " + other + " " + demo + " Orders Kept");
  ASSERT_EQ(copy.exitCode, 0) << copy.out;
  EXPECT_NE(copy.stdOut.find("4 records of Orders copied to Kept\n"), std::string::npos);
  EXPECT_EQ(RunTool("dump " + other + " Kept").stdOut, before);
  for (const char* name : {"../Escaped", "sub/Escaped", ".."}) {
    const TRun refused = RunTool("copy " + demo + " Orders " + name);
    EXPECT_EQ(refused.exitCode, 1) << name;
    EXPECT_NE(refused.stdErr.find("# 11013"), std::string::npos) << refused.stdErr;
  }
  // ../Escaped, seen from the demo directory, would have ended up here. Copy takes another
  // directory through --to alone, never through the new name.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Escaped.DAT")));
  EXPECT_EQ(RunTool("copy " + demo + " Orders").exitCode, 2);

  const TRun upgrade = RunTool("upgrade " + demo + " Orders");
  EXPECT_EQ(upgrade.exitCode, 0) << upgrade.out;
  // A table that needs no upgrade is not a failure: the exit code is 0 and the log says why
  // nothing was done.
  EXPECT_EQ(upgrade.stdOut, "Orders is already at the highest table version of 3.00, upgrade aborted\n");
}

TEST(ToolTest, ImportAndExportDelimitedText) {
  testing::TTempDir dir;
  const std::string demo = dir.File("demo");
  ASSERT_EQ(RunTool("demo " + demo).exitCode, 0);

  const TRun all = RunTool("export --header " + demo + " Customers");
  ASSERT_EQ(all.exitCode, 0) << all.out;
  EXPECT_EQ(all.stdOut.rfind("ID,Name,City,Balance,Since,Active\r\n", 0), 0u) << all.stdOut;
  // Six line ends are the header and the five customers. Later exports leave out --header, so
  // there the number of lines is the number of records.
  EXPECT_EQ(std::count(all.stdOut.begin(), all.stdOut.end(), '\n'), 6) << all.stdOut;
  // Not a terminal: one line per step.
  EXPECT_NE(all.stdErr.find("Exporting 100%\n"), std::string::npos) << all.stdErr;

  const std::string file = dir.File("names.txt");
  const TRun some = RunTool("export --quiet --delimiter tab --fields name,since --date-format "
                            "dd.mm.yyyy " + demo + " Customers " + file);
  ASSERT_EQ(some.exitCode, 0) << some.out;
  EXPECT_EQ(some.out, "");
  const std::string names = testing::ReadFileBytes(file);
  const size_t tab = names.find('\t');
  ASSERT_NE(tab, std::string::npos) << names;
  EXPECT_EQ(names[0], '"');
  // The two characters after the tab are the day, so the point of dd.mm.yyyy stands at tab + 3.
  // This also shows that the date is written without quotes, while the name before it begins with
  // one.
  EXPECT_EQ(names.substr(tab + 3, 1), ".") << names;

  // The same lines appended again: the table has twice the records.
  const TRun import = RunTool("import --delimiter tab --fields Name,Since --date-format dd.mm.yyyy " +
                              demo + " Customers " + file);
  ASSERT_EQ(import.exitCode, 0) << import.out;
  EXPECT_NE(import.stdErr.find("Importing 100%\n"), std::string::npos) << import.stdErr;
  const TRun twice = RunTool("export --quiet " + demo + " Customers");
  // The import adds to the five records already there and does not replace them, so ten lines come
  // out.
  EXPECT_EQ(std::count(twice.stdOut.begin(), twice.stdOut.end(), '\n'), 10) << twice.stdOut;

  std::ofstream(dir.File("bad.csv"), std::ios::binary) << "Name,Since\r\n\"A\",2020-01-01\r\n\"B\",2020-13-45\r\n";
  const TRun bad = RunTool("import --quiet --header " + demo + " Customers " + dir.File("bad.csv"));
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.stdErr.find("Invalid data value in import data on line 3: '2020-13-45'"),
            std::string::npos)
      << bad.stdErr;
  const TRun after = RunTool("export --quiet " + demo + " Customers");
  EXPECT_EQ(std::count(after.stdOut.begin(), after.stdOut.end(), '\n'), 11) << "the line before stays";

  // The calls that cannot be right for any table give exit 2: a delimiter of two characters, field
  // names given both by --header and by --fields, and a missing file operand. An unknown field
  // name depends on the table, so it is a failure with exit 1.
  EXPECT_EQ(RunTool("export --delimiter ab " + demo + " Customers").exitCode, 2);
  EXPECT_EQ(RunTool("import --header --fields Name " + demo + " Customers " + file).exitCode, 2);
  EXPECT_EQ(RunTool("export --fields Nope " + demo + " Customers").exitCode, 1);
  EXPECT_EQ(RunTool("import " + demo + " Customers").exitCode, 2);
}

}  // namespace
}  // namespace tessel
