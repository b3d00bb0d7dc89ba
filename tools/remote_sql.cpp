/*
 * Runs a script's statements one after another over a connection of its own and writes their
 * results as CSV. Options are checked and the password obtained before the script is read and the
 * login made. Each statement is prepared and executed on the server, and a result, if there is
 * one, is fetched in blocks and converted from the raw record images.
 */
#include "tools/remote_sql.h"

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/remote/remote_cursor.h"
#include "engine/core/remote/remote_statement.h"
#include "platform/os/os.h"
#include "tools/record_text.h"
#include "tools/sql_script.h"

namespace tessel::tool {

namespace {

void WriteRemoteResult(TRemoteCursor& result, std::ostream& out) {
  const std::vector<TFieldDefinition>& fields = result.Fields();
  std::string header;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) header += ',';
    AppendCsvField(header, fields[i].FieldName.Str(), false);
  }
  out << header << "\r\n";
  // Records move in blocks: one request for many rows.
  constexpr int32_t BLOCK = 500;
  std::vector<uint8_t> block(static_cast<size_t>(BLOCK) * result.GetRecordBufferSize());
  result.SetToBegin();
  for (;;) {
    // `count` goes in as the number wanted and comes back as the number read. A short block ends
    // the loop: 1200 rows arrive as 500, 500 and 200, while 1000 rows take a third request that
    // returns 0.
    int32_t count = BLOCK;
    result.ReadRecordBlock(count, block.data());
    for (int32_t i = 0; i < count; ++i)
      out << CsvRecordLine(StoredRecordTexts(
          fields, block.data() + static_cast<size_t>(i) * result.GetRecordBufferSize()));
    if (count < BLOCK) break;
  }
}

}  // namespace

int RunRemoteSql(const TCommandLine& line, const TToolStreams& streams) {
  const TArguments& operands = line.Operands();
  if (operands.empty() || operands.size() > 2)
    throw TUsageError{"expects DATABASE [SCRIPT] with --remote"};
  if (line.Has("--memory") || line.Has("--json") || line.Has("--table") || line.Has("--param"))
    throw TUsageError{"--remote writes CSV and takes no --memory, --json, --table or --param"};
  if (!line.Has("--user")) throw TUsageError{"--remote needs --user NAME"};

  TRemoteConnection connection;
  std::string target = line.Value("--remote");
  const size_t colon = target.rfind(':');
  if (colon != std::string::npos && target.find(':') == colon) {
    const std::string port = target.substr(colon + 1);
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    // The end pointer catches trailing text such as "80x", which strtol alone would read as 80.
    if (port.empty() || *end != '\0' || n < 1 || n > 65535)
      throw TUsageError{"--remote takes HOST[:PORT], not '" + target + "'"};
    connection.Settings().Port = static_cast<int32_t>(n);
    target.erase(colon);
  }
  connection.Settings().Host = target;
  connection.Settings().UserName = line.Value("--user");
  if (const char* password = std::getenv("TESSEL_PASSWORD")) {
    connection.Settings().Password = password;
  } else if (!os::OSReadSecretLine("Password: ", connection.Settings().Password)) {
    throw TUsageError{"no password: set TESSEL_PASSWORD or type it when asked"};
  }
  std::string script;
  if (operands.size() == 2) {
    script = operands[1];
  } else {
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  connection.Login();
  {
    // The inner scope destroys the database object while the connection is still logged in; Logout
    // follows after it.
    TRemoteDatabase database(connection, operands[0]);
    bool written = false;
    for (const TScriptStatement& statement : SplitStatements(script)) {
      TRemoteStatement query(database);
      query.PrepareStatement(statement.text);
      query.ExecuteStatement();
      if (query.Result() != nullptr) {
        // The empty line goes before the second and later results, so the output neither starts
        // nor ends with a separator. Statements without a result do not count.
        if (written) streams.out << "\r\n";
        WriteRemoteResult(*query.Result(), streams.out);
        written = true;
      } else if (line.Has("--verbose")) {
        streams.err << query.RowsAffected << (query.RowsAffected == 1 ? " row" : " rows") << "\n";
      }
    }
    streams.out.flush();
  }
  connection.Logout();
  return 0;
}

}  // namespace tessel::tool
