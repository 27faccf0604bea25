"""A local FTP server for the tests: Debian's pyftpdlib on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until killed. Every command it
receives goes to --log (pyftpdlib masks the password itself). With --tls-cert
and --tls-key it speaks explicit TLS (AUTH TLS) through pyftpdlib's
TLS_FTPHandler and requires it on the control and data connections; that needs
Debian's python3-openssl: without it the server prints "NOTLS <reason>" and
ends with status 3.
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
    ap.add_argument("--writable", action="store_true", help="let the user upload, rename, delete, make folders")
    ap.add_argument("--tls-cert", help="certificate (PEM) for explicit TLS")
    ap.add_argument("--tls-key", help="its private key (PEM)")
    ap.add_argument("--host", default="127.0.0.1", help="the address to listen on (::1: IPv6)")
    ap.add_argument("--log")
    args = ap.parse_args()

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.DEBUG, format="%(message)s")
    else:
        logging.basicConfig(level=logging.CRITICAL)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT" if args.writable else "elr")

    base = FTPHandler
    if args.tls_cert:
        try:
            from pyftpdlib.handlers import TLS_FTPHandler
        except ImportError as e:  # pyftpdlib leaves it out without pyOpenSSL
            print("NOTLS", e, flush=True)
            return 3
        base = TLS_FTPHandler

    class Handler(base):
        pass

    if args.tls_cert:
        Handler.certfile = args.tls_cert
        Handler.keyfile = args.tls_key or args.tls_cert
        Handler.tls_control_required = True
        Handler.tls_data_required = True

        class DataHandler(base.dtp_handler):
            # libcurl starts the data connection's TLS handshake before it
            # sends STOR or RETR; pyftpdlib drops a data channel that wants to
            # read before its transfer command, handshake or not.
            def readable(self):
                return self._ssl_accepting or super().readable()

        Handler.dtp_handler = DataHandler

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.banner = "Zelt test server ready."
    if args.no_mlst:
        Handler.proto_cmds = {k: v for k, v in base.proto_cmds.items() if k not in ("MLSD", "MLST")}

    server = FTPServer((args.host, 0), Handler)
    print("PORT", server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
