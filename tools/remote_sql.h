// tessel sql --remote HOST[:PORT] --user NAME DATABASE [SCRIPT]: the
// statements run on a tessel-server; each SELECT's result is written as CSV
// with a header line, as for a local database.
#pragma once

#include "tools/command_line.h"
#include "tools/tool.h"

namespace tessel::tool {

int RunRemoteSql(const TCommandLine& line, const TToolStreams& streams);

}  // namespace tessel::tool
