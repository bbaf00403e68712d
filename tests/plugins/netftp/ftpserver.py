#!/usr/bin/python3
"""The FTP server of the FTP module tests: pyftpdlib on 127.0.0.1 and a free
port, one user over one home folder. It prints its port on the first line of
its output, then serves until it is stopped.

Every command received is appended to the command log (--log) as the client
sent it, the password included, so that a test can see what went over the wire.

Behaviour a test switches on by files in the control folder (--control):
  nlst.txt       NLST answers with these names (one per LF; a CR stays in
                 the name) in place of the folder's listing
  nlst-error.txt NLST answers with this line (a reply such as
                 "550 No files found") in place of a listing
  no-rename.txt  RNFR is refused (550), as by a server that renames nothing
  no-size.txt    SIZE is not known (502)
  no-mlsd.txt    MLSD is not known (502)
  no-facts.txt   the server tells nothing but names: SIZE and MDTM are not
                 known (502), MLSD and MLST give no facts, LIST lists names
  take.txt       a receiver that takes each file the moment it has its final
                 name (after a STOR completes, after an RNTO): the file is
                 moved into the folder this file names, under a name of its
                 own ("<n>-<name>"), so nothing there is ever replaced; a
                 name starting with "." is a temporary one and stays (an
                 empty take.txt: into the folder "taken" of the home folder)
Besides:
  RETR of a file whose name starts with "drop" sends the first half of the
  file and then closes the data connection (the transfer is aborted);
  RETR of a file whose name starts with "grow" sends the file and then
  appends to it (it is still being written);
  RETR of a file whose name starts with "deny" is refused with 550;
  RETR of a file whose name starts with "short" sends its first quarter and
  then reports the transfer complete (226);
  RETR of a file whose name starts with "slow" sends one byte every 50 ms;
  DELE of a file whose name starts with "stuck" (or ".stuck", its temporary
  upload) is refused with 550.
  XTRG <codes> <text>: a trigger command that answers with the first code of
  the comma-separated list, the next call with the next code, the last one
  from then on; the reply text names the current folder.
"""
import argparse
import os
import itertools
import shutil
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None
TRIGGER_CALLS = {}
TAKEN = itertools.count(1)


def control_file(name):
    return os.path.join(ARGS.control, name) if ARGS.control else None


class DroppingProducer:
    """Gives half of the file, then aborts the data connection."""

    def __init__(self, handler, data):
        self.handler = handler
        self.data = data[: len(data) // 2]
        self.sent = False

    def more(self):
        if not self.sent:
            self.sent = True
            return self.data
        channel = self.handler.data_channel
        if channel is not None:
            channel.close()
        return b""


class GrowingProducer:
    """Gives the file as it is, then appends to it (a writer still at work)."""

    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.sent = False

    def more(self):
        if not self.sent:
            self.sent = True
            return self.data
        with open(self.path, "ab") as f:
            f.write(b"<!-- more -->")
        return b""


class TricklingProducer:
    """Gives the file one byte at a time, slowly."""

    def __init__(self, data):
        self.data = data

    def more(self):
        if not self.data:
            return b""
        time.sleep(0.05)
        byte, self.data = self.data[:1], self.data[1:]
        return byte


def take(path):
    """Moves a file that has its final name away, when take.txt says where."""
    where = control_file("take.txt")
    if not where or not os.path.exists(where) or os.path.basename(path).startswith("."):
        return
    with open(where, encoding="utf-8") as f:
        folder = f.read().strip() or os.path.join(ARGS.home, "taken")
    if os.path.isfile(path):
        os.makedirs(folder, exist_ok=True)
        shutil.move(path, os.path.join(folder, "%d-%s" % (next(TAKEN), os.path.basename(path))))


class TestHandler(FTPHandler):
    proto_cmds = FTPHandler.proto_cmds.copy()
    proto_cmds["XTRG"] = dict(perm=None, auth=True, arg=True, help="Syntax: XTRG <codes> <text>")

    def pre_process_command(self, line, cmd, arg):
        with open(ARGS.log, "a", encoding="utf-8", errors="surrogateescape") as log:
            log.write(line + "\n")
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_NLST(self, path):
        err = control_file("nlst-error.txt")
        if err and os.path.exists(err):
            with open(err, encoding="utf-8") as f:
                self.respond(f.read().strip())
            return None
        fixed = control_file("nlst.txt")
        if fixed and os.path.exists(fixed):
            with open(fixed, "rb") as f:
                names = [n for n in f.read().split(b"\n") if n]
            data = b"".join(n + b"\r\n" for n in names)
            self.push_dtp_data(data, cmd="NLST")
            return path
        return FTPHandler.ftp_NLST(self, path)

    def switched_on(self, name, reply):
        """Answers `reply` when the control file `name` exists."""
        path = control_file(name)
        if path and os.path.exists(path):
            self.respond(reply)
            return True
        return False

    def ftp_RNFR(self, path):
        if self.switched_on("no-rename.txt", "550 Renaming is not allowed here."):
            return None
        return FTPHandler.ftp_RNFR(self, path)

    def ftp_SIZE(self, path):
        if self.switched_on("no-size.txt", "502 Command not implemented."):
            return None
        if self.switched_on("no-facts.txt", "502 Command not implemented."):
            return None
        return FTPHandler.ftp_SIZE(self, path)

    def no_facts(self):
        path = control_file("no-facts.txt")
        return bool(path and os.path.exists(path))

    def ftp_MDTM(self, path):
        if self.switched_on("no-facts.txt", "502 Command not implemented."):
            return None
        return FTPHandler.ftp_MDTM(self, path)

    def ftp_LIST(self, path):
        if self.no_facts():
            return FTPHandler.ftp_NLST(self, path)
        return FTPHandler.ftp_LIST(self, path)

    def without_facts(self, command, path):
        """Runs MLSD or MLST with no facts when no-facts.txt is on."""
        if not self.no_facts():
            return command(self, path)
        kept = self._current_facts
        self._current_facts = []
        try:
            return command(self, path)
        finally:
            self._current_facts = kept

    def ftp_MLSD(self, path):
        if self.switched_on("no-mlsd.txt", "502 Command not implemented."):
            return None
        return self.without_facts(FTPHandler.ftp_MLSD, path)

    def ftp_MLST(self, path):
        return self.without_facts(FTPHandler.ftp_MLST, path)

    def ftp_DELE(self, path):
        if os.path.basename(path).lstrip(".").startswith("stuck"):
            self.respond("550 Permission denied.")
            return None
        return FTPHandler.ftp_DELE(self, path)

    def ftp_RETR(self, file):
        if os.path.basename(file).startswith("short"):
            with open(file, "rb") as f:
                data = f.read()
            self.push_dtp_data(data[: len(data) // 4], isproducer=False, cmd="RETR")
            return file
        if os.path.basename(file).startswith("slow"):
            with open(file, "rb") as f:
                data = f.read()
            self.push_dtp_data(TricklingProducer(data), isproducer=True, cmd="RETR")
            return file
        if os.path.basename(file).startswith("deny"):
            self.respond("550 Permission denied.")
            return None
        if os.path.basename(file).startswith("drop"):
            with open(file, "rb") as f:
                data = f.read()
            self.push_dtp_data(DroppingProducer(self, data), isproducer=True, cmd="RETR")
            return file
        if os.path.basename(file).startswith("grow"):
            with open(file, "rb") as f:
                data = f.read()
            self.push_dtp_data(GrowingProducer(file, data), isproducer=True, cmd="RETR")
            return file
        return FTPHandler.ftp_RETR(self, file)

    def on_file_received(self, file):
        take(file)

    def ftp_RNTO(self, path):
        done = FTPHandler.ftp_RNTO(self, path)
        if done:
            take(done[1])
        return done

    def ftp_XTRG(self, line):
        codes, _, text = line.partition(" ")
        codes = codes.split(",")
        n = TRIGGER_CALLS.get(line, 0)
        TRIGGER_CALLS[line] = n + 1
        code = codes[min(n, len(codes) - 1)]
        self.respond("%s Trigger %s in %s" % (code, text, self.fs.cwd))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--home", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--control")
    ARGS = p.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(ARGS.user, ARGS.password, ARGS.home, perm="elradfmwMT")
    TestHandler.authorizer = authorizer
    TestHandler.banner = "Kvarnlink test server ready."
    TestHandler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), TestHandler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    main()
