#!/usr/bin/env python3
"""Client run: real FTP clients against the built quenmore-ftp program.

Starts the program once with --console on a free control port and a free
passive port range (as the protocol run does, whose start-up code this
reuses), with a settings file naming a fresh storage folder, any extension
accepted, no password and unflushed uploads. Then each client program does
its jobs, every call bounded in time, and every transferred file is compared
byte for byte with its source: files of a few MiB of binary content (every
byte value, CR and LF among them) whose names hold blanks, two-level trees,
continued uploads and downloads, listings, active and passive mode.

  tests/interop/client_run.py --program build/quenmore-ftp [--client curl ...]

A second instance serves FTP over TLS (TLS=implicit: AUTH TLS on its control
port, TLS from the first byte on its implicit port) with the self-signed
certificate it makes beside its settings file on the first start; the TLS
clients trust that certificate file alone, verification stays on. They
upload, download and list through it byte-exact, explicit and implicit, also
several times over one control connection; a hundred curl uploads that close
their data connection right after the data all arrive whole; a second
control connection of the same user may resume the first's session; and a
protected data connection that does not resume a session of the client must
be refused (TLSRequireSessionReuse is left at its default, on).

Clients: curl, lftp, wget, ncftp (ncftpput, ncftpget, ncftpls), busybox
(ftpput, ftpget), tnftp, and Python's ftplib through ftplib_client.py. A
client whose program is missing is skipped with a "skip" line; when every
case is skipped the run exits 77.

Prints one line per case: client, job, then "ok", "FAIL: reason" (the
check that failed, the client's exit code and its first telling lines) or
"skip: reason"; then "N passed, N failed, N skipped". Exits 1 when any case
failed, keeping its work folder for a look.

The program's drop-box policy shapes the expectations: an upload never
overwrites (a second upload of a name is stored as name(1).ext), so a
continued upload must grow the one file it continues and leave no numbered
copy; files written just now may be fetched. The part a broken-off transfer
left behind holds the source's bytes inverted, so that the result shows
that only the rest was sent: that part followed by the source's rest.
"""

import argparse
import os
import random
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(HERE, os.pardir, "protocol"))
import protocol_run as launch  # noqa: E402  (free ports, the program as a process)

HOST = launch.HOST
# No password is configured, so any name logs in; ftplib_client.py uses these.
USER = "interop"
PASSWORD = "secret"
FTPLIB_CLIENT = os.path.join(HERE, "ftplib_client.py")

MIB = 1024 * 1024
FILE_SIZE = 3 * MIB + 123  # several transfer blocks and an odd tail
PART_SIZE = MIB + 17  # what a broken-off transfer left behind
CLIENT_BOUND = 30  # seconds for each client call; the clients' own time-outs are shorter
CLIENT_TIMEOUT = "10"  # the clients' own network time-out, in seconds
DATA_PORT_COUNT = 16
STOP_BOUND = 20.0

# A folder to list: two files and a folder whose content must not show.
LIST_FOLDER = "list dir"
LIST_FILES = {"a file.pdf": 1000, "b.bin": 77}
LIST_SUBFOLDER = "sub dir"

# A two-level tree: relative path -> size.
TREE = {
    "top file.pdf": 2 * MIB + 5,
    "notes.txt": 4321,
    "inner dir/deep file.bin": MIB + 3,
    "inner dir/more.csv": 999,
}


def content(name, size):
    """Bytes of every value, different for each name, the same on every run."""
    return random.Random(name).randbytes(size)


# Every byte inverted: a part left by a broken-off transfer is written in
# this form, so that a client that sends or fetches the whole file again
# instead of only the rest is told apart from one that continues.
INVERTED = bytes(range(255, -1, -1))


def marked(data):
    return data.translate(INVERTED)


def tree_content(prefix):
    return {path: content(prefix + "/" + path, size) for path, size in TREE.items()}


class CaseFailed(Exception):
    pass


# --- comparing ------------------------------------------------------------


def read_file(path):
    with open(path, "rb") as stored:
        return stored.read()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def difference(got, wanted):
    """How `got` differs from `wanted`, in a few words; None when equal."""
    if got == wanted:
        return None
    for index, (a, b) in enumerate(zip(got, wanted)):
        if a != b:
            return "%d bytes, expected %d, first difference at byte %d" % (
                len(got), len(wanted), index)
    return "%d bytes, expected %d, the same up to there" % (len(got), len(wanted))


def check_file(path, wanted, what):
    if not os.path.isfile(path):
        raise CaseFailed("%s: no file %r" % (what, path))
    problem = difference(read_file(path), wanted)
    if problem:
        raise CaseFailed("%s: %s" % (what, problem))


def check_absent(path, what):
    if os.path.lexists(path):
        raise CaseFailed("%s: %r exists" % (what, os.path.basename(path)))


def read_tree(folder):
    """Files below `folder` (relative path -> bytes) and empty folders."""
    files, empty = {}, []
    for top, folders, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            files[os.path.relpath(path, folder)] = read_file(path)
        if not folders and not names and top != folder:
            empty.append(os.path.relpath(top, folder))
    return files, empty


def check_tree(folder, wanted, what):
    """The folder holds exactly the files of `wanted`, nothing else."""
    if not os.path.isdir(folder):
        raise CaseFailed("%s: no folder %r" % (what, folder))
    files, empty = read_tree(folder)
    problems = []
    missing = sorted(set(wanted) - set(files))
    extra = sorted(set(files) - set(wanted))
    if missing:
        problems.append("missing %s" % missing)
    if extra:
        problems.append("extra %s" % extra)
    if empty:
        problems.append("extra empty folders %s" % sorted(empty))
    for path in sorted(set(wanted) & set(files)):
        problem = difference(files[path], wanted[path])
        if problem:
            problems.append("%r: %s" % (path, problem))
    if problems:
        raise CaseFailed("%s: %s" % (what, "; ".join(problems)))


def check_names(got, wanted, what):
    if sorted(got) != sorted(wanted):
        raise CaseFailed("%s: %r, expected %r" % (what, sorted(got), sorted(wanted)))


# --- client calls -----------------------------------------------------------


class ClientResult:
    def __init__(self, argv, code, stdout, stderr):
        self.argv = argv
        self.code = code  # None: stopped at the bound
        self.stdout = stdout
        self.stderr = stderr

    @property
    def output(self):
        return self.stdout + self.stderr

    def summary(self):
        """The exit code and the output's first telling lines: FTP error
        replies and error messages when there are any, else the first lines."""
        if self.code is None:
            head = "%s stopped after %d s" % (os.path.basename(self.argv[0]), CLIENT_BOUND)
        else:
            head = "%s exit %d" % (os.path.basename(self.argv[0]), self.code)
        lines = [line.strip() for line in self.output.splitlines() if line.strip()]
        telling = [line for line in lines
                   if line[:1] in "45" and line[:3].isdigit()
                   or any(word in line.lower() for word in
                          ("error", "fail", "denied", "refused", "not ", "cannot", "can't",
                           "unable", "timed out", "timeout"))]
        shown = (telling or lines)[:3]
        return head + ("" if not shown else ": " + " | ".join(line[:160] for line in shown))


def call(argv, stdin=None, env=None):
    """Runs one client program to its end, bounded; its whole process group
    is ended at the bound."""
    process = subprocess.Popen(argv, env=env, start_new_session=True,
                               stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(stdin.encode() if stdin is not None else None,
                                       timeout=CLIENT_BOUND)
        code = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        code = None
    return ClientResult(argv, code, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"))


def lftp_quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# --- the run ---------------------------------------------------------------


def free_port_range(count, taken):
    """First and last port of `count` consecutive free loopback ports."""
    for _ in range(200):
        first = launch.free_port(taken)
        ports = range(first, first + count)
        if ports[-1] >= 32768 or any(port in taken for port in ports):
            continue
        try:
            for port in ports:
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                    # As the server binds its passive ports: a port whose
                    # last connection lingers in TIME_WAIT is free to it.
                    probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                    probe.bind((HOST, port))
        except OSError:
            continue
        return ports[0], ports[-1]
    raise launch.StepFailed("no %d consecutive free ports found" % count)


def write_settings(path, data_dir, extra=""):
    with open(path, "w") as out:
        out.write("; written by client_run.py\n"
                  "[AppSettings]\n"
                  "DataDir=%s\n"
                  "IgnoreExtension=true\n"
                  "SyncUploads=false\n" % data_dir + extra)


class Run:
    def __init__(self, options, work):
        self.options = options
        self.work = work
        self.data_dir = os.path.join(work, "store dir")
        self.local_dir = os.path.join(work, "local dir")
        # The clients' own settings and state stay inside the run.
        self.env = dict(os.environ, HOME=os.path.join(work, "home"), LC_ALL="C.UTF-8")
        self.port = launch.free_port()
        self.data_ports = free_port_range(DATA_PORT_COUNT, taken=(self.port,))
        # The TLS instance: its own folder, where it makes its certificate,
        # and its own ports; the same storage folder.
        self.tls_dir = os.path.join(work, "tls")
        self.certificate = os.path.join(self.tls_dir, "quenmore-ftp-cert.pem")
        taken = (self.port,) + tuple(range(self.data_ports[0], self.data_ports[1] + 1))
        self.tls_port = launch.free_port(taken)
        self.implicit_port = launch.free_port(taken + (self.tls_port,))
        self.tls_data_ports = free_port_range(
            DATA_PORT_COUNT, taken=taken + (self.tls_port, self.implicit_port))
        self.tls_program = None
        self.program = None
        self.last = None
        self.case_number = 0

    # -- the program --

    def start(self):
        for folder in (self.data_dir, self.local_dir, self.env["HOME"]):
            os.makedirs(folder)
        settings = os.path.join(self.work, "quenmore-ftp.ini")
        write_settings(settings, self.data_dir)
        self.program = launch.Program(
            shlex.split(self.options.program), settings, self.port,
            "%d-%d" % self.data_ports, os.path.join(self.work, "unused record.txt"), self.work,
            launch.PathForm(False))
        os.makedirs(self.tls_dir)
        tls_settings = os.path.join(self.tls_dir, "quenmore-ftp.ini")
        write_settings(tls_settings, self.data_dir,
                       "TLS=implicit\nImplicitTLSPort=%d\n" % self.implicit_port)
        self.tls_program = launch.Program(
            shlex.split(self.options.program), tls_settings, self.tls_port,
            "%d-%d" % self.tls_data_ports, os.path.join(self.tls_dir, "unused record.txt"),
            self.tls_dir, launch.PathForm(False))
        launch.connect_when_ready(self.program, self.port).close()
        launch.connect_when_ready(self.tls_program, self.tls_port).close()
        if not os.path.isfile(self.certificate):
            raise launch.StepFailed("the TLS instance made no %r" % self.certificate)
        self.write_list_folder()
        print("program on control port %d, data ports %d-%d" % ((self.port,) + self.data_ports),
              flush=True)
        print("TLS instance on control port %d, implicit TLS port %d, data ports %d-%d"
              % ((self.tls_port, self.implicit_port) + self.tls_data_ports), flush=True)

    def stop(self):
        for program in (self.program, self.tls_program):
            if program is None or not program.running():
                continue
            program.process.send_signal(signal.SIGTERM)
            try:
                program.process.wait(timeout=STOP_BOUND)
            except subprocess.TimeoutExpired:
                program.kill()

    def program_log_since(self, program, start, most=4):
        """The program's log lines since `start`, less connects and
        disconnects."""
        lines = program.output()[start:].splitlines()
        return [line for line in lines if line.strip()
                and not line.endswith((" connected", " disonnected"))][:most]

    # -- paths and shared material --

    def stored(self, *names):
        return os.path.join(self.data_dir, *names)

    def store(self, name, data):
        """Puts a file into the storage folder directly, fresh."""
        write_file(self.stored(name), data)

    def new_local(self):
        """A fresh local folder for one case."""
        self.case_number += 1
        folder = os.path.join(self.local_dir, "case %02d" % self.case_number)
        os.makedirs(folder)
        return folder

    def url(self, remote, scheme="ftp", port=None):
        return "%s://%s:%d/%s" % (scheme, HOST, port or self.port, urllib.parse.quote(remote))

    def write_list_folder(self):
        for name, size in LIST_FILES.items():
            self.store(os.path.join(LIST_FOLDER, name), content(name, size))
        self.store(os.path.join(LIST_FOLDER, LIST_SUBFOLDER, "not listed.txt"), b"inside\n")

    # -- calling clients --

    def client(self, argv, stdin=None):
        """Runs a client; a non-zero exit, or reaching the bound, fails the
        case."""
        self.last = call(argv, stdin=stdin, env=self.env)
        if self.last.code != 0:
            raise CaseFailed(self.last.summary())
        return self.last

    def curl(self, *words):
        return self.client(["curl", "-q", "-sS", "--connect-timeout", CLIENT_TIMEOUT,
                            "--max-time", "25", "--user", USER + ":" + PASSWORD] + list(words))

    def curl_active(self, *words):
        """-P - makes curl listen and send EPRT or PORT; -v shows which."""
        result = self.curl("-v", "-P", "-", *words)
        if "> EPRT " not in result.stderr and "> PORT " not in result.stderr:
            raise CaseFailed("curl sent neither EPRT nor PORT: " + result.summary())
        return result

    def lftp(self, commands):
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout %s; "
                  "set net:reconnect-interval-base 1; set ftp:ssl-allow no; "
                  "open -u %s,%s -p %d %s; %s" % (CLIENT_TIMEOUT, USER, PASSWORD, self.port, HOST,
                                                  commands))
        return self.client(["lftp", "-c", script])

    def wget(self, *words):
        return self.client(["wget", "--no-config", "-nv", "--tries=1",
                            "--timeout=" + CLIENT_TIMEOUT, "--user=" + USER,
                            "--password=" + PASSWORD] + list(words))

    def ncftp(self, program, *words):
        return self.client([program, "-u", USER, "-p", PASSWORD, "-P", str(self.port),
                            "-t", CLIENT_TIMEOUT] + list(words))

    def busybox(self, applet, *words):
        return self.client(["busybox", applet, "-u", USER, "-p", PASSWORD, "-P", str(self.port),
                            HOST] + list(words))

    def tnftp(self, mode, commands):
        """Runs tnftp on a script; `mode` is "passive" or "active". tnftp's
        exit code says nothing about its commands, so the transcript (-v) is
        what shows failures."""
        script = "\n".join(["open %s %d" % (HOST, self.port), "user %s %s" % (USER, PASSWORD),
                            "binary"] + commands + ["quit", ""])
        flag = "-p" if mode == "passive" else "-A"
        result = self.client(["tnftp", "-n", "-v", "-i", "-e", flag], stdin=script)
        # tnftp falls back from one mode to the other by itself.
        said = {"passive": ("Entering Passive Mode", "Entering Extended Passive Mode"),
                "active": ("PORT Command successful", "EPRT Command successful")}[mode]
        if not any(text in result.output for text in said):
            raise CaseFailed("no %s data connection made: %s" % (mode, result.summary()))
        return result

    def ftplib(self, action, *words):
        return self.client([sys.executable, FTPLIB_CLIENT, str(self.port), action] + list(words))

    # -- TLS clients, all against the TLS instance, trusting its certificate --

    def tls_url(self, flavour, remote):
        implicit = CURL_TLS[flavour][1]
        return (self.url(remote, "ftps", self.implicit_port) if implicit
                else self.url(remote, port=self.tls_port))

    def curl_tls(self, flavour, remote, *words):
        """`flavour` is a key of CURL_TLS; -v shows the PROT it sent.
        `remote` None: the URLs are among `words`."""
        flags, _, protection = CURL_TLS[flavour]
        urls = [] if remote is None else [self.tls_url(flavour, remote)]
        result = self.curl("-v", "--cacert", self.certificate, *(flags + list(words) + urls))
        if "> PROT %s" % protection not in result.stderr:
            raise CaseFailed("curl did not send PROT %s: %s" % (protection, result.summary()))
        return result

    def lftp_tls(self, commands, implicit=False):
        where = ("ftps://%s:%d" % (HOST, self.implicit_port) if implicit
                 else "-p %d %s" % (self.tls_port, HOST))
        script = ("set cmd:fail-exit yes; set net:max-retries 1; set net:timeout %s; "
                  "set net:reconnect-interval-base 1; set ftp:ssl-force true; "
                  "set ftp:ssl-protect-data true; set ssl:verify-certificate yes; "
                  "set ssl:ca-file %s; open -u %s,%s %s; %s"
                  % (CLIENT_TIMEOUT, lftp_quote(self.certificate), USER, PASSWORD, where,
                     commands))
        return self.client(["lftp", "-c", script])

    def ftplib_tls_argv(self, resume, action, *words, implicit=False):
        return ([sys.executable, FTPLIB_CLIENT, "--tls", self.certificate]
                + (["--implicit"] if implicit else [])
                + ([] if resume else ["--no-resume"])
                + [str(self.implicit_port if implicit else self.tls_port), action] + list(words))

    def ftplib_tls(self, action, *words, implicit=False):
        return self.client(self.ftplib_tls_argv(True, action, *words, implicit=implicit))


# --- the cases ---------------------------------------------------------------
# Each takes the run and a fresh local folder and raises CaseFailed.


def upload_case(send):
    """An upload of a new name arrives whole, under that name."""
    def case(run, here, name):
        data = content(name, FILE_SIZE)
        local = os.path.join(here, name)
        write_file(local, data)
        send(run, local, name)
        check_file(run.stored(name), data, "stored file")
        base, extension = os.path.splitext(name)
        check_absent(run.stored(base + "(1)" + extension), "numbered copy")
    return case


def download_case(fetch):
    """A fresh stored file arrives whole."""
    def case(run, here, name):
        data = content(name, FILE_SIZE)
        run.store(name, data)
        local = os.path.join(here, name)
        fetch(run, name, local, here)
        check_file(local, data, "downloaded file")
    return case


def continued_download_case(fetch):
    """The local file holds the first part (marked); the client fetches the
    rest and appends it."""
    def case(run, here, name):
        data = content(name, FILE_SIZE)
        run.store(name, data)
        local = os.path.join(here, name)
        write_file(local, marked(data[:PART_SIZE]))
        fetch(run, name, local, here)
        if os.path.isfile(local) and read_file(local) == data:
            raise CaseFailed("the whole file was fetched again, not continued")
        check_file(local, marked(data[:PART_SIZE]) + data[PART_SIZE:], "continued download")
    return case


def continued_upload_case(send_part, send_rest):
    """A first upload brought only the first part (marked); the continued
    upload must add the rest to that same file, leaving no numbered copy."""
    def case(run, here, name):
        data = content(name, FILE_SIZE)
        part = os.path.join(here, "part", name)
        whole = os.path.join(here, "whole", name)
        write_file(part, marked(data[:PART_SIZE]))
        write_file(whole, data)
        try:
            send_part(run, part, name)
        except CaseFailed as failure:
            raise CaseFailed("upload of the first part: %s" % failure)
        check_file(run.stored(name), marked(data[:PART_SIZE]), "first part")
        send_rest(run, whole, name)
        base, extension = os.path.splitext(name)
        numbered = run.stored(base + "(1)" + extension)
        if os.path.isfile(numbered) and read_file(numbered) == data:
            raise CaseFailed("the whole file was sent again as a new upload %r, not continued"
                             % os.path.basename(numbered))
        if read_file(run.stored(name)) == data:
            raise CaseFailed("the whole file was sent again over the part, not continued")
        check_file(run.stored(name), marked(data[:PART_SIZE]) + data[PART_SIZE:],
                   "continued upload")
        check_absent(numbered, "numbered copy")
    return case


def expected_list_names():
    return list(LIST_FILES) + [LIST_SUBFOLDER]


def long_listing_names(text, what):
    """Names of a LIST body, checking each line's kind letter."""
    names = []
    for line in text.splitlines():
        if not line.strip() or line.startswith("total "):
            continue
        fields = line.split(None, 8)
        if len(fields) < 9:
            raise CaseFailed("%s: not a long listing line: %r" % (what, line))
        name = fields[8]
        kind = "d" if name == LIST_SUBFOLDER else "-"
        if line[0] != kind:
            raise CaseFailed("%s: %r should start with %r" % (what, line, kind))
        names.append(name)
    return names


# curl

def curl_upload(run, local, name):
    run.curl("-T", local, run.url(name))


def curl_download(run, name, local, here):
    run.curl("-o", local, run.url(name))


def curl_continue_download(run, name, local, here):
    run.curl("-C", "-", "-o", local, run.url(name))


def curl_continue_upload(run, local, name):
    run.curl("-C", "-", "-T", local, run.url(name))


def curl_list_only(run, here, name):
    result = run.curl("--list-only", run.url(LIST_FOLDER + "/"))
    check_names(result.stdout.splitlines(), expected_list_names(), "--list-only")


def curl_create_dirs_existing(run, here, name):
    folder = "curl existing dir"
    os.makedirs(run.stored(folder))
    data = content(name, FILE_SIZE)
    local = os.path.join(here, name)
    write_file(local, data)
    run.curl("--ftp-create-dirs", "-T", local, run.url(folder + "/" + name))
    check_tree(run.stored(folder), {name: data}, "the existing folder")


def curl_active_upload(run, local, name):
    run.curl_active("-T", local, run.url(name))


def curl_active_download(run, name, local, here):
    run.curl_active("-o", local, run.url(name))


# lftp

def lftp_put(run, local, name):
    run.lftp("put %s -o %s" % (lftp_quote(local), lftp_quote(name)))


def lftp_get(run, name, local, here):
    run.lftp("get %s -o %s" % (lftp_quote(name), lftp_quote(local)))


def lftp_put_continue(run, local, name):
    run.lftp("put -c %s -o %s" % (lftp_quote(local), lftp_quote(name)))


def lftp_mirror(run, here, name):
    tree = tree_content(name)
    for path, data in tree.items():
        run.store(os.path.join(name, path), data)
    target = os.path.join(here, "copy")
    run.lftp("mirror %s %s" % (lftp_quote(name), lftp_quote(target)))
    check_tree(target, tree, "mirrored tree")


def lftp_mirror_reverse(run, here, name):
    tree = tree_content(name)
    source = os.path.join(here, "tree")
    for path, data in tree.items():
        write_file(os.path.join(source, path), data)
    run.lftp("mirror -R %s %s" % (lftp_quote(source), lftp_quote(name)))
    check_tree(run.stored(name), tree, "stored tree")


def lftp_mirror_reverse_verbose(run, here, name):
    """With --verbose, lftp reports every refused chmod and its mirror then
    exits 1; the server keeps no permissions, and its SITE CHMOD answer must
    not count as a failure."""
    tree = {"a.txt": b"a\n", "inner/b.txt": b"b\n"}
    source = os.path.join(here, "small tree")
    for path, data in tree.items():
        write_file(os.path.join(source, path), data)
    result = run.lftp("mirror -R --verbose %s %s" % (lftp_quote(source), lftp_quote(name)))
    if "chmod" in result.output.lower():
        raise CaseFailed("a chmod was reported: " + result.summary())
    check_tree(run.stored(name), tree, "stored tree")


def lftp_cls(run, here, name):
    result = run.lftp("cls -1 %s" % lftp_quote(LIST_FOLDER + "/"))
    wanted = [LIST_FOLDER + "/" + entry for entry in LIST_FILES] + \
             [LIST_FOLDER + "/" + LIST_SUBFOLDER + "/"]
    check_names(result.stdout.splitlines(), wanted, "cls -1")


# wget

def wget_download(run, name, local, here):
    run.wget("-O", local, run.url(name))


def wget_continue(run, name, local, here):
    run.wget("-c", "-P", here, run.url(name))


def wget_recursive(run, here, name):
    tree = tree_content(name)
    for path, data in tree.items():
        run.store(os.path.join(name, path), data)
    run.wget("-r", "-nH", "-P", here, run.url(name) + "/")
    # Exactly the tree, below its own name, and nothing beside it.
    check_tree(here, {os.path.join(name, path): data for path, data in tree.items()},
               "downloaded tree")


# ncftp: ncftpput names the remote file after the local one.

def ncftpput_upload(run, local, name):
    run.ncftp("ncftpput", "-V", HOST, "/", local)


def ncftpput_resume(run, local, name):
    # -s: ncftpput 3.2.6 sends the whole file with sendfile() after its
    # REST, from the first byte instead of the restart offset.
    run.ncftp("ncftpput", "-V", "-z", "-s", HOST, "/", local)


def ncftpget_download(run, name, local, here):
    run.ncftp("ncftpget", "-V", HOST, here, "/" + name)


def ncftpls_list(run, here, name):
    result = run.ncftp("ncftpls", "-1", "ftp://%s/%s/" % (HOST, urllib.parse.quote(LIST_FOLDER)))
    check_names(result.stdout.splitlines(), expected_list_names(), "ncftpls -1")


def ncftpput_make_folder(run, here, name):
    # -m makes the folder only when CWD into it fails; this server answers a
    # CWD into a missing folder 250 and goes to the root (devices set up
    # with a wrong folder still deliver), so -m is tried with a folder that
    # exists, the case it must not disturb.
    folder = "ncftp existing dir"
    os.makedirs(run.stored(folder), exist_ok=True)
    data = content(name, FILE_SIZE)
    local = os.path.join(here, name)
    write_file(local, data)
    run.ncftp("ncftpput", "-V", "-m", HOST, "/" + folder, local)
    check_tree(run.stored(folder), {name: data}, "the existing folder")


# busybox

def busybox_put(run, local, name):
    run.busybox("ftpput", name, local)


def busybox_get(run, name, local, here):
    run.busybox("ftpget", local, name)


# tnftp

def tnftp_put(mode):
    def put(run, local, name):
        run.tnftp(mode, ['put "%s" "%s"' % (local, name)])
    return put


def tnftp_get(mode):
    def get(run, name, local, here):
        run.tnftp(mode, ['get "%s" "%s"' % (name, local)])
    return get


def tnftp_reget(run, name, local, here):
    run.tnftp("passive", ['reget "%s" "%s"' % (name, local)])


def tnftp_ls(run, here, name):
    listing = os.path.join(here, "listing.txt")
    run.tnftp("passive", ['ls "%s" "%s"' % (LIST_FOLDER, listing)])
    if not os.path.isfile(listing):
        raise CaseFailed("ls wrote no listing")
    with open(listing, encoding="utf-8", errors="replace") as text:
        names = long_listing_names(text.read(), "ls")
    check_names(names, expected_list_names(), "ls")


# ftplib

def ftplib_upload(run, local, name):
    run.ftplib("upload", local, name)


def ftplib_restart(run, local, name):
    run.ftplib("restart", local, name)


def ftplib_reget(run, name, local, here):
    run.ftplib("reget", name, local)


def ftplib_mlsd(run, here, name):
    result = run.ftplib("mlsd", LIST_FOLDER)
    entries = {}
    for line in result.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) != 3:
            raise CaseFailed("mlsd: unexpected line %r" % line)
        entry, kind, size = fields
        # The current and parent folder may be listed; they are no entries.
        if kind in ("cdir", "pdir"):
            continue
        entries[entry] = (kind, size if kind == "file" else "")
    wanted = {entry: ("file", str(size)) for entry, size in LIST_FILES.items()}
    wanted[LIST_SUBFOLDER] = ("dir", "")
    if entries != wanted:
        raise CaseFailed("mlsd: entries %r, expected %r" % (entries, wanted))


# FTP over TLS

# flavour -> (curl's flags, implicit port?, the PROT it must send)
CURL_TLS = {
    "--ssl-reqd": (["--ssl-reqd"], False, "P"),
    "--ftp-ssl-control": (["--ftp-ssl-control"], False, "C"),
    "ftps://": ([], True, "P"),
}


def curl_tls_upload(flavour):
    def upload(run, local, name):
        run.curl_tls(flavour, name, "-T", local)
    return upload


def curl_tls_download(flavour):
    def download(run, name, local, here):
        run.curl_tls(flavour, name, "-o", local)
    return download


def curl_tls_list(flavour):
    def case(run, here, name):
        result = run.curl_tls(flavour, LIST_FOLDER + "/", "--list-only")
        check_names(result.stdout.splitlines(), expected_list_names(), "--list-only")
    return case


def lftp_tls_put(run, local, name):
    run.lftp_tls("put %s -o %s" % (lftp_quote(local), lftp_quote(name)))


def lftp_tls_get(run, name, local, here):
    run.lftp_tls("get %s -o %s" % (lftp_quote(name), lftp_quote(local)))


def lftp_tls_cls(run, here, name):
    result = run.lftp_tls("cls -1 %s" % lftp_quote(LIST_FOLDER + "/"))
    wanted = [LIST_FOLDER + "/" + entry for entry in LIST_FILES] + \
             [LIST_FOLDER + "/" + LIST_SUBFOLDER + "/"]
    check_names(result.stdout.splitlines(), wanted, "cls -1")


def ftplib_tls_upload(run, local, name):
    run.ftplib_tls("upload", local, name)


def ftplib_tls_download(run, name, local, here):
    run.ftplib_tls("download", name, local)


def ftplib_tls_nlst(run, here, name):
    result = run.ftplib_tls("nlst", LIST_FOLDER)
    check_names([entry.rsplit("/", 1)[-1] for entry in result.stdout.splitlines()],
                expected_list_names(), "nlst")


def curl_tls_uploads(count, size):
    """`count` curl processes each upload a file of `size` and close their
    data connection at once: every one 226 and byte-exact (a session ticket
    left unread on the data connection would make the client's system reset
    it over the last bytes)."""
    def case(run, here, name):
        base, extension = os.path.splitext(name)
        for number in range(count):
            remote = "%s %03d%s" % (base, number, extension)
            data = content(remote, size)
            local = os.path.join(here, remote)
            write_file(local, data)
            try:
                run.curl_tls("--ssl-reqd", remote, "-T", local)
                check_file(run.stored(remote), data, "stored file")
            except CaseFailed as failure:
                raise CaseFailed("upload %d of %d: %s" % (number + 1, count, failure))
            os.remove(local)
    return case


def curl_tls_one_session(flavour):
    """Four uploads through one curl and one control connection: each data
    connection resumes a session (OpenSSL's client resumes a TLS 1.3 session
    once, so each needs a new one)."""
    def case(run, here, name):
        base, extension = os.path.splitext(name)
        words, sent = [], {}
        for number in range(4):
            remote = "%s %d%s" % (base, number, extension)
            sent[remote] = content(remote, FILE_SIZE)
            write_file(os.path.join(here, remote), sent[remote])
            words += ["-T", os.path.join(here, remote), run.tls_url(flavour, remote)]
        result = run.curl_tls(flavour, None, *words)
        if result.stderr.count("Re-using existing connection") < 3:
            raise CaseFailed("curl did not keep one control connection: " + result.summary())
        for remote, data in sent.items():
            check_file(run.stored(remote), data, "stored " + remote)
    return case


def ftplib_tls_one_session(implicit):
    """Upload, download, listing and a second upload over one control
    connection, each data connection resuming the control connection's
    newest session."""
    def case(run, here, name):
        data = content(name, FILE_SIZE)
        local = os.path.join(here, name)
        write_file(local, data)
        fetched = os.path.join(here, "fetched.bin")
        run.ftplib_tls("session", local, name, fetched, implicit=implicit)
        check_file(run.stored(name), data, "stored file")
        base, extension = os.path.splitext(name)
        check_file(run.stored(base + "(1)" + extension), data, "second upload")
        check_file(fetched, data, "downloaded file")
    return case


def ftplib_tls_pooled(run, here, name):
    """Two control connections of one user, one session cache: the second's
    data connection resumes the first's session, and is served."""
    data = content(name, FILE_SIZE)
    run.store(name, data)
    fetched = os.path.join(here, name)
    run.ftplib_tls("pooled", name, fetched)
    check_file(fetched, data, "downloaded file")


def lftp_tls_several(implicit):
    """Two uploads, a download and a listing in one lftp session."""
    def case(run, here, name):
        base, extension = os.path.splitext(name)
        data = content(name, FILE_SIZE)
        local = os.path.join(here, name)
        write_file(local, data)
        second = base + " again" + extension
        fetched = os.path.join(here, "fetched.bin")
        result = run.lftp_tls("put %s -o %s; put %s -o %s; get %s -o %s; cls -1"
                              % (lftp_quote(local), lftp_quote(name), lftp_quote(local),
                                 lftp_quote(second), lftp_quote(name), lftp_quote(fetched)),
                              implicit=implicit)
        check_file(run.stored(name), data, "stored file")
        check_file(run.stored(second), data, "second stored file")
        check_file(fetched, data, "downloaded file")
        if name not in result.stdout.splitlines():
            raise CaseFailed("cls -1 does not show %r: %s" % (name, result.summary()))
    return case


def wget_tls_download(implicit):
    def download(run, name, local, here):
        words = ["--ca-certificate=" + run.certificate, "-O", local]
        if implicit:
            words += ["--ftps-implicit", run.url(name, "ftps", run.implicit_port)]
        else:
            words += [run.url(name, "ftps", run.tls_port)]
        run.wget(*words)
    return download


def ftplib_tls_no_resume_refused(run, here, name):
    """Stock ftplib's data connection starts a new TLS session: the server
    refuses it, answers 425, and nothing is written locally."""
    run.store(name, content(name, FILE_SIZE))
    local = os.path.join(here, name)
    log_start = len(run.tls_program.output())
    run.last = call(run.ftplib_tls_argv(False, "download", name, local), env=run.env)
    if run.last.code is None or run.last.code == 0:
        raise CaseFailed("the transfer was not refused")
    # Depending on when the server's close reaches it, ftplib stops at the
    # broken TLS data connection or at the 425 that follows.
    said = ([line for line in run.last.stderr.splitlines() if line.strip()] or [""])[-1]
    if not said.startswith(("ssl.SSL", "ConnectionResetError", "BrokenPipeError",
                            "ftplib.error_temp: 425 Can't open data connection.")):
        raise CaseFailed("the client did not say that the data connection failed")
    if os.path.isfile(local) and os.path.getsize(local) != 0:
        raise CaseFailed("%d bytes arrived anyway" % os.path.getsize(local))
    if "Protected data connection of %s refused: " % HOST not in \
            run.tls_program.output()[log_start:]:
        raise CaseFailed("the program did not log the refused data connection")


# (client, job, program needed, case, remote name), against the TLS instance
TLS_CASES = [
    (client, job, program, case, name)
    for flavour, short in (("--ssl-reqd", "explicit"), ("--ftp-ssl-control", "control only"),
                           ("ftps://", "implicit"))
    for client, job, program, case, name in (
        ("curl", "TLS %s upload" % flavour, "curl", upload_case(curl_tls_upload(flavour)),
         "curl tls %s upload.bin" % short),
        ("curl", "TLS %s download" % flavour, "curl",
         download_case(curl_tls_download(flavour)), "curl tls %s download.bin" % short),
        ("curl", "TLS %s --list-only" % flavour, "curl", curl_tls_list(flavour), None),
    )
] + [
    ("lftp", "TLS put", "lftp", upload_case(lftp_tls_put), "lftp tls put.bin"),
    ("lftp", "TLS get", "lftp", download_case(lftp_tls_get), "lftp tls get.bin"),
    ("lftp", "TLS cls", "lftp", lftp_tls_cls, None),
    ("ftplib", "TLS prot_p resumed storbinary", sys.executable,
     upload_case(ftplib_tls_upload), "ftplib tls stor.bin"),
    ("ftplib", "TLS prot_p resumed retrbinary", sys.executable,
     download_case(ftplib_tls_download), "ftplib tls retr.bin"),
    ("ftplib", "TLS prot_p resumed nlst", sys.executable, ftplib_tls_nlst, None),
    ("ftplib", "TLS prot_p not resumed: refused", sys.executable,
     ftplib_tls_no_resume_refused, "ftplib tls refused.bin"),
    ("curl", "TLS --ssl-reqd 100 uploads of 1 MiB", "curl",
     curl_tls_uploads(100, MIB), "curl tls many.bin"),
    ("curl", "TLS --ssl-reqd upload of 200 MB", "curl",
     curl_tls_uploads(1, 200 * 1000 * 1000), "curl tls large.bin"),
    ("curl", "TLS --ssl-reqd 4 uploads, 1 session", "curl",
     curl_tls_one_session("--ssl-reqd"), "curl tls session.bin"),
    ("curl", "TLS ftps:// 4 uploads, 1 session", "curl",
     curl_tls_one_session("ftps://"), "curl tls implicit session.bin"),
    ("lftp", "TLS 4 jobs, 1 session", "lftp", lftp_tls_several(False), "lftp tls session.bin"),
    ("lftp", "TLS implicit 4 jobs, 1 session", "lftp", lftp_tls_several(True),
     "lftp tls implicit session.bin"),
    ("ftplib", "TLS 4 transfers, 1 session", sys.executable, ftplib_tls_one_session(False),
     "ftplib tls session.bin"),
    ("ftplib", "TLS implicit 4 transfers, 1 session", sys.executable,
     ftplib_tls_one_session(True), "ftplib tls implicit session.bin"),
    ("ftplib", "TLS pooled control connections", sys.executable, ftplib_tls_pooled,
     "ftplib tls pooled.bin"),
    ("wget", "TLS ftps:// download", "wget", download_case(wget_tls_download(False)),
     "wget tls download.bin"),
    ("wget", "TLS --ftps-implicit download", "wget", download_case(wget_tls_download(True)),
     "wget tls implicit download.bin"),
]


# (client, job, program needed, case, remote name)
CASES = [
    ("curl", "upload -T", "curl", upload_case(curl_upload), "curl upload.bin"),
    ("curl", "download", "curl", download_case(curl_download), "curl download.bin"),
    ("curl", "--list-only", "curl", curl_list_only, None),
    ("curl", "-C - download", "curl",
     continued_download_case(curl_continue_download), "curl continued download.bin"),
    ("curl", "-C - upload", "curl",
     continued_upload_case(curl_upload, curl_continue_upload), "curl continued upload.bin"),
    ("curl", "--ftp-create-dirs existing folder", "curl", curl_create_dirs_existing,
     "curl into folder.bin"),
    ("curl", "active -P - upload", "curl",
     upload_case(curl_active_upload), "curl active upload.bin"),
    ("curl", "active -P - download", "curl",
     download_case(curl_active_download), "curl active download.bin"),
    ("lftp", "put", "lftp", upload_case(lftp_put), "lftp put.bin"),
    ("lftp", "get", "lftp", download_case(lftp_get), "lftp get.bin"),
    ("lftp", "put -c", "lftp",
     continued_upload_case(lftp_put, lftp_put_continue), "lftp continued put.bin"),
    ("lftp", "mirror", "lftp", lftp_mirror, "lftp tree down"),
    ("lftp", "mirror -R", "lftp", lftp_mirror_reverse, "lftp tree up"),
    ("lftp", "mirror -R --verbose", "lftp", lftp_mirror_reverse_verbose, "lftp tree up verbose"),
    ("lftp", "cls", "lftp", lftp_cls, None),
    ("wget", "download", "wget", download_case(wget_download), "wget download.bin"),
    ("wget", "-r", "wget", wget_recursive, "wget tree"),
    ("wget", "-c", "wget", continued_download_case(wget_continue), "wget continued.bin"),
    ("ncftp", "ncftpput", "ncftpput", upload_case(ncftpput_upload), "ncftp put.bin"),
    ("ncftp", "ncftpget", "ncftpget", download_case(ncftpget_download), "ncftp get.bin"),
    ("ncftp", "ncftpls -1", "ncftpls", ncftpls_list, None),
    ("ncftp", "ncftpput -z", "ncftpput",
     continued_upload_case(ncftpput_upload, ncftpput_resume), "ncftp continued put.bin"),
    ("ncftp", "ncftpput -m", "ncftpput", ncftpput_make_folder, "ncftp into folder.bin"),
    ("busybox", "ftpput", "busybox", upload_case(busybox_put), "busybox put.bin"),
    ("busybox", "ftpget", "busybox", download_case(busybox_get), "busybox get.bin"),
    ("tnftp", "put passive", "tnftp", upload_case(tnftp_put("passive")), "tnftp put passive.bin"),
    ("tnftp", "get passive", "tnftp", download_case(tnftp_get("passive")),
     "tnftp get passive.bin"),
    ("tnftp", "put active", "tnftp", upload_case(tnftp_put("active")), "tnftp put active.bin"),
    ("tnftp", "get active", "tnftp", download_case(tnftp_get("active")), "tnftp get active.bin"),
    ("tnftp", "reget", "tnftp", continued_download_case(tnftp_reget), "tnftp reget.bin"),
    ("tnftp", "ls", "tnftp", tnftp_ls, None),
    ("ftplib", "storbinary rest=", sys.executable,
     continued_upload_case(ftplib_upload, ftplib_restart), "ftplib continued stor.bin"),
    ("ftplib", "retrbinary rest=", sys.executable,
     continued_download_case(ftplib_reget), "ftplib continued retr.bin"),
    ("ftplib", "mlsd", sys.executable, ftplib_mlsd, None),
]


def missing_program(program):
    """Why a client program cannot run here, or None."""
    if program == "busybox":
        if shutil.which("busybox") is None:
            return "busybox is not installed"
        applets = call(["busybox", "--list"]).stdout.split()
        absent = [applet for applet in ("ftpput", "ftpget") if applet not in applets]
        return "busybox has no %s" % " or ".join(absent) if absent else None
    if shutil.which(program) is None:
        return "%s is not installed" % program
    return None


def parse_options():
    parser = argparse.ArgumentParser(
        description="Runs real FTP clients against the quenmore-ftp program.")
    parser.add_argument("--program", required=True,
                        help="command that starts the program, split like a shell line")
    parser.add_argument("--client", action="append", default=[],
                        help="run only this client's cases (repeatable)")
    parser.add_argument("--work", help="scratch folder (created; default: a fresh temporary one)")
    return parser.parse_args()


def main():
    options = parse_options()
    work = launch.work_folder(options.work, "client run")
    run = Run(options, work)
    counts = {"ok": 0, "FAIL": 0, "skip": 0}

    def report(client, job, outcome, reason=""):
        counts[outcome] += 1
        print("%-8s %-36s %s%s" % (client, job, outcome, ": " + reason if reason else ""),
              flush=True)

    try:
        try:
            run.start()
        except (launch.StepFailed, OSError, EOFError) as failure:
            print("FAIL: the program did not start: %s" % failure)
            for what, program in (("program", run.program), ("TLS instance", run.tls_program)):
                print("--- %s output ---\n%s" % (what, program.output() if program else ""))
            print("work folder kept: %s" % work)
            return 1
        missing = {}
        for client, job, program, case, name, instance in (
                [entry + (run.program,) for entry in CASES]
                + [entry + (run.tls_program,) for entry in TLS_CASES]):
            if options.client and client not in options.client:
                continue
            if program not in missing:
                missing[program] = missing_program(program)
            if missing[program]:
                report(client, job, "skip", missing[program])
                continue
            if not instance.running():
                report(client, job, "FAIL", "the program has ended (code %s)"
                       % instance.process.returncode)
                continue
            run.last = None
            log_start = len(instance.output())
            try:
                case(run, run.new_local(), name)
            except CaseFailed as failure:
                reason = str(failure)
                if run.last is not None and run.last.summary() not in reason:
                    reason += " [" + run.last.summary() + "]"
                logged = run.program_log_since(instance, log_start)
                if logged:
                    reason += " [program log: " + " | ".join(logged) + "]"
                report(client, job, "FAIL", reason)
            except OSError as failure:
                report(client, job, "FAIL", "%s: %s" % (type(failure).__name__, failure))
            else:
                report(client, job, "ok")
        for what, instance in (("program", run.program), ("TLS inst.", run.tls_program)):
            if not instance.running():
                report(what, "runs through all cases", "FAIL",
                       "ended with code %s" % instance.process.returncode)
    finally:
        run.stop()

    print("%d passed, %d failed, %d skipped" % (counts["ok"], counts["FAIL"], counts["skip"]))
    if counts["FAIL"]:
        print("work folder kept: %s (the program's logs: %s, %s)"
              % (work, run.program.output_path, run.tls_program.output_path))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    if counts["ok"] == 0:
        print("no client could run")
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
