// The settings file: the profile-reading rules and the derivation of the
// program's settings from it.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile_reader.h"

namespace qftp::app {
namespace {

using platform::ProfileFile;

struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;
};

TEST(ProfileFileTest, ReadsWithTheWindowsProfileRules) {
  const std::string long_value(3000, 'x');
  const std::vector<ReadCase> cases = {
      {"plain", "[AppSettings]\nDataDir=/srv/ftp\n", "AppSettings", "DataDir", "/srv/ftp"},
      {"section case", "[appsettings]\nDataDir=a\n", "AppSettings", "DataDir", "a"},
      {"key case", "[AppSettings]\nDATADIR=a\n", "AppSettings", "datadir", "a"},
      {"blanks trimmed", "  [ AppSettings ]  \n \t Password \t= \t se cret \t\n", "AppSettings",
       "Password", "se cret"},
      {"quotes removed", "[S]\nk=\"  padded  \"\n", "S", "k", "  padded  "},
      {"quotes after trim", "[S]\nk =  \"q\"  \n", "S", "k", "q"},
      {"inner quote kept", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
      {"one quote kept", "[S]\nk=\"\n", "S", "k", "\""},
      {"only quotes", "[S]\nk=\"\"\n", "S", "k", ""},
      {"first key wins", "[S]\nk=1\nK=2\n", "S", "k", "1"},
      {"first section only", "[S]\nother=1\n[T]\nk=t\n[s]\nk=2\n", "S", "k", ""},
      {"first section wins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
      {"other section skipped", "[T]\nk=t\n[S]\nk=s\n", "S", "k", "s"},
      {"key before any section", "k=0\n[S]\nj=1\n", "S", "k", ""},
      {"comment", "[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k", "3"},
      {"semicolon in value kept", "[S]\nk=a;b\n", "S", "k", "a;b"},
      {"equals in value kept", "[S]\nk=a=b\n", "S", "k", "a=b"},
      {"key without equals", "[S]\nk\nk=1\n", "S", "k", ""},
      {"empty value", "[S]\nk=\n", "S", "k", ""},
      {"missing key", "[S]\nj=1\n", "S", "k", ""},
      {"missing section", "[T]\nk=1\n", "S", "k", ""},
      {"empty text", "", "S", "k", ""},
      {"no final newline", "[S]\nk=end", "S", "k", "end"},
      {"CR LF", "[S]\r\nj=0\r\nk = v \r\n", "S", "k", "v"},
      {"bare CR", "[S]\rk=v\r", "S", "k", "v"},
      {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
      {"NUL ends value", std::string("[S]\nk=ab\0cd\nj=1\n", 17), "S", "k", "ab"},
      {"cut at 2047", "[S]\nk=" + long_value + "\n", "S", "k", long_value.substr(0, 2047)},
      {"quoted then cut", "[S]\nk=\"" + long_value + "\"\n", "S", "k", long_value.substr(0, 2047)},
      {"exactly 2047", "[S]\nk=" + long_value.substr(0, 2047), "S", "k",
       long_value.substr(0, 2047)},
      {"bracket in section name", "[A]B]\nk=1\n", "A]B", "k", "1"},
      {"unclosed bracket is no header", "[S]\n[k=1\nk=2\n", "S", "k", "2"},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(ProfileFile::FromText(c.text).ReadString(c.section, c.key), c.expected) << c.name;
  }
}

TEST(ProfileFileTest, SurvivesGarbageAndVeryLongLines) {
  std::string garbage;
  for (int i = 0; i < 200000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  const std::string huge_line(5'000'000, '[');
  const std::vector<std::string> texts = {
      garbage,
      "[S]\n" + garbage + "\nk=after\n",
      huge_line + "\n[S]\nk=after\n",
      "[S]\n" + std::string(5'000'000, ' ') + "k=after\n",
      std::string(100000, '\0') + "\n[S]\nk=after\n",
  };
  for (const std::string& text : texts) {
    const std::string value = ProfileFile::FromText(text).ReadString("S", "k");
    EXPECT_TRUE(value.empty() || value == "after");
  }
  EXPECT_EQ(ProfileFile::FromText(texts[2]).ReadString("S", "k"), "after");
  EXPECT_EQ(ProfileFile::FromText(texts[3]).ReadString("S", "k"), "after");
  EXPECT_EQ(ProfileFile::FromText(texts[4]).ReadString("S", "k"), "after");
}

class ProfileFileLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::path(testing::TempDir()) /
        ("profile_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path folder_;
};

TEST_F(ProfileFileLoadTest, ReadsAFileAndTreatsMissingOrUnreadableAsEmpty) {
  const std::string path = Write("q.ini", "[AppSettings]\r\nPassword=\"s3cret\"\r\n");
  EXPECT_EQ(ProfileFile::Load(path).ReadString("appsettings", "password"), "s3cret");

  EXPECT_EQ(
      ProfileFile::Load((folder_ / "absent.ini").string()).ReadString("AppSettings", "Password"),
      "");
  EXPECT_EQ(ProfileFile::Load(folder_.string()).ReadString("AppSettings", "Password"), "");

  std::string binary;
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 31 + 7) % 256));
  EXPECT_EQ(ProfileFile::Load(Write("binary.ini", binary)).ReadString("AppSettings", "Password"),
            "");
}

struct DeriveCase {
  const char* name;
  std::string text;
  std::string program_folder;
  AppSettings expected;
};

TEST(LoadAppSettingsTest, DerivesTheSettings) {
  const std::vector<DeriveCase> cases = {
      {"no file", "", "/opt/q/", {"/opt/q/", "", "/opt/q/", "", false}},
      {"folder without slash", "", "/opt/q", {"/opt/q/", "", "/opt/q/", "", false}},
      {"empty folder", "", "", {"./", "", "./", "", false}},
      {"DataDir without slash",
       "[AppSettings]\nDataDir=/srv/ftp\n",
       "/opt/q/",
       {"/opt/q/", "", "/srv/ftp/", "", false}},
      {"DataDir with slash",
       "[AppSettings]\nDataDir=/srv/ftp/\n",
       "/opt/q/",
       {"/opt/q/", "", "/srv/ftp/", "", false}},
      {"DataDir relative",
       "[AppSettings]\nDataDir=up\n",
       "/opt/q/",
       {"/opt/q/", "", "up/", "", false}},
      {"DataDir blank",
       "[AppSettings]\nDataDir=   \n",
       "/opt/q/",
       {"/opt/q/", "", "/opt/q/", "", false}},
      {"TRUE", "[AppSettings]\nIgnoreExtension=TRUE\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"True", "[AppSettings]\nIgnoreExtension=True\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"true quoted",
       "[AppSettings]\nIgnoreExtension=\" true \"\n",
       "/p/",
       {"/p/", "", "/p/", "", false}},
      {"true", "[appsettings]\nignoreextension = true\n", "/p/", {"/p/", "", "/p/", "", true}},
      {"1", "[AppSettings]\nIgnoreExtension=1\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"yes", "[AppSettings]\nIgnoreExtension=yes\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"empty", "[AppSettings]\nIgnoreExtension=\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"truex", "[AppSettings]\nIgnoreExtension=truex\n", "/p/", {"/p/", "", "/p/", "", false}},
      {"password and post-run as read",
       "[AppSettings]\nPassword= PaSs \nPostRun=/usr/bin/x y\n",
       "/p/",
       {"/p/", "/usr/bin/x y", "/p/", "PaSs", false}},
      {"other section ignored",
       "[Other]\nPassword=p\nDataDir=/d\n",
       "/p/",
       {"/p/", "", "/p/", "", false}},
  };
  for (const DeriveCase& c : cases) {
    const AppSettings got = LoadAppSettings(ProfileFile::FromText(c.text), c.program_folder);
    EXPECT_EQ(got.ProgramFolder, c.expected.ProgramFolder) << c.name;
    EXPECT_EQ(got.PostRun, c.expected.PostRun) << c.name;
    EXPECT_EQ(got.DataDir, c.expected.DataDir) << c.name;
    EXPECT_EQ(got.Password, c.expected.Password) << c.name;
    EXPECT_EQ(got.IgnoreExtension, c.expected.IgnoreExtension) << c.name;
  }
}

TEST(SettingsPathTest, NamesTheFileBesideTheProgram) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/q/quenmore-ftp", "/opt/q/quenmore-ftp.ini"},
      {"/opt/q/quenmore-ftp.exe", "/opt/q/quenmore-ftp.ini"},
      {"/opt/q.d/quenmore-ftp", "/opt/q.d/quenmore-ftp.ini"},
      {"quenmore-ftp", "quenmore-ftp.ini"},
  };
  for (const auto& [executable, expected] : cases) {
    EXPECT_EQ(SettingsPathBeside(executable), expected) << executable;
  }
  EXPECT_EQ(ProgramFolderOf("/opt/q/quenmore-ftp"), "/opt/q/");
  EXPECT_EQ(ProgramFolderOf("/quenmore-ftp"), "/");
  EXPECT_EQ(ProgramFolderOf("quenmore-ftp"), "./");
}

}  // namespace
}  // namespace qftp::app
