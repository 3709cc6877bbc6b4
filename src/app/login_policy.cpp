// The login decision and the connection log lines.
#include "app/form.h"
#include "platform/local_time.h"

namespace qftp::app {

void TForm1::FTPServer1UserLogin(TFTPServerContext& ASender, const std::string& /*AUsername*/,
                                 const std::string& APassword, bool& AAuthenticated) {
  AAuthenticated = settings_.Password.empty() || APassword == settings_.Password;
  if (!AAuthenticated) log_.LogNewest("Wrong or no password!");
  log_.RequestRepaint();
  // Named sessions start at the storage root.
  if (AAuthenticated) ASender.CurrentDirectory = ".";
}

void TForm1::FTPServer1Connect(TContext& AContext) {
  log_.LogNewest(platform::LongTimeNow() + " " + AContext.Connection().PeerAddress() +
                 " connected");
}

void TForm1::FTPServer1Disconnect(TContext& AContext) {
  log_.LogNewest(platform::LongTimeNow() + " " + AContext.Connection().PeerAddress() +
                 " disonnected");
}

}  // namespace qftp::app
