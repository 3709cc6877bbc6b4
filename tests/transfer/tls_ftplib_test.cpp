// Python's TLS client with protected data connections (PROT P) against the
// program's engine and storage: an upload, its download (a real file, sent
// through TLS in pieces) and the listings, each data connection resuming the
// control connection's TLS session as the server requires.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/tls/tls_context.h"
#include "support/form_fixture.h"
#include "support/program_process.h"
#include "support/temp_folder.h"
#include "support/tls_client.h"

namespace qftp::test {
namespace {

using namespace std::chrono_literals;

// Python's client does not resume the control connection's TLS session on
// its data connections; the usual subclass below does (argument "resume").
constexpr char kFtplibProtected[] = R"(
import ftplib, io, ssl, sys
class Resuming(ftplib.FTP_TLS):
    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size
kind = Resuming if sys.argv[3] == "resume" else ftplib.FTP_TLS
context = ssl.create_default_context(cafile=sys.argv[2])
ftp = kind(context=context, timeout=10)
ftp.connect("127.0.0.1", int(sys.argv[1]))
print(ftp.auth())
print(ftp.login("bob", "pw-7"))
print(ftp.prot_p())
data = bytes(range(256)) * 2400 + b"end"
print(ftp.storbinary("STOR up.pdf", io.BytesIO(data)))
got = bytearray()
print(ftp.retrbinary("RETR up.pdf", got.extend))
print(got == data)
print(ftp.nlst())
lines = []
print(ftp.retrlines("LIST", lines.append))
print(len(lines), lines[-1].endswith(" up.pdf"))
print(ftp.quit())
)";

// With the session resumed as the server requires by default, and with
// Python's own client where the server is told not to require it.
TEST(TlsFtplibTest, UploadsDownloadsAndListsProtected) {
  TempFolder keys;
  const std::shared_ptr<const platform::TlsServerContext> context = MakeServerContext(keys.Path());
  const std::string certificate = keys.Path() + "server.crt";

  for (const bool resume : {true, false}) {
    SCOPED_TRACE(resume);
    FormOptions options;
    options.password = "pw-7";
    options.configure = [&](app::DropBoxServer& app) {
      app.engine.TLSContext = context;
      app.engine.SetUseTLS(TUseTLS::utUseRequireTLS);
      app.engine.TLSRequireSessionReuse = resume;
    };
    FormFixture form(options);
    ProgramProcess client("/usr/bin/env",
                          {"python3", "-c", kFtplibProtected, std::to_string(form.Port()),
                           certificate, resume ? "resume" : "plain"});
    EXPECT_EQ(client.ReadRest(ProgramProcess::Stream::kOut, 30s),
              "234 AUTH Command OK. Initializing TLS connection.\n"
              "230 User logged in, proceed.\n"
              "200 Protection level set to P\n"
              "226 Closing data connection.\n"
              "226 Closing data connection.\n"
              "True\n"
              "['up.pdf']\n"
              "226 Closing data connection.\n"
              "2 True\n"
              "221 Goodbye.\n");
    EXPECT_EQ(client.ReadRest(ProgramProcess::Stream::kErr, 1s), "");
    EXPECT_EQ(client.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace qftp::test
