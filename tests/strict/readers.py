#!/usr/bin/env python3
"""Every log the stations write, read by strict readers: Python's csv module in strict mode,
every line as wide as its header; and PostgreSQL's COPY ... CSV HEADER into a table of the
header's columns (Debian's PostgreSQL, started here in a scratch folder; COPY reads no UTF-16,
so those two forms are read by Python alone).

    readers.py TARVIK_LOG_FORMS
"""
import csv
import io
import os
import pwd
import subprocess
import sys
import tempfile

FORMS = {  # file: (encoding, separator, columns)
    "new.csv": ("utf-8-sig", ",", 9),
    "utf16le.csv": ("utf-16", ",", 9),
    "utf16be.csv": ("utf-16", ",", 9),
    "lf.csv": ("utf-8-sig", ",", 9),
    "tabs.csv": ("utf-8-sig", "\t", 9),
    "cp1251.csv": ("cp1251", ";", 9),
    "seven.csv": ("utf-8", ",", 7),
}
PG = "/usr/lib/postgresql/15/bin"


def fail(why):
    print("FAILED: " + why)
    sys.exit(1)


def python_reads(path, encoding, sep, columns):
    text = open(path, "rb").read().decode(encoding)
    rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=sep, strict=True))
    if len(rows[0]) != columns:
        fail("%s: a header of %d columns, not %d" % (path, len(rows[0]), columns))
    for n, row in enumerate(rows[1:], 2):
        if len(row) != columns:
            fail("%s: line %d has %d fields, its header %d: %r" % (path, n, len(row), columns, row))
    return len(rows) - 1


def postgres(dir, logs):
    # (the server runs as a user of its own: it refuses to run as root)
    user = "nobody"
    data = os.path.join(dir, "pg")
    os.mkdir(data)
    os.chown(data, pwd.getpwnam(user).pw_uid, pwd.getpwnam(user).pw_gid)
    as_user = ["runuser", "-u", user, "--"]
    subprocess.run(as_user + [PG + "/initdb", "-D", data, "-A", "trust", "-U", "tarvik"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(as_user + [PG + "/pg_ctl", "-D", data, "-w", "-l", data + "/server.log", "-o",
                              "-k %s -c listen_addresses=''" % data, "start"],
                   check=True, stdout=subprocess.DEVNULL)
    try:
        for name, (path, encoding, sep, columns, lines) in logs.items():
            table = name.replace(".", "_")
            cols = ", ".join("c%d text" % i for i in range(columns))
            pg_encoding = {"cp1251": "WIN1251"}.get(encoding, "UTF8")
            delimiter = "E'\\t'" if sep == "\t" else "'%s'" % sep
            sql = ("create table %s (%s);\n"
                   "\\copy %s from '%s' with (format csv, header true, delimiter %s, encoding '%s')\n"
                   "select count(*) from %s;\n" % (table, cols, table, path, delimiter, pg_encoding,
                                                  table))
            out = subprocess.run(["psql", "-h", data, "-U", "tarvik", "-d", "postgres", "-X", "-q",
                                  "-t", "-A", "-v", "ON_ERROR_STOP=1"], input=sql, text=True,
                                 capture_output=True)
            if out.returncode != 0:
                fail("%s: PostgreSQL's COPY refused it: %s" % (name, out.stderr.strip()))
            if out.stdout.strip() != str(lines):
                fail("%s: COPY took %s lines, not %d" % (name, out.stdout.strip(), lines))
            print("%s: PostgreSQL took its %d lines" % (name, lines))
    finally:
        subprocess.run(as_user + [PG + "/pg_ctl", "-D", data, "-m", "fast", "stop"],
                       stdout=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as dir:
        os.chmod(dir, 0o755)
        subprocess.run([sys.argv[1], dir], check=True)
        logs = {}
        for name, (encoding, sep, columns) in FORMS.items():
            path = os.path.join(dir, name)
            lines = python_reads(path, encoding, sep, columns)
            print("%s: %d lines, each of %d fields" % (name, lines, columns))
            if not encoding.startswith("utf-16"):
                logs[name] = (path, encoding, sep, columns, lines)
        postgres(dir, logs)


main()
