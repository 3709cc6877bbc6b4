#!/usr/bin/env python3
"""Client endings: many clients at once against the real program, each
transfer ending as real clients end them, the stored files checked after
every step.

Starts the program with --console, a settings file (a fresh storage folder,
a password, the fixed extension list, unflushed uploads, a post-upload
program that records every run of it) and a small passive port range below
the host's outgoing ports. Then --sessions threads, each with its own
control connection (and, for collisions, a second one: its partner), run
random steps for --duration seconds on a few shared names, so that sessions
collide: STOR, APPE, REST+STOR, RETR, DELE, SIZE, STAT, ABOR, QUIT, LIST,
NLST and MLSD. A transfer ends in one of many ways: the data connection's
FIN after every byte or at a random byte, its reset (SO_LINGER 0), a pause
in the data; then the control connection read normally, QUIT read or
pipelined or sent without reading, ABOR, the control connection's FIN or
reset, a pause, or the partner's DELE or APPE of the same file; a client
that crashes resets both; a burst of the partner's DELEs meets an upload's
start. Only passive mode is used.

What must hold, checked after each step and, once the program has stopped,
over the whole log:

- the program lives: a fresh connection gets the greeting;
- every command gets the replies it must, and exactly one final reply per
  transfer command (a NOOP after each step must be answered next);
- a 226 for an upload means the file holds exactly the bytes sent (after
  what it held, for APPE and REST+STOR), and a data connection that ended
  in order (every byte taken by the server's host, then FIN) means the file
  holds every byte whatever the control connection did next; the only
  excuse is another session's DELE or upload of the same file meanwhile
  (tracked per file with the times each command was sent and answered);
- an upload's end as logged ("Upload complete: P, N bytes", "Upload
  incomplete: P, N bytes kept|removed (REASON)") fits how its client ended:
  never complete without the data's FIN, never removed when it ended in
  order, N the bytes sent;
- no upload whose file was deleted between its creation and its start is
  confirmed with 226;
- nothing disappears except by a DELE answered 250 (or sent, its answer
  unread) or a logged removal, and no data connection from the client's own
  address is logged as a stranger's;
- the post-upload program runs once for every completed upload and for no
  other (a "Not executed: " line, at the stop or for a file no longer as
  its upload left it, counts as its turn);
- the stop signal ends the program with exit code 0, and its output holds
  no sanitizer report.

Each session draws its choices from its own generator, seeded with the
run's seed and its number: --seed N gives every session the same draws
again. What a draw picks may depend on what other sessions stored by then,
and the threads' timing is never the same, so a race may or may not show
again. The seed is printed first. On a violation the run prints it with the seed, the
session's steps so far in that step, and the program's log lines of the
file, and exits 1 (--keep-going records every violation instead and stops
only when the program has ended). A summary ends the run: seed, sessions,
steps, operations and endings by kind, checks, run time.

  tests/endings/endings_run.py --program build/quenmore-ftp \\
      --record-program build/tests/record_arguments [--seed N] [--duration S]
"""

import argparse
import collections
import fcntl
import itertools
import os
import random
import re
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(HERE, os.pardir, "protocol"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "interop"))
import protocol_run as launch  # noqa: E402  (free ports, the program as a process)
import client_run  # noqa: E402  (a free passive port range)

HOST = launch.HOST
PASSWORD = "drop-Box7"
# Longer than the program's own 60 s wait for a passive data connection, so
# that its answer to a connection that never came is still heard. No bound
# here is a timing assertion: each only tells a hang from a slow program.
REPLY_BOUND = 90.0
DATA_BOUND = 90.0
END_BOUND = 90.0  # for the program to log an upload's end after its client has gone
STOP_BOUND = 60.0
RECORD_BOUND = 20.0
PASSIVE_PORTS = 64
# Above this much in the storage folder, uploads stay small and DELE goes for
# big files, so that a long run does not fill the disk.
STORAGE_BUDGET = 512 << 20

# Shared names: every session uploads to, continues, fetches and deletes
# these and the numbered names the program makes of them.
BASE_NAMES = ["alpha.txt", "bravo.pdf", "charlie.txt", "delta scan.pdf", "echo.txt"]

GREETING = "220 Quenmore FTP Server ready."
USER_OK = "331 User name okay, need password."
LOGGED_IN = "230 User logged in, proceed."
TYPE_OK = "200 Type set to I."
NOOP_OK = "200 NOOP Command successful."
OPENING = "150 File status okay; about to open data connection."
LISTING_OPENING = {
    "LIST": "125 Opening ASCII mode data connection for /bin/ls.",
    "NLST": "125 Opening ASCII mode data connection for file list.",
    "MLSD": "125 File status okay; about to open data connection.",
}
CLOSING = "226 Closing data connection."
ABNORMAL = "426 Data connection closed abnormally."
LOCAL_ERROR = "451 Requested action aborted: local error in processing."
ABOR_OK = "226 ABOR Command successful."
# ABOR during a transfer is answered at once, the transfer's own 426 follows.
ABOR_CLOSING = "226 Closing data connection."
REST_PENDING = "350 Requested file action pending further information."
IN_USE = "450 Requested file action not taken: the file is being uploaded."
BAD_REST = "554 Requested action not taken: invalid REST parameter."
DELETED = "250 Requested file action okay, completed."
GOODBYE = "221 Goodbye."

# How an upload's data and control connections end, with weights.
UPLOAD_ENDINGS = {
    "fin+read": 16,         # FIN after the data, then the reply is read
    "fin+pause": 5,         # FIN, a pause, then the reply
    "fin+quit": 6,          # FIN, QUIT: 226 then 221
    "fin+quit-early": 4,    # QUIT right after the FIN, the data maybe still on its way
    "fin+quit-unread": 8,   # FIN, QUIT, the control connection closed unread
    "fin+close": 7,         # FIN, then the control connection's FIN
    "fin+reset": 6,         # FIN, then the control connection's reset
    "fin+abor": 8,          # FIN, then ABOR: 226 and "226 ABOR"
    "fin+other-dele": 5,    # FIN, then the partner's DELE of the file
    "fin+other-appe": 5,    # FIN, then the partner's APPE to the file
    "reset+read": 12,       # the data connection reset at a random byte, 426
    "crash": 6,             # both connections reset at a random byte
    "abor-mid": 6,          # ABOR while the data still flows, then its reset
}
DOWNLOAD_ENDINGS = {"all": 40, "cancel-fin": 30, "cancel-reset": 30}
CANCEL_CONTROL = {"read": 50, "abor": 20, "close": 10, "reset": 10, "quit-unread": 10}
OPERATIONS = {
    "STOR": 26, "APPE": 8, "REST+STOR": 8, "RETR": 14, "DELE": 8, "SIZE": 4, "STAT": 3,
    "listing": 7, "ABOR": 2, "QUIT": 3,
}
STORM_SHARE = 0.25  # of STOR starts met by a burst of the partner's DELEs


class Violation(Exception):
    pass


def abor_pair_fits(texts, may_complete):
    """The two replies after ABOR during a transfer: the transfer's final
    reply (426, or 226 when it may have completed first) and ABOR's own, in
    either order."""
    finals = (ABNORMAL, CLOSING) if may_complete else (ABNORMAL,)
    return len(texts) == 2 and any(
        texts[first] in finals and texts[1 - first] in (ABOR_OK, ABOR_CLOSING)
        for first in (0, 1))


class ControlEnded(Exception):
    """The program closed a control connection where a reply was due, or
    did not answer within the bound."""


def now():
    return time.monotonic()


def weighted(rng, table, skip):
    choices = [(name, weight) for name, weight in table.items() if name not in skip]
    if not choices:
        return None
    names, weights = zip(*choices)
    return rng.choices(names, weights)[0]


def stem_of(name):
    """The shared name a stored name was made from: "alpha(2).txt" and
    "alpha(1)(1).txt" both come of "alpha"."""
    base = os.path.basename(name)
    return re.split(r"[(.]", base, maxsplit=1)[0]


def read_file(path):
    """(content, inode), or (None, None) when there is no such file."""
    try:
        with open(path, "rb") as stored:
            return stored.read(), os.fstat(stored.fileno()).st_ino
    except FileNotFoundError:
        return None, None


def describe_bytes(got, wanted):
    if got is None:
        return "no file"
    for index, (a, b) in enumerate(zip(got, wanted)):
        if a != b:
            return "%d bytes, expected %d, first difference at byte %d" % (
                len(got), len(wanted), index)
    return "%d bytes, expected %d, the same up to there" % (len(got), len(wanted))


# --- the program's log ------------------------------------------------------


class ProgramLog:
    """The program's console output, read as it grows. Keeps per stored file
    the order of its "File saved" lines (an upload begins) and its "Upload
    complete/incomplete" lines (an upload ended)."""

    COMPLETE = re.compile(r"^Upload complete: (.*), (\d+) bytes$")
    INCOMPLETE = re.compile(r"^Upload incomplete: (.*), (\d+) bytes (kept|removed) \((.*)\)$")
    SAVED = "File saved: "
    # What starts an event line: its time, the client's address and, once
    # known, the user ('12:00:01 127.0.0.1 user "bob" '); kept apart from the
    # text the checks read.
    WHO = re.compile(r'^\d\d:\d\d:\d\d \S+ (?:user "(?:[^"]|"")*" )?')

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.offset = 0
        self.partial = b""
        self.lines = []  # (text, time first seen)
        self.events = collections.defaultdict(list)  # stored path -> [("S"|"E", line index)]
        self.ends = {}  # line index -> (kind C|K|R, path, bytes, reason)
        self.dead = set()  # "File saved" lines of starts that failed after them

    def sync(self):
        """Reads what was written since; returns the number of lines."""
        with self.lock:
            try:
                with open(self.path, "rb") as output:
                    output.seek(self.offset)
                    chunk = output.read()
            except FileNotFoundError:
                return len(self.lines)
            self.offset += len(chunk)
            *complete, self.partial = (self.partial + chunk).split(b"\n")
            seen = now()
            for raw in complete:
                self._add(raw.decode("utf-8", "replace").rstrip("\r"), seen)
            return len(self.lines)

    def _add(self, text, seen):
        text = self.WHO.sub("", text, count=1)
        index = len(self.lines)
        self.lines.append((text, seen))
        if text.startswith(self.SAVED):
            self.events[os.path.normpath(text[len(self.SAVED):])].append(("S", index))
            return
        match = self.COMPLETE.match(text)
        if match:
            end = ("C", os.path.normpath(match.group(1)), int(match.group(2)), "")
        else:
            match = self.INCOMPLETE.match(text)
            if not match:
                return
            end = ("K" if match.group(3) == "kept" else "R", os.path.normpath(match.group(1)),
                   int(match.group(2)), match.group(4))
        self.ends[index] = end
        self.events[end[1]].append(("E", index))

    def saved_since(self, first):
        with self.lock:
            return [(index, os.path.normpath(self.lines[index][0][len(self.SAVED):]))
                    for index in range(first, len(self.lines))
                    if self.lines[index][0].startswith(self.SAVED)]

    def mark_dead(self, index):
        with self.lock:
            self.dead.add(index)

    def done_time(self, path, saved_index):
        """When the upload begun at line `saved_index` was seen to have
        ended: the first end line after which no upload of `path` begun so
        far is still open. The uploads of one file are told apart by order
        only, so this is the latest any of them may have ended; None while
        one is open."""
        with self.lock:
            open_count = 0
            passed = False
            for kind, index in self.events.get(path, ()):
                if kind == "S":
                    if index in self.dead:
                        continue
                    open_count += 1
                    passed = passed or index == saved_index
                else:
                    open_count -= 1
                    if passed and open_count <= 0:
                        return self.lines[index][1]
            return None

    def any_end_after(self, path, saved_index):
        with self.lock:
            return any(kind == "E" and index > saved_index
                       for kind, index in self.events.get(path, ()))

    def lines_about(self, path, most=12):
        name = os.path.basename(path)
        with self.lock:
            found = [text for text, _ in self.lines if text.endswith(path) or (path + ",") in text
                     or ("/" + name + ",") in text]
        return found[-most:]


# --- connections ------------------------------------------------------------


class Reply:
    def __init__(self, lines, received):
        self.lines = lines
        self.code = int(lines[0][:3])
        self.received = received

    @property
    def text(self):
        return "\n".join(self.lines)

    def __repr__(self):
        return repr(self.text)


def reset_socket(sock):
    """Closes with a reset (SO_LINGER 0) instead of a FIN."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def fin_socket(sock):
    try:
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    sock.close()


class Control:
    """A control connection; every line sent and reply read goes into the
    owner's step history."""

    def __init__(self, world, user, note):
        self.note = note
        self.user = user
        self.buffer = bytearray()
        self.sock = socket.create_connection((HOST, world.port), timeout=REPLY_BOUND)
        self.open = True
        # A refused transfer command leaves its PASV connection prepared
        # until the next PASV or an ABOR.
        self.kept_data = False
        greeting = self.reply()
        if greeting.text != GREETING:
            raise Violation("greeting %r" % greeting)
        self.expect("USER " + user, USER_OK)
        self.expect("PASS " + PASSWORD, LOGGED_IN, shown="PASS ***")
        self.expect("TYPE I", TYPE_OK)

    def send(self, line, shown=None):
        self.note("%s > %s" % (self.user, shown or line))
        self.sock.sendall(line.encode("utf-8") + b"\r\n")

    def send_many(self, lines):
        self.note("%s > %s (one write)" % (self.user, " | ".join(lines)))
        self.sock.sendall(b"".join(line.encode("utf-8") + b"\r\n" for line in lines))

    def _line(self, deadline):
        while b"\r\n" not in self.buffer:
            left = deadline - now()
            if left <= 0:
                raise ControlEnded("no reply within %.0f s" % REPLY_BOUND)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise ControlEnded("no reply within %.0f s" % REPLY_BOUND)
            except OSError as error:
                raise ControlEnded("the control connection failed: %s" % error)
            if not chunk:
                raise ControlEnded("the program closed the control connection")
            self.buffer += chunk
        line, _, rest = bytes(self.buffer).partition(b"\r\n")
        self.buffer = bytearray(rest)
        return line.decode("utf-8", "replace")

    def reply(self):
        deadline = now() + REPLY_BOUND
        lines = [self._line(deadline)]
        if not re.match(r"^\d{3}[ -]", lines[0]):
            raise Violation("malformed reply line %r" % lines[0])
        if lines[0][3] == "-":
            while not (lines[-1][:3] == lines[0][:3] and lines[-1][3:4] == " "):
                lines.append(self._line(deadline))
        reply = Reply(lines, now())
        self.note("%s < %s" % (self.user, reply.text if len(lines) < 4
                               else "%s ... %s" % (lines[0], lines[-1])))
        return reply

    def command(self, line, shown=None):
        self.send(line, shown)
        return self.reply()

    def expect(self, line, wanted, shown=None):
        reply = self.command(line, shown)
        if reply.text != wanted:
            raise Violation("%s: expected %r, got %r" % (shown or line, wanted, reply.text))
        return reply

    def expect_reply(self, what, wanted):
        reply = self.reply()
        if reply.text not in wanted:
            raise Violation("%s: expected %s, got %r" % (
                what, " or ".join(repr(text) for text in wanted), reply.text))
        return reply

    def sync(self):
        """NOOP must be answered next: any reply before its answer is one
        too many for an earlier command."""
        reply = self.command("NOOP")
        if reply.text != NOOP_OK:
            raise Violation("a reply no command was waiting for: %r (before NOOP's answer)"
                            % reply.text)

    def goodbye_then_end(self):
        """After 221 the program closes the connection and sends nothing more."""
        self.sock.settimeout(REPLY_BOUND)
        extra = bytes(self.buffer)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                extra += chunk
        except OSError:
            pass
        self.close()
        if extra:
            raise Violation("bytes after 221: %r" % extra[:200])

    def fin(self):
        self.note("%s: control connection closed (FIN)" % self.user)
        self.open = False
        fin_socket(self.sock)

    def reset(self):
        self.note("%s: control connection reset" % self.user)
        self.open = False
        reset_socket(self.sock)

    def close(self):
        self.open = False
        self.sock.close()


class Link:
    """A passive data connection, made before its transfer command is sent
    (as clients do)."""

    def __init__(self, control):
        reply = control.command("PASV")
        match = re.match(r"^227 Entering Passive Mode \((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)\.?$",
                         reply.text)
        if not match:
            raise Violation("PASV: %r" % reply.text)
        control.kept_data = False
        numbers = [int(part) for part in match.groups()]
        self.note = control.note
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(DATA_BOUND)
        self.sock.connect(("%d.%d.%d.%d" % tuple(numbers[:4]), numbers[4] * 256 + numbers[5]))
        self.closed = False

    def send(self, data):
        """Sends in pieces; returns the bytes handed over and the error that
        stopped it, if any."""
        sent = 0
        try:
            for start in range(0, len(data), 65536):
                self.sock.sendall(data[start:start + 65536])
                sent = min(len(data), start + 65536)
        except OSError as error:
            return sent, error
        return sent, None

    def unacknowledged(self):
        """Bytes (and a FIN) not yet taken by the peer's host."""
        raw = fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
        return struct.unpack("i", raw)[0]

    def shut(self):
        """FIN after the last byte."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError as error:
            self.note("data: FIN failed: %s" % error)
            return False
        return True

    def drained(self):
        """True once the peer's host has taken every byte and the FIN (they
        wait in its socket for the program)."""
        deadline = now() + DATA_BOUND
        while now() < deadline:
            try:
                if self.unacknowledged() == 0:
                    return True
                # A reset (the program ended it, or ended) leaves bytes
                # unacknowledged for good.
                if self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    return False
            except OSError:
                return False
            time.sleep(0.002)
        self.note("data: still unacknowledged after %.0f s" % DATA_BOUND)
        return False

    def receive(self, most=None):
        """Reads until the end or `most` bytes; returns (bytes, ended)."""
        got = bytearray()
        try:
            while most is None or len(got) < most:
                chunk = self.sock.recv(65536 if most is None else min(65536, most - len(got)))
                if not chunk:
                    return bytes(got), True
                got += chunk
        except OSError as error:
            self.note("data: receive failed: %s" % error)
            return bytes(got), False
        return bytes(got), False

    def reset(self):
        if not self.closed:
            self.closed = True
            reset_socket(self.sock)

    def fin(self):
        if not self.closed:
            self.closed = True
            fin_socket(self.sock)

    def close(self):
        if not self.closed:
            self.closed = True
            self.sock.close()


# --- what the run knows of the stored files --------------------------------


class Upload:
    """One upload command that got 150: who sent it, to which stored file,
    what was sent and how its client ended."""

    numbers = itertools.count(1)

    def __init__(self, world, owner, word, target):
        self.world = world
        self.number = next(Upload.numbers)
        self.owner = owner
        self.word = word
        self.target = target
        self.stem = stem_of(target)
        self.path = None
        self.saved_index = None
        self.started = now()
        self.looked = self.started  # when the file was read before the command
        self.answered = None  # when 150 arrived
        self.failed = None  # when the start was refused
        self.base = b""  # what the file held before, for APPE and REST+STOR
        self.base_size = 0
        self.created = None  # made anew (True), continued (False), unknown (None)
        self.raced = False  # the file was gone right after 150
        self.inode = None
        self.data = b""
        self.sent = 0
        self.orderly = None  # True: FIN after `sent` bytes, all taken; False: broken
        self.control_end = None
        self.final = None  # the final reply, when read
        self._done = None

    def done_time(self):
        if self.failed is not None:
            return self.failed
        if self.path is None:
            return None
        if self._done is None:
            self._done = self.world.log.done_time(self.path, self.saved_index)
        return self._done

    def allows(self, kind, count, logged):
        """Whether the logged end (C complete, K kept, R removed; `count`
        bytes; seen at `logged`) fits how this upload's client ended."""
        if kind == "R" and self.world.deleted_between(self.path, self.started, logged):
            kind = "K"  # "removed" says the file is gone, also when a DELE took it
        if self.raced:
            return kind != "C"
        if self.orderly is None:
            return True
        if self.orderly:
            if count != self.sent:
                return False
            if kind == "C":
                return True
            # Without QUIT, a control connection closed after the data may
            # be seen before the upload was confirmed.
            return kind == "K" and self.control_end in ("close", "reset")
        if kind == "C":
            return False
        if kind == "K":
            return count <= self.sent
        return count == 0 and self.created is not False

    def release(self):
        """The bytes are needed only while its own step checks them."""
        self.base = self.data = None

    def describe(self):
        how = {True: "ended in order", False: "broken off", None: "ended unclearly"}[self.orderly]
        return "upload #%d by %s: %s %s -> %s, %d bytes before, %d bytes sent, data %s, " \
               "control: %s%s" % (self.number, self.owner, self.word, self.target, self.path,
                                  self.base_size, self.sent, how, self.control_end,
                                  ", its file gone right after 150" if self.raced else "")


class Delete:
    def __init__(self, owner, path):
        self.owner = owner
        self.path = path
        self.sent = now()
        self.answered = None
        self.code = None  # None: unanswered (it may have removed the file)

    def describe(self):
        return "DELE %s by %s: %s" % (os.path.basename(self.path), self.owner,
                                     self.code if self.code is not None else "unanswered")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.operations = collections.Counter()
        self.endings = collections.Counter()
        self.checks = collections.Counter()
        self.steps = 0

    def count(self, counter, key):
        with self.lock:
            getattr(self, counter)[key] += 1


# --- the run ----------------------------------------------------------------


class World:
    def __init__(self, options, work):
        self.options = options
        self.seed = options.seed
        self.work = work
        self.data_dir = os.path.join(work, "store dir")
        self.runs_dir = os.path.join(work, "post runs")
        self.port = launch.free_port()
        self.data_ports = client_run.free_port_range(PASSIVE_PORTS, taken=(self.port,))
        self.program = None
        self.log = None
        self.lock = threading.RLock()
        self.naming = threading.Lock()  # held from an upload command until its 150 and stat
        self.uploads = collections.defaultdict(list)  # stem -> [Upload]
        self.deletes = collections.defaultdict(list)  # path -> [Delete]
        self.known = []  # stored paths, oldest first
        self.violations = []
        self.stop = threading.Event()
        self.stats = Stats()
        self.started = None
        self.printing = threading.Lock()
        self.death_reported = False
        self.sessions = []
        self.full = False  # over STORAGE_BUDGET

    # -- the program --

    def start(self):
        os.makedirs(self.data_dir)
        os.makedirs(self.runs_dir)
        wrapper = os.path.join(self.work, "record run.sh")
        with open(wrapper, "w") as out:
            # record_arguments writes one file: each run gets its own.
            out.write("#!/bin/sh\nQFTP_RECORD_FILE=%s/run-$$-$(date +%%s%%N)\nexport "
                      "QFTP_RECORD_FILE\nexec %s \"$@\"\n"
                      % (shlex.quote(self.runs_dir), shlex.quote(self.options.record_program)))
        os.chmod(wrapper, 0o755)
        settings = os.path.join(self.work, "quenmore-ftp.ini")
        # Every session comes from 127.0.0.1, and sessions whose client
        # left without reading stay until their write bound: no address cap.
        with open(settings, "w") as out:
            out.write("; written by endings_run.py\n[AppSettings]\nDataDir=%s\nPassword=%s\n"
                      "IgnoreExtension=false\nSyncUploads=false\nPostRun=%s\nPostRunLimit=8\n"
                      "MaxSessionsPerAddress=0\n" % (self.data_dir, PASSWORD, wrapper))
        self.program = launch.Program(
            shlex.split(self.options.program), settings, self.port, "%d-%d" % self.data_ports,
            os.path.join(self.work, "unused record.txt"), self.work, launch.PathForm(False))
        self.log = ProgramLog(self.program.output_path)
        launch.connect_when_ready(self.program, self.port).close()
        self.started = now()
        threading.Thread(target=self._follow_log, daemon=True).start()

    def _follow_log(self):
        last_measure = 0.0
        while not self.stop.wait(0.02):
            self.log.sync()
            if now() - last_measure > 2.0:
                last_measure = now()
                self.full = self._stored_bytes() > STORAGE_BUDGET

    def _stored_bytes(self):
        total = 0
        with os.scandir(self.data_dir) as entries:
            for entry in entries:
                try:
                    total += entry.stat().st_size
                except OSError:
                    pass
        return total

    def ended_how(self, wait=0.0):
        try:
            code = self.program.process.wait(timeout=wait) if wait else \
                self.program.process.poll()
        except subprocess.TimeoutExpired:
            code = None
        if code is None:
            return None
        if code < 0:
            return "the program died of signal %d (%s)" % (-code, signal.Signals(-code).name)
        return "the program ended with code %d" % code

    def alive(self):
        """A fresh connection gets the greeting."""
        ended = self.ended_how()
        if ended:
            raise Violation(ended)
        try:
            with socket.create_connection((HOST, self.port), timeout=REPLY_BOUND) as probe:
                got = b""
                while b"\r\n" not in got:
                    chunk = probe.recv(1024)
                    if not chunk:
                        break
                    got += chunk
                probe.shutdown(socket.SHUT_WR)
        except OSError as error:
            raise Violation((self.ended_how(wait=2.0) or "the program refused a new connection")
                            + " (%s)" % error)
        if got.split(b"\r\n")[0].decode("utf-8", "replace") != GREETING:
            raise Violation(self.ended_how(wait=2.0) or "a new connection got %r" % got)

    # -- the model --

    def stored(self, name):
        return os.path.normpath(os.path.join(self.data_dir, name))

    def add_upload(self, upload):
        with self.lock:
            self.uploads[upload.stem].append(upload)

    def learn(self, path):
        with self.lock:
            if path not in self.known:
                self.known.append(path)

    def add_delete(self, delete):
        with self.lock:
            self.deletes[delete.path].append(delete)

    def interference(self, path, exclude, since, until):
        """Other commands that may have changed or removed `path` between
        `since` and `until`: uploads to it (or starting in its name's
        family, their file not yet known; a refused one made none), open or
        ended after `since`, and DELEs of it answered 250 or unanswered."""
        found = []
        with self.lock:
            for upload in self.uploads.get(stem_of(path), ()):
                if upload is exclude or upload.started > until or upload.failed is not None:
                    continue
                if upload.path is not None and upload.path != path:
                    continue
                done = upload.done_time()
                if done is not None and done < since:
                    continue
                found.append(upload.describe())
            for delete in self.deletes.get(path, ()):
                if delete.code not in (None, 250) or delete.sent > until:
                    continue
                if delete.answered is not None and delete.answered < since:
                    continue
                found.append(delete.describe())
        return found

    def deleted_between(self, path, since, until):
        with self.lock:
            return any(delete.code in (None, 250) and delete.sent <= until
                       and (delete.answered is None or delete.answered >= since)
                       for delete in self.deletes.get(path, ()))

    def pick_known(self, rng):
        with self.lock:
            recent = self.known[-60:]
        return rng.choice(recent) if recent else None

    def wait_done(self, upload):
        deadline = now() + END_BOUND
        while now() < deadline:
            self.log.sync()
            done = upload.done_time()
            if done is not None:
                return done
            ended = self.ended_how()
            if ended:
                raise Violation(ended)
            time.sleep(0.02)
        return None

    # -- reports --

    def report_death(self, session, message):
        """The program's end, reported once: every session notices it."""
        with self.lock:
            if self.death_reported:
                return
            self.death_reported = True
        self.report(session, message)
        with self.printing:
            # Whichever session noticed it, another may have caused it.
            print("  what every session was doing:")
            for other in self.sessions:
                if other is not session:
                    for line in other.history[-4:]:
                        print("    %s %s" % (other.name, line))
            sys.stdout.flush()
        self.stop.set()

    def report(self, session, message):
        with self.printing:
            self.violations.append(message)
            print("VIOLATION (seed %d, %s, step %d, %.1f s into the run): %s"
                  % (self.seed, session.name if session else "end of run",
                     session.step if session else 0, now() - self.started, message), flush=True)
            if session is not None:
                print("  steps of %s so far in this step:" % session.name)
                for line in session.history:
                    print("    " + line)
            for path in sorted(set(re.findall(re.escape(self.data_dir) + r"/[^,\n]*?\.(?:txt|pdf)",
                                              message))):
                print("  program log lines of %s:" % os.path.basename(path))
                for line in self.log.lines_about(path):
                    print("    " + line)
            sys.stdout.flush()
        if not self.options.keep_going:
            self.stop.set()


class Session(threading.Thread):
    def __init__(self, world, number):
        super().__init__(name="s%02d" % number, daemon=True)
        self.world = world
        self.rng = random.Random("%d/%d" % (world.seed, number))
        self.step = 0
        self.history = []
        self.ctl = None
        self.partner = None
        self.skip = set(world.options.skip)
        self.resume = None  # a name whose upload broke off, continued next step

    # -- bookkeeping --

    def note(self, text):
        self.history.append("%8.3f %s" % (now() - self.world.started, text))

    def count(self, counter, key):
        self.world.stats.count(counter, key)

    def check(self, condition, message):
        if not condition:
            raise Violation(message)

    def control(self):
        if self.ctl is None or not self.ctl.open:
            self.ctl = Control(self.world, self.name, self.note)
        return self.ctl

    def second(self):
        """The partner: a second session of the same client, for collisions."""
        if self.partner is None or not self.partner.open:
            self.partner = Control(self.world, self.name + "b", self.note)
        return self.partner

    def drop_connections(self):
        for conn in (self.ctl, self.partner):
            if conn is not None and conn.open:
                conn.close()
        self.ctl = self.partner = None

    def run(self):
        world = self.world
        while not world.stop.is_set() and now() - world.started < world.options.duration:
            self.step += 1
            self.history = []
            with world.stats.lock:
                world.stats.steps += 1
            try:
                self.one_step()
                world.alive()
                for conn in (self.ctl, self.partner):
                    if conn is not None and conn.open:
                        conn.sync()
            except Violation as violation:
                ended = world.ended_how()
                if ended:
                    world.report_death(self, "%s (here: %s)" % (ended, violation))
                else:
                    world.report(self, str(violation))
                self.drop_connections()
            except (ControlEnded, OSError) as error:
                # A connection the program dropped may be its death.
                ended = world.ended_how(wait=2.0)
                if ended:
                    world.report_death(self, "%s (%s)" % (ended, error))
                else:
                    world.report(self, "%s: %s" % (type(error).__name__, error))
                self.drop_connections()
            if world.ended_how():
                world.stop.set()
        self.drop_connections()

    def one_step(self):
        if self.resume is not None:
            # A client whose upload broke off continues it: REST n, STOR.
            target, self.resume = self.resume, None
            self.count("operations", "REST+STOR (resuming)")
            return self.upload("REST+STOR", target)
        operation = weighted(self.rng, OPERATIONS, self.skip)
        if operation is None:
            raise SystemExit("every operation is skipped")
        self.count("operations", operation)
        {
            "STOR": lambda: self.upload("STOR"),
            "APPE": lambda: self.upload("APPE"),
            "REST+STOR": lambda: self.upload("REST+STOR"),
            "RETR": self.download,
            "listing": self.listing,
            "DELE": self.delete,
            "SIZE": self.size,
            "STAT": self.stat,
            "ABOR": self.abort_idle,
            "QUIT": self.quit,
        }[operation]()

    # -- choices --

    def pick_target(self):
        known = self.world.pick_known(self.rng) if self.rng.random() < 0.8 else None
        return os.path.basename(known) if known else self.rng.choice(BASE_NAMES)

    def pick_size(self):
        roll = self.rng.random()
        if self.world.full:
            return self.rng.randint(0, 4096)
        if roll < 0.04:
            return 0
        if roll < 0.44:
            return self.rng.randint(1, 4096)
        if roll < 0.84:
            return self.rng.randint(4097, 200000)
        if roll < 0.98:
            return self.rng.randint(200001, 3000000)
        # Big enough that a cancelled download meets the program in the
        # middle of its sends.
        return self.rng.randint(6 << 20, 16 << 20)

    # -- uploads --

    def begin_upload(self, control, owner, word, target, storm=0, reset_first=False):
        """PASV, connect, (REST n), the command and its first reply; with
        `storm`, that many of the partner's DELEs of the name in one write
        right after the command; with `reset_first`, the data connection is
        reset before the command. Returns (upload, link), or (None, None)
        when the command was refused."""
        world = self.world
        before = None
        looked = now()
        if word in ("APPE", "REST+STOR"):
            before, _ = read_file(world.stored(target))
        if word == "REST+STOR" and not before:
            word = "APPE"  # nothing to continue
            self.note("nothing to continue: APPE instead")
        link = Link(control)
        if reset_first:
            self.note("data: reset before the command")
            link.reset()
        if word == "REST+STOR":
            control.expect("REST %d" % len(before), REST_PENDING)
        partner = None
        if storm:
            # The name made free first, so that the upload is likely to
            # create the very file the burst of DELEs names.
            partner = self.second()
            self.partner_delete(target)
        upload = Upload(world, owner, word, target)
        upload.looked = looked
        world.add_upload(upload)
        deletes = []
        with world.naming:
            first_line = world.log.sync()
            control.send("%s %s" % ("APPE" if word == "APPE" else "STOR", target))
            if storm:
                for _ in range(storm):
                    deletes.append(Delete(partner.user, world.stored(target)))
                    world.add_delete(deletes[-1])
                partner.send_many(["DELE " + target] * storm)
            first = control.reply()
            upload.answered = first.received
            if first.text == OPENING:
                world.log.sync()
                saved = world.log.saved_since(first_line)
                if len(saved) != 1:
                    link.close()
                    raise Violation("%s %s: 150 with %d \"File saved\" lines since the command: "
                                    "%r" % (word, target, len(saved), saved))
                upload.saved_index, upload.path = saved[0]
                # Nobody else may create a file now: one that is missing was
                # removed after its creation.
                try:
                    upload.inode = os.stat(upload.path).st_ino
                except FileNotFoundError:
                    upload.raced = True
                    self.count("checks", "uploads whose file was gone right after 150")
                    self.note("%s is gone right after 150" % upload.path)
            else:
                upload.failed = now()
                for index, _ in world.log.saved_since(first_line):
                    world.log.mark_dead(index)
        for delete in deletes:
            reply = partner.reply()
            delete.code, delete.answered = reply.code, reply.received
            self.check(reply.code in (250, 450, 550), "DELE during an upload's start: %r" % reply)
        if upload.failed is not None:
            link.close()
            control.kept_data = True
            allowed = {IN_USE, BAD_REST} if word == "REST+STOR" else {IN_USE}
            self.check(first.text in allowed, "%s %s: %r" % (word, target, first))
            if first.text == BAD_REST:
                path = world.stored(target)
                others = world.interference(path, upload, looked, now())
                after = read_file(path)[0]
                try:
                    fresh = time.time() - os.path.getmtime(path) < 240
                except OSError:
                    fresh = False
                # A recent file that nobody else touched and that held those
                # bytes is continued.
                self.check(bool(others) or after != before or not fresh,
                           "REST %d + STOR %s refused although the file held exactly %d bytes "
                           "and no other command touched it" % (len(before), target, len(before)))
            return None, None
        world.learn(upload.path)
        touched = world.interference(upload.path, upload, looked, now())
        if word == "STOR" or upload.path != world.stored(target):
            upload.created = True
        elif word == "REST+STOR" or before is not None:
            upload.base = before
            upload.base_size = len(before)
            upload.created = None if touched else False
        else:
            upload.created = None if touched else True
        return upload, link

    def upload(self, word, target=None):
        uploads = []
        try:
            self.one_upload(word, target, uploads)
        finally:
            for upload in uploads:
                upload.release()
        # An upload that never heard its 226 is continued in the next step
        # now and then, as clients do.
        if uploads and (uploads[0].orderly is not True or uploads[0].control_end in
                        ("close", "reset")) and self.rng.random() < 0.4:
            self.resume = os.path.basename(uploads[0].path)

    def one_upload(self, word, target, uploads):
        ending = weighted(self.rng, UPLOAD_ENDINGS, self.skip)
        if ending is None:
            return
        if target is None:
            target = self.rng.choice(BASE_NAMES) if word == "STOR" else self.pick_target()
        storm = 0
        if word == "STOR" and "storm" not in self.skip and self.rng.random() < STORM_SHARE:
            storm = self.rng.randint(5, 60)
        size = self.pick_size()
        data = self.rng.randbytes(size)
        short = self.rng.random() < 0.3  # the data ends at a random byte
        count = self.rng.randint(0, size) if short else size
        if ending in ("reset+read", "crash", "abor-mid"):
            count = self.rng.choice([0, size, self.rng.randint(0, size)])
        pause = self.rng.random() < 0.1 and count > 1
        early_reset = ending == "reset+read" and count == 0 and self.rng.random() < 0.5
        self.count("endings", ending + (" +storm" if storm else ""))
        self.note("step: %s %s, %d bytes, %s%s" % (
            word, target, count, ending, ", %d DELEs at its start" % storm if storm else ""))

        control = self.control()
        upload, link = self.begin_upload(control, self.name, word, target, storm, early_reset)
        if upload is None:
            return
        uploads.append(upload)
        upload.data = data
        upload.control_end = ending.split("+")[-1]
        if early_reset or (ending == "reset+read" and count == 0):
            if not early_reset:
                self.note("data: reset right after 150")
            link.reset()
            upload.orderly = False
            return self.after_broken_upload(upload, control, "read")

        split = self.rng.randint(1, count - 1) if pause and count > 1 else count
        sent, error = link.send(data[:split])
        if error is None and split < count:
            self.note("data: %d bytes, pause" % sent)
            time.sleep(self.rng.uniform(0.1, 1.5))
            more, error = link.send(data[split:count])
            sent += more
        upload.sent = sent
        self.note("data: %d bytes sent%s" % (sent, ", then %s" % error if error else ""))
        if error is not None:
            # The program ended the data connection itself: what arrived
            # stays open to question, the replies say the rest.
            link.reset()
            upload.orderly = None
            reply = control.reply()
            self.check(reply.text in (ABNORMAL, LOCAL_ERROR),
                       "%s: the data connection broke under the client, then %r"
                       % (word, reply.text))
            return

        if ending in ("reset+read", "crash", "abor-mid"):
            upload.orderly = False
            if ending == "crash":
                control.reset()
                link.reset()
                self.note("data: reset")
                return self.after_broken_upload(upload, control, "crash")
            if ending == "abor-mid":
                control.send("ABOR")
                replies = [control.reply(), control.reply()]
                link.reset()
                self.note("data: reset")
                self.check(abor_pair_fits([reply.text for reply in replies], False),
                           "ABOR during the data: %r" % [reply.text for reply in replies])
                return self.after_broken_upload(upload, control, "abor")
            link.reset()
            self.note("data: reset")
            return self.after_broken_upload(upload, control, "read")

        # Ended in order: the FIN, and (but for QUIT at once) every byte
        # taken by the program's host before the control connection's turn.
        shut = link.shut()
        if ending == "fin+quit-early":
            control.send("QUIT")
        # Bytes the program never took leave open how the upload ended.
        upload.orderly = True if shut and link.drained() else None
        self.note("data: FIN, every byte taken" if upload.orderly else "data: FIN, not all taken")
        self.after_orderly_upload(upload, control, link, ending, uploads)

    def after_orderly_upload(self, upload, control, link, ending, uploads):
        world = self.world
        if ending == "fin+pause":
            time.sleep(self.rng.uniform(0.1, 1.5))
        if ending in ("fin+read", "fin+pause"):
            upload.final = control.reply()
            link.close()
            return self.after_final(upload)
        if ending in ("fin+quit", "fin+quit-early"):
            if ending == "fin+quit":
                control.send("QUIT")
            upload.final = control.reply()
            link.close()
            self.after_final(upload)
            control.expect_reply("QUIT after an upload", [GOODBYE])
            control.goodbye_then_end()
            return
        if ending == "fin+abor":
            control.send("ABOR")
            upload.final = control.reply()
            self.after_final(upload)
            control.expect_reply("ABOR after the upload's data had ended", [ABOR_OK])
            link.close()
            return
        if ending in ("fin+quit-unread", "fin+close", "fin+reset"):
            if ending == "fin+quit-unread":
                control.send("QUIT")
                control.fin()
            elif ending == "fin+close":
                control.fin()
            else:
                control.reset()
            link.close()
            return self.after_unheard(upload)
        if ending == "fin+other-dele":
            # Sent before the upload's reply is read; 550 when another
            # session deleted the file first.
            partner = self.second()
            delete = Delete(partner.user, upload.path)
            world.add_delete(delete)
            partner.send("DELE " + os.path.basename(upload.path))
            upload.final = control.reply()
            link.close()
            reply = partner.reply()
            delete.code, delete.answered = reply.code, reply.received
            self.check(reply.text == DELETED or reply.code in (450, 550),
                       "DELE of a file just uploaded: %r" % reply)
            return self.after_final(upload)
        if ending == "fin+other-appe":
            partner = self.second()
            other, other_link = self.begin_upload(partner, partner.user, "APPE",
                                                  os.path.basename(upload.path))
            upload.final = control.reply()
            link.close()
            self.after_final(upload)
            if other is not None:
                uploads.append(other)
                other.data = self.rng.randbytes(self.rng.randint(0, 5000))
                other.sent, error = other_link.send(other.data)
                other.control_end = "read"
                other.orderly = True if error is None and other_link.shut() and \
                    other_link.drained() else None
                other.final = partner.reply()
                other_link.close()
                self.after_final(other)
            return
        raise AssertionError(ending)

    def partner_delete(self, name):
        delete = Delete(self.partner.user, self.world.stored(name))
        self.world.add_delete(delete)
        reply = self.partner.command("DELE " + name)
        delete.code, delete.answered = reply.code, reply.received
        self.check(reply.text == DELETED or reply.code in (450, 550), "DELE %s: %r"
                   % (name, reply))
        return reply

    def expected(self, upload):
        return upload.base + upload.data[:upload.sent]

    def after_final(self, upload):
        """The final reply of an upload whose data ended in order."""
        reply = upload.final
        if upload.raced:
            self.check(reply.text != CLOSING,
                       "226 for a file that is gone: %s was deleted between its creation and "
                       "the upload's start (%s)" % (upload.path, upload.describe()))
            return
        if upload.orderly is None:
            self.check(reply.text in (CLOSING, ABNORMAL, LOCAL_ERROR),
                       "upload's final reply %r" % reply)
            return
        self.check(reply.text == CLOSING, "%s: every byte was sent in order, the control "
                   "connection open, and the reply is %r" % (upload.describe(), reply.text))
        self.check_file(upload, exact=True)

    def after_unheard(self, upload):
        """The client left without hearing the end; the program's log says
        when the upload ended."""
        if self.world.wait_done(upload) is None:
            if not self.world.log.any_end_after(upload.path, upload.saved_index):
                raise Violation("no end of %s logged %.0f s after its client left"
                                % (upload.describe(), END_BOUND))
            self.count("checks", "uploads not checked (end not told apart)")
            return
        if upload.raced or not upload.orderly:
            return self.check_file(upload, exact=False)
        self.check_file(upload, exact=True)

    def after_broken_upload(self, upload, control, how):
        if how == "read":
            upload.final = control.reply()
            allowed = (ABNORMAL, LOCAL_ERROR) if upload.raced else (ABNORMAL,)
            self.check(upload.final.text in allowed,
                       "%s: the data connection was reset, and the reply is %r"
                       % (upload.describe(), upload.final.text))
        if how == "crash":
            self.drop_connections()
        if self.world.wait_done(upload) is None:
            if not self.world.log.any_end_after(upload.path, upload.saved_index):
                raise Violation("no end of %s logged %.0f s after its data connection was reset"
                                % (upload.describe(), END_BOUND))
            self.count("checks", "uploads not checked (end not told apart)")
            return
        self.check_file(upload, exact=False)

    def check_file(self, upload, exact):
        """The stored file holds what was sent (exact) or a part of it,
        unless another command touched it meanwhile."""
        world = self.world
        if upload.raced:
            return
        content, inode = read_file(upload.path)
        wanted = self.expected(upload)
        if exact:
            good = content == wanted and inode == upload.inode
        elif content is None:
            good = upload.created is not False  # removed with nothing in it (checked in the log)
        else:
            good = (inode == upload.inode and len(upload.base) <= len(content) <= len(wanted)
                    and content == wanted[:len(content)])
        if good:
            self.count("checks", "stored files checked")
            return
        others = world.interference(upload.path, upload, upload.looked, now())
        if others:
            self.count("checks", "stored files another command touched")
            self.note("file check excused by: " + "; ".join(others))
            return
        if content is None:
            what = "gone"
        elif inode != upload.inode:
            what = "replaced by another file"
        else:
            what = describe_bytes(content, wanted)
        raise Violation("%s: the file %s is %s, and no other command touched it"
                        % (upload.describe(), upload.path, what))

    # -- downloads and listings --

    def pick_big(self):
        """The biggest of a few known files."""
        sizes = []
        for _ in range(8):
            name = self.pick_target()
            try:
                sizes.append((os.path.getsize(self.world.stored(name)), name))
            except OSError:
                pass
        return max(sizes)[1] if sizes else self.pick_target()

    def download(self):
        # Often a big file: a cancel then meets the program inside its sends.
        target = self.pick_big() if self.rng.random() < 0.5 else self.pick_target()
        self.receive("RETR", target)

    def listing(self):
        self.receive(self.rng.choice(["LIST", "NLST", "MLSD"]), None)

    def receive(self, word, target):
        world = self.world
        ending = weighted(self.rng, DOWNLOAD_ENDINGS, self.skip)
        if ending is None:
            return
        cancel_control = weighted(self.rng, CANCEL_CONTROL, self.skip) if ending != "all" else None
        if cancel_control is None:
            cancel_control = "read"
        self.count("endings", "%s %s%s" % (word if word == "RETR" else "listing", ending,
                                         "+" + cancel_control if ending != "all" else ""))
        path = world.stored(target) if target else None
        started = now()
        before = read_file(path)[0] if path else None
        control = self.control()
        link = Link(control)
        line = word + (" " + target if target else "")
        self.note("step: %s, %s%s" % (line, ending, "+" + cancel_control if ending != "all"
                                      else ""))
        if ending != "all" and self.rng.random() < 0.15:
            # Reset right after connecting, before the command.
            self.note("data: reset before the command")
            link.reset()
        first = control.command(line)
        opening = OPENING if word == "RETR" else LISTING_OPENING[word]
        if first.text != opening:
            link.close()
            control.kept_data = True
            allowed = first.code in (450, 550) if word == "RETR" else False
            self.check(allowed, "%s: %r" % (line, first))
            return
        if ending == "all":
            got, ended = link.receive()
            link.close()
            reply = control.reply()
            self.check(reply.text == CLOSING, "%s read to its end (%s): %r"
                       % (line, "FIN" if ended else "broken", reply))
            self.check(ended, "%s: 226, but the data connection did not end in order" % line)
            if word == "RETR":
                if got == before:
                    self.count("checks", "downloads checked")
                else:
                    others = world.interference(path, None, started, now())
                    self.check(bool(others), "RETR %s: received %s, and no other command "
                               "touched the file" % (target, describe_bytes(got, before or b"")))
                    self.count("checks", "downloads another command touched")
            return
        if not link.closed:
            # Mostly early, while the program is still sending.
            most = min(self.rng.choice([0, 1, 65537, 1 << 20, self.rng.randint(0, 3 << 20)]),
                       max(0, len(before or b"") - 1)) if word == "RETR" else \
                self.rng.randint(0, 200)
            got, _ = link.receive(most)
            if word == "RETR" and before is not None and got != before[:len(got)] and \
                    not world.interference(path, None, started, now()):
                raise Violation("RETR %s: the first %d bytes differ from the file"
                                % (target, len(got)))
            self.note("data: %d bytes read, then %s" % (len(got), ending))
            if ending == "cancel-fin":
                link.sock.shutdown(socket.SHUT_WR)
                time.sleep(self.rng.uniform(0, 0.2))
                link.close()
            else:
                link.reset()
        finals = (CLOSING, ABNORMAL)
        if cancel_control == "read":
            control.expect_reply("%s cancelled" % line, finals)
        elif cancel_control == "abor":
            control.send("ABOR")
            texts = [control.reply().text for _ in range(2)]
            self.check(abor_pair_fits(texts, True), "%s cancelled, then ABOR: %r" % (line, texts))
        elif cancel_control == "close":
            control.fin()
        elif cancel_control == "reset":
            control.reset()
        else:
            control.send("QUIT")
            control.fin()

    # -- small commands --

    def delete(self):
        world = self.world
        target = self.pick_big() if world.full else self.pick_target()
        path = world.stored(target)
        self.count("endings", "DELE")
        control = self.control()
        delete = Delete(self.name, path)
        world.add_delete(delete)
        reply = control.command("DELE " + target)
        delete.code, delete.answered = reply.code, reply.received
        self.check(reply.text == DELETED or reply.code in (450, 550), "DELE %s: %r"
                   % (target, reply))
        if reply.code == 250:
            content, _ = read_file(path)
            if content is not None:
                others = world.interference(path, delete, delete.sent, now())
                self.check(bool(others), "DELE %s answered 250, and the file is still there"
                           % target)

    def size(self):
        world = self.world
        target = self.pick_target()
        path = world.stored(target)
        started = now()
        before = read_file(path)[0]
        self.count("endings", "SIZE")
        reply = self.control().command("SIZE " + target)
        self.check(reply.code in (213, 450, 550) and len(reply.lines) == 1, "SIZE %s: %r"
                   % (target, reply))
        if reply.code == 213 and before is not None and reply.text != "213 %d" % len(before):
            self.check(bool(world.interference(path, None, started, now())),
                       "SIZE %s: %r, the file holds %d bytes and nobody touched it"
                       % (target, reply.text, len(before)))

    def stat(self):
        self.count("endings", "STAT")
        reply = self.control().command("STAT")
        self.check(reply.code in (211, 212, 213), "STAT: %r" % reply)

    def abort_idle(self):
        self.count("endings", "ABOR")
        control = self.control()
        control.expect("ABOR", ABOR_CLOSING if control.kept_data else ABOR_OK)
        control.kept_data = False

    def quit(self):
        self.count("endings", "QUIT")
        control = self.control()
        control.expect("QUIT", GOODBYE)
        control.goodbye_then_end()


# --- after the run -----------------------------------------------------------


def match_group(uploads, lines):
    """Whether each end line can be given to a different upload begun before
    it whose client's ending allows it."""
    if not lines:
        return True
    (index, (kind, _, count, _), logged), rest = lines[0], lines[1:]
    for position, upload in enumerate(uploads):
        if upload.saved_index < index and upload.allows(kind, count, logged):
            if match_group(uploads[:position] + uploads[position + 1:], rest):
                return True
    return False


def check_log(world, report):
    """Every upload's logged end against how its client ended."""
    log = world.log
    by_saved = {}
    with world.lock:
        for uploads in world.uploads.values():
            for upload in uploads:
                if upload.saved_index is not None:
                    by_saved[upload.saved_index] = upload
    checked = 0
    for path, events in log.events.items():
        group_uploads, group_lines, open_count, unknown = [], [], 0, False
        for kind, index in events:
            if kind == "S":
                if index in log.dead:
                    continue
                open_count += 1
                if index in by_saved:
                    group_uploads.append(by_saved[index])
                else:
                    unknown = True
            else:
                open_count -= 1
                group_lines.append((index, log.ends[index], log.lines[index][1]))
            if open_count > 0 or kind == "S":
                continue
            if not unknown and len(group_lines) == len(group_uploads):
                checked += len(group_lines)
                if not match_group(group_uploads, group_lines):
                    report("the logged end does not fit how the client ended: %s; logged: %s"
                           % ("; ".join(upload.describe() for upload in group_uploads),
                              "; ".join(log.lines[index][0] for index, _, _ in group_lines)))
            group_uploads, group_lines, unknown = [], [], False
        if open_count > 0:
            report("no end logged for the upload(s) of %s: %s" % (
                path, "; ".join(upload.describe() for upload in group_uploads)))
    world.stats.checks["logged upload ends checked"] += checked


def check_post_runs(world, report):
    log = world.log
    executed = sum(1 for text, _ in log.lines if text.startswith("Execute "))
    deadline = now() + RECORD_BOUND
    while True:
        records = [name for name in os.listdir(world.runs_dir) if not name.endswith(".part")]
        if len(records) >= executed or now() > deadline:
            break
        time.sleep(0.1)
    runs = collections.Counter()
    for name in records:
        with open(os.path.join(world.runs_dir, name), "rb") as record:
            arguments = record.read().decode("utf-8", "replace").split("\0")[:-1]
        if len(arguments) != 3 or arguments[2] != PASSWORD:
            report("the post-upload program got %r" % arguments)
            continue
        runs[os.path.normpath(arguments[0])] += 1
    if len(records) != executed:
        report("%d post-upload program runs logged (\"Execute\"), %d recorded"
               % (executed, len(records)))
    completed = collections.Counter(end[1] for end in log.ends.values() if end[0] == "C")
    # "Not executed: PATH" when dropped at the stop, "Not executed: PATH
    # (WHY)" when the file was no longer as its upload left it.
    not_run = collections.Counter(
        os.path.normpath(re.sub(r" \([^()]*\)$", "", text[len("Not executed: "):]))
        for text, _ in log.lines if text.startswith("Not executed: "))
    for path in sorted(set(completed) | set(runs) | set(not_run)):
        if runs[path] + not_run[path] != completed[path]:
            report("%s: %d uploads completed, the post-upload program ran %d times for it "
                   "(and %d runs were dropped at the stop)"
                   % (path, completed[path], runs[path], not_run[path]))
    world.stats.checks["post-upload program runs"] += len(records)


def check_final_files(world, report):
    log = world.log
    removed = {end[1] for end in log.ends.values() if end[0] == "R"}
    with world.lock:
        deleted = {path for path, deletes in world.deletes.items()
                   if any(delete.code in (None, 250) for delete in deletes)}
    for path in sorted(log.events):
        if not os.path.exists(path) and path not in removed and path not in deleted:
            report("%s disappeared: no DELE of it was answered 250 and no removal was logged"
                   % path)


def check_output(world, report):
    texts = [text for text, _ in world.log.lines]
    # Every data connection of the run comes from the client's own address.
    strangers = [text for text in texts
                 if re.search(r"Data connection from .* refused: not the client of this session",
                              text)]
    if strangers:
        report("%d data connection(s) of the client's own address logged as a stranger's, "
               "the first: %r" % (len(strangers), strangers[0]))
    for text in texts:
        if re.search(r"AddressSanitizer|ThreadSanitizer|LeakSanitizer|runtime error:", text):
            report("sanitizer report in the program's output: %r" % text)
            break


def finish(world):
    """Stops the program and checks the whole run."""
    def report(message):
        world.report(None, message)

    try:
        world.alive()
    except Violation as violation:
        world.report_death(None, str(violation))
    died = world.death_reported
    if world.program.running():
        world.program.process.send_signal(signal.SIGTERM)
        try:
            code = world.program.process.wait(timeout=STOP_BOUND)
            if code != 0:
                report("SIGTERM: the program ended with code %d" % code)
        except subprocess.TimeoutExpired:
            report("SIGTERM: the program still runs after %.0f s" % STOP_BOUND)
            world.program.kill()
    world.log.sync()
    check_output(world, report)
    if died:
        # The log ends with the program: what it left unfinished is no news.
        return
    check_log(world, report)
    check_post_runs(world, report)
    check_final_files(world, report)


def summary(world, elapsed, sessions):
    stats = world.stats
    log = world.log
    ends = collections.Counter({"C": "complete", "K": "incomplete, kept",
                                "R": "incomplete, removed"}[end[0]] for end in log.ends.values())
    print("seed %d, %d sessions, %d steps, %.1f s" % (world.seed, sessions, stats.steps, elapsed))
    for title, counter in (("operations", stats.operations), ("endings", stats.endings),
                           ("uploads logged", ends), ("checks", stats.checks)):
        print("%s: %s" % (title, ", ".join("%s %d" % (key, value)
                                           for key, value in sorted(counter.items()))))


def parse_options():
    parser = argparse.ArgumentParser(
        description="Many clients ending their transfers in every way against the program.")
    parser.add_argument("--program", required=True,
                        help="command that starts the program, split like a shell line")
    parser.add_argument("--record-program", required=True,
                        help="the record_arguments program (each post-upload run is recorded)")
    parser.add_argument("--seed", type=int, help="repeat the choices of an earlier run")
    parser.add_argument("--duration", type=float, default=60.0, metavar="SECONDS",
                        help="how long the sessions run (default 60)")
    parser.add_argument("--sessions", type=int, default=20, help="sessions at once (default 20)")
    parser.add_argument("--skip", action="append", default=[], metavar="NAME",
                        help="leave out an operation (e.g. RETR) or ending (e.g. cancel-reset, "
                             "fin+abor, storm); repeatable")
    parser.add_argument("--keep-going", action="store_true",
                        help="report every violation instead of stopping at the first")
    parser.add_argument("--work", help="scratch folder (created; default: a fresh temporary one)")
    options = parser.parse_args()
    options.record_program = os.path.abspath(options.record_program)
    if options.seed is None:
        options.seed = random.SystemRandom().randrange(1, 10 ** 9)
    return options


def main():
    options = parse_options()
    print("seed %d (replay: --seed %d)" % (options.seed, options.seed), flush=True)
    work = launch.work_folder(options.work, "endings")
    world = World(options, work)
    began = now()
    try:
        world.start()
    except (launch.StepFailed, OSError, Violation) as failure:
        print("FAIL: the program did not start: %s" % failure)
        if world.program is not None:
            print(world.program.output())
            world.program.kill()
        return 1
    print("program on control port %d, data ports %d-%d; %d sessions for %.0f s"
          % ((world.port,) + world.data_ports + (options.sessions, options.duration)), flush=True)
    sessions = [Session(world, number) for number in range(1, options.sessions + 1)]
    world.sessions = sessions
    try:
        for session in sessions:
            session.start()
        for session in sessions:
            session.join(options.duration + 4 * REPLY_BOUND)
        stuck = [session.name for session in sessions if session.is_alive()]
        if stuck:
            world.report(None, "sessions still in a step at the end: %s" % ", ".join(stuck))
        world.stop.set()
        finish(world)
    finally:
        world.stop.set()
        world.program.kill()
    elapsed = now() - began
    summary(world, elapsed, options.sessions)
    if world.violations:
        print("FAIL: %d violation(s); seed %d; program output: %s; work folder kept: %s"
              % (len(world.violations), options.seed, world.program.output_path, work))
        return 1
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    print("client endings run passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
