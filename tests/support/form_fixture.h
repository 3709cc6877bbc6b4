// The program's engine and storage policy, served on an ephemeral loopback
// port with a temporary storage root: what protocol tests talk to.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/drop_box_server.h"
#include "platform/files/file_system.h"
#include "support/loopback_client.h"
#include "support/recording_log.h"
#include "support/reply_reader.h"
#include "support/temp_folder.h"

namespace qftp::test {

struct FormOptions {
  std::string password;
  // The storage root (absolute, ending with "/"); empty: the fixture's
  // temporary folder.
  std::string data_dir;
  bool ignore_extension = false;
  std::string post_run;
  // The PassivePorts and PassiveAddress settings; with the default single
  // port the fixture lets the host pick a free port for each listener.
  app::PassivePortRange passive_ports;
  std::string passive_address;
  // The IdleTimeout setting (0: never).
  std::chrono::seconds idle_timeout = app::AppSettings{}.IdleTimeout;
  // Other limits for the password-guessing throttle; nullopt: the program's.
  std::optional<app::LoginThrottleLimits> login_throttle;
  // The ThrottleExempt setting (by default this machine's own addresses,
  // which every test client uses; empty: the throttle holds them back too).
  app::AddressRanges throttle_exempt = app::DefaultThrottleExempt();
  // The MaxSessionsPerAddress setting. No cap here: the tests' many clients
  // all come from 127.0.0.1 (the program's cap is tested on the program).
  std::size_t max_sessions_per_address = 0;
  // Runs before the server starts listening: the place to assign or wrap
  // engine events, which must not change while the server is active.
  std::function<void(app::DropBoxServer&)> configure;
};

// The time of day every log line of a FormFixture shows.
inline constexpr const char* kLogTime = "12:00:00";
// A log line of a FormFixture's session from 127.0.0.1 as `user` ("": none
// known yet): `text` after the time, the address and the user.
std::string LoggedBy(const std::string& user, const std::string& text);

class FormFixture {
 public:
  explicit FormFixture(const FormOptions& options = {});
  ~FormFixture();

  app::DropBoxServer& App() { return *app_; }
  TFTPServer& Server() { return app_->engine; }
  RecordingLog& Log() { return log_; }
  const TempFolder& Root() const { return root_; }
  std::uint16_t Port() const { return app_->engine.BoundPort(); }

  // A client that has read the greeting.
  LoopbackClient Connect();
  // A client logged in as a named user (with the configured password).
  LoopbackClient ConnectLoggedIn(const std::string& user = "bob");

 private:
  TempFolder root_;
  RecordingLog log_;
  platform::HostFileSystem file_system_;
  std::unique_ptr<app::DropBoxServer> app_;
  std::string password_;
};

}  // namespace qftp::test
