// The names uploads are stored under: the received path cleaned into a name
// below the storage root, the extension rule, and the numbered names that
// keep a new upload from replacing a stored file. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qftp::app {

// The stored name, relative to the storage root, of a received (processed)
// path: every "/." and every "./" becomes "/", then the path is mapped as
// ToLocalPath does. A name segment that begins with a dot loses that dot:
// "./sub/.x.txt" -> "sub/x.txt".
std::string CleanUploadName(std::string_view received);

// The extension of a received path in lower case: the text from its last
// "." when no "\" or ":" follows that dot (a "/" does not stop it), else
// empty. "./Report.PDF" -> ".pdf", "./a.b\\c" -> "", "./noext" -> "./noext".
std::string ReceivedExtension(std::string_view received);

// Whether a lower-case extension is one the drop box accepts.
bool IsAcceptedExtension(std::string_view extension);

// The stored name without its extension (the part before its last "." when
// no separator follows that dot) + "(" + number + ")" + `extension`.
// ("Report.PDF", 1, ".pdf") -> "Report(1).pdf". An `extension` holding a
// "/" is left out: ("noext", 1, "./noext") -> "noext(1)".
std::string NumberedName(std::string_view stored_name, int number, std::string_view extension);

}  // namespace qftp::app
