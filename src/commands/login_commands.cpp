/*
 * Moves a session through login: USER records the kind of user and the name, PASS judges the
 * password by that kind, and REIN and QUIT restart or end the session. The steps share
 * session.Login, where UserType tells PASS which rule applies and LoggedIn holds the outcome. USER
 * and PASS both clear LoggedIn before they look at the name or password, so a new attempt gives up
 * the earlier login even if it fails. Both call PublishTlsOwner once the new state is settled.
 */
#include "commands/login_commands.h"

#include <chrono>

#include "control/errors.h"
#include "control/ftp_server.h"
#include "control/reply_helpers.h"
#include "text/ascii.h"
#include "text/replace.h"

namespace qftp {

namespace {

// Account names match without regard to letter case, and an empty account list makes no name
// anonymous.
bool IsAnonymousName(const TFTPServer& server, const std::string& name) {
  for (const std::string& account : server.AnonymousAccounts) {
    if (EqualsIgnoreCase(account, name)) return true;
  }
  return false;
}

// Counts a refused password; the last allowed refusal closes the connection.
void RefusePassword(TCommand& command, TFTPServerContext& session) {
  const TFTPServer& server = session.Server();
  const std::uint32_t attempts = session.Security.SecurityOptions.PasswordAttempts;
  // The caller has already counted this refusal. With a limit of 3, the first two get 530 and the
  // third closes the connection; a limit of 0 means no limit.
  if (attempts > 0 && session.Login.FailedPasswordCount >= attempts) {
    server.RefuseAndClose(command);
  } else {
    command.Reply.SetCodeAndText(530, "Not logged in.");
  }
}

// Runs after the caller has set the 230 reply, so the banner event starts from the default text
// and may change it.
void LoginSucceeded(TCommand& command, TFTPServerContext& session) {
  const TFTPServer& server = session.Server();
  if (server.OnLoginSuccessBanner) {
    server.OnLoginSuccessBanner(session, command.Reply);
    // Joins the banner's lines into one text and sets 230 again, so the event decides the wording
    // but not the code.
    command.Reply.SetCodeAndText(230, JoinCrLf(command.Reply.Text()));
  }
  // Refusals count only since the last successful login, so earlier mistakes do not use up a later
  // user's attempts.
  session.Login.FailedPasswordCount = 0;
}

void DecidePassword(TCommand& command, TFTPServerContext& session) {
  const TFTPServer& server = session.Server();
  const std::string& password = command.ParamText;
  switch (session.Login.UserType) {
    case TFTPUserType::NoUser:
      command.Reply.SetCodeAndText(503, "Login with USER first.");
      return;
    case TFTPUserType::AnonymousUser: {
      // An empty password is refused even without the strict check. With it the password needs an
      // "@" or a "." somewhere: "guest" fails, "me@home" and "a.b" pass.
      const bool accepted =
          !password.empty() &&
          (!server.AnonymousPassStrictCheck || password.find_first_of("@.") != std::string::npos);
      if (accepted) {
        session.Login.LoggedIn = true;
        session.Login.UserPassword = password;
        command.Reply.SetCodeAndText(230, "Anonymous user logged in, proceed.");
        LoginSucceeded(command, session);
        return;
      }
      // Back to NoUser, so another PASS gets 503 until USER is sent again; a refused named user
      // may retry PASS directly.
      session.Login.UserType = TFTPUserType::NoUser;
      session.Login.UserPassword.clear();
      ++session.Login.FailedPasswordCount;
      if (const auto delay = session.Security.SecurityOptions.InvalidPassDelay; delay > 0) {
        // Slows down guessing on this connection only.
        session.Connection().SleepUnlessStopped(std::chrono::milliseconds(delay));
      }
      RefusePassword(command, session);
      return;
    }
    case TFTPUserType::NamedUser: {
      // Without a login event nobody can vouch for a named user, so the login is refused, and the
      // refusal is not counted as a wrong password.
      if (!server.OnUserLogin) {
        command.Reply.SetCodeAndText(530, "Not logged in.");
        return;
      }
      // Starts as false, so an event that leaves it alone refuses the login.
      bool accepted = false;
      server.OnUserLogin(session, session.Login.UserName, password, accepted);
      session.Login.LoggedIn = accepted;
      if (accepted) {
        session.Login.UserPassword = password;
        command.Reply.SetCodeAndText(230, "User logged in, proceed.");
        LoginSucceeded(command, session);
        return;
      }
      session.Login.UserPassword.clear();
      ++session.Login.FailedPasswordCount;
      RefusePassword(command, session);
      return;
    }
  }
}

}  // namespace

void CommandUSER(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  // No name or password travels in clear where TLS is required.
  if (TFTPServer::RefuseBeforeTls(command)) return;
  const std::string& name = command.ParamText;
  session.Login.LoggedIn = false;
  session.PublishTlsOwner();
  // An anonymous account name is taken as anonymous only while AllowAnonymousLogin is set;
  // otherwise it goes on as a named user and OnUserLogin decides.
  if (server.AllowAnonymousLogin && IsAnonymousName(server, name)) {
    session.Login.UserType = TFTPUserType::AnonymousUser;
    session.Login.UserName = name;
    command.Reply.SetCodeAndText(331, "Anonymous login OK, send e-mail as password.");
    return;
  }
  session.Login.UserType = TFTPUserType::NamedUser;
  if (name.empty()) {
    command.Reply.SetCodeAndText(332, "Need account for login.");
    return;
  }
  session.Login.UserName = name;
  command.Reply.SetCodeAndText(331, "User name okay, need password.");
}

void CommandPASS(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  // Before DecidePassword: not a refused password, so not counted.
  if (TFTPServer::RefuseBeforeTls(command)) return;
  // Cleared before the decision, so an exception from a login event before it accepts leaves the
  // client logged out.
  session.Login.LoggedIn = false;
  try {
    DecidePassword(command, session);
  } catch (const std::exception& error) {
    // Only an owner's own message is meant for the client; any other text
    // may name the host's internals.
    const bool own = dynamic_cast<const EngineError*>(&error) != nullptr;
    command.Reply.SetCodeAndText(503, own ? error.what() : kLocalErrorText);
    session.PublishTlsOwner();
    return;
  }
  session.PublishTlsOwner();
  const TFTPServer& server = session.Server();
  // Runs after PublishTlsOwner and outside the try block, so an exception from this event is not
  // turned into the 503 above.
  if (session.Login.LoggedIn && server.OnAfterUserLogin) server.OnAfterUserLogin(session);
}

void CommandREIN(TCommand& command) {
  if (!TFTPServer::RequireLogin(command)) return;
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  // Must come before the flag is set below, so that the reset cannot undo it.
  session.ReinitializeSession();
  // The control connection stays protected: a new user logs in over the
  // same TLS session, and nothing goes back to clear text.
  const TUseTLS use_tls = session.Server().UseTLS();
  if (use_tls == TUseTLS::utUseRequireTLS || use_tls == TUseTLS::utUseExplicitTLS) {
    session.Security.CommandChannelCleared = false;
  }
  command.Reply.SetCodeAndText(220, "Service ready for new user.");
}

void CommandQUIT(TCommand& command) {
  TFTPServerContext& session = TFTPServer::SessionOf(command);
  const TFTPServer& server = session.Server();
  if (server.OnQuitBanner) {
    server.OnQuitBanner(session, command.Reply);
    command.DisconnectAfter = true;
  }
  // A copy, not a reference: the banner's lines are put back after the code is set, whatever
  // setting the code does to the text.
  const std::vector<std::string> text = command.Reply.Text();
  command.Reply.SetNumericCode(221);
  command.Reply.Text() = text;
}

}  // namespace qftp
