// Commands whose behaviour is not served yet answer as not implemented, in
// their own word, and never with a success the server did not earn.
#include <gtest/gtest.h>

#include <string>

#include "support/form_fixture.h"

namespace qftp::test {
namespace {

TEST(PendingCommandsTest, AnswerNotImplementedInTheirOwnWord) {
  FormFixture form;
  LoopbackClient client = form.ConnectLoggedIn();
  for (const std::string word : {"LIST", "NLST", "MLSD", "MLST"}) {
    EXPECT_EQ(Exchange(client, word + " x"), "550 \"" + word + "\" Command not implemented.\r\n");
  }
  EXPECT_EQ(Exchange(client, "NOOP"), "200 NOOP Command successful.\r\n");
}

}  // namespace
}  // namespace qftp::test
