// The login decision and the connection log lines.
#include <algorithm>
#include <functional>
#include <utility>

#include "app/drop_box_server.h"
#include "app/log_prefix.h"

namespace qftp::app {

namespace {

// How often a waiting attempt looks at its schedule again: a successful
// login from its address frees it at most this much later.
constexpr LoginThrottle::Duration kLookAgain{250};

// Waits for the login attempt's turn in the schedule of its address `peer`.
// False when it is not to be answered: the server stops, or the schedule had
// no slot for it within the longest delay.
bool AwaitLoginTurn(LoginThrottle& throttle, ActivityLog& log, platform::Connection& connection,
                    const std::string& peer, const std::function<std::string()>& who) {
  LoginThrottle::Turn turn = throttle.Reserve(peer);
  for (LoginThrottle::Duration left = throttle.Remaining(peer, turn);;
       left = throttle.Remaining(peer, turn)) {
    if (std::exchange(turn.started_delays, false)) {
      log.LogNewest(who() + "Too many wrong passwords from " + peer +
                    ", its logins are delayed now");
    }
    if (left <= LoginThrottle::Duration::zero()) break;
    // A stopping server answers nothing more; the session is being closed.
    if (connection.SleepUnlessStopped(std::min(left, kLookAgain))) return false;
  }
  if (turn.has_slot) return true;
  // No slot within the longest delay: the attempt gets no answer, which
  // would tell nothing of its password anyway, and the client may come back.
  connection.Close();
  return false;
}

}  // namespace

void DropBoxServer::CheckLogin(TFTPServerContext& session, const std::string& /*user_name*/,
                               const std::string& password, bool& authenticated) {
  authenticated = settings_.Password.empty();
  if (!authenticated) {
    const std::string peer = session.Connection().PeerAddress();
    // Exempt peers (by default this machine's own) are neither counted nor
    // held back: one script's wrong passwords would delay every client here.
    const bool throttled = !settings_.ThrottleExempt.Contains(peer);
    // The wait comes before the comparison: an answer that came at once
    // only for the right password would tell every waiting guess wrong.
    const auto who = [&] { return Who(session); };
    if (throttled && !AwaitLoginTurn(*login_throttle_, log_, session.Connection(), peer, who)) {
      return;
    }
    authenticated = password == settings_.Password;
    if (!authenticated) {
      log_.LogNewest(Who(session) + "Wrong or no password!");
    } else if (throttled) {
      login_throttle_->RecordSuccess(peer);
    }
  }
  log_.RequestRepaint();
  // Named sessions start at the storage root, named "/" as for anonymous
  // ones: clients build absolute paths from what PWD answers.
  if (authenticated) session.Paths.CurrentDirectory.assign(1, '/');
}

std::string DropBoxServer::Who(const TFTPServerContext& session) const {
  return LogPrefix(time_of_day_(), session.Connection().PeerAddress(), session.Login.UserName);
}

void DropBoxServer::LogLogin(TFTPServerContext& session) {
  log_.LogNewest(Who(session) + "Logged in");
}

void DropBoxServer::LogConnect(TContext& context) {
  const std::string peer = context.Connection().PeerAddress();
  if (!flood_.Admit(peer, FloodEvent::kConnection)) return;
  log_.LogNewest(LogPrefix(time_of_day_(), peer) + "connected");
}

void DropBoxServer::LogDisconnect(TContext& context) {
  const std::string peer = context.Connection().PeerAddress();
  if (!flood_.Admit(peer, FloodEvent::kConnection)) return;
  log_.LogNewest(LogPrefix(time_of_day_(), peer) + "disonnected");
}

void DropBoxServer::LogTlsEstablished(TFTPServerContext& session) {
  log_.LogNewest(Who(session) + session.Connection().TlsProtocol() + " established");
}

}  // namespace qftp::app
