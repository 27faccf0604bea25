"""Debian's pyftpdlib on 127.0.0.1 with the upload faults of a real server.

  --fault none      a writable folder
  --fault cut       the first upload is cut after 256 KiB (426); later ones work
  --fault badsize   SIZE answers one byte more than the file holds
  --fault readonly  no upload, rename, delete or folder creation (550)

Prints "PORT <n>" once it listens; every command goes to --log.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

CUT_AT = 256 * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="zelt")
    ap.add_argument("--password", default="s3nha")
    ap.add_argument("--fault", default="none", choices=["none", "cut", "badsize", "readonly"])
    ap.add_argument("--log")
    args = ap.parse_args()
    logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(message)s")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root,
                        perm="elr" if args.fault == "readonly" else "elradfmwMT")
    state = {"cut": False}

    class CuttingDTP(DTPHandler):
        def handle_read(self):
            DTPHandler.handle_read(self)
            if args.fault == "cut" and not state["cut"] and self.tot_bytes_received >= CUT_AT:
                state["cut"] = True
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.transfer_finished = False
                self.close()

        handle_read_event = handle_read  # the base class binds its own

    class Handler(FTPHandler):
        def ftp_SIZE(self, path):
            if args.fault != "badsize":
                return FTPHandler.ftp_SIZE(self, path)
            try:
                size = self.run_as_current_user(self.fs.getsize, path)
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return
            self.respond("213 %d" % (size + 1))

    Handler.authorizer = authorizer
    Handler.dtp_handler = CuttingDTP
    Handler.auth_failed_timeout = 0
    Handler.banner = "Zelt faulty server ready."
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
