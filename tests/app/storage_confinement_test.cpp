// Hostile path arguments sent over the control connection to the program's
// engine and storage policy never reach outside the storage root: with the
// root a folder beside a file and a folder that CWD, MKD, RMD and DELE could
// otherwise find, nothing beside the root is created, changed or removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/drop_box_server.h"
#include "platform/files/file_system.h"
#include "support/form_fixture.h"
#include "support/recording_log.h"
#include "support/temp_folder.h"

namespace qftp {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::LoopbackClient;
using test::ReadFile;

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string Repeat(const std::string& text, std::size_t times) {
  std::string result;
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

std::vector<std::string> EscapingArguments() {
  std::vector<std::string> arguments = {
      "..",
      "../sentinel",
      "../sentinel.txt",
      "../../../../../../sentinel",
      "../root/../sentinel",
      "sub/../../sentinel",
      "..\\sentinel",
      "..\\..\\sentinel.txt",
      "sub\\..\\..\\sentinel",
      "..sentinel",
      "...",
      "..../sentinel",
      "./..",
      "./../sentinel",
      "/../sentinel.txt",
      "//..//sentinel",
      "////..////sentinel.txt",
      "\\\\..\\\\sentinel",
      "/./././././/",
      "././././././../sentinel",
      "/./././././..",
      "\xc3\xa9t\xc3\xa9/../../sentinel",
      "\xe9t\xe9\xff/..\\..\\sentinel.txt",
      std::string("../sentinel\0/x", 14),
  };
  // 10,000-byte arguments: a climb and a single over-long name.
  const std::string climb = Repeat("../", 3330) + "sentinel";
  arguments.push_back(climb + std::string(10000 - climb.size(), '/'));
  arguments.push_back("../" + std::string(9997, 'n'));
  return arguments;
}

TEST(StorageConfinementTest, HostileArgumentsStayInsideTheStorageRoot) {
  test::TempFolder parent;
  const std::string outside = parent.Path();
  const std::string root = outside + "root/";
  fs::create_directories(root + "sub/deeper");
  // What a path escaping the root would find: a folder RMD could remove (it
  // is empty) and a file DELE could delete (it is fresh).
  fs::create_directory(outside + "sentinel");
  parent.WriteFile("sentinel.txt", "keep me");
  const std::set<std::string> names_before = NamesIn(outside);

  test::RecordingLog log;
  platform::HostFileSystem file_system;
  app::AppSettings settings;
  settings.ProgramFolder = root;
  settings.DataDir = root;
  app::DropBoxServer drop_box(settings, log, file_system);
  drop_box.engine.DefaultPort = 0;
  drop_box.engine.BindAddress = "127.0.0.1";
  drop_box.Activate();

  const std::vector<std::string> arguments = EscapingArguments();
  for (const bool anonymous : {false, true}) {
    LoopbackClient client = LoopbackClient::Connect(drop_box.engine.BoundPort());
    test::ReadReply(client);
    Exchange(client, anonymous ? "USER anonymous" : "USER bob");
    ASSERT_EQ(Exchange(client, "PASS a@b").substr(0, 4), "230 ");
    // Start one level down so that a single ".." has somewhere to go.
    ASSERT_EQ(Exchange(client, "CWD sub"), "250 CWD Command successful.\r\n");
    for (const std::string& argument : arguments) {
      for (const char* command : {"CWD", "MKD", "XMKD", "RMD", "XRMD", "DELE"}) {
        const std::string line = std::string(command) + " " + argument;
        const std::string reply = Exchange(client, line);
        ASSERT_TRUE(reply.starts_with("2") || reply.starts_with("5"))
            << line.substr(0, 80) << " -> " << reply.substr(0, 200);
      }
      // Also proves that each hostile line got exactly one reply.
      ASSERT_EQ(Exchange(client, "CWD sub"), "250 CWD Command successful.\r\n");
    }
  }
  drop_box.Deactivate();

  EXPECT_EQ(NamesIn(outside), names_before);
  EXPECT_TRUE(fs::is_directory(outside + "sentinel"));
  EXPECT_TRUE(fs::is_empty(outside + "sentinel"));
  EXPECT_EQ(ReadFile(outside + "sentinel.txt"), "keep me");
  EXPECT_TRUE(fs::is_directory(root));
  // Some hostile arguments land inside the root instead ("..sentinel" is
  // "/sentinel" there), which is where they belong.
  EXPECT_TRUE(fs::is_directory(root + "sub"));
}

}  // namespace
}  // namespace qftp
