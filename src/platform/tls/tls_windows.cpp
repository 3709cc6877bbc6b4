// tls.h's TLS session on Schannel: the server's side of the handshake, records
// in and out, and close_notify, over the platform's non-blocking socket calls
// and its bounded, stop-aware waits.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/net/connection.h"
#include "platform/tls/tls_schannel_windows.h"
#include "platform/tls/tls_session_state.h"
#include "text/hex.h"

namespace qftp::platform {

using tls::StatusText;

namespace {

// The largest TLS record: its header, 16 KiB of data and the most any
// protocol version adds to protect it. Two fit in the input buffer, so that
// a record never waits for room behind a half-received one.
constexpr std::size_t kRecordBytes = 5 + 16384 + 2048;
constexpr std::size_t kRecordHeaderBytes = 5;
// Random bytes of a control connection's binding before its handshake.
constexpr std::size_t kBindingBytes = 16;
// Marks a binding that names a session, as a control connection's does once
// its handshake is done.
constexpr std::string_view kSessionPrefix = "session:";

constexpr ULONG kContextRequest = ASC_REQ_STREAM | ASC_REQ_CONFIDENTIALITY |
                                  ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT |
                                  ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_EXTENDED_ERROR;

// A buffer the security package allocated for its output.
struct ContextBufferFree {
  void operator()(void* buffer) const { ::FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferFree>;

// A security context, deleted with its owner.
struct SecurityContext {
  SecurityContext() { SecInvalidateHandle(&handle); }
  ~SecurityContext() {
    if (SecIsValidHandle(&handle)) ::DeleteSecurityContext(&handle);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  bool valid() const { return SecIsValidHandle(&handle); }

  CtxtHandle handle;
};

std::string ProtocolName(DWORD protocol) {
  if (protocol & SP_PROT_TLS1_3) return "TLS 1.3";
  if (protocol & SP_PROT_TLS1_2) return "TLS 1.2";
  if (protocol & SP_PROT_TLS1_1) return "TLS 1.1";
  if (protocol & SP_PROT_TLS1_0) return "TLS 1.0";
  return "TLS";
}

}  // namespace

struct TlsStream::Session : TlsSessionState {
  Session(TrackedSocket socket_in, std::shared_ptr<const TlsServerContext> context_in,
          std::string binding_in, std::chrono::milliseconds write_timeout_in);

  // A failure of `doing` for `reason`; the session cannot go on.
  TlsResult Failure(const std::string& doing, const std::string& reason);

  // Receives more bytes after those in `in`; a result when the call ends
  // instead. The peer's end of stream is kTruncated when `end_truncates`
  // (between records of data), a failure otherwise.
  std::optional<TlsResult> Receive(const Deadline& deadline, NativeSocket watch, const char* doing,
                                   const char* timed_out, bool end_truncates);
  // Sends `out` from `out_sent` on; a result when the call ends first. With
  // `renew`, the deadline starts anew whenever bytes move (the write-idle
  // bound).
  std::optional<TlsResult> Flush(Deadline& deadline, bool renew, NativeSocket watch,
                                 const char* doing, const char* timed_out);
  // Runs AcceptSecurityContext over `in` until it completes (nullopt) or the
  // call ends.
  std::optional<TlsResult> Accept(const Deadline& deadline, const char* doing,
                                  const char* timed_out);
  // Decrypts the record at the start of `in` into `plain`; a result when the
  // call ends.
  std::optional<TlsResult> Decrypt(const Deadline& deadline);
  // Encrypts `bytes` (at most one record's) into `out`.
  std::optional<TlsResult> Encrypt(std::string_view bytes);
  // After the handshake: sizes, protocol, session and binding.
  std::optional<TlsResult> Established();

  // `in` begins with a whole record.
  bool WholeRecordWaiting() const;
  // Keeps the last `bytes` of `in` (what a call left over), moved to its
  // start.
  void KeepLast(std::size_t bytes);

  bool control = false;        // drew its own binding
  bool peer_closed = false;    // the peer's close_notify came
  bool shutdown_sent = false;  // ours went
  bool resumed = false;
  std::string protocol;
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> in;  // received, not yet decrypted
  std::size_t in_size = 0;
  bool in_short = false;  // `in` holds less than the next record; receive first
  std::string plain;      // decrypted, not yet read
  std::size_t plain_taken = 0;
  std::string out;  // encrypted, not yet sent
  std::size_t out_sent = 0;
  std::size_t out_plain = 0;  // the caller's bytes in `out` (or sent since), not yet counted
  SecurityContext security;   // last: deleted before anything it was made with
};

TlsStream::Session::Session(TrackedSocket socket_in,
                            std::shared_ptr<const TlsServerContext> context_in,
                            std::string binding_in, std::chrono::milliseconds write_timeout_in)
    : TlsSessionState(std::move(socket_in), std::move(context_in), std::move(binding_in),
                      write_timeout_in),
      in(2 * kRecordBytes) {
  if (binding.empty()) {
    control = true;
    unsigned char random[kBindingBytes];
    if (tls::RandomBytes(random, sizeof random)) binding = LowerHex(random);
  }
  if (context == nullptr) {
    setup_error = "No TLS certificate is loaded.";
  } else if (binding.empty()) {
    setup_error = "Cannot draw a TLS session binding (" + tls::SystemText(::GetLastError()) + ").";
  }
}

TlsResult TlsStream::Session::Failure(const std::string& doing, const std::string& reason) {
  failed = true;
  if (auto interrupted = Interrupted()) return *interrupted;
  return {TlsOutcome::kFailed, 0, doing + " (" + reason + ")."};
}

std::optional<TlsResult> TlsStream::Session::Receive(const Deadline& deadline, NativeSocket watch,
                                                     const char* doing, const char* timed_out,
                                                     bool end_truncates) {
  for (;;) {
    if (auto interrupted = Interrupted()) return interrupted;
    if (in_size == in.size()) return Failure(doing, "a TLS record is larger than any can be");
    const long got = ReceiveSome(socket.fd(), in.data() + in_size, in.size() - in_size);
    if (got > 0) {
      in_size += static_cast<std::size_t>(got);
      in_short = false;
      return std::nullopt;
    }
    if (got == 0) {
      if (!end_truncates) return Failure(doing, "the connection ended");
      failed = true;
      if (auto interrupted = Interrupted()) return interrupted;
      return TlsResult{TlsOutcome::kTruncated, 0,
                       "The connection ended without the peer's close_notify."};
    }
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (!IsWouldBlock(error)) return Failure(doing, SocketErrorText(error));
    if (auto ended = Wait(POLLIN, deadline, watch, timed_out)) return ended;
  }
}

std::optional<TlsResult> TlsStream::Session::Flush(Deadline& deadline, bool renew,
                                                   NativeSocket watch, const char* doing,
                                                   const char* timed_out) {
  while (out_sent < out.size()) {
    if (auto interrupted = Interrupted()) return interrupted;
    const long sent =
        SendSome(socket.fd(), std::string_view(out).substr(out_sent, out.size() - out_sent));
    if (sent > 0) {
      out_sent += static_cast<std::size_t>(sent);
      if (renew) deadline = Deadline(write_timeout);
      continue;
    }
    if (sent < 0) {
      const int error = LastSocketError();
      if (IsInterrupted(error)) continue;
      if (!IsWouldBlock(error)) return Failure(doing, SocketErrorText(error));
    }
    if (auto ended = Wait(POLLOUT, deadline, watch, timed_out)) return ended;
  }
  out.clear();
  out_sent = 0;
  return std::nullopt;
}

void TlsStream::Session::KeepLast(std::size_t bytes) {
  if (bytes > 0 && bytes <= in_size) {
    std::memmove(in.data(), in.data() + (in_size - bytes), bytes);
    in_size = bytes;
  } else {
    in_size = 0;
  }
}

std::optional<TlsResult> TlsStream::Session::Accept(const Deadline& deadline, const char* doing,
                                                    const char* timed_out) {
  for (;;) {
    if (auto interrupted = Interrupted()) return interrupted;
    if (in_size == 0 || in_short) {
      if (auto ended = Receive(deadline, kNoSocket, doing, timed_out, false)) return ended;
    }
    SecBuffer input[2] = {
        {static_cast<ULONG>(in_size), SECBUFFER_TOKEN, in.data()},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc input_list{SECBUFFER_VERSION, 2, input};
    SecBuffer output[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc output_list{SECBUFFER_VERSION, 2, output};
    ULONG attributes = 0;
    TimeStamp expiry{};
    const bool first = !security.valid();
    const SECURITY_STATUS status = ::AcceptSecurityContext(
        context->host().credentials.get(), first ? nullptr : &security.handle, &input_list,
        kContextRequest, SECURITY_NATIVE_DREP, &security.handle, &output_list, &attributes,
        &expiry);
    const ContextBuffer token(output[0].pvBuffer);
    const ContextBuffer alert(output[1].pvBuffer);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      in_short = true;
      continue;
    }
    // What the client is owed: the next handshake messages, or on failure
    // the alert that tells it why.
    if (token && output[0].cbBuffer > 0) {
      out.append(static_cast<const char*>(token.get()), output[0].cbBuffer);
    }
    if (FAILED(status) && alert && output[1].cbBuffer > 0) {
      out.append(static_cast<const char*>(alert.get()), output[1].cbBuffer);
    }
    if (!out.empty()) {
      Deadline bound = deadline;
      auto ended = Flush(bound, false, kNoSocket, doing, timed_out);
      if (ended && !FAILED(status)) return ended;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
      return Failure(doing, StatusText(status));
    }
    // Bytes past what was taken: the client's next message, or (once done)
    // its first records of data.
    KeepLast(input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0);
    if (status == SEC_E_OK) return std::nullopt;
  }
}

std::optional<TlsResult> TlsStream::Session::Established() {
  SECURITY_STATUS status =
      ::QueryContextAttributesW(&security.handle, SECPKG_ATTR_STREAM_SIZES, &sizes);
  if (status != SEC_E_OK) return Failure("TLS handshake failed", StatusText(status));
  SecPkgContext_ConnectionInfo connection{};
  if (::QueryContextAttributesW(&security.handle, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
      SEC_E_OK) {
    protocol = ProtocolName(connection.dwProtocol);
  } else {
    protocol = "TLS";
  }
  // Schannel keeps one session cache for the whole process, whatever the
  // connection: it has nothing like a per-connection context a session must
  // have been made under. So a control connection's binding becomes its
  // session's ID, and a data connection counts as resumed only when it took
  // up that very session: only the control connection's client holds the
  // secrets to resume it, where any client could resume a session of its
  // own.
  SecPkgContext_SessionInfo session{};
  std::string session_id;
  bool reconnect = false;
  if (::QueryContextAttributesW(&security.handle, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK) {
    const DWORD size = std::min<DWORD>(session.cbSessionId, sizeof session.rgbSessionId);
    if (size > 0) {
      session_id = std::string(kSessionPrefix) + LowerHex(std::span(session.rgbSessionId, size));
    }
    reconnect = (session.dwFlags & SSL_SESSION_RECONNECT) != 0;
  }
  if (control) {
    // Without an ID, the drawn binding stays and no data connection matches.
    if (!session_id.empty()) binding = session_id;
  } else {
    resumed = reconnect && !session_id.empty() && session_id == binding;
  }
  handshaken = true;
  return std::nullopt;
}

bool TlsStream::Session::WholeRecordWaiting() const {
  if (in_size < kRecordHeaderBytes) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t length = (std::size_t{bytes[3]} << 8) | bytes[4];
  return kRecordHeaderBytes + length <= in_size;
}

std::optional<TlsResult> TlsStream::Session::Decrypt(const Deadline& deadline) {
  SecBuffer buffers[4] = {
      {static_cast<ULONG>(in_size), SECBUFFER_DATA, in.data()},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr},
      {0, SECBUFFER_EMPTY, nullptr},
  };
  SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = ::DecryptMessage(&security.handle, &list, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) {
    in_short = true;
    return std::nullopt;
  }
  if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
    return Failure("TLS read failed", StatusText(status));
  }
  // Decrypted in place: the data is taken before what follows it moves.
  std::size_t extra = 0;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
    } else if (buffer.BufferType == SECBUFFER_EXTRA) {
      extra = buffer.cbBuffer;
    }
  }
  KeepLast(extra);
  if (status == SEC_I_CONTEXT_EXPIRED) {
    peer_closed = true;
  } else if (status == SEC_I_RENEGOTIATE) {
    // TLS 1.3 reports a message after the handshake (a key update) so, and
    // it is answered as part of the handshake. Earlier versions mean a
    // renegotiation, which this server refuses as the POSIX one does.
    if (protocol != "TLS 1.3") {
      return Failure("TLS read failed", "the client asked to renegotiate");
    }
    return Accept(deadline, "TLS read failed", "TLS read timed out.");
  }
  return std::nullopt;
}

std::optional<TlsResult> TlsStream::Session::Encrypt(std::string_view bytes) {
  out.assign(sizes.cbHeader + bytes.size() + sizes.cbTrailer, '\0');
  out_sent = 0;
  std::memcpy(out.data() + sizes.cbHeader, bytes.data(), bytes.size());
  SecBuffer buffers[4] = {
      {sizes.cbHeader, SECBUFFER_STREAM_HEADER, out.data()},
      {static_cast<ULONG>(bytes.size()), SECBUFFER_DATA, out.data() + sizes.cbHeader},
      {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, out.data() + sizes.cbHeader + bytes.size()},
      {0, SECBUFFER_EMPTY, nullptr},
  };
  SecBufferDesc list{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = ::EncryptMessage(&security.handle, 0, &list, 0);
  if (status != SEC_E_OK) {
    out.clear();
    return Failure("TLS write failed", StatusText(status));
  }
  // The trailer may come out shorter than its most.
  out.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  out_plain = bytes.size();
  return std::nullopt;
}

TlsStream::TlsStream(TrackedSocket socket, std::shared_ptr<const TlsServerContext> context,
                     std::string binding, std::chrono::milliseconds write_timeout)
    : session_(std::make_unique<Session>(std::move(socket), std::move(context), std::move(binding),
                                         write_timeout)) {}

TlsStream::~TlsStream() = default;

TlsResult TlsStream::Handshake(const Deadline& deadline) {
  Session& s = *session_;
  if (!s.setup_error.empty()) return {TlsOutcome::kFailed, 0, s.setup_error};
  if (s.handshaken) return {};
  if (s.failed) return {TlsOutcome::kFailed, 0, "The TLS handshake failed before."};
  if (auto ended = s.Accept(deadline, "TLS handshake failed", "TLS handshake timed out.")) {
    return *ended;
  }
  if (auto ended = s.Established()) return *ended;
  return {};
}

TlsResult TlsStream::Read(std::span<char> out, const Deadline& deadline, NativeSocket watch) {
  Session& s = *session_;
  if (auto not_ready = s.NotReady()) return *not_ready;
  if (out.empty()) return {};
  for (;;) {
    if (s.plain_taken < s.plain.size()) {
      const std::size_t count = std::min(out.size(), s.plain.size() - s.plain_taken);
      std::memcpy(out.data(), s.plain.data() + s.plain_taken, count);
      s.plain_taken += count;
      if (s.plain_taken == s.plain.size()) {
        s.plain.clear();
        s.plain_taken = 0;
      }
      return {TlsOutcome::kDone, count, ""};
    }
    if (s.peer_closed) return {TlsOutcome::kClosed, 0, "The peer ended the TLS session."};
    if (s.failed) return {TlsOutcome::kFailed, 0, "The TLS session failed before."};
    if (auto interrupted = s.Interrupted()) return *interrupted;
    if (s.in_size > 0 && !s.in_short) {
      if (auto ended = s.Decrypt(deadline)) return *ended;
      continue;
    }
    if (auto ended = s.Receive(deadline, watch, "TLS read failed", "TLS read timed out.", true)) {
      return *ended;
    }
  }
}

TlsResult TlsStream::Write(std::string_view bytes, NativeSocket watch) {
  Session& s = *session_;
  if (auto not_ready = s.NotReady()) return *not_ready;
  // As SocketConnection::Write: the bound runs anew whenever bytes move.
  Deadline idle(s.write_timeout);
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // A record left half sent by an earlier call carries the first bytes
    // offered now; it goes out (or went, with a handshake message a read
    // answered) before anything is encrypted anew.
    if (s.out.empty() && s.out_plain == 0) {
      const std::size_t count =
          std::min<std::size_t>(bytes.size() - taken, s.sizes.cbMaximumMessage);
      if (auto ended = s.Encrypt(bytes.substr(taken, count))) {
        ended->bytes = taken;
        return *ended;
      }
    }
    if (auto ended = s.Flush(idle, true, watch, "TLS write failed", "Write timed out.")) {
      ended->bytes = taken;
      return *ended;
    }
    taken = std::min(bytes.size(), taken + s.out_plain);
    s.out_plain = 0;
  }
  return {TlsOutcome::kDone, taken, ""};
}

TlsResult TlsStream::Shutdown(const Deadline& deadline) {
  Session& s = *session_;
  if (!s.handshaken || s.failed || s.shutdown_sent || s.closed.load()) return {};
  constexpr const char* kDoing = "Sending the TLS close_notify failed";
  constexpr const char* kTimedOut = "Sending the TLS close_notify timed out.";
  Deadline bound = deadline;
  // A record half sent goes first: the peer could not read past it.
  if (auto ended = s.Flush(bound, false, kNoSocket, kDoing, kTimedOut)) return *ended;
  s.out_plain = 0;
  DWORD type = SCHANNEL_SHUTDOWN;
  SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
  SecBufferDesc token_list{SECBUFFER_VERSION, 1, &token};
  SECURITY_STATUS status = ::ApplyControlToken(&s.security.handle, &token_list);
  if (FAILED(status)) return s.Failure(kDoing, StatusText(status));
  // The alert itself comes from one more round of the handshake call, with
  // no input.
  SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output_list{SECBUFFER_VERSION, 1, &output};
  ULONG attributes = 0;
  TimeStamp expiry{};
  status = ::AcceptSecurityContext(s.context->host().credentials.get(), &s.security.handle, nullptr,
                                   kContextRequest, SECURITY_NATIVE_DREP, &s.security.handle,
                                   &output_list, &attributes, &expiry);
  const ContextBuffer alert(output.pvBuffer);
  if (FAILED(status)) return s.Failure(kDoing, StatusText(status));
  s.shutdown_sent = true;
  if (alert && output.cbBuffer > 0) {
    s.out.assign(static_cast<const char*>(alert.get()), output.cbBuffer);
  }
  if (auto ended = s.Flush(bound, false, kNoSocket, kDoing, kTimedOut)) return *ended;
  return {};
}

bool TlsStream::HasBufferedInput() const {
  // Decrypted bytes, and whole records: the socket's own buffer was read
  // ahead, so a record can wait here where a poll on fd() cannot see it. A
  // record half received is not input yet; counting it would spin a waiter
  // that polls the socket for the rest.
  const Session& s = *session_;
  if (!s.handshaken) return false;
  return s.plain_taken < s.plain.size() || (!s.in_short && s.WholeRecordWaiting());
}

bool TlsStream::Resumed() const {
  return session_->handshaken && session_->resumed;
}

std::string TlsStream::Protocol() const {
  return session_->handshaken ? session_->protocol : "";
}

TlsSessionState& TlsStream::State() const {
  return *session_;
}

void TlsStream::HandOutSession() {
  // Schannel decides itself when a client gets a session.
}

void TlsStream::SetOwner(const std::string& /*owner*/) {
  // Schannel's one process-wide cache cannot tell whose session a data
  // connection took up beyond its own control connection's: a data
  // connection here resumes that session only.
}

}  // namespace qftp::platform
