#!/usr/bin/python3
"""A small simulated SQL Server speaking TDS 7.4 on 127.0.0.1, for the tests.

It understands just the statements this program sends (DB_NAME(), the file
list query, BACKUP, RESTORE VERIFYONLY, ALTER DATABASE ... SET
READ_ONLY/READ_WRITE, RESTORE) and
the housekeeping a driver may send (SET ...). Every statement received is
appended to the log file as one JSON object per line, so tests can compare the
exact text. The database definition (a JSON file) can ask it to fail chosen
statements, to stream progress messages, or to never answer.

Standard library only. See README.md in this folder.
"""

import argparse
import json
import os
import re
import select
import socket
import socketserver
import struct
import sys
import threading
import time

# Packet types
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_LOGIN7 = 0x10
PKT_PRELOGIN = 0x12

# Token types
TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_LOGINACK = 0xAD
TOK_ROW = 0xD1
TOK_ENVCHANGE = 0xE3
TOK_DONE = 0xFD

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

PACKET_SIZE = 4096
SERVER_NAME = "SIMSQL"
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])  # Latin1_General_CI_AS


def u16(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return bytes([len(text)]) + u16(text)


def us_varchar(text):
    return struct.pack("<H", len(text)) + u16(text)


def done(status=DONE_FINAL, curcmd=0, rows=0):
    return struct.pack("<BHHQ", TOK_DONE, status, curcmd, rows)


def message_token(token, number, state, klass, text, line=1):
    body = (struct.pack("<iBB", number, state, klass) + us_varchar(text) + b_varchar(SERVER_NAME) +
            b_varchar("") + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def error(number, klass, text, state=1):
    return message_token(TOK_ERROR, number, state, klass, text)


def info(number, text, klass=0, state=1):
    return message_token(TOK_INFO, number, state, klass, text)


def envchange(kind, new, old):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


# Columns are (name, kind) with kind "int" or "nvarchar".
def result_set(columns, rows):
    out = bytearray([TOK_COLMETADATA]) + struct.pack("<H", len(columns))
    for name, kind in columns:
        out += struct.pack("<IH", 0, 0x0001)  # user type, flags (nullable)
        if kind == "int":
            out += bytes([0x38])
        else:
            out += bytes([0xE7]) + struct.pack("<H", 520) + COLLATION
        out += b_varchar(name)
    for row in rows:
        out.append(TOK_ROW)
        for (name, kind), value in zip(columns, row):
            if kind == "int":
                out += struct.pack("<i", value)
            elif value is None:
                out += struct.pack("<H", 0xFFFF)
            else:
                data = u16(value)
                out += struct.pack("<H", len(data)) + data
    out += done(DONE_COUNT, 0xC1, len(rows))
    return bytes(out)


class SqlError(Exception):
    """One or more server errors for the current statement: [(number, class, text)]."""

    def __init__(self, *errors):
        super().__init__(errors[0][2])
        self.errors = list(errors)


# ---------------------------------------------------------------- statements

IDENT = r"(\[(?:[^\]]|\]\])*\]|[^\s\[]*)"
LITERAL = r"'((?:[^']|'')*)'"


def ident_value(token):
    if token.startswith("["):
        return token[1:-1].replace("]]", "]")
    return token


def literal_value(token):
    return token.replace("''", "'")


def read_backup_set(path, aborted):
    """The backup set written to path, or the server's errors for a device it cannot read."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise SqlError((3201, 16, "Cannot open backup device '%s'. Operating system error %d(%s)." %
                        (path, e.errno or 0, e.strerror)), aborted)
    except ValueError:
        raise SqlError((3241, 16, "The media family on device '%s' is incorrectly formed. SQL Server cannot "
                        "process this media family." % path), aborted)


def syntax_error(near):
    return SqlError((102, 15, "Incorrect syntax near '%s'." % near))


class Cancelled(Exception):
    """The client sent ATTENTION while its statement was waiting."""


# ------------------------------------------------ sessions and exclusive access

class ExclusiveAccess:
    """Which database each connection uses, and the statements that need a
    database to themselves.

    A session uses the database its login named (or the default one) until a
    USE statement moves it. ALTER DATABASE ... SET READ_ONLY / READ_WRITE waits
    while any other session uses the database, for ever unless the session's
    lock time-out (SET LOCK_TIMEOUT, or the definition's `lock_timeout`)
    runs out first (5061, 5069); WITH NO_WAIT fails at once instead (5070,
    5069). An ATTENTION from the client ends the wait and changes nothing.
    RESTORE DATABASE never waits: a database that any session uses is refused
    with 3101 and 3013.
    """

    def init_sessions(self, sessions_path):
        self.sessions_lock = threading.Lock()
        self.sessions = {}
        self.next_spid = 51
        self.sessions_path = sessions_path
        self.write_sessions()

    def add_session(self, session):
        with self.sessions_lock:
            session.spid = self.next_spid
            self.next_spid += 1
            session.lock_timeout = int(self.definition.get("lock_timeout", -1))
            self.sessions[session.spid] = session
        self.write_sessions()

    def remove_session(self, session):
        with self.sessions_lock:
            if self.sessions.pop(getattr(session, "spid", None), None) is None:
                return
        self.write_sessions()

    # The session list, rewritten after every change: [{spid, db, login}].
    def write_sessions(self):
        if not self.sessions_path:
            return
        with self.sessions_lock:
            listed = [{"spid": s.spid, "db": s.database, "login": s.login} for s in self.sessions.values()]
            tmp = self.sessions_path + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(listed, f)
            os.replace(tmp, self.sessions_path)

    def users_of(self, db, besides=None):
        with self.sessions_lock:
            return [s.spid for s in self.sessions.values()
                    if s is not besides and s.database and s.database.lower() == db.lower()]

    # USE <database> and SET LOCK_TIMEOUT <ms>; None for any other statement.
    def session_statement(self, session, text):
        m = re.fullmatch(r"(?is)use\s+" + IDENT + r"\s*;?", text)
        if m:
            name = ident_value(m.group(1))
            db = self.find_database(name)
            if db is None:
                raise SqlError((911, 16, "Database '%s' does not exist. Make sure that the name is entered "
                                "correctly." % name))
            old, session.database = session.database, db
            self.write_sessions()
            return envchange(1, db, old) + info(5701, "Changed database context to '%s'." % db) + done()
        m = re.fullmatch(r"(?is)set\s+lock_timeout\s+(-?\d+)\s*;?", text)
        if m:
            session.lock_timeout = int(m.group(1))
            return done()
        return None

    # Waits until no other session uses db (ALTER DATABASE's SET options).
    def wait_for_exclusive_access(self, session, db, sql, no_wait):
        failed = (5069, 16, "ALTER DATABASE statement failed.")
        timeout = getattr(session, "lock_timeout", -1)
        deadline = time.monotonic() + timeout / 1000.0 if timeout >= 0 else None
        waiting = False
        while self.users_of(db, besides=session):
            if no_wait:
                raise SqlError((5070, 16, "Database state cannot be changed while other users are using the "
                                "database '%s'" % db), failed)
            if deadline is not None and time.monotonic() >= deadline:
                raise SqlError((5061, 16, "ALTER DATABASE failed because a lock could not be placed on database "
                                "'%s'. Try again later." % db), failed)
            if not waiting:
                waiting = True
                self.log("wait", session.database, sql)
            if session.handler.attention_within(0.05):
                raise Cancelled()

    # RESTORE does not wait: any session in the database refuses it.
    def require_exclusive_access(self, db):
        if self.users_of(db):
            raise SqlError((3101, 16, "Exclusive access could not be obtained because the database is in use."),
                           (3013, 16, "RESTORE DATABASE is terminating abnormally."))


class Simulator(ExclusiveAccess):
    def __init__(self, definition, log_path, state_path, sessions_path=""):
        self.lock = threading.Lock()
        self.definition = definition
        self.user = definition.get("user", "sa")
        self.password = definition.get("password", "")
        self.default_database = definition.get("default_database", "master")
        self.databases = {"master": {"files": [
            {"name": "master", "physical_name": "/var/opt/mssql/data/master.mdf"},
            {"name": "mastlog", "physical_name": "/var/opt/mssql/data/mastlog.ldf"}]}}
        for name, db in definition.get("databases", {}).items():
            self.databases[name] = {"files": db.get("files", []), "read_only": bool(db.get("read_only", False)),
                                    "damaged_page": bool(db.get("damaged_page", False))}
        self.log_path = log_path
        self.state_path = state_path
        self.write_state()
        self.init_sessions(sessions_path)

    # The log: one JSON object per line, written before the statement runs.
    def log(self, kind, database, sql=""):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps({"kind": kind, "db": database, "sql": sql}) + "\n")

    def write_state(self):
        if not self.state_path:
            return
        state = {name: {"read_only": db.get("read_only", False), "restored_from": db.get("restored_from")}
                 for name, db in self.databases.items()}
        tmp = self.state_path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f)
        os.replace(tmp, self.state_path)

    def find_database(self, name):
        for key in self.databases:
            if key.lower() == name.lower():
                return key
        return None

    def rule(self, key, sql):
        for rule in self.definition.get(key, []):
            if rule.get("contains", "").lower() in sql.lower():
                return rule
        return None

    # Runs one batch; returns the reply tokens, raises SqlError.
    def execute(self, session, sql):
        text = sql.strip()
        failing = self.rule("fail", text)
        if failing:
            raise SqlError((failing.get("number", 50000), failing.get("class", 16),
                            failing.get("message", "Simulated failure.")))
        handled = self.session_statement(session, text)
        if handled is not None:
            return handled
        if re.fullmatch(r"(?is)select\s+db_name\s*\(\s*\)\s*;?", text):
            return result_set([("", "nvarchar")], [[session.database]])
        if re.fullmatch(r"(?is)select\s+\*\s+from\s+sys\.database_files\s*;?", text):
            files = self.databases[session.database]["files"] if session.database else []
            rows = [[i + 1, 1 if f["physical_name"].lower().endswith(".ldf") else 0, f["name"], f["physical_name"],
                     "ONLINE"] for i, f in enumerate(files)]
            return result_set([("file_id", "int"), ("type", "int"), ("name", "nvarchar"),
                               ("physical_name", "nvarchar"), ("state_desc", "nvarchar")], rows)
        if re.match(r"(?i)set\s", text):
            return done()
        m = re.match(r"(?is)backup\s+database\s", text)
        if m:
            return self.backup(text)
        if re.match(r"(?is)alter\s+database\s", text):
            return self.alter(session, text)
        if re.match(r"(?is)restore\s+database\s", text):
            return self.restore(text)
        if re.match(r"(?is)restore\s+verifyonly\s", text):
            return self.verify(text)
        raise syntax_error(text.split()[0] if text else "")

    def backup(self, text):
        m = re.fullmatch(r"(?is)backup\s+database\s+" + IDENT + r"\s+to\s+disk\s*=\s*" + LITERAL +
                         r"(?:\s+with\s+(\w+(?:\s*,\s*\w+)*))?\s*;?", text)
        if not m:
            raise syntax_error(text[-10:])
        name, path = ident_value(m.group(1)), literal_value(m.group(2))
        options = {o.strip().lower() for o in (m.group(3) or "").split(",") if o.strip()}
        if options - {"checksum", "continue_after_error"}:
            raise syntax_error(sorted(options - {"checksum", "continue_after_error"})[0].upper())
        if name == "":
            raise syntax_error("TO")
        aborted = (3013, 16, "BACKUP DATABASE is terminating abnormally.")
        db = self.find_database(name)
        if db is None:
            raise SqlError((911, 16, "Database '%s' does not exist. Make sure that the name is entered correctly." % name),
                           aborted)
        files = self.databases[db]["files"]
        first_file = files[0]["physical_name"] if files else db
        checksum = "checksum" in options
        # A damaged page goes unnoticed without CHECKSUM; with it the backup
        # stops, unless told to go on, and then the backup set is flagged.
        found_damage = checksum and self.databases[db].get("damaged_page", False)
        page_error = (3043, 16, "BACKUP '%s' detected an error on page (1:153) in file '%s'." % (db, first_file))
        if found_damage and "continue_after_error" not in options:
            raise SqlError(page_error, aborted)
        torn = self.rule("damaged_backups", text) is not None
        try:
            with open(path, "w", encoding="utf-8") as f:
                content = json.dumps({"simulated_backup_of": db, "files": files, "checksums": checksum,
                                      "damaged": found_damage})
                # An incomplete backup set: what a full disk or a lost write leaves.
                f.write(content[:len(content) // 2] if torn else content)
        except OSError as e:
            raise SqlError((3201, 16, "Cannot open backup device '%s'. Operating system error %d(%s)." %
                            (path, e.errno or 0, e.strerror)), aborted)
        reply = info(4035, "Processed %d pages for database '%s', file '%s' on file 1." %
                     (328, db, files[0]["name"] if files else db))
        if found_damage:
            reply += info(3014, "BACKUP WITH CONTINUE_AFTER_ERROR successfully generated a backup of the damaged "
                          "database. Refer to the SQL Server error log for information about the errors that were "
                          "encountered.", klass=10)
        else:
            reply += info(3014, "BACKUP DATABASE successfully processed 328 pages in 0.010 seconds (256.000 MB/sec).")
        return reply + done()

    def verify(self, text):
        m = re.fullmatch(r"(?is)restore\s+verifyonly\s+from\s+disk\s*=\s*" + LITERAL +
                         r"(\s+with\s+checksum)?\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        path, checksum = literal_value(m.group(1)), m.group(2) is not None
        aborted = (3013, 16, "VERIFY DATABASE is terminating abnormally.")
        content = read_backup_set(path, aborted)
        if not isinstance(content, dict) or "simulated_backup_of" not in content:
            raise SqlError((3241, 16, "The media family on device '%s' is incorrectly formed. SQL Server cannot "
                            "process this media family." % path), aborted)
        if checksum and not content.get("checksums", False):
            raise SqlError((3187, 16, "RESTORE WITH CHECKSUM cannot be specified because the backup set does not "
                            "contain checksum information."), aborted)
        if content.get("damaged", False):
            raise SqlError((3189, 16, "Damage to the backup set was detected."), aborted)
        return info(3262, "The backup set on file 1 is valid.") + done()

    def alter(self, session, text):
        m = re.fullmatch(r"(?is)alter\s+database\s+" + IDENT + r"\s+set\s+(read_only|read_write)"
                         r"(\s+with\s+no_wait)?\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        name = ident_value(m.group(1))
        if name == "":
            raise syntax_error("SET")
        db = self.find_database(name)
        if db is None:
            raise SqlError((5011, 14, "User does not have permission to alter database '%s', the database does not "
                            "exist, or the database is not in a state that allows access checks." % name),
                           (5069, 16, "ALTER DATABASE statement failed."))
        self.wait_for_exclusive_access(session, db, text, m.group(3) is not None)
        with self.lock:
            self.databases[db]["read_only"] = m.group(2).lower() == "read_only"
        self.write_state()
        return done()

    def restore(self, text):
        m = re.fullmatch(r"(?is)restore\s+database\s+" + IDENT + r"\s+from\s+disk\s*=\s*" + LITERAL +
                         r"\s+with\s+replace\s*((?:,\s*move\s+" + LITERAL + r"\s+to\s+" + LITERAL + r"\s*)*)\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1] if text.split() else "")
        name, path = ident_value(m.group(1)), literal_value(m.group(2))
        if name == "":
            raise syntax_error("FROM")
        moves = [(literal_value(a), literal_value(b))
                 for a, b in re.findall(r"(?is)move\s+" + LITERAL + r"\s+to\s+" + LITERAL, m.group(3))]
        aborted = (3013, 16, "RESTORE DATABASE is terminating abnormally.")
        content = read_backup_set(path, aborted)
        source = content.get("simulated_backup_of", "")
        logical = [f["name"] for f in content.get("files", [])]
        for lname, _ in moves:
            if lname not in logical:
                raise SqlError((3234, 16, "Logical file '%s' is not part of database '%s'. Use RESTORE FILELISTONLY "
                                "to list the logical file names." % (lname, source)), aborted)
        db = self.find_database(name)
        if db is not None:
            self.require_exclusive_access(db)
        with self.lock:
            if db is None:
                db = name
                self.databases[db] = {"files": content.get("files", []), "read_only": False}
            self.databases[db]["restored_from"] = path
            self.databases[db]["moves"] = moves
        self.write_state()
        return (info(4035, "Processed 328 pages for database '%s', file '%s' on file 1." % (db, logical[0] if logical
                                                                                           else db)) +
                info(3014, "RESTORE DATABASE successfully processed 328 pages in 0.020 seconds (128.000 MB/sec).") +
                done())


class Session:
    def __init__(self, handler=None):
        self.database = ""
        self.login = ""
        self.handler = handler
        self.spid = None
        self.lock_timeout = -1


class Handler(socketserver.BaseRequestHandler):
    sim = None  # set by main

    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.session = Session(self)

    def finish(self):
        self.sim.remove_session(self.session)

    # True when the client sent ATTENTION within `seconds`; other packets
    # arriving meanwhile are not expected and are dropped.
    def attention_within(self, seconds):
        readable, _, _ = select.select([self.request], [], [], seconds)
        if not readable:
            return False
        kind, _ = self.read_message()
        return kind == PKT_ATTENTION

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.request.recv(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def read_message(self):
        kind, payload = None, b""
        while True:
            header = self.recv_exact(8)
            kind, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
            payload += self.recv_exact(length - 8)
            if status & 0x01:
                return kind, payload

    def send(self, payload, last=True):
        chunks = [payload[i:i + PACKET_SIZE - 8] for i in range(0, len(payload), PACKET_SIZE - 8)] or [b""]
        for i, chunk in enumerate(chunks):
            status = 0x01 if (last and i == len(chunks) - 1) else 0x00
            self.request.sendall(struct.pack(">BBHHBB", PKT_REPLY, status, len(chunk) + 8, 0, 1, 0) + chunk)

    def handle(self):
        sim = self.sim
        try:
            kind, payload = self.read_message()
            if kind != PKT_PRELOGIN:
                return
            if sim.definition.get("hang_login"):
                self.wait_closed()
                return
            time.sleep(float(sim.definition.get("login_delay", 0)))
            self.send(self.prelogin_reply())
            kind, payload = self.read_message()
            if kind != PKT_LOGIN7 or not self.login(payload):
                return
            while True:
                kind, payload = self.read_message()
                if kind == PKT_ATTENTION:
                    sim.log("attention", self.session.database)
                    self.send(done(DONE_ATTN))
                elif kind == PKT_SQL_BATCH:
                    self.batch(payload)
                else:
                    sim.log("unsupported", self.session.database, "packet type %d" % kind)
                    self.send(error(8009, 16, "This simulated server only takes SQL batches.") + done(DONE_ERROR))
        except (ConnectionError, OSError):
            pass

    def wait_closed(self):
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass

    def prelogin_reply(self):
        options = [(0x00, bytes([15, 0, 0x07, 0xD0, 0, 0])), (0x01, bytes([0x02])), (0x02, b"\x00"),
                   (0x03, b""), (0x04, b"\x00")]
        offset = len(options) * 5 + 1
        head, data = b"", b""
        for token, value in options:
            head += struct.pack(">BHH", token, offset + len(data), len(value))
            data += value
        return head + b"\xff" + data

    def login(self, p):
        def field(pos):
            off, length = struct.unpack("<HH", p[pos:pos + 4])
            return p[off:off + 2 * length]

        user = field(40).decode("utf-16-le")
        raw = field(44)
        password = bytes((((b ^ 0xA5) & 0x0F) << 4) | ((b ^ 0xA5) >> 4) for b in raw).decode("utf-16-le")
        database = field(68).decode("utf-16-le")
        sim = self.sim
        sim.log("login", database, user)
        if user != sim.user or password != sim.password:
            text = sim.definition.get("login_error", "Login failed for user '%s'." % user)
            self.send(error(18456, 14, text) + done(DONE_ERROR))
            return False
        wanted = database or sim.default_database
        found = sim.find_database(wanted)
        if found is None:
            self.send(error(4060, 11, 'Cannot open database "%s" requested by the login. The login failed.' % wanted) +
                      error(18456, 14, "Login failed for user '%s'." % user) + done(DONE_ERROR))
            return False
        self.session.database = found
        context = (envchange(1, found, "master") + info(5701, "Changed database context to '%s'." % found))
        if sim.definition.get("no_database"):
            self.session.database, context = "", b""
        self.session.login = user
        sim.add_session(self.session)
        body = bytes([1]) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server") + bytes([15, 0, 0x10, 0])
        ack = struct.pack("<BH", TOK_LOGINACK, len(body)) + body
        reply = (context +
                 envchange(2, "us_english", "") +
                 info(5703, "Changed language setting to us_english.") +
                 ack + envchange(4, str(PACKET_SIZE), str(PACKET_SIZE)) + done())
        self.send(reply)
        return True

    def batch(self, payload):
        sim = self.sim
        headers = struct.unpack("<I", payload[:4])[0] if len(payload) >= 4 else 0
        if headers < 4 or headers > len(payload):  # no ALL_HEADERS
            headers = 0
        sql = payload[headers:].decode("utf-16-le", errors="replace")
        sim.log("batch", self.session.database, sql)
        if sim.rule("hang", sql):
            self.hang()
            return
        progress = sim.rule("progress", sql)
        if progress and not self.stream_progress(progress):
            return
        try:
            reply = sim.execute(self.session, sql)
        except SqlError as e:
            reply = b"".join(error(n, k, t) for n, k, t in e.errors) + done(DONE_ERROR)
        except Cancelled:
            sim.log("attention", self.session.database)
            reply = done(DONE_ATTN)
        self.send(reply)

    # Never answers; when the client gives up it sends ATTENTION, which is acknowledged.
    def hang(self):
        while True:
            kind, _ = self.read_message()
            if kind == PKT_ATTENTION:
                self.sim.log("attention", self.session.database)
                self.send(done(DONE_ATTN))
                return

    # Sends "n percent processed." messages, each followed by a DONE, with a
    # pause between them, as a long BACKUP does. False when cancelled.
    def stream_progress(self, rule):
        count = int(rule.get("count", 10))
        interval = float(rule.get("interval", 0.2))
        for i in range(1, count + 1):
            readable, _, _ = select.select([self.request], [], [], interval)
            if readable:
                kind, _ = self.read_message()
                if kind == PKT_ATTENTION:
                    self.sim.log("attention", self.session.database)
                    self.send(done(DONE_ATTN))
                    return False
            self.send(info(3211, "%d percent processed." % (i * 100 // count)) + done(DONE_MORE), last=False)
        return True


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description="Simulated SQL Server (TDS 7.4) for the tests.")
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--db", required=True, help="database definition (JSON)")
    parser.add_argument("--log", default="", help="statement log: one JSON object per line")
    parser.add_argument("--state", default="", help="file that receives the databases' state after each change")
    parser.add_argument("--sessions", default="",
                        help="file that receives the list of connected sessions after each change")
    parser.add_argument("--until-stdin-closes", action="store_true",
                        help="stop when standard input reaches its end (used by the tests)")
    args = parser.parse_args()
    with open(args.db, encoding="utf-8") as f:
        definition = json.load(f)
    Handler.sim = Simulator(definition, args.log, args.state, args.sessions)
    with Server(("127.0.0.1", args.port), Handler) as server:
        print("LISTENING %d" % server.server_address[1], flush=True)
        try:
            if args.until_stdin_closes:
                threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
                while sys.stdin.read(1):
                    pass
                server.shutdown()
            else:
                server.serve_forever(poll_interval=0.05)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
