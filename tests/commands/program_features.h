// The program's exact FEAT answer, shared by the tests that expect it.
#pragma once

#include <string>

namespace qftp::test {

// The sixteen lines of FEAT with the program's settings, the MLST facts
// line given (the initial selection by default).
inline std::string ProgramFeatures(const std::string& mlst_line = "MLST size*;Type*;Modify*;") {
  return "211-Extensions supported:\r\n"
         " EPRT\r\n"
         " EPSV\r\n"
         " LIST -laT\r\n"
         " MDTM\r\n"
         " MLSD\r\n"
         " " +
         mlst_line +
         "\r\n"
         " REST STREAM\r\n"
         " SITE ZONE\r\n"
         " SIZE\r\n"
         " SPSV\r\n"
         " STAT -laT\r\n"
         " TVFS\r\n"
         " UTF8\r\n"
         " Compliance Level: 20020901 (IETF mlst-16)\r\n"
         "211 End of extentions.\r\n";
}

}  // namespace qftp::test
