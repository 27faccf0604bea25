"""A local SMTP server for the tests: Debian's aiosmtpd on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until killed. Modes:
  starttls   STARTTLS required before anything else, AUTH LOGIN/PLAIN only over TLS
  tls        TLS from the first byte (smtps), AUTH LOGIN/PLAIN
  plain      no TLS offered at all, no AUTH
  refuse     like starttls, but every login is refused
  silent     accepts connections and never says a word
The certificate is made at start, signed by a CA of its own written to --ca.
Each message received is written to --out as msg-<n>.eml (the bytes as sent),
with a line in --out/log.jsonl: sender, recipients, login, whether TLS was on.
"""
import argparse
import asyncio
import datetime
import ipaddress
import json
import os
import socket
import ssl
import sys
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def make_certificates(ca_path, workdir):
    now = datetime.datetime.utcnow()
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Zelt Test CA")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    leaf = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                           critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(ca_key, hashes.SHA256()))
    with open(ca_path, "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    cert_path = os.path.join(workdir, "server.pem")
    key_path = os.path.join(workdir, "server.key")
    with open(cert_path, "wb") as f:
        f.write(leaf.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert_path, key_path)
    return context


def silent(port_out):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT", s.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = s.accept()
        held.append(conn)  # never read, never answered, never closed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", required=True, choices=["starttls", "tls", "plain", "refuse", "silent"])
    ap.add_argument("--user", default="zelt")
    ap.add_argument("--password", default="s3nha")
    ap.add_argument("--ca")
    ap.add_argument("--out", required=True)
    ap.add_argument("--only", choices=["LOGIN", "PLAIN"], help="offer this AUTH mechanism alone")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.mode == "silent":
        return silent(args.out)

    from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

    workdir = tempfile.mkdtemp()
    context = make_certificates(args.ca, workdir) if args.mode != "plain" else None
    logins = {}
    count = [0]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (args.mode != "refuse" and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        if ok:
            logins[id(session)] = (auth_data.login.decode(), mechanism)
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            n = count[0]
            with open(os.path.join(args.out, "msg-%d.eml" % n), "wb") as f:
                f.write(envelope.original_content)
            login = logins.get(id(session), (None, None))
            with open(os.path.join(args.out, "log.jsonl"), "a") as f:
                f.write(json.dumps({"n": n, "from": envelope.mail_from, "to": envelope.rcpt_tos,
                                    "login": login[0], "mechanism": login[1],
                                    "tls": session.ssl is not None
                                           or server.transport.get_extra_info("ssl_object") is not None}) + "\n")
            return "250 Message accepted for delivery"

    def factory():
        kw = dict(hostname="zelt-test", authenticator=authenticator,
                  auth_exclude_mechanism=["CRAM-MD5"] + ([m for m in ("LOGIN", "PLAIN") if m != args.only]
                                                         if args.only else []),
                  decode_data=False)
        if args.mode in ("starttls", "refuse"):
            kw.update(tls_context=context, require_starttls=True, auth_require_tls=True)
        elif args.mode == "tls":
            kw.update(auth_require_tls=False)
        else:
            kw.update(authenticator=None, auth_require_tls=False)
        return SMTP(Handler(), **kw)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", 0, ssl=context if args.mode == "tls" else None))
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
