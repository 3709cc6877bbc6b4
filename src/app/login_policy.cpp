// The login decision and the connection log lines.
#include "app/drop_box_server.h"
#include "platform/local_time.h"

namespace qftp::app {

void DropBoxServer::CheckLogin(TFTPServerContext& session, const std::string& /*user_name*/,
                               const std::string& password, bool& authenticated) {
  authenticated = settings_.Password.empty();
  if (!authenticated) {
    const std::string peer = session.Connection().PeerAddress();
    // Exempt peers (by default this machine's own) are neither counted nor
    // held back: one script's wrong passwords would delay every client here.
    const bool throttled = !settings_.ThrottleExempt.Contains(peer);
    const LoginThrottle::Duration delay =
        throttled ? login_throttle_->DelayFor(peer) : LoginThrottle::Duration::zero();
    // A stopping server answers nothing more; the session is being closed.
    if (delay > LoginThrottle::Duration::zero() && session.Connection().SleepUnlessStopped(delay)) {
      return;
    }
    authenticated = password == settings_.Password;
    if (!authenticated) {
      log_.LogNewest("Wrong or no password!");
      if (throttled && login_throttle_->RecordRefusal(peer)) {
        log_.LogNewest("Too many wrong passwords from " + peer + ", its logins are delayed now");
      }
    }
  }
  log_.RequestRepaint();
  // Named sessions start at the storage root, named "/" as for anonymous
  // ones: clients build absolute paths from what PWD answers.
  if (authenticated) session.Paths.CurrentDirectory.assign(1, '/');
}

void DropBoxServer::LogConnect(TContext& context) {
  log_.LogNewest(platform::LongTimeNow() + " " + context.Connection().PeerAddress() + " connected");
}

void DropBoxServer::LogDisconnect(TContext& context) {
  log_.LogNewest(platform::LongTimeNow() + " " + context.Connection().PeerAddress() +
                 " disonnected");
}

void DropBoxServer::LogTlsEstablished(TFTPServerContext& session) {
  log_.LogNewest(platform::LongTimeNow() + " " + session.Connection().PeerAddress() + " " +
                 session.Connection().TlsProtocol() + " established");
}

}  // namespace qftp::app
