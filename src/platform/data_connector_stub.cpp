// Placeholder until the host's data connections land; replaced on merge.
#include <stdexcept>

#include "platform/data_connection.h"

namespace qftp::platform {

std::unique_ptr<DataConnector> MakeHostDataConnector(Connection&) {
  throw DataConnectionError("Could not bind socket. Address and port are already in use.");
}

}  // namespace qftp::platform
