"""Drives the server under test with Python's standard FTP client.

usage: ftplib_client.py PORT ACTION ARGS...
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
import sys

TIMEOUT = 10  # seconds; every socket operation is bounded by it


def connect(port):
    ftp = ftplib.FTP(timeout=TIMEOUT)
    ftp.connect("127.0.0.1", port)
    ftp.login("interop", "secret")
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
    port, action, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    ftp = connect(port)
    actions = {"upload": upload, "download": download, "resume": resume, "restart": restart,
               "reget": reget, "abort": abort, "nlst": nlst, "mlsd": mlsd}
    actions[action](ftp, *args)
    ftp.quit()


if __name__ == "__main__":
    main()
