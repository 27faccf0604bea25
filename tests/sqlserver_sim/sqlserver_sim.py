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
from datetime import datetime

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

EPOCH_1900 = datetime(1900, 1, 1)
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


# Columns are (name, kind) with kind "int", "nvarchar", "numeric" (an LSN,
# numeric(25,0)) or "datetime" (a datetime.datetime).
def result_set(columns, rows):
    out = bytearray([TOK_COLMETADATA]) + struct.pack("<H", len(columns))
    for name, kind in columns:
        out += struct.pack("<IH", 0, 0x0001)  # user type, flags (nullable)
        if kind == "int":
            out += bytes([0x38])
        elif kind == "numeric":
            out += bytes([0x6A, 13, 25, 0])  # DECIMALN, 13 bytes, precision 25, scale 0
        elif kind == "datetime":
            out += bytes([0x6F, 8])  # DATETIMN, 8 bytes
        else:
            out += bytes([0xE7]) + struct.pack("<H", 520) + COLLATION
        out += b_varchar(name)
    for row in rows:
        out.append(TOK_ROW)
        for (name, kind), value in zip(columns, row):
            if kind == "int":
                out += struct.pack("<i", value)
            elif kind in ("numeric", "datetime") and value is None:
                out.append(0)
            elif kind == "numeric":
                out += bytes([13, 1]) + int(value).to_bytes(12, "little")
            elif kind == "datetime":
                delta = value - EPOCH_1900
                ticks = round((delta.seconds + delta.microseconds / 1e6) * 300)
                out += bytes([8]) + struct.pack("<iI", delta.days, ticks)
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


def read_backup_set(path, aborted, position=1):
    """Backup set `position` (1 first) of the file at path, or the server's errors for a device it cannot read."""
    sets = read_media(path, aborted)
    if position < 1 or position > len(sets):
        raise SqlError((4038, 16, "Cannot find file ID %d on device '%s'." % (position, path)), aborted)
    return sets[position - 1]


# ------------------------------------------------ backup sets and the log chain
#
# A backup file is a media holding backup sets in the order they were written:
# {"simulated_media": 1, "sets": [set, ...]}. A set names its database
# ("simulated_backup_of"), its files, "checksums", "damaged", and for the log
# chain: "type" ("D" full, "L" log), "first_lsn", "last_lsn", "checkpoint_lsn",
# "database_backup_lsn", "start_date"/"finish_date", "recovery_model", "data"
# (what the database held), and for a log set the "records" of the work it
# covers ({lsn, time, data}) and "first_time" (when its first LSN was reached).
# A file of the older single-set form (the set's object alone) reads as a media
# of one set.

def read_media(path, aborted):
    incorrect = SqlError((3241, 16, "The media family on device '%s' is incorrectly formed. SQL Server cannot "
                          "process this media family." % path), aborted)
    try:
        with open(path, "r", encoding="utf-8") as f:
            content = json.load(f)
    except OSError as e:
        raise SqlError((3201, 16, "Cannot open backup device '%s'. Operating system error %d(%s)." %
                        (path, e.errno or 0, e.strerror)), aborted)
    except ValueError:
        raise incorrect
    if isinstance(content, dict) and isinstance(content.get("sets"), list) and content["sets"]:
        return content["sets"]
    if isinstance(content, dict) and "simulated_backup_of" in content:
        return [content]
    raise incorrect


# Writes `backup_set` to the file: appended as the next set, or alone with
# INIT/FORMAT (or when there is no file yet). A torn write keeps half the text.
def write_media(path, backup_set, overwrite, torn, aborted):
    sets = []
    if not overwrite and os.path.exists(path):
        sets = read_media(path, aborted)  # NOINIT on a file that is no media fails
    backup_set["position"] = len(sets) + 1
    sets.append(backup_set)
    content = json.dumps({"simulated_media": 1, "sets": sets})
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write(content[:len(content) // 2] if torn else content)
    except OSError as e:
        raise SqlError((3201, 16, "Cannot open backup device '%s'. Operating system error %d(%s)." %
                        (path, e.errno or 0, e.strerror)), aborted)
    return backup_set["position"]


# The comma-separated items of a WITH list, quotes respected: [(KEY, value)],
# value the literal after "=" or the MOVE pair.
def with_options(text):
    items, depth, current, quoted = [], 0, "", False
    for ch in text:
        if ch == "'":
            quoted = not quoted
        if ch == "," and not quoted:
            items.append(current)
            current = ""
        else:
            current += ch
    if current.strip():
        items.append(current)
    options = []
    for item in items:
        item = item.strip()
        m = re.fullmatch(r"(?is)move\s+" + LITERAL + r"\s+to\s+" + LITERAL, item)
        if m:
            options.append(("MOVE", (literal_value(m.group(1)), literal_value(m.group(2)))))
            continue
        m = re.fullmatch(r"(?is)(\w+)\s*=\s*(?:" + LITERAL + r"|(\d+))", item)
        if m:
            options.append((m.group(1).upper(), literal_value(m.group(2)) if m.group(2) is not None
                            else int(m.group(3))))
            continue
        if not re.fullmatch(r"\w+", item):
            raise syntax_error(item.split()[0] if item.split() else ",")
        options.append((item.upper(), None))
    return options


def sim_time(text):
    for form in ("%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M"):
        try:
            return datetime.strptime(text.split(".")[0], form)
        except ValueError:
            pass
    return None


def time_text(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S")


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
            self.init_chain(self.databases[name], db.get("recovery_model", "FULL"), db.get("data", ""))
        self.init_chain(self.databases["master"], "SIMPLE", "")
        self.fixed_now = None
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
        state = {name: dict({"read_only": db.get("read_only", False), "restored_from": db.get("restored_from")},
                            **self.chain_state(db))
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
        chain = self.execute_chain(session, text)
        if chain is not None:
            return chain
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
        known = {"checksum", "continue_after_error", "init", "noinit", "format", "copy_only"}
        if options - known:
            raise syntax_error(sorted(options - known)[0].upper())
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
        # An incomplete backup set: what a full disk or a lost write leaves.
        torn = self.rule("damaged_backups", text) is not None
        backup_set = {"simulated_backup_of": db, "files": files, "checksums": checksum, "damaged": found_damage}
        backup_set.update(self.full_set_chain(self.databases[db], "copy_only" in options))
        position = write_media(path, backup_set, bool(options & {"init", "format"}), torn, aborted)
        self.write_state()
        reply = info(4035, "Processed %d pages for database '%s', file '%s' on file %d." %
                     (328, db, files[0]["name"] if files else db, position))
        if found_damage:
            reply += info(3014, "BACKUP WITH CONTINUE_AFTER_ERROR successfully generated a backup of the damaged "
                          "database. Refer to the SQL Server error log for information about the errors that were "
                          "encountered.", klass=10)
        else:
            reply += info(3014, "BACKUP DATABASE successfully processed 328 pages in 0.010 seconds (256.000 MB/sec).")
        return reply + done()

    def verify(self, text):
        m = re.fullmatch(r"(?is)restore\s+verifyonly\s+from\s+disk\s*=\s*" + LITERAL +
                         r"(?:\s+with\s+(.*?))?\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        options = dict(with_options(m.group(2) or ""))
        if set(options) - {"CHECKSUM", "FILE"}:
            raise syntax_error(sorted(set(options) - {"CHECKSUM", "FILE"})[0])
        path, checksum = literal_value(m.group(1)), "CHECKSUM" in options
        position = options.get("FILE") or 1
        aborted = (3013, 16, "VERIFY DATABASE is terminating abnormally.")
        content = read_backup_set(path, aborted, position)
        if not isinstance(content, dict) or "simulated_backup_of" not in content:
            raise SqlError((3241, 16, "The media family on device '%s' is incorrectly formed. SQL Server cannot "
                            "process this media family." % path), aborted)
        if checksum and not content.get("checksums", False):
            raise SqlError((3187, 16, "RESTORE WITH CHECKSUM cannot be specified because the backup set does not "
                            "contain checksum information."), aborted)
        if content.get("damaged", False):
            raise SqlError((3189, 16, "Damage to the backup set was detected."), aborted)
        return info(3262, "The backup set on file %d is valid." % position) + done()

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
                         r"\s+with\s+(.*?)\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1] if text.split() else "")
        name, path = ident_value(m.group(1)), literal_value(m.group(2))
        if name == "":
            raise syntax_error("FROM")
        options = with_options(m.group(3))
        moves = [value for key, value in options if key == "MOVE"]
        flags = dict(option for option in options if option[0] != "MOVE")
        if set(flags) - {"REPLACE", "NORECOVERY", "RECOVERY", "FILE", "CHECKSUM"}:
            raise syntax_error(sorted(set(flags) - {"REPLACE", "NORECOVERY", "RECOVERY", "FILE", "CHECKSUM"})[0])
        aborted = (3013, 16, "RESTORE DATABASE is terminating abnormally.")
        content = read_backup_set(path, aborted, flags.get("FILE") or 1)
        if content.get("type", "D") != "D":
            raise SqlError((3135, 16, "The backup set in file '%s' was created by BACKUP LOG and cannot be used "
                            "for this restore operation." % path), aborted)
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
                self.init_chain(self.databases[db], content.get("recovery_model", "FULL"), "")
            self.databases[db]["restored_from"] = path
            self.databases[db]["moves"] = moves
            self.restore_full_chain(self.databases[db], content, "NORECOVERY" in flags)
        self.write_state()
        return (info(4035, "Processed 328 pages for database '%s', file '%s' on file 1." % (db, logical[0] if logical
                                                                                           else db)) +
                info(3014, "RESTORE DATABASE successfully processed 328 pages in 0.020 seconds (128.000 MB/sec).") +
                done())

    # ---------------------------------------------- the log chain (recovery model, LSNs, log backups)

    FIRST_LSN = 37000000010000001
    LSN_STEP = 100000

    def init_chain(self, db, recovery_model, data):
        db["recovery_model"] = recovery_model.upper()
        db["lsn"] = self.FIRST_LSN
        db["data"] = data
        db["records"] = []  # the work since the database came to be: {lsn, time, data}
        db["log_start"] = None  # where the next log backup starts; None: no chain (4214)
        db["log_start_time"] = None
        db["last_full_lsn"] = 0  # checkpoint LSN of the latest full backup
        db["state"] = "ONLINE"
        db["restored_lsn"] = None

    def chain_state(self, db):
        return {key: db.get(key) for key in ("recovery_model", "lsn", "data", "state", "restored_lsn")}

    def now(self):
        return self.fixed_now or datetime.now().replace(microsecond=0)

    # Simulated work (a command on standard input): the LSN moves and the
    # database holds `data` from now on.
    def work(self, name, data):
        with self.lock:
            db = self.databases[self.find_database(name)]
            db["lsn"] += self.LSN_STEP
            db["records"].append({"lsn": db["lsn"], "time": time_text(self.now()), "data": data})
            db["data"] = data
        self.write_state()

    # The chain fields of a full backup set being written now.
    def full_set_chain(self, db, copy_only):
        with self.lock:
            now = self.now()
            first = db["lsn"]
            db["lsn"] += self.LSN_STEP
            chain = {"type": "D", "first_lsn": first, "checkpoint_lsn": first, "last_lsn": db["lsn"],
                     "database_backup_lsn": db["last_full_lsn"], "start_date": time_text(now),
                     "finish_date": time_text(now), "recovery_model": db["recovery_model"], "data": db["data"],
                     "copy_only": copy_only}
            if not copy_only:
                db["last_full_lsn"] = first
                if db["recovery_model"] != "SIMPLE" and db["log_start"] is None:
                    db["log_start"], db["log_start_time"] = first, time_text(now)
            return chain

    def restore_full_chain(self, db, backup_set, norecovery):
        db["data"] = backup_set.get("data", "")
        db["restored_lsn"] = backup_set.get("last_lsn")
        db["state"] = "RESTORING" if norecovery else "ONLINE"
        if not norecovery:
            self.recovered(db)

    # Back online: the database goes on from what was restored.
    def recovered(self, db):
        db["state"] = "ONLINE"
        if db.get("restored_lsn") is not None:
            db["lsn"] = max(db["lsn"], db["restored_lsn"]) + self.LSN_STEP
            db["log_start"], db["log_start_time"] = db["restored_lsn"], time_text(self.now())
        db["restored_lsn"] = None

    # The statements of the chain; None for any other statement.
    def execute_chain(self, session, text):
        if re.fullmatch(r"(?is)select\s+recovery_model_desc\s+from\s+sys\.databases\s+where\s+name\s*=\s*"
                        r"db_name\s*\(\s*\)\s*;?", text):
            db = self.databases.get(session.database)
            return result_set([("recovery_model_desc", "nvarchar")], [[db["recovery_model"]]] if db else [])
        m = re.fullmatch(r"(?is)alter\s+database\s+" + IDENT + r"\s+set\s+recovery\s+(full|simple|bulk_logged)\s*;?",
                         text)
        if m:
            return self.alter_recovery(ident_value(m.group(1)), m.group(2).upper())
        if re.match(r"(?is)backup\s+log\s", text):
            return self.backup_log(text)
        if re.match(r"(?is)restore\s+headeronly\s", text):
            return self.headeronly(text)
        if re.match(r"(?is)restore\s+log\s", text):
            return self.restore_log(text)
        m = re.fullmatch(r"(?is)restore\s+database\s+" + IDENT + r"\s+with\s+recovery\s*;?", text)
        if m:
            return self.restore_recovery(ident_value(m.group(1)))
        return None

    def existing(self, name, aborted):
        db = self.find_database(name)
        if db is None:
            raise SqlError((911, 16, "Database '%s' does not exist. Make sure that the name is entered correctly." %
                            name), aborted)
        return db

    def alter_recovery(self, name, model):
        db = self.existing(name, (5069, 16, "ALTER DATABASE statement failed."))
        with self.lock:
            entry = self.databases[db]
            if model == "SIMPLE":
                entry["log_start"] = entry["log_start_time"] = None  # the chain ends here
            entry["recovery_model"] = model
        self.write_state()
        return done()

    def backup_log(self, text):
        m = re.fullmatch(r"(?is)backup\s+log\s+" + IDENT + r"\s+to\s+disk\s*=\s*" + LITERAL +
                         r"(?:\s+with\s+(.*?))?\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        name, path = ident_value(m.group(1)), literal_value(m.group(2))
        options = dict(with_options(m.group(3) or ""))
        known = {"INIT", "NOINIT", "FORMAT", "CHECKSUM", "COPY_ONLY"}
        if set(options) - known:
            raise syntax_error(sorted(set(options) - known)[0])
        aborted = (3013, 16, "BACKUP LOG is terminating abnormally.")
        db = self.existing(name, aborted)
        entry = self.databases[db]
        if entry["recovery_model"] == "SIMPLE":
            raise SqlError((4208, 16, "The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. "
                            "Use BACKUP DATABASE or change the recovery model using ALTER DATABASE."), aborted)
        if entry["log_start"] is None:
            raise SqlError((4214, 16, "BACKUP LOG cannot be performed because there is no current database "
                            "backup."), aborted)
        with self.lock:
            now = self.now()
            first, first_time = entry["log_start"], entry["log_start_time"]
            entry["lsn"] += self.LSN_STEP
            last = entry["lsn"]
            backup_set = {"simulated_backup_of": db, "files": entry["files"], "checksums": "CHECKSUM" in options,
                          "damaged": False, "type": "L", "first_lsn": first, "last_lsn": last,
                          "checkpoint_lsn": entry["last_full_lsn"], "database_backup_lsn": entry["last_full_lsn"],
                          "start_date": time_text(now), "finish_date": time_text(now), "first_time": first_time,
                          "recovery_model": entry["recovery_model"], "data": entry["data"],
                          "records": [r for r in entry["records"] if first < r["lsn"] <= last]}
        torn = self.rule("damaged_backups", text) is not None
        position = write_media(path, backup_set, bool(set(options) & {"INIT", "FORMAT"}), torn, aborted)
        with self.lock:
            entry["log_start"], entry["log_start_time"] = last, time_text(now)
        self.write_state()
        return (info(4035, "Processed 2 pages for database '%s', file '%s' on file %d." %
                     (db, entry["files"][-1]["name"] if entry["files"] else db, position)) +
                info(3014, "BACKUP LOG successfully processed 2 pages in 0.004 seconds (3.906 MB/sec).") + done())

    def headeronly(self, text):
        m = re.fullmatch(r"(?is)restore\s+headeronly\s+from\s+disk\s*=\s*" + LITERAL + r"\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        path = literal_value(m.group(1))
        sets = read_media(path, (3013, 16, "RESTORE HEADERONLY is terminating abnormally."))
        columns = [("BackupName", "nvarchar"), ("BackupType", "int"), ("Position", "int"),
                   ("DatabaseName", "nvarchar"), ("FirstLSN", "numeric"), ("LastLSN", "numeric"),
                   ("CheckpointLSN", "numeric"), ("DatabaseBackupLSN", "numeric"),
                   ("BackupStartDate", "datetime"), ("BackupFinishDate", "datetime"),
                   ("RecoveryModel", "nvarchar"), ("IsCopyOnly", "int")]
        rows = []
        for i, s in enumerate(sets):
            start, finish = sim_time(s.get("start_date", "")), sim_time(s.get("finish_date", ""))
            rows.append([None, 2 if s.get("type") == "L" else 1, i + 1, s.get("simulated_backup_of", ""),
                         s.get("first_lsn"), s.get("last_lsn"), s.get("checkpoint_lsn"),
                         s.get("database_backup_lsn"), start, finish, s.get("recovery_model", "FULL"),
                         1 if s.get("copy_only") else 0])
        return result_set(columns, rows)

    def restore_log(self, text):
        m = re.fullmatch(r"(?is)restore\s+log\s+" + IDENT + r"\s+from\s+disk\s*=\s*" + LITERAL +
                         r"(?:\s+with\s+(.*?))?\s*;?", text)
        if not m:
            raise syntax_error(text.split()[-1])
        name, path = ident_value(m.group(1)), literal_value(m.group(2))
        options = dict(with_options(m.group(3) or ""))
        known = {"NORECOVERY", "RECOVERY", "STOPAT", "FILE", "CHECKSUM"}
        if set(options) - known:
            raise syntax_error(sorted(set(options) - known)[0])
        aborted = (3013, 16, "RESTORE LOG is terminating abnormally.")
        backup_set = read_backup_set(path, aborted, options.get("FILE") or 1)
        db = self.find_database(name)
        entry = self.databases.get(db) if db else None
        if entry is None or entry["state"] != "RESTORING":
            raise SqlError((3117, 16, "The log or differential backup cannot be restored because no files are "
                            "ready to rollforward."), aborted)
        if backup_set.get("type") != "L":
            raise SqlError((3135, 16, "The backup set in file '%s' was created by BACKUP DATABASE and cannot be "
                            "used for this restore operation." % path), aborted)
        at = entry["restored_lsn"]
        if backup_set["first_lsn"] > at:
            raise SqlError((4305, 16, "The log in this backup set begins at LSN %d, which is too recent to apply to "
                            "the database. An earlier log backup that includes LSN %d can be restored." %
                            (backup_set["first_lsn"], at)), aborted)
        if backup_set["last_lsn"] <= at:
            raise SqlError((4326, 16, "The log in this backup set terminates at LSN %d, which is too early to apply "
                            "to the database. A more recent log backup that includes LSN %d can be restored." %
                            (backup_set["last_lsn"], at)), aborted)
        stopat = None
        if "STOPAT" in options:
            stopat = sim_time(str(options["STOPAT"]))
            if stopat is None:
                raise SqlError((241, 16, "Conversion failed when converting date and/or time from character "
                                "string."), aborted)
            begins = sim_time(backup_set.get("first_time") or "")
            if begins is not None and stopat < begins:
                raise SqlError((4338, 16, "The STOPAT clause specifies a point too early to allow this backup set "
                                "to be restored. Choose a different stop point or use RESTORE DATABASE WITH "
                                "RECOVERY to recover at the current point."), aborted)
        with self.lock:
            reached = backup_set["last_lsn"]
            for record in backup_set.get("records", []):
                if record["lsn"] <= at:
                    continue
                if stopat is not None and sim_time(record["time"]) > stopat:
                    reached = record["lsn"] - 1
                    break
                entry["data"] = record["data"]
            entry["restored_lsn"] = reached
            entry.setdefault("logs_restored", []).append(path)
            if "NORECOVERY" not in options:
                self.recovered(entry)
        self.write_state()
        return (info(4035, "Processed 0 pages for database '%s', file '%s' on file %d." %
                     (db, entry["files"][-1]["name"] if entry["files"] else db, options.get("FILE") or 1)) +
                info(3014, "RESTORE LOG successfully processed 2 pages in 0.004 seconds (3.906 MB/sec).") + done())

    # A line on standard input: "work <db> <data>" (simulated work), "clock
    # <yyyy-mm-ddThh:mm:ss>" (the server's clock stands at that moment; "clock
    # real" lets it run). Answers "OK" or "ERROR <why>".
    def command(self, line):
        words = line.split(None, 2)
        try:
            if len(words) == 3 and words[0] == "work" and self.find_database(words[1]):
                self.work(words[1], words[2].strip())
            elif len(words) == 2 and words[0] == "clock":
                self.fixed_now = None if words[1] == "real" else sim_time(words[1])
            elif words:
                return "ERROR unknown command"
        except (KeyError, ValueError) as e:
            return "ERROR %s" % e
        return "OK"

    def restore_recovery(self, name):
        aborted = (3013, 16, "RESTORE DATABASE is terminating abnormally.")
        db = self.existing(name, aborted)
        entry = self.databases[db]
        if entry["state"] != "RESTORING":
            raise SqlError((3153, 16, "The database is already fully recovered."), aborted)
        with self.lock:
            self.recovered(entry)
        self.write_state()
        return info(3014, "RESTORE DATABASE successfully processed 0 pages in 0.001 seconds (0.000 MB/sec).") + done()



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
                for line in sys.stdin:
                    print(Handler.sim.command(line), flush=True)
                server.shutdown()
            else:
                server.serve_forever(poll_interval=0.05)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
