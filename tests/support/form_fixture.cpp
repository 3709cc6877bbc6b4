/*
 * Turns test options into program settings, starts the server on a loopback port and connects
 * clients to it. Ports, clock, throttle and the configure hook are all set between constructing
 * the app and Activate(). The destructor deactivates the server while the log, file system and
 * folder it was given still exist.
 */
#include "support/form_fixture.h"

#include <stdexcept>

#include "app/log_prefix.h"

namespace qftp::test {

FormFixture::FormFixture(const FormOptions& options) : password_(options.password) {
  app::AppSettings settings;
  settings.ProgramFolder = root_.Path();
  settings.DataDir = options.data_dir.empty() ? root_.Path() : options.data_dir;
  settings.Password = options.password;
  settings.IgnoreExtension = options.ignore_extension;
  settings.PostRun = options.post_run;
  settings.PassivePorts = options.passive_ports;
  settings.PassiveAddress = options.passive_address;
  settings.IdleTimeout = options.idle_timeout;
  settings.ThrottleExempt = options.throttle_exempt;
  settings.MaxSessionsPerAddress = options.max_sessions_per_address;
  app_ = std::make_unique<app::DropBoxServer>(settings, log_, file_system_);
  // Port 0 asks the system for a free port; Port() tells which one was bound.
  app_->engine.DefaultPort = 0;
  // A range's listeners bind ports of the range; a single port would keep
  // tests from running side by side.
  if (options.passive_ports.IsSinglePort()) app_->engine.DefaultDataPort = 0;
  app_->engine.BindAddress = "127.0.0.1";
  // A fixed time, so that tests can compare whole log lines.
  app_->UseTimeOfDay([] { return std::string(kLogTime); });
  if (options.login_throttle) {
    app_->UseLoginThrottle(std::make_unique<app::LoginThrottle>(*options.login_throttle));
  }
  // Runs after the fixture's own assignments, so the hook can override them.
  if (options.configure) options.configure(*app_);
  app_->Activate();
}

std::string LoggedBy(const std::string& user, const std::string& text) {
  return app::LogPrefix(kLogTime, "127.0.0.1", user) + text;
}

FormFixture::~FormFixture() {
  app_->Deactivate();
}

LoopbackClient FormFixture::Connect() {
  LoopbackClient client = LoopbackClient::Connect(Port());
  const std::string greeting = client.ReadLine();
  if (greeting != "220 Quenmore FTP Server ready.\r\n") {
    throw std::runtime_error("unexpected greeting: " + greeting);
  }
  return client;
}

LoopbackClient FormFixture::ConnectLoggedIn(const std::string& user) {
  LoopbackClient client = Connect();
  Exchange(client, "USER " + user);
  const std::string reply = Exchange(client, "PASS " + password_);
  // The reply to USER is dropped; the reply to PASS alone decides whether the login worked.
  if (reply.rfind("230 ", 0) != 0) throw std::runtime_error("login failed: " + reply);
  return client;
}

}  // namespace qftp::test
