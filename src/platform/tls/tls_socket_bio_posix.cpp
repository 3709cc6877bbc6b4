// The socket BIO of tls_posix.cpp (see tls_openssl_posix.h).
#include <algorithm>
#include <cstring>

#include "platform/net/socket_api.h"
#include "platform/tls/tls_openssl_posix.h"

namespace qftp::platform::tls {

namespace {

SocketBio& StateOf(BIO* bio) {
  return *static_cast<SocketBio*>(BIO_get_data(bio));
}

// Returning 1 while gathering means only that the bytes were copied to `out`; they leave on a
// flush or when the buffer is full. With room for 100, 90 held and 30 offered, 10 are taken; the
// next call sends all 100, rewinds, and takes the other 20.
int BioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  SocketBio& state = StateOf(bio);
  BIO_clear_retry_flags(bio);
  // What waits goes first, and all of it before more is gathered.
  const bool waiting = state.out_begin < state.out_end;
  // Bytes still held after gathering was switched off must also go first, or the direct send below
  // would overtake them.
  if (waiting && (!state.gather || state.out_end == state.out.size())) {
    const int sent = SendGathered(state);
    // The retry flag is what sets a full socket apart from a failure, as both return 0 to OpenSSL.
    if (sent == 0) BIO_set_retry_write(bio);
    if (sent <= 0) return 0;
  }
  if (state.gather) {
    const std::size_t taken = std::min(size, state.out.size() - state.out_end);
    std::memcpy(state.out.data() + state.out_end, data, taken);
    state.out_end += taken;
    *written = taken;
    return 1;
  }
  const long sent = SendSome(state.fd, std::string_view(data, size));
  if (sent >= 0) {
    *written = static_cast<std::size_t>(sent);
    return 1;
  }
  const int error = LastSocketError();
  if (IsWouldBlock(error) || IsInterrupted(error)) {
    BIO_set_retry_write(bio);
  } else {
    state.error = error;
  }
  return 0;
}

int BioRead(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  SocketBio& state = StateOf(bio);
  BIO_clear_retry_flags(bio);
  const bool ahead = !state.in.empty();
  if (ahead && state.begin < state.end) {
    const std::size_t taken = std::min(size, state.end - state.begin);
    std::memcpy(out, state.in.data() + state.begin, taken);
    state.begin += taken;
    *read = taken;
    return 1;
  }
  // Reading ahead asks for a whole buffer, whatever OpenSSL wanted. If 500 bytes arrive and 5 were
  // asked for, `begin` becomes 5 and the other 495 are served without a system call.
  const long received = ahead ? ReceiveSome(state.fd, state.in.data(), state.in.size())
                              : ReceiveSome(state.fd, out, size);
  if (received > 0) {
    if (!ahead) {
      *read = static_cast<std::size_t>(received);
      return 1;
    }
    state.begin = 0;
    state.end = static_cast<std::size_t>(received);
    // Goes one level deep only: `begin` is now below `end`, so the copy above answers.
    return BioRead(bio, out, size, read);
  }
  if (received == 0) {
    // OpenSSL asks BIO_eof() to tell a cut-off connection from a failure.
    state.eof = true;
    return 0;
  }
  const int error = LastSocketError();
  if (IsWouldBlock(error) || IsInterrupted(error)) {
    BIO_set_retry_read(bio);
  } else {
    state.error = error;
  }
  return 0;
}

long BioControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH: {
      BIO_clear_retry_flags(bio);
      // With nothing held this returns 1 at once, so an empty flush succeeds.
      const int sent = SendGathered(StateOf(bio));
      if (sent == 0) BIO_set_retry_write(bio);
      return sent > 0 ? 1 : 0;
    }
    case BIO_CTRL_WPENDING:
      return static_cast<long>(StateOf(bio).out_end - StateOf(bio).out_begin);
    case BIO_CTRL_EOF:
      return StateOf(bio).eof ? 1 : 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(StateOf(bio).end - StateOf(bio).begin);
    default:
      return 0;  // kernel TLS among them: not offered
  }
}

int BioCreate(BIO* bio) {
  // No SocketBio is attached here; it must be set as the BIO's data before the first read, write
  // or control call that uses StateOf().
  BIO_set_init(bio, 1);
  return 1;
}

}  // namespace

// Returns 1 when all is sent, 0 when the socket is full, and -1 with `state.error` set on failure.
// `out_begin` keeps the progress, so a later call resumes at the first unsent byte. It has no BIO
// at hand, so setting the retry flag is left to the caller.
int SendGathered(SocketBio& state) {
  while (state.out_begin < state.out_end) {
    const long sent = SendSome(state.fd, std::string_view(state.out.data() + state.out_begin,
                                                          state.out_end - state.out_begin));
    if (sent > 0) {
      state.out_begin += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0) return 0;
    const int error = LastSocketError();
    if (IsInterrupted(error)) continue;
    if (IsWouldBlock(error)) return 0;
    state.error = error;
    return -1;
  }
  // Only an emptied buffer is rewound; until then BioWrite's appending at `out_end` cannot reuse
  // the space already sent.
  state.out_begin = state.out_end = 0;
  return 1;
}

BioMethodPtr MakeSocketBioMethod() {
  BioMethodPtr method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qftp socket"));
  if (!method || BIO_meth_set_write_ex(method.get(), BioWrite) != 1 ||
      BIO_meth_set_read_ex(method.get(), BioRead) != 1 ||
      BIO_meth_set_ctrl(method.get(), BioControl) != 1 ||
      BIO_meth_set_create(method.get(), BioCreate) != 1) {
    return nullptr;
  }
  return method;
}

}  // namespace qftp::platform::tls
