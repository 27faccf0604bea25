"""A tiny scripted FTP server for replies a well-behaved server never sends.

Scenarios (--scenario):
  names   MLSD lists hostile names beside "ok.txt"; only ok.txt can be fetched.
  drop    RETR of "partial.bin" sends part of the file, closes the data
          connection and answers 426; "empty.bin" is an empty file whose data
          connection is reset before the 150 reply; "next.bin" downloads whole.
  silent  RETR of "stall.bin" sends a few bytes, then nothing, holding both
          connections open; "next.bin" downloads whole.
  mute    answers the login, then never answers CWD.
  plain   announces no MLST and answers LIST with lines no parser knows.
  chatty  answers PASS with "230-" lines that never end.
  flood   MLSD sends entries on the data connection without end.
  trickle RETR of "slow.bin" sends one byte every 0.2 s without end.
  oversize lists "big.bin" at 5 bytes and sends 50,000 for it.
  many    MLSD lists 300,000 files.

Prints "PORT <n>" once it listens; logs each command line to --log.
"""
import argparse
import socket
import struct
import sys
import threading
import time

OK_BODY = b"conteudo de ok.txt\r\n" * 50
NEXT_BODY = bytes(range(256)) * 400
PARTIAL_SIZE = 300 * 1024
PARTIAL_SENT = 100 * 1024


def listing(scenario):
    modify = "modify=20240105103000;"
    if scenario == "plain":
        return b"Arquivos do servidor:\r\nnada aqui\r\n"
    if scenario == "many":
        return b"".join(b"type=file;size=%d;%s f%06d.txt\r\n" % (i, modify.encode(), i) for i in range(300000))
    if scenario == "oversize":
        return b"type=file;size=5;%s big.bin\r\n" % modify.encode()
    if scenario == "trickle":
        return b"type=file;size=4096;%s slow.bin\r\n" % modify.encode()
    if scenario == "names":
        names = [b"ok.txt", b"..", b".", b"..\\..\\evil.txt", b"sub/../../escape.txt", b"tab\there.txt", b"bell\x07.txt"]
    else:
        names = [b"partial.bin", b"stall.bin", b"empty.bin", b"next.bin"]
    out = b""
    for n in names:
        size = {b"ok.txt": len(OK_BODY), b"next.bin": len(NEXT_BODY), b"partial.bin": PARTIAL_SIZE,
                b"empty.bin": 0}.get(n, 4096)
        out += b"type=file;size=%d;%s %s\r\n" % (size, modify.encode(), n)
    return out


class Session:
    def __init__(self, conn, scenario, log):
        self.conn = conn
        self.scenario = scenario
        self.log = log
        self.data_addr = None
        self.passive = None
        self.buf = b""

    def reply(self, text):
        self.conn.sendall(text.encode("latin-1") + b"\r\n")

    def readline(self):
        while b"\n" not in self.buf:
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def open_data(self):
        if self.passive is not None:
            listener, self.passive = self.passive, None
            listener.settimeout(10)
            conn, _ = listener.accept()
            listener.close()
            return conn
        return socket.create_connection(self.data_addr, timeout=10)

    def listen_passive(self):
        if self.passive is not None:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        return self.passive.getsockname()[1]

    def run(self):
        self.reply("220 Scripted server ready.")
        while True:
            line = self.readline()
            if line is None:
                return
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            with open(self.log, "a", encoding="latin-1") as f:
                f.write(("PASS ***" if verb == "PASS" else line) + "\n")
            if verb == "USER":
                self.reply("331 Password required.")
            elif verb == "PASS" and self.scenario == "chatty":
                line = b"230-" + b"x" * 200 + b"\r\n"
                try:
                    while True:
                        self.conn.sendall(line * 50)
                except OSError:
                    return
            elif verb == "PASS":
                self.reply("230 Logged in.")
            elif verb == "FEAT" and self.scenario == "plain":
                self.conn.sendall(b"211-Features:\r\n UTF8\r\n211 End\r\n")
            elif verb == "FEAT":
                self.conn.sendall(b"211-Features:\r\n MLST type*;size*;modify*;\r\n UTF8\r\n211 End\r\n")
            elif verb == "TYPE":
                self.reply("200 Type set.")
            elif verb == "SYST":
                self.reply("215 UNIX Type: L8")
            elif verb == "CWD":
                if self.scenario == "mute":
                    time.sleep(3600)
                self.reply("250 Folder changed.")
            elif verb == "EPSV":
                self.reply("229 Entering Extended Passive Mode (|||%d|)" % self.listen_passive())
            elif verb == "PASV":
                port = self.listen_passive()
                self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb == "PORT":
                p = [int(x) for x in arg.split(",")]
                self.data_addr = ("%d.%d.%d.%d" % tuple(p[:4]), p[4] * 256 + p[5])
                self.reply("200 PORT command successful.")
            elif verb == "MLSD" and self.scenario == "flood":
                self.reply("150 Listing.")
                d = self.open_data()
                block = b"".join(b"type=file;size=1; f%07d.txt\r\n" % i for i in range(2000))
                try:
                    while True:
                        d.sendall(block)
                except OSError:
                    d.close()
                    return
            elif verb in ("MLSD", "LIST"):
                self.reply("150 Listing.")
                d = self.open_data()
                d.sendall(listing(self.scenario))
                d.close()
                self.reply("226 Listing done.")
            elif verb == "RETR":
                self.retr(arg)
            elif verb == "QUIT":
                self.reply("221 Bye.")
                return
            else:
                self.reply("502 Not implemented.")

    def retr(self, path):
        name = path.rsplit("/", 1)[-1]
        if name == "ok.txt" and self.scenario == "names":
            body = OK_BODY
        elif name == "next.bin" and self.scenario in ("drop", "silent"):
            body = NEXT_BODY
        elif name == "partial.bin" and self.scenario == "drop":
            self.reply("150 Opening BINARY connection.")
            d = self.open_data()
            d.sendall(bytes(PARTIAL_SENT))
            d.close()
            self.reply("426 Connection closed; transfer aborted.")
            return
        elif name == "empty.bin" and self.scenario == "drop":
            d = self.open_data()
            d.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            d.close()  # a reset, not an orderly close
            time.sleep(0.2)
            self.reply("150 Opening BINARY connection.")
            self.reply("226 Transfer complete.")
            return
        elif name == "big.bin" and self.scenario == "oversize":
            body = b"y" * 50000
        elif name == "slow.bin" and self.scenario == "trickle":
            self.reply("150 Opening BINARY connection.")
            d = self.open_data()
            try:
                while True:
                    d.sendall(b"z")
                    time.sleep(0.2)
            except OSError:
                return
        elif name == "stall.bin" and self.scenario == "silent":
            self.reply("150 Opening BINARY connection.")
            d = self.open_data()
            d.sendall(b"x" * 1000)
            time.sleep(3600)
            return
        else:
            self.reply("550 No such file.")
            return
        self.reply("150 Opening BINARY connection.")
        d = self.open_data()
        d.sendall(body)
        d.close()
        self.reply("226 Transfer complete.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True, choices=["names", "drop", "silent", "mute", "plain", "chatty", "flood", "trickle", "oversize", "many"])
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("PORT", srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        session = Session(conn, args.scenario, args.log)
        # Bound now: a later accept must not hand this thread the next connection.
        threading.Thread(target=lambda s=session, c=conn: (s.run(), c.close()), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
