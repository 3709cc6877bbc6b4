// The login decision and the connection log lines.
#include "app/drop_box_server.h"
#include "platform/local_time.h"

namespace qftp::app {

void DropBoxServer::CheckLogin(TFTPServerContext& session, const std::string& /*user_name*/,
                               const std::string& password, bool& authenticated) {
  authenticated = settings_.Password.empty() || password == settings_.Password;
  if (!authenticated) log_.LogNewest("Wrong or no password!");
  log_.RequestRepaint();
  // Named sessions start at the storage root.
  if (authenticated) session.CurrentDirectory = ".";
}

void DropBoxServer::LogConnect(TContext& context) {
  log_.LogNewest(platform::LongTimeNow() + " " + context.Connection().PeerAddress() + " connected");
}

void DropBoxServer::LogDisconnect(TContext& context) {
  log_.LogNewest(platform::LongTimeNow() + " " + context.Connection().PeerAddress() +
                 " disonnected");
}

}  // namespace qftp::app
