#!/usr/bin/env python3
"""Protocol run: drives the real quenmore-ftp program as a process, from outside.

It writes a settings file (storage folder with a blank in its name, a
password, the fixed extension list, record_arguments as the post-upload
program), starts the program with --console on free loopback ports, and then
checks, with exact reply codes and texts: the greeting, login with a user name
that holds a blank, MKD/CWD/PWD, passive and active (PORT and EPRT) STOR and
RETR with byte-exact content, a second upload of a taken name (stored under a
numbered name), the post-upload program's three arguments, LIST, NLST and
MLSD, DELE of a fresh file (done) and of a ten-minute-old one (refused, kept),
a UTF-8 name stored, listed, fetched and deleted (its Latin-1 form refused),
an upload whose client resets its data connection after every byte arrived
(426, never confirmed), QUIT, and that the stop signal ends the program with
exit code 0.

The same script checks a native build and a cross-built Windows program run
under wine:

  tests/protocol/protocol_run.py --program build/quenmore-ftp \\
      --record-program build/tests/record_arguments

  tests/protocol/protocol_run.py --program 'wine /path/quenmore-ftp.exe' \\
      --record-program /path/record_arguments.exe --windows-paths --stop-signal INT

--program is one string split like a shell command line (shlex): quote a
path that holds blanks inside it. --big-transfer-mib N adds an N MiB upload
and download, checked by SHA-256, and prints the speed of each direction (the
download is held in memory while timed). --work DIR keeps each run in a fresh
folder inside DIR; without it the run's temporary folder is removed when the
run passes.
Prints one "ok: ..." line per step; on a failure prints "FAIL: ..." with the
reply seen and the program's output, and exits 1.
"""

import argparse
import ftplib
import hashlib
import os
import random
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
USER = "scan ner"
PASSWORD = "drop-Box7"
STORE_FOLDER = "store dir"
SUB_FOLDER = "in box"
START_BOUND = 30.0  # wine's first start can take about ten seconds
STOP_BOUND = 20.0
RECORD_BOUND = 20.0
REPLY_BOUND = 30.0
MIB = 1024 * 1024

# The program's own reply texts.
GREETING = "220 Quenmore FTP Server ready."
USER_OK = "331 User name okay, need password."
LOGGED_IN = "230 User logged in, proceed."
FILE_ACTION_DONE = "Requested file action okay, completed."
ABOUT_TO_OPEN = "150 File status okay; about to open data connection."
CLOSING_DATA = "226 Closing data connection."
ABORTED_DATA = "426 Data connection closed abnormally."
PAST_DELETION_WINDOW = "550 File is older than five minutes: past the deletion window."
GOODBYE = "221 Goodbye."
LIST_OPENING = "125 Opening ASCII mode data connection for /bin/ls."
NLST_OPENING = "125 Opening ASCII mode data connection for file list."
MLSD_OPENING = "125 File status okay; about to open data connection."


class StepFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise StepFailed(message)


def ok(step):
    print("ok: " + step, flush=True)


# --- local paths as the program sees them ---------------------------------


class PathForm:
    """Turns a local POSIX path into the form the program uses: itself, or
    under wine the drive Z: form with backslashes."""

    def __init__(self, windows):
        self.windows = windows
        self.separator = "\\" if windows else "/"

    def of(self, posix_path):
        posix_path = os.path.abspath(posix_path)
        if not self.windows:
            return posix_path
        return "Z:" + posix_path.replace("/", "\\")

    def below(self, folder, *names):
        return self.separator.join([self.of(folder)] + list(names))


# --- the program as a process ----------------------------------------------


def free_port(taken=()):
    """A currently free loopback port below the host's ephemeral range.

    The host hands ports of that range to outgoing connections, of this run
    or of tests beside it, and one of them could hold a data port the
    program binds again for every PASV."""
    for _ in range(1000):
        port = random.randrange(20000, 32768)
        if port in taken:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            # As the program binds: a port whose last connection lingers in
            # TIME_WAIT is free to it.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind((HOST, port))
            except OSError:
                continue
        return port
    raise StepFailed("no free port found")


def write_settings(path, data_dir, record_program, form):
    lines = [
        "; written by protocol_run.py",
        "[AppSettings]",
        "DataDir=" + form.of(data_dir),
        "Password=" + PASSWORD,
        "IgnoreExtension=false",
        "PostRun=" + form.of(record_program),
        "",
    ]
    with open(path, "w", newline="\r\n" if form.windows else "\n") as out:
        out.write("\n".join(lines))


class Program:
    def __init__(self, command, settings_file, port, data_port, record_file, work, form):
        self.output_path = os.path.join(work, "program-output.txt")
        arguments = command + [
            "--console",
            "--settings", form.of(settings_file),
            "--port", str(port),
            "--data-port", str(data_port),
        ]
        environment = dict(os.environ, QFTP_RECORD_FILE=form.of(record_file))
        with open(self.output_path, "wb") as output:
            self.process = subprocess.Popen(
                arguments, stdin=subprocess.DEVNULL, stdout=output,
                stderr=subprocess.STDOUT, env=environment)

    def output(self):
        with open(self.output_path, "rb") as output:
            return output.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


# --- the control connection ------------------------------------------------


class Control:
    """One control connection; every reply is read whole and compared by the
    caller, nothing is raised for a 4xx or 5xx reply."""

    def __init__(self, port):
        self.ftp = ftplib.FTP()
        self.ftp.encoding = "utf-8"
        self.greeting = self.ftp.connect(HOST, port, timeout=REPLY_BOUND)

    def send(self, line):
        self.ftp.putcmd(line)

    def reply(self):
        return self.ftp.getmultiline()

    def command(self, line):
        self.send(line)
        return self.reply()

    def expect(self, line, wanted):
        """Sends `line` and checks the whole reply, or only its code when
        `wanted` is three digits."""
        return expect_reply(line, self.command(line), wanted)

    def close(self):
        self.ftp.close()


def expect_reply(what, reply, wanted):
    matches = reply[:3] == wanted if len(wanted) == 3 else reply == wanted
    check(matches, "%s: expected %r, got %r" % (what, wanted, reply))
    return reply


def connect_when_ready(program, port):
    """The first control connection, made as soon as the program listens."""
    deadline = time.monotonic() + START_BOUND
    while True:
        check(program.running(), "the program ended at start-up with code %s"
              % program.process.returncode)
        try:
            return Control(port)
        except (ConnectionRefusedError, ConnectionResetError, EOFError, socket.timeout):
            check(time.monotonic() < deadline,
                  "the program accepted no connection within %.0f s" % START_BOUND)
            time.sleep(0.2)


# --- data connections ------------------------------------------------------


class DataLink:
    """A data connection prepared in one of three ways: "passive" (PASV,
    we connect), "PORT" or "EPRT" (active: the program connects to us)."""

    def __init__(self, control, mode, data_port):
        self.mode = mode
        self.socket = None
        self.listener = None
        if mode == "passive":
            reply = control.expect("PASV", "227")
            host, port = ftplib.parse227(reply)
            check(port == data_port, "PASV: announced port %d, configured %d: %r"
                  % (port, data_port, reply))
            self.socket = socket.create_connection((host, port), timeout=REPLY_BOUND)
            return
        self.listener = socket.create_server((HOST, 0))
        self.listener.settimeout(REPLY_BOUND)
        port = self.listener.getsockname()[1]
        if mode == "PORT":
            numbers = HOST.replace(".", ",") + ",%d,%d" % (port // 256, port % 256)
            control.expect("PORT " + numbers, "200 PORT Command successful.")
        else:
            control.expect("EPRT |1|%s|%d|" % (HOST, port), "200 EPRT Command successful.")

    def connected(self):
        if self.socket is None:
            try:
                self.socket, _ = self.listener.accept()
            except socket.timeout:
                raise StepFailed("%s: the program did not connect to us" % self.mode)
            self.socket.settimeout(REPLY_BOUND)
        return self.socket

    def close(self):
        for end in (self.socket, self.listener):
            if end is not None:
                end.close()


def send_over(control, mode, data_port, line, preliminary, chunks):
    """Runs an upload command; returns the seconds the data took."""
    link = DataLink(control, mode, data_port)
    try:
        control.expect(line, preliminary)
        started = time.monotonic()
        data = link.connected()
        for chunk in chunks:
            data.sendall(chunk)
    finally:
        link.close()
    expect_reply(line, control.reply(), CLOSING_DATA)
    return time.monotonic() - started


def receive_over(control, mode, data_port, line, preliminary, sink):
    """Runs a download or listing command, handing each block to `sink`;
    returns the seconds the data took."""
    link = DataLink(control, mode, data_port)
    try:
        control.expect(line, preliminary)
        started = time.monotonic()
        data = link.connected()
        while True:
            block = data.recv(256 * 1024)
            if not block:
                break
            sink(block)
    finally:
        link.close()
    expect_reply(line, control.reply(), CLOSING_DATA)
    return time.monotonic() - started


def receive_all(control, mode, data_port, line, preliminary):
    received = bytearray()
    receive_over(control, mode, data_port, line, preliminary, received.extend)
    return bytes(received)


def sha256_of(blocks):
    digest = hashlib.sha256()
    for block in blocks:
        digest.update(block)
    return digest.hexdigest()


def read_file(path):
    with open(path, "rb") as stored:
        return stored.read()


# --- the steps -------------------------------------------------------------


class Run:
    def __init__(self, options, work):
        self.options = options
        self.form = PathForm(options.windows_paths)
        self.work = work
        self.data_dir = os.path.join(work, STORE_FOLDER)
        self.sub_dir = os.path.join(self.data_dir, SUB_FOLDER)
        self.record_file = os.path.join(work, "post-upload record.txt")
        self.settings_file = os.path.join(work, "quenmore-ftp.ini")
        self.port = free_port()
        self.data_port = free_port(taken=(self.port,))
        self.program = None
        self.control = None

    def stored(self, name):
        return os.path.join(self.sub_dir, name)

    def start(self):
        os.makedirs(self.data_dir)
        write_settings(self.settings_file, self.data_dir, self.options.record_program, self.form)
        command = shlex.split(self.options.program)
        self.program = Program(command, self.settings_file, self.port, self.data_port,
                               self.record_file, self.work, self.form)
        self.control = connect_when_ready(self.program, self.port)
        expect_reply("greeting", self.control.greeting, GREETING)
        ok("started on control port %d, data port %d; greeting" % (self.port, self.data_port))

    def login(self):
        self.control.expect("USER " + USER, USER_OK)
        self.control.expect("PASS " + PASSWORD, LOGGED_IN)
        self.control.expect("TYPE I", "200 Type set to I.")
        ok("login as %r, TYPE I" % USER)

    def folders(self):
        self.control.expect("MKD " + SUB_FOLDER, '257 "/%s" created.' % SUB_FOLDER)
        check(os.path.isdir(self.sub_dir), "MKD: no folder %s" % self.sub_dir)
        self.control.expect("PWD", '257 "/" is working directory.')
        self.control.expect("CWD " + SUB_FOLDER, "250 CWD Command successful.")
        self.control.expect("PWD", '257 "/%s" is working directory.' % SUB_FOLDER)
        self.control.expect("CWD ..", "250 CWD Command successful.")
        self.control.expect("PWD", '257 "/" is working directory.')
        self.control.expect("CWD " + SUB_FOLDER, "250 CWD Command successful.")
        ok("MKD, CWD into %r and back, PWD" % SUB_FOLDER)

    def upload(self, mode, name, content):
        send_over(self.control, mode, self.data_port, "STOR " + name, ABOUT_TO_OPEN, [content])

    def download(self, mode, name):
        return receive_all(self.control, mode, self.data_port, "RETR " + name, ABOUT_TO_OPEN)

    def round_trip(self, store_mode, retrieve_mode, name, content):
        self.upload(store_mode, name, content)
        check(read_file(self.stored(name)) == content,
              "STOR %s (%s): stored content differs" % (name, store_mode))
        back = self.download(retrieve_mode, name)
        check(back == content, "RETR %s (%s): got %d bytes, sent %d"
              % (name, retrieve_mode, len(back), len(content)))

    def passive_transfers(self):
        self.round_trip("passive", "passive", "report 1.txt", b"passive upload\r\n\x00\xff" * 300)
        ok("passive STOR/RETR")

    def post_upload_program(self):
        expected = [self.form.below(self.sub_dir, "report 1.txt"), USER, PASSWORD]
        deadline = time.monotonic() + RECORD_BOUND
        while not os.path.exists(self.record_file):
            check(time.monotonic() < deadline, "the post-upload program wrote no %s within %.0f s"
                  % (self.record_file, RECORD_BOUND))
            time.sleep(0.1)
        with open(self.record_file, encoding="utf-8") as record:
            arguments = record.read().split("\0")[:-1]  # each argument ends with a NUL
        check(arguments == expected, "post-upload program: arguments %r, expected %r"
              % (arguments, expected))
        ok("post-upload program got %r" % expected)

    def active_transfers(self):
        self.round_trip("PORT", "EPRT", "active scan.pdf", bytes(range(256)) * 40)
        ok("active STOR (PORT) and RETR (EPRT)")

    def taken_name(self):
        first = read_file(self.stored("report 1.txt"))
        again = b"second upload under a taken name\n"
        self.upload("passive", "report 1.txt", again)
        check(read_file(self.stored("report 1.txt")) == first,
              "STOR of a taken name changed the file already there")
        check(read_file(self.stored("report 1(1).txt")) == again,
              "STOR of a taken name: not stored as 'report 1(1).txt'")
        ok("STOR of a taken name stored as 'report 1(1).txt'")

    def reset_upload(self):
        # Every byte is stored before the reset, so only the reset tells
        # this upload from a complete one.
        name = "cut off.pdf"
        content = b"cut off" * 50000
        link = DataLink(self.control, "passive", self.data_port)
        try:
            self.control.expect("STOR " + name, ABOUT_TO_OPEN)
            data = link.connected()
            data.sendall(content)
            deadline = time.monotonic() + REPLY_BOUND
            while os.path.getsize(self.stored(name)) < len(content):
                check(time.monotonic() < deadline, "STOR %s: %d of %d bytes stored after %.0f s"
                      % (name, os.path.getsize(self.stored(name)), len(content), REPLY_BOUND))
                time.sleep(0.05)
            data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        finally:
            link.close()
        expect_reply("STOR %s, data connection reset" % name, self.control.reply(), ABORTED_DATA)
        ok("STOR whose client resets the data connection: 426")

    def listings(self):
        names = {"report 1.txt", "report 1(1).txt", "active scan.pdf"}
        listed = self.listing("LIST", LIST_OPENING)
        check(listed[:1] == ["total 0"] and all(line.startswith("-rw") for line in listed[1:]),
              "LIST: expected 'total 0' and then file lines, got %r" % listed)
        check({line.split(None, 8)[-1] for line in listed[1:]} == names,
              "LIST: lines %r, expected the names %r" % (listed, sorted(names)))
        listed = self.listing("NLST", NLST_OPENING)
        check(set(listed) == names, "NLST: %r, expected %r" % (listed, sorted(names)))
        listed = self.listing("MLSD", MLSD_OPENING)
        facts = {line.split("; ", 1)[-1]: line.split("type=")[-1].split(";")[0] for line in listed}
        wanted = dict({".": "cdir", "..": "pdir"}, **{name: "file" for name in names})
        check(facts == wanted and len(listed) == len(wanted),
              "MLSD: lines %r, expected the entries %r" % (listed, wanted))
        ok("LIST, NLST and MLSD show %s" % sorted(names))

    def utf8_names(self):
        # Names are UTF-8 on the wire on every host; on Windows they reach
        # the disk through the wide API, so the folder holds the same name.
        name = "Gr\u00f6\u00dfe \u65e5\u672c.pdf"
        self.control.expect("OPTS UTF8 ON", "200 UTF8 set to on")
        self.round_trip("passive", "passive", name, "Inhalt \u00e4".encode("utf-8") * 100)
        check(name in os.listdir(self.sub_dir), "STOR %r: not stored under that name" % name)
        listed = self.listing("NLST", NLST_OPENING)
        check(name in listed, "NLST: %r does not show %r" % (listed, name))
        self.control.expect("DELE " + name, "250 " + FILE_ACTION_DONE)
        # The same name from a client that sends Latin-1 is refused and
        # makes nothing; the prepared channel is then closed again.
        before = sorted(os.listdir(self.sub_dir))
        self.control.expect("PASV", "227")
        self.control.ftp.encoding = "latin-1"
        try:
            self.control.expect("STOR " + name.split()[0] + ".pdf",
                                "553 File name is not valid UTF-8.")
            self.control.expect("RETR " + name.split()[0] + ".pdf",
                                "550 File name is not valid UTF-8.")
        finally:
            self.control.ftp.encoding = "utf-8"
        self.control.expect("ABOR", "226 Closing data connection.")
        check(sorted(os.listdir(self.sub_dir)) == before,
              "a refused name changed the folder: %r, before %r"
              % (sorted(os.listdir(self.sub_dir)), before))
        ok("UTF-8 name %r stored, listed, fetched and deleted; its Latin-1 form refused" % name)

    def listing(self, word, preliminary):
        text = receive_all(self.control, "passive", self.data_port, word, preliminary)
        return text.decode("utf-8").split("\r\n")[:-1]

    def delete_recent(self):
        self.control.expect("DELE active scan.pdf", "250 " + FILE_ACTION_DONE)
        check(not os.path.exists(self.stored("active scan.pdf")),
              "DELE of a fresh file answered 250, but the file is still there")
        ok("DELE of a fresh file: 250 and gone")

    def delete_old(self):
        old = self.stored("old scan.txt")
        with open(old, "wb") as out:
            out.write(b"ten minutes old\n")
        ten_minutes_ago = time.time() - 600
        os.utime(old, (ten_minutes_ago, ten_minutes_ago))
        self.control.expect("DELE old scan.txt", PAST_DELETION_WINDOW)
        check(os.path.exists(old), "DELE of an old file was refused, but the file is gone")
        ok("DELE of a ten-minute-old file: 550 and kept")

    def big_transfer(self, mib):
        # The digests are taken outside the timed transfers, so that the
        # speeds are the program's and the loopback's, not our hashing's.
        block = os.urandom(MIB)

        def chunks():
            for number in range(mib):
                yield number.to_bytes(8, "big") + block[8:]

        sent = sha256_of(chunks())
        name = "big scan.pdf"
        up = send_over(self.control, "passive", self.data_port, "STOR " + name, ABOUT_TO_OPEN,
                       chunks())
        stored = sha256_of([read_file(self.stored(name))])
        check(stored == sent, "big STOR: stored file's SHA-256 %s, sent %s" % (stored, sent))
        blocks = []
        down = receive_over(self.control, "passive", self.data_port, "RETR " + name,
                            ABOUT_TO_OPEN, blocks.append)
        came_back = sha256_of(blocks)
        check(came_back == sent, "big RETR: received SHA-256 %s, sent %s" % (came_back, sent))
        ok("big transfer of %d MiB byte-exact: STOR %.1f MiB/s, RETR %.1f MiB/s"
           % (mib, mib / up, mib / down))

    def quit(self):
        self.control.expect("QUIT", GOODBYE)
        self.control.close()
        self.control = None
        ok("QUIT")

    def stop(self):
        number = signal.SIGINT if self.options.stop_signal == "INT" else signal.SIGTERM
        self.program.process.send_signal(number)
        try:
            code = self.program.process.wait(timeout=STOP_BOUND)
        except subprocess.TimeoutExpired:
            raise StepFailed("SIG%s: the program still runs after %.0f s"
                             % (self.options.stop_signal, STOP_BOUND))
        check(code == 0, "SIG%s: the program ended with code %d"
              % (self.options.stop_signal, code))
        ok("SIG%s ended the program with code 0" % self.options.stop_signal)

    def all_steps(self):
        self.start()
        self.login()
        self.folders()
        self.passive_transfers()
        self.post_upload_program()
        self.active_transfers()
        self.taken_name()
        self.listings()
        self.delete_recent()
        self.utf8_names()
        self.delete_old()
        self.reset_upload()
        if self.options.big_transfer_mib > 0:
            self.big_transfer(self.options.big_transfer_mib)
        self.quit()
        self.stop()

    def clean_up(self):
        if self.control is not None:
            self.control.close()
        if self.program is not None:
            self.program.kill()


def work_folder(under, name):
    """A fresh scratch folder for one run named `name`: inside `under` (made
    when missing) when given, else a temporary one."""
    if under:
        os.makedirs(under, exist_ok=True)
        return tempfile.mkdtemp(prefix=name + " ", dir=under)
    return tempfile.mkdtemp(prefix="qftp-" + name.replace(" ", "-") + " ")


def parse_options():
    parser = argparse.ArgumentParser(
        description="Drives the quenmore-ftp program as a process through one protocol run.")
    parser.add_argument("--program", required=True,
                        help="command that starts the program, split like a shell line, "
                             "e.g. 'build/quenmore-ftp' or 'wine /path/quenmore-ftp.exe'")
    parser.add_argument("--record-program", required=True,
                        help="the record_arguments program, configured as PostRun")
    parser.add_argument("--work", help="scratch folder (created; default: a fresh temporary one)")
    parser.add_argument("--windows-paths", action="store_true",
                        help="local paths in the settings and results in wine's Z:\\ form")
    parser.add_argument("--stop-signal", choices=("INT", "TERM"), default="TERM")
    parser.add_argument("--big-transfer-mib", type=int, default=0, metavar="N",
                        help="also send and fetch an N MiB file (0: skip)")
    options = parser.parse_args()
    options.record_program = os.path.abspath(options.record_program)
    return options


def main():
    options = parse_options()
    work = work_folder(options.work, "protocol run")
    run = Run(options, work)
    try:
        run.all_steps()
    except (StepFailed, OSError, EOFError, ftplib.Error) as failure:
        print("FAIL: %s" % failure, flush=True)
        if run.program is not None:
            print("--- program output (%s) ---\n%s" % (run.program.output_path,
                                                     run.program.output()), flush=True)
        print("work folder kept: %s" % work)
        return 1
    finally:
        run.clean_up()
    # A folder we made ourselves goes; one under --work stays for a look.
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    print("protocol run passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
