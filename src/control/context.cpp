/*
 * Owns one control connection and passes replies and line blocks through a single send call.
 */
#include "control/context.h"

namespace qftp {

TContext::TContext(std::unique_ptr<platform::Connection> connection)
    : connection_(std::move(connection)) {}

TContext::~TContext() = default;

void TContext::Send(std::string_view bytes) {
  if (!bytes.empty()) connection_->Write(bytes);
}

void TContext::WriteLines(const std::vector<std::string>& lines) {
  // An empty list writes nothing, not even a line break.
  if (lines.empty()) return;
  Send(JoinWireLines(lines));
}

void TContext::WriteReply(const TReply& reply) {
  WriteLines(reply.WireLines());
}

}  // namespace qftp
