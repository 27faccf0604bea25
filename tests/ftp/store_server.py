"""A small writable FTP server over a real folder, for the faults of real
servers that well-behaved test servers never show.

The session starts in --home (a folder under the server's "/", made when
missing), so relative paths and PWD matter. Paths are bytes: whatever the
client sends is the name on disk.

  --hash none|HASH|XSHA256|XSHA1|XMD5|XCRC   the digest command announced
  --fault none          a plain, honest server
  --fault reset-rename  every RNTO renames, then resets the connection unanswered
  --fault truncate      STOR/APPE keep all but the last 1000 bytes, answer 226,
                        and SIZE reports the bytes received (a lying size)
  --fault nosize        no SIZE, no MLST: LIST only, sizes from the listing
  --fault nofeat        FEAT is refused (500)
  --fault full          STOR keeps 64 KiB, then "452 Insufficient storage space"
  --fault nodele        DELE is refused (550)
  --fault noplace       RNTO of a ".parcial" file is refused (553)
  --fault badlist       a file named leia-me.txt is listed in a line no parser
                        knows (it is really there)

--fault may be given more than once. Prints "PORT <n>" once it listens on
--host; each command line goes to --log.
"""
import argparse
import binascii
import hashlib
import os
import socket
import struct
import sys
import threading
import time

KEEP_BACK = 1000
FULL_AFTER = 64 * 1024


class Session:
    def __init__(self, conn, args):
        self.conn = conn
        self.args = args
        self.root = os.fsencode(os.path.abspath(args.root))
        self.cwd = args.home.encode()
        self.passive = None
        self.active = None
        self.rest = 0
        self.rnfr = None
        self.received = {}  # path -> bytes received by the last STOR/APPE
        self.buf = b""

    # -- the wire ---------------------------------------------------------
    def reply(self, text):
        if isinstance(text, str):
            text = text.encode("utf-8", "surrogateescape")
        self.conn.sendall(text + b"\r\n")

    def readline(self):
        while b"\n" not in self.buf:
            chunk = self.conn.recv(65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def reset(self):
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()

    def open_data(self):
        if self.passive is not None:
            listener, self.passive = self.passive, None
            listener.settimeout(10)
            d, _ = listener.accept()
            listener.close()
            return d
        return socket.create_connection(self.active, timeout=10)

    def listen_passive(self):
        if self.passive is not None:
            self.passive.close()
        family = self.conn.family
        self.passive = socket.socket(family, socket.SOCK_STREAM)
        self.passive.bind((self.conn.getsockname()[0], 0))
        self.passive.listen(1)
        return self.passive.getsockname()[1]

    # -- paths ------------------------------------------------------------
    def vpath(self, arg):
        p = arg if arg.startswith(b"/") else self.cwd.rstrip(b"/") + b"/" + arg
        parts = []
        for seg in p.split(b"/"):
            if seg in (b"", b"."):
                continue
            if seg == b"..":
                if parts:
                    parts.pop()
                continue
            parts.append(seg)
        return b"/" + b"/".join(parts)

    def real(self, arg):
        return self.root + self.vpath(arg)

    # -- listings ---------------------------------------------------------
    def mlst(self):
        return "nosize" not in self.args.fault

    def listing(self, folder, mlsd):
        out = b""
        real = self.real(folder)
        for name in sorted(os.listdir(real)):
            st = os.stat(os.path.join(real, name))
            isdir = os.path.isdir(os.path.join(real, name))
            if "badlist" in self.args.fault and name == b"leia-me.txt":
                out += b"leia-me.txt, %d bytes, do cliente\r\n" % st.st_size
                continue
            stamp = time.gmtime(st.st_mtime)
            if mlsd:
                out += b"type=%s;size=%d;modify=%s; %s\r\n" % (
                    b"dir" if isdir else b"file", st.st_size, time.strftime("%Y%m%d%H%M%S", stamp).encode(), name)
            else:
                out += b"%s 1 zelt zelt %d %s %s\r\n" % (
                    b"drwxr-xr-x" if isdir else b"-rw-r--r--", st.st_size,
                    time.strftime("%b %d %Y", stamp).encode(), name)
        return out

    def digest(self, verb, data):
        if verb in (b"XSHA256", b"SHA-256"):
            return hashlib.sha256(data).hexdigest()
        if verb in (b"XSHA1", b"SHA-1"):
            return hashlib.sha1(data).hexdigest()
        if verb in (b"XMD5", b"MD5"):
            return hashlib.md5(data).hexdigest()
        return "%08X" % (binascii.crc32(data) & 0xFFFFFFFF)

    # -- commands ---------------------------------------------------------
    def feat(self):
        if "nofeat" in self.args.fault:
            self.reply("500 Command not understood.")
            return
        lines = [" UTF8", " EPSV", " REST STREAM"]
        if "nosize" not in self.args.fault:
            lines += [" SIZE", " MLST type*;size*;modify*;"]
        if self.args.hash == "HASH":
            lines.append(" HASH SHA-1;SHA-256*;MD5;CRC32")
        elif self.args.hash != "none":
            lines.append(" " + self.args.hash)
        self.reply("211-Features:\r\n" + "\r\n".join(lines) + "\r\n211 End")

    def store(self, arg, append):
        path = self.real(arg)
        offset = self.rest if not append else (os.path.getsize(path) if os.path.exists(path) else 0)
        self.rest = 0
        self.reply("150 Ok to send data.")
        d = self.open_data()
        got = b""
        while True:
            chunk = d.recv(65536)
            if not chunk:
                break
            got += chunk
            if "full" in self.args.fault and len(got) >= FULL_AFTER:
                with open(path, "wb") as f:
                    f.write(got[:FULL_AFTER])
                self.reply("452 Insufficient storage space")
                d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                d.close()
                return
        d.close()
        mode = "r+b" if (append or offset) and os.path.exists(path) else "wb"
        with open(path, mode) as f:
            f.seek(offset)
            f.write(got)
            f.truncate()
        total = os.path.getsize(path)
        self.received[self.vpath(arg)] = total
        if "truncate" in self.args.fault:
            with open(path, "r+b") as f:
                f.truncate(max(0, total - KEEP_BACK))
        self.reply("226 Transfer complete.")

    def run(self):
        self.reply("220 Store server ready.")
        while True:
            line = self.readline()
            if line is None:
                return
            verb, _, arg = line.partition(b" ")
            verb = verb.upper()
            with open(self.args.log, "ab") as f:
                f.write((b"PASS ***" if verb == b"PASS" else line) + b"\n")
            try:
                if self.command(verb, arg) is False:
                    return
            except OSError as e:
                self.reply("550 %s." % e.strerror)

    def command(self, verb, arg):
        if verb == b"USER":
            self.reply("331 Password required.")
        elif verb == b"PASS":
            self.reply("230 Logged in.")
        elif verb == b"FEAT":
            self.feat()
        elif verb == b"OPTS":
            self.reply("200 OK.")
        elif verb == b"SYST":
            self.reply("215 UNIX Type: L8")
        elif verb == b"PWD":
            self.reply(b'257 "' + self.cwd.replace(b'"', b'""') + b'" is the current directory.')
        elif verb == b"CWD":
            if os.path.isdir(self.real(arg)):
                self.cwd = self.vpath(arg)
                self.reply("250 Directory changed.")
            else:
                self.reply("550 No such directory.")
        elif verb == b"TYPE":
            self.reply("200 Type set.")
        elif verb == b"NOOP":
            self.reply("200 NOOP ok.")
        elif verb == b"EPSV":
            self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.listen_passive())
        elif verb == b"PASV":
            port = self.listen_passive()
            self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
        elif verb == b"PORT":
            p = [int(x) for x in arg.split(b",")]
            self.active = ("%d.%d.%d.%d" % tuple(p[:4]), p[4] * 256 + p[5])
            self.reply("200 PORT command successful.")
        elif verb == b"EPRT":
            f = arg.split(arg[:1])
            self.active = (f[2].decode(), int(f[3]))
            self.reply("200 EPRT command successful.")
        elif verb == b"REST":
            self.rest = int(arg)
            self.reply("350 Restart position accepted.")
        elif verb == b"SIZE":
            if "nosize" in self.args.fault:
                self.reply("502 Command not implemented.")
            elif not os.path.isfile(self.real(arg)):
                self.reply("550 Could not get file size.")
            elif "truncate" in self.args.fault and self.vpath(arg) in self.received:
                self.reply("213 %d" % self.received[self.vpath(arg)])
            else:
                self.reply("213 %d" % os.path.getsize(self.real(arg)))
        elif verb == b"MDTM":
            self.reply("502 Command not implemented.")
        elif verb in (b"STOR", b"APPE"):
            self.store(arg, verb == b"APPE")
        elif verb == b"RETR":
            path = self.real(arg)
            if not os.path.isfile(path):
                self.reply("550 Failed to open file.")
                return
            with open(path, "rb") as f:
                f.seek(self.rest)
                body = f.read()
            self.rest = 0
            self.reply("150 Opening BINARY mode data connection.")
            d = self.open_data()
            d.sendall(body)
            d.close()
            self.reply("226 Transfer complete.")
        elif verb in (b"MLSD", b"LIST", b"NLST"):
            if verb == b"MLSD" and not self.mlst():
                self.reply("500 Unknown command.")
                return
            folder = arg if arg and not arg.startswith(b"-") else b"."
            if not os.path.isdir(self.real(folder)):
                self.reply("550 No such directory.")
                return
            self.reply("150 Here comes the directory listing.")
            d = self.open_data()
            d.sendall(self.listing(folder, verb == b"MLSD"))
            d.close()
            self.reply("226 Directory send OK.")
        elif verb == b"RNFR":
            if os.path.exists(self.real(arg)):
                self.rnfr = self.real(arg)
                self.reply("350 Ready for RNTO.")
            else:
                self.reply("550 RNFR command failed.")
        elif verb == b"RNTO":
            if self.rnfr is None:
                self.reply("503 RNFR required first.")
                return
            if "noplace" in self.args.fault and self.rnfr.endswith(b".parcial"):
                self.rnfr = None
                self.reply("553 Requested action not taken.")
                return
            os.rename(self.rnfr, self.real(arg))
            self.rnfr = None
            if "reset-rename" in self.args.fault:
                self.reset()
                return False
            self.reply("250 Rename successful.")
        elif verb == b"DELE" and "nodele" in self.args.fault:
            self.reply("550 Permission denied.")
        elif verb == b"DELE":
            os.remove(self.real(arg))
            self.reply("250 Delete operation successful.")
        elif verb == b"MKD":
            os.mkdir(self.real(arg))
            self.reply(b'257 "' + self.vpath(arg) + b'" created')
        elif verb == b"RMD":
            os.rmdir(self.real(arg))
            self.reply("250 Remove directory operation successful.")
        elif verb == b"HASH" and self.args.hash == "HASH":
            with open(self.real(arg), "rb") as f:
                data = f.read()
            self.reply(b"213 SHA-256 0-%d %s %s" % (len(data), self.digest(b"SHA-256", data).encode(), arg))
        elif verb == self.args.hash.encode() and verb.startswith(b"X"):
            with open(self.real(arg), "rb") as f:
                data = f.read()
            self.reply("250 " + self.digest(verb, data))
        elif verb == b"QUIT":
            self.reply("221 Goodbye.")
            return False
        else:
            self.reply("502 Command not implemented.")
        return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--home", default="/")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--hash", default="none", choices=["none", "HASH", "XSHA256", "XSHA1", "XMD5", "XCRC"])
    ap.add_argument("--fault", action="append", default=[],
                    choices=["none", "reset-rename", "truncate", "nosize", "nofeat", "full", "nodele", "noplace", "badlist"])
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    os.makedirs(os.path.join(args.root, args.home.lstrip("/")), exist_ok=True)
    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    srv = socket.socket(family, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((args.host, 0))
    srv.listen(8)
    print("PORT", srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        session = Session(conn, args)

        def serve(s=session, c=conn):
            try:
                s.run()
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=serve, daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
