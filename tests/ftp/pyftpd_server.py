"""A local FTP server for the tests: Debian's pyftpdlib on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until killed. Every command it
receives goes to --log (pyftpdlib masks the password itself).
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="zelt")
    ap.add_argument("--password", default="s3nha")
    ap.add_argument("--no-mlst", action="store_true", help="serve LIST only, announce no MLST/MLSD")
    ap.add_argument("--log")
    args = ap.parse_args()

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.banner = "Zelt test server ready."
    if args.no_mlst:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("MLSD", "MLST")}

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT", server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
