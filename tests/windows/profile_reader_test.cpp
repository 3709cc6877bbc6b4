// The settings file is found by its UTF-8 path also where the name lies
// outside the ANSI code page.
#include "platform/files/profile_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "windows/temp_folder.h"

namespace qftp::platform {
namespace {

TEST(WindowsProfileReaderTest, LoadsAFileWhoseNameIsNotAnsi) {
  const test::WindowsTempFolder folder;
  const std::string name =
      "\xE6\x97\xA5\xE6\x9C\xAC Gr\xC3\xBC\xC3\x9F"
      "e.ini";
  std::ofstream(folder.path() / WideFromUtf8(name), std::ios::binary)
      << "[AppSettings]\r\nDataDir=C:\\ftp\r\n";
  EXPECT_EQ(ProfileFile::Load(folder.Utf8() + name).ReadString("appsettings", "DATADIR"),
            "C:\\ftp");
}

}  // namespace
}  // namespace qftp::platform
