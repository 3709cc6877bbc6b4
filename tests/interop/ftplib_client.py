"""Drives the server under test with Python's standard FTP client.

usage: ftplib_client.py [--tls CAFILE [--no-resume]] PORT ACTION ARGS...
  --tls CAFILE            AUTH TLS and PROT P, trusting only CAFILE; data
                          connections resume the control connection's TLS
                          session, as the server requires by default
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
Exits 0 on success; any error ends it with a traceback and status 1.
"""
import ftplib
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


def connect(port, cafile=None, resume=True):
    if cafile is None:
        ftp = ftplib.FTP(timeout=TIMEOUT)
    else:
        context = ssl.create_default_context(cafile=cafile)
        kind = ResumingFTP_TLS if resume else ftplib.FTP_TLS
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
    cafile, resumes_session = None, True
    if words[0] == "--tls":
        cafile, words = words[1], words[2:]
        if words[0] == "--no-resume":
            resumes_session, words = False, words[1:]
    port, action, args = int(words[0]), words[1], words[2:]
    ftp = connect(port, cafile, resumes_session)
    actions = {"upload": upload, "download": download, "resume": resume, "restart": restart,
               "reget": reget, "abort": abort, "nlst": nlst, "mlsd": mlsd}
    actions[action](ftp, *args)
    ftp.quit()


if __name__ == "__main__":
    main()
