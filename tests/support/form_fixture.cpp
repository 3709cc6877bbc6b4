#include "support/form_fixture.h"

#include <cctype>
#include <stdexcept>

namespace qftp::test {

FormFixture::FormFixture(const FormOptions& options) : password_(options.password) {
  app::AppSettings settings;
  settings.ProgramFolder = root_.Path();
  settings.DataDir = root_.Path();
  settings.Password = options.password;
  settings.IgnoreExtension = options.ignore_extension;
  settings.PostRun = options.post_run;
  form_ = std::make_unique<app::TForm1>(settings, log_, file_system_);
  form_->FTPServer1.DefaultPort = 0;
  form_->FTPServer1.DefaultDataPort = 0;
  form_->FTPServer1.BindAddress = "127.0.0.1";
  if (options.configure) options.configure(*form_);
  form_->Activate();
}

FormFixture::~FormFixture() { form_->Deactivate(); }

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
  if (reply.rfind("230 ", 0) != 0) throw std::runtime_error("login failed: " + reply);
  return client;
}

std::string ReadReply(LoopbackClient& client) {
  std::string reply;
  for (;;) {
    const std::string line = client.ReadLine();
    reply += line;
    // The last line of a reply: three digits and a blank.
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
      return reply;
    }
  }
}

std::string Exchange(LoopbackClient& client, const std::string& line) {
  client.Send(line + "\r\n");
  return ReadReply(client);
}

}  // namespace qftp::test
