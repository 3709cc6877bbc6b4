// The file-time, checksum and joining commands this server does not carry
// out (MDTM only in its time-setting form): their exact refusals before and
// after login, and that a refusal by the unknown-command answer sends
// nothing after it.
#include <gtest/gtest.h>

#include <string>

#include "support/form_fixture.h"
#include "support/session_texts.h"

namespace qftp::test {
namespace {

std::string NotImplemented(const std::string& word) {
  return "550 \"" + word + "\" Command not implemented.\r\n";
}

struct Refusal {
  std::string line;
  std::string before_login;
  std::string after_login;
};

TEST(FileFactRefusalsTest, ExactRefusalsBeforeAndAfterLogin) {
  const Refusal cases[] = {
      {"MDTM 20240101120000 report.pdf", kNotLoggedIn, NotImplemented("MDTM")},
      {"MFMT 20240101120000 report.pdf", kNotLoggedIn, Unknown("MFMT 20240101120000 report.pdf")},
      {"MFCT 20240101120000 report.pdf", kNotLoggedIn, Unknown("MFCT 20240101120000 report.pdf")},
      {"MFF Modify=20240101120000; report.pdf", Unknown("MFF Modify=20240101120000; report.pdf"),
       Unknown("MFF Modify=20240101120000; report.pdf")},
      {"XCRC report.pdf", NotImplemented("XCRC"), NotImplemented("XCRC")},
      {"XCRC \"report.pdf\" 0 10", NotImplemented("XCRC"), NotImplemented("XCRC")},
      {"XMD5 report.pdf", Unknown("XMD5 report.pdf"), Unknown("XMD5 report.pdf")},
      {"MD5 report.pdf", kNotLoggedIn, Unknown("MD5 report.pdf")},
      {"md5", kNotLoggedIn, Unknown("md5")},
      {"MMD5 a.pdf, b.pdf", kNotLoggedIn, Unknown("MMD5 a.pdf, b.pdf")},
      {"COMB target.pdf a.pdf b.pdf", NotImplemented("COMB"), NotImplemented("COMB")},
  };
  FormFixture form;
  LoopbackClient anonymous = form.Connect();
  LoopbackClient client = form.ConnectLoggedIn();
  for (const Refusal& c : cases) {
    EXPECT_EQ(Exchange(anonymous, c.line), c.before_login) << c.line;
    EXPECT_EQ(Exchange(client, c.line), c.after_login) << c.line;
  }
  // One reply each: the next exchange reads its own.
  EXPECT_EQ(Exchange(anonymous, "NOOP"), "200 NOOP Command successful.\r\n");
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

}  // namespace
}  // namespace qftp::test
