"""Drives the server under test with Python's standard FTP client.

usage: ftplib_client.py [--tls CAFILE [--implicit] [--no-resume]] PORT ACTION ARGS...
  --tls CAFILE            AUTH TLS and PROT P, trusting only CAFILE; data
                          connections resume the control connection's TLS
                          session, as the server requires by default
  --implicit              TLS from the first byte (PORT is the implicit port)
  --no-resume             ftplib's own data connections, which do not resume
  upload LOCAL REMOTE     STOR
  download REMOTE LOCAL   RETR
  resume LOCAL REMOTE     SIZE of REMOTE, then APPE with the rest of LOCAL
  restart LOCAL REMOTE    SIZE of REMOTE, then REST with it and STOR of the
                          rest of LOCAL
  reget REMOTE LOCAL      REST with the size of LOCAL, RETR appended to it
  abort REMOTE            starts RETR, reads a little, aborts; prints the
                          replies, then checks the session still works
  nlst PATH               NLST; prints each name on a line of its own
  mlsd PATH               MLSD; prints "name<TAB>type<TAB>size" per entry
  session LOCAL REMOTE FETCHED
                          STOR, RETR into FETCHED, NLST, STOR again (stored
                          as a numbered copy) over one control connection
  pooled REMOTE LOCAL     (TLS) a second control connection, of the same
                          user, whose data connection resumes the first's
                          session for RETR
Exits 0 on success; any error ends it with a traceback and status 1.
"""
import ftplib
import socket
import ssl
import sys

TIMEOUT = 10  # seconds; every socket operation is bounded by it


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """Protected data connections resume the control connection's session;
    stock ftplib starts a new one, which the server refuses by default."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                            session=self.sock.session)
        return conn, size


class ImplicitFTP_TLS(ResumingFTP_TLS):
    """TLS from the first byte: the greeting comes inside TLS, and login()
    sends no AUTH TLS on a control connection already protected."""

    def connect(self, host="", port=0, timeout=-999, source_address=None):
        self.host, self.port = host, port
        self.sock = socket.create_connection((host, port), self.timeout)
        self.af = self.sock.family
        self.sock = self.context.wrap_socket(self.sock, server_hostname=host)
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


class PooledFTP_TLS(ResumingFTP_TLS):
    """Data connections resume the session of another control connection,
    as clients that pool connections and share one session cache do."""

    def __init__(self, pool, **kwargs):
        super().__init__(**kwargs)
        self.pool = pool

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        conn = self.context.wrap_socket(conn, server_hostname=self.host,
                                        session=self.pool.sock.session)
        return conn, size


def connect(port, cafile=None, resume=True, implicit=False):
    if cafile is None:
        ftp = ftplib.FTP(timeout=TIMEOUT)
    else:
        context = ssl.create_default_context(cafile=cafile)
        kind = ImplicitFTP_TLS if implicit else ResumingFTP_TLS if resume else ftplib.FTP_TLS
        ftp = kind(context=context, timeout=TIMEOUT)
    ftp.connect("127.0.0.1", port)
    ftp.login("interop", "secret")  # FTP_TLS sends AUTH TLS first
    if cafile is not None:
        ftp.prot_p()
    return ftp


def upload(ftp, local, remote):
    with open(local, "rb") as source:
        ftp.storbinary("STOR " + remote, source)


def download(ftp, remote, local):
    with open(local, "wb") as target:
        ftp.retrbinary("RETR " + remote, target.write)


def resume(ftp, local, remote):
    ftp.voidcmd("TYPE I")
    have = ftp.size(remote)
    with open(local, "rb") as source:
        source.seek(have)
        ftp.storbinary("APPE " + remote, source)


def restart(ftp, local, remote):
    ftp.voidcmd("TYPE I")
    have = ftp.size(remote)
    with open(local, "rb") as source:
        source.seek(have)
        ftp.storbinary("STOR " + remote, source, rest=have)


def reget(ftp, remote, local):
    with open(local, "ab") as target:
        ftp.retrbinary("RETR " + remote, target.write, rest=target.tell())


def abort(ftp, remote):
    ftp.voidcmd("TYPE I")
    conn = ftp.transfercmd("RETR " + remote)
    conn.recv(65536)
    print("abort:", ftp.abort())
    conn.close()
    try:
        print("final:", ftp.getresp())
    except ftplib.error_temp as reply:
        print("final:", reply)
    print("noop:", ftp.voidcmd("NOOP"))


def session(ftp, local, remote, fetched):
    upload(ftp, local, remote)
    download(ftp, remote, fetched)
    if remote not in ftp.nlst():
        raise SystemExit("NLST does not show %r" % remote)
    upload(ftp, local, remote)


def pooled(ftp, remote, local):
    # One context: the session cache such clients share.
    second = PooledFTP_TLS(ftp, context=ftp.context, timeout=TIMEOUT)
    second.connect("127.0.0.1", ftp.port)
    second.login("interop", "secret")
    second.prot_p()
    download(second, remote, local)
    second.quit()


def nlst(ftp, path):
    for name in ftp.nlst(path):
        print(name)


def mlsd(ftp, path):
    for name, facts in ftp.mlsd(path):
        print("%s\t%s\t%s" % (name, facts.get("type", ""), facts.get("size", "")))


def main():
    # Names are UTF-8 on the wire and must reach the test unchanged.
    sys.stdout.reconfigure(encoding="utf-8")
    words = sys.argv[1:]
    cafile, resumes_session, implicit = None, True, False
    if words[0] == "--tls":
        cafile, words = words[1], words[2:]
        if words[0] == "--implicit":
            implicit, words = True, words[1:]
        if words[0] == "--no-resume":
            resumes_session, words = False, words[1:]
    port, action, args = int(words[0]), words[1], words[2:]
    ftp = connect(port, cafile, resumes_session, implicit)
    actions = {"upload": upload, "download": download, "resume": resume, "restart": restart,
               "reget": reget, "abort": abort, "nlst": nlst, "mlsd": mlsd, "session": session,
               "pooled": pooled}
    actions[action](ftp, *args)
    ftp.quit()


if __name__ == "__main__":
    main()
