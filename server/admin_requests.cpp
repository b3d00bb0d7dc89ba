// The server administration requests of a session: users, databases,
// database users, the configuration, the log, memory and sessions. All but
// a user's change of their own password are for administrators only.
// Passwords are only ever handed to the users file to be hashed: they are
// never logged and never sent back.
#include <algorithm>
#include <string>

#include "engine/common/engine_error.h"
#include "engine/common/names.h"
#include "engine/core/remote/admin_protocol.h"
#include "engine/core/remote/remote_protocol.h"
#include "engine/core/remote/request_codes.h"
#include "platform/os/os.h"
#include "server/server_context.h"
#include "server/server_session.h"

namespace tessel::server {

namespace {

// Resident memory of the server process in megabytes (0 where the system
// does not tell).
double ResidentMegabytes() {
  return static_cast<double>(os::OSGetResidentMemory()) / (1024.0 * 1024.0);
}

// Configuration values travel in 16 bits. Clamping keeps the nearest value that fits, so 70000
// becomes 65535 and -1 becomes 0, where a bare cast would give 4464 and 65535.
uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

// Handles one request: its arguments are unpacked from in, the answer is packed into out, and true
// means the code was recognised. Fields carry no names here, so the order of the Unpack and Pack
// calls is the message layout and must match the other side. Arguments are unpacked into locals
// one by one because C++ does not fix the order in which function arguments are evaluated.
bool TServerSession::DispatchAdminRequest(uint16_t code, TRemoteMessage& in,
                                          TRemoteMessage& out) {
  // Called after the change has been made, so a change that throws leaves no entry. The entry
  // names the session and user who asked, and the object they acted on.
  auto log = [&](const char* event, const std::string& object) {
    context_.Log.Write(TLogLevel::llInfo, event,
                       {{"session", std::to_string(id_)}, {"user", user_}, {"object", object}});
  };
  switch (code) {
    // --- users
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      // Adding and modifying share one message layout and differ only in what happens after
      // unpacking.
      RequireAdmin();
      const std::string name = in.UnpackText();
      const std::string password = in.UnpackText();
      const std::string description = in.UnpackText();
      const bool admin = in.UnpackBool();
      if (code == REQUEST_ADDUSER) {
        // Only a new user must come with a password here; when modifying, an empty one is passed
        // on to ModifyUser as it is.
        if (password.empty()) RaiseError(TESSEL_REMOTEINVUSER, {}, name, {}, {}, {}, {},
                                         "a password is required");
        context_.Users.AddUser(name, password, description, admin);
        log("user-added", name);
      } else {
        context_.Users.ModifyUser(name, password, description, admin);
        log("user-modified", name);
      }
      return true;
    }
    case REQUEST_MODIFYUSERPASSWORD: {
      // The name has to be unpacked before rights are checked, because the check depends on whose
      // password it is. Case is ignored, so a session logged in as "anna" may name "ANNA".
      const std::string name = in.UnpackText();
      const std::string password = in.UnpackText();
      // Users change their own password; administrators anyone's.
      if (!SameNameIgnoringCase(name, user_)) RequireAdmin();
      // This holds for administrators as well as for users changing their own password.
      if (password.empty()) RaiseError(TESSEL_REMOTEINVUSER, {}, name, {}, {}, {}, {},
                                       "a password is required");
      context_.Users.ModifyUserPassword(name, password);
      log("password-changed", name);
      return true;
    }
    case REQUEST_DELETEUSER: {
      RequireAdmin();
      const std::string name = in.UnpackText();
      // The users file comes first: if DeleteUser throws, the catalog has not been told to forget
      // the user.
      context_.Users.DeleteUser(name);
      context_.Catalog.ForgetUser(name);
      log("user-deleted", name);
      return true;
    }
    case REQUEST_GETUSER: {
      RequireAdmin();
      std::string description;
      bool admin = false;
      context_.Users.GetUser(in.UnpackText(), description, admin);
      // The empty item keeps its place in the answer, so the description and the administrator
      // flag stay second and third.
      out.PackText("");  // the password item: never sent
      out.PackText(description);
      out.PackBool(admin);
      return true;
    }

    // --- databases
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      RequireAdmin();
      // Both requests send name, description and directory in this order; GETDB answers with the
      // last two in the same order.
      const std::string name = in.UnpackText();
      const std::string description = in.UnpackText();
      const std::string directory = in.UnpackText();
      if (code == REQUEST_ADDDB) {
        context_.Catalog.AddDatabase(name, description, directory);
        log("database-added", name);
      } else {
        context_.Catalog.ModifyDatabase(name, description, directory);
        log("database-modified", name);
      }
      return true;
    }
    case REQUEST_DELETEDB: {
      RequireAdmin();
      const std::string name = in.UnpackText();
      context_.Catalog.DeleteDatabase(name);
      log("database-deleted", name);
      return true;
    }
    case REQUEST_GETDB: {
      RequireAdmin();
      std::string description, directory;
      context_.Catalog.GetDatabase(in.UnpackText(), description, directory);
      out.PackText(description);
      out.PackText(directory);
      return true;
    }

    // --- database users
    case REQUEST_GETDBUSERNAMES:
      RequireAdmin();
      PackNames(out, context_.Catalog.DatabaseUserNames(in.UnpackText()));
      return true;
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER: {
      RequireAdmin();
      const std::string database = in.UnpackText();
      const std::string user = in.UnpackText();
      const uint8_t rights = in.UnpackByte();
      // The catalog is told whether the user exists, since that knowledge lies in Users. The
      // modify call passes no such flag.
      if (code == REQUEST_ADDDBUSER)
        context_.Catalog.AddDatabaseUser(database, user, rights, context_.Users.HasUser(user));
      else
        context_.Catalog.ModifyDatabaseUser(database, user, rights);
      // The object is logged as database and user joined by a slash, for example "sales/anna".
      log(code == REQUEST_ADDDBUSER ? "database-user-added" : "database-user-modified",
          database + "/" + user);
      return true;
    }
    case REQUEST_DELETEDBUSER: {
      RequireAdmin();
      const std::string database = in.UnpackText();
      const std::string user = in.UnpackText();
      context_.Catalog.DeleteDatabaseUser(database, user);
      log("database-user-deleted", database + "/" + user);
      return true;
    }
    case REQUEST_GETDBUSER: {
      RequireAdmin();
      // The database must be taken from the message first; the user follows inside the call, which
      // holds just one unpack and so has no order problem.
      const std::string database = in.UnpackText();
      out.PackByte(context_.Catalog.GetDatabaseUser(database, in.UnpackText()));
      return true;
    }

    // --- configuration and state
    case REQUEST_GETCONFIG:
    case REQUEST_MODIFYCONFIG: {
      RequireAdmin();
      const TServerConfig& c = context_.Config;
      // Login settings come from the catalog, where SetLogin stores them, while limits and times
      // come from the server configuration.
      const TLoginSettings login = context_.Catalog.Login();
      // The current state is built for both requests: GETCONFIG sends it, and MODIFYCONFIG
      // compares the wanted values with it. Because the comparison uses the clamped numbers, a
      // client may return what it received: a limit of 70000 is reported as 65535, and 65535 sent
      // back counts as unchanged.
      TRemoteServerConfig now;
      now.AcceptLogins = login.AcceptLogins;
      now.MaxConnections = Clamp16(c.MaxConnections);
      now.IdleTimeout = Clamp16(c.IdleTimeout);
      now.LoginDelay = Clamp16(c.LoginDelayMs);
      now.ReconnectGrace = Clamp16(c.ReconnectGrace);
      now.LogLevel = static_cast<uint16_t>(context_.Log.Level());
      now.ServerName = login.ServerName;
      now.AllowedAddresses = login.Allowed;
      now.BlockedAddresses = login.Blocked;
      if (code == REQUEST_GETCONFIG) {
        now.Pack(out);
        return true;
      }
      const TRemoteServerConfig wanted = TRemoteServerConfig::Unpack(in);
      // The limits and times are read by every connection while it runs:
      // they are set when the server starts.
      if (wanted.MaxConnections != now.MaxConnections || wanted.IdleTimeout != now.IdleTimeout ||
          wanted.LoginDelay != now.LoginDelay || wanted.ReconnectGrace != now.ReconnectGrace)
        RaiseError(TESSEL_REMOTEINVREQUEST, {}, user_, {}, {}, {}, {},
                   "connection limits and times are set when the server starts");
      // The check stands before both setters, so a request with a bad level does not leave the
      // login settings half applied. llDebug is the highest level accepted.
      if (wanted.LogLevel > static_cast<uint16_t>(TLogLevel::llDebug))
        RaiseError(TESSEL_REMOTEINVREQUEST, {}, user_, {}, {}, {}, {}, "invalid log level");
      context_.Catalog.SetLogin(TLoginSettings{wanted.AcceptLogins, wanted.AllowedAddresses,
                                               wanted.BlockedAddresses, wanted.ServerName});
      // The level is changed before the entry below is written, so that entry already meets the
      // new level.
      context_.Log.SetLevel(static_cast<TLogLevel>(wanted.LogLevel));
      log("config-modified", {});
      return true;
    }
    case REQUEST_GETLOG:
      RequireAdmin();
      PackNames(out, context_.Log.RecentLines());
      return true;
    case REQUEST_GETMEMORYUSAGE: {
      RequireAdmin();
      PackDouble(out, ResidentMegabytes());
      return true;
    }
    // One port and address serve clients and administrators alike.
    case REQUEST_GETADMINADDRESS: out.PackText(context_.Config.Address); return true;
    case REQUEST_GETADMINPORT: out.Pack32(context_.Config.Port); return true;

    // --- sessions
    case REQUEST_GETSESSIONINFO:
    case REQUEST_DISCONNECTSESSION:
    case REQUEST_REMOVESESSION: {
      RequireAdmin();
      // The number means different things: disconnecting and removing pass it on as a session
      // identifier, while the information request treats it as a position in the list.
      const int32_t argument = static_cast<int32_t>(in.Unpack32());
      // Without a session control the answer is a single false, and no log entry is written.
      if (context_.Control == nullptr) {
        out.PackBool(false);
        return true;
      }
      if (code == REQUEST_DISCONNECTSESSION) {
        out.PackBool(context_.Control->DisconnectSession(argument));
        log("session-disconnected", std::to_string(argument));
        return true;
      }
      if (code == REQUEST_REMOVESESSION) {
        // RemoveSession also receives the identifier of the session that is asking.
        out.PackBool(context_.Control->RemoveSession(argument, id_));
        log("session-removed", std::to_string(argument));
        return true;
      }
      // The session number counts from 1 in the order of the identifiers.
      const std::vector<TSessionSummary> list = context_.Control->ListSessions();
      // With three sessions, 1 to 3 are valid and 1 is element 0. Testing for less than 1 first
      // keeps a negative number from becoming a huge size_t. A false answer has no session data
      // after it, so the receiver must look at the flag before reading on.
      if (argument < 1 || static_cast<size_t>(argument) > list.size()) {
        out.PackBool(false);
        return true;
      }
      const TSessionSummary& s = list[static_cast<size_t>(argument) - 1];
      out.PackBool(true);
      TRemoteSessionInfo{s.ID,          s.Created, s.LastConnected, s.User, s.Address,
                         s.LAN ? rtLAN : rtInternet, s.ProcessText}
          .Pack(out);
      return true;
    }
    // An unknown code leaves both messages untouched, so the caller can still handle the request
    // itself.
    default: return false;
  }
}

}  // namespace tessel::server
