#include "control/context.h"

namespace qftp {

TContext::TContext(std::unique_ptr<platform::Connection> connection)
    : connection_(std::move(connection)) {}

TContext::~TContext() = default;

void TContext::WriteLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  connection_->Write(JoinWireLines(lines));
}

void TContext::WriteReply(const TReply& reply) { WriteLines(reply.WireLines()); }

}  // namespace qftp
