// Reply lines the transfer tests expect again and again, byte for byte.
#pragma once

namespace qftp::test {

// A 1xx reply is preliminary in FTP: after this one or kOpening, a further reply on the control
// connection tells how the transfer ended.
inline constexpr const char* kNames = "125 Opening ASCII mode data connection for file list.\r\n";
inline constexpr const char* kOpening = "150 File status okay; about to open data connection.\r\n";
inline constexpr const char* kClosing = "226 Closing data connection.\r\n";
// The 4xx replies, here and below, report transient failures in FTP: the same command may succeed
// when sent again later.
inline constexpr const char* kAbnormal = "426 Data connection closed abnormally.\r\n";
inline constexpr const char* kCantOpen = "425 Can't open data connection.\r\n";
inline constexpr const char* kLocalError =
    "451 Requested action aborted: local error in processing.\r\n";
inline constexpr const char* kNoSpace =
    "452 Requested action not taken: insufficient storage space.\r\n";
inline constexpr const char* kNoop = "200 NOOP Command successful.\r\n";
inline constexpr const char* kBeingUploaded =
    "450 Requested file action not taken: the file is being uploaded.\r\n";

}  // namespace qftp::test
