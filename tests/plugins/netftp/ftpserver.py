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
  take.txt       a receiver that takes each file the moment it has its final
                 name: after an RNTO, or a completed STOR to a name that does
                 not start with ".", the file is moved at once into the
                 folder "taken" of the home folder (a second file of a name
                 there is kept beside the first, "<name>.<n>")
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
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None
TRIGGER_CALLS = {}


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

    def take(self, path):
        """Moves a file that has its final name into "taken" (take.txt)."""
        switch = control_file("take.txt")
        if not switch or not os.path.exists(switch) or os.path.basename(path).startswith("."):
            return
        if not os.path.isfile(path):
            return
        taken = os.path.join(ARGS.home, "taken")
        os.makedirs(taken, exist_ok=True)
        target = os.path.join(taken, os.path.basename(path))
        n = 1
        while os.path.exists(target):
            target = os.path.join(taken, "%s.%d" % (os.path.basename(path), n))
            n += 1
        os.rename(path, target)

    def ftp_RNTO(self, path):
        result = FTPHandler.ftp_RNTO(self, path)
        self.take(path)
        return result

    def on_file_received(self, file):
        self.take(file)

    def ftp_SIZE(self, path):
        if self.switched_on("no-size.txt", "502 Command not implemented."):
            return None
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_MLSD(self, path):
        if self.switched_on("no-mlsd.txt", "502 Command not implemented."):
            return None
        return FTPHandler.ftp_MLSD(self, path)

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
