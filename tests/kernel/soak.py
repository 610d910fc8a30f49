#!/usr/bin/env python3
"""A production line compressed into minutes, on one file server (started by soak.sh).

Stations, each a client of its own (network namespace, mount, virtual sensor), share a log on
the server and provision sensors plugged one after another, while a seeded schedule throws
the line's mishaps at them, many at once: a station killed and started again or stopped for a
while, a sensor pulled out at the write or the read-back, a station's cable cut, the server
restarted, the log on the server sorted, re-saved as UTF-16 or with its line ends swapped,
saved over or rewritten in place. When a pool of addresses is used up the line goes on with
the next log. At the end the server's copy of every log and what every sensor left with are
compared: no address on two sensors, no printed outcome missing from the log, every address
a sensor holds taken for a fresh station (verified, or in doubt and named), no station stuck.
Each sensor is a unit with a serial number of its own, scanned into the station's run before it
is plugged (--units): no unit holds two addresses in the log.

Usage: soak.py BUILD SERVER SECONDS SEED STATION...   (SERVER: smb or nfs)
"""
import csv
import fcntl
import io
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import termios
import threading
import time

as_tech = ["setpriv", "--reuid=1000", "--regid=20", "--groups=20", "--"]
IP = "/usr/bin/ip"
work = "/tmp/soak"
# Two alphabets, taken in turn by the pools, so that an address on a sensor tells its pool.
LISTS = ["1-9,A-Z", "a-z,:-@"]
ALPHABETS = ["123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz:;<=>?@"]
# Seconds a sensor may wait for its outcome once the line is calm: no cable cut, no station
# stopped, the server up (any of them holds every station: a station that holds the lock and
# is cut off or stopped holds the others).
STUCK = 60.0


class Soak:
    """A run of the soak: its settings from the command line, and what its threads share."""

    def __init__(self, argv):
        self.build, self.server, self.seconds, self.seed = argv[1], argv[2], float(argv[3]), int(argv[4])
        self.names = argv[5:]
        self.cli, self.sensor_program = f"{self.build}/tarvik-cli", f"{self.build}/tarvik-sensor"
        os.makedirs(work, exist_ok=True)
        self.rng = random.Random(self.seed)
        self.start = time.monotonic()
        self.journal = open(f"{work}/journal", "w")
        self.lock = threading.Lock()
        self.stop_faults = threading.Event()
        self.stop_line = threading.Event()
        self.pool = 0  # the pool stations start on
        self.calm_from = 0.0  # when the last fault that holds the line is over
        self.undo = []  # (timer, action) of the faults that end by themselves
        self.rngs = {}
        self.passed = self.failed = 0

    def now(self):
        return time.monotonic() - self.start

    def say(self, text):
        with self.lock:
            self.journal.write(f"{self.now():7.1f} {text}\n")
            self.journal.flush()

    def server_copy(self, k):
        return f"/srv/{self.server}/pool-{k}.csv"

    def rng_of(self, name):
        # each thread draws from a generator of its own, seeded from the schedule's, so that the
        # schedule itself does not depend on how the threads interleave
        if name not in self.rngs:
            self.rngs[name] = random.Random(f"{self.seed}-{name}")
        return self.rngs[name]

    def calm_after(self, seconds):
        with self.lock:
            self.calm_from = max(self.calm_from, self.now() + seconds)

    def later(self, delay, action):
        t = threading.Timer(delay, action)
        t.daemon = True
        t.start()
        self.undo.append((t, action))

    def verdict(self, what, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok: {what}")
        else:
            self.failed += 1
            print(f"FAILED: {what}{': ' + detail if detail else ''}")


def run(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


# ---- the log as people and stations leave it: any of its forms, read as a checker would


def decode(data):
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le", "replace")
    if data.startswith(b"\xfe\xff"):
        return data[2:].decode("utf-16-be", "replace")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("cp1251", "replace")


def rows(data):
    """The log's lines as field lists, the header left out."""
    text = decode(data)
    first = text.splitlines()[0] if text.splitlines() else ""
    sep = "\t" if "\t" in first else ";" if ";" in first and "," not in first else ","
    out = []
    for fields in csv.reader(io.StringIO(text.replace("\r\n", "\n").replace("\r", "\n")), delimiter=sep):
        if fields and fields[0].strip('"') != "time" and len(fields) >= 5:
            out.append(fields)
    return out


def ledger(data):
    """verified, in doubt: as the design reads a log (an outcome pairs with its reservation)."""
    verified, doubt, outcome, reserved = set(), set(), {}, {}
    for f in rows(data):
        written, result, mark = f[3], f[4], f[6] if len(f) > 6 else ""
        if result == "verified":
            verified.add(written)
        elif result in ("doubled", "unknown", "torn"):
            doubt.add(written)
        if result == "writing":
            reserved[(written, mark)] = True
        elif result in ("verified", "failed", "doubled", "unknown"):
            outcome[(written, mark)] = True
    for key in reserved:
        if key not in outcome:
            doubt.add(key[0])
    return verified, doubt - verified


def unit_addresses(data):
    """unit: the addresses it holds, as a checker reads the log: verified on it, or reserved for
    it and left in doubt (no outcome, doubled or unknown) and not released."""
    marks = {}
    for f in rows(data):
        if len(f) > 7 and f[7]:
            marks.setdefault(f[6], (f[7], f[3], set()))[2].add(f[4])
    held = {}
    for unit, address, results in marks.values():
        if "verified" in results or ("released" not in results and "failed" not in results):
            held.setdefault(unit, set()).add(address)
    return held


# ---- a station: its sensor bench and its runs of tarvik-cli provision


class Station:
    def __init__(self, soak, name):
        self.soak = soak
        self.name = name
        self.fifo = f"{work}/{name}.ctl"
        if os.path.exists(self.fifo):
            os.unlink(self.fifo)
        os.mkfifo(self.fifo)
        self.sensor = subprocess.Popen(
            [self.soak.sensor_program, "--baud", "0", "--unplugged", "--address", "0", "--control", self.fifo],
            stdout=subprocess.PIPE, text=True)
        self.port = self.sensor.stdout.readline().strip()
        os.chmod(self.port, 0o666)
        self.control = open(self.fifo, "w", buffering=1)
        self.held = []  # what the sensor told at each unplug
        self.held_ready = threading.Condition()
        threading.Thread(target=self.read_sensor, daemon=True).start()
        self.proc = None  # the run now, if any
        self.runs = []  # (pool, output file, exit code)
        self.counted = {}  # output file: (bytes read, outcomes in them, a line not yet ended)
        self.events = 0  # outcomes printed, all runs
        self.pull = None  # "write" or "read": the next sensor is pulled then
        self.sensors = []  # (pool now, held, plugged at, outcome at, result)
        self.stuck = []
        self.last_outcome = 0.0
        self.pulled = False  # the sensor on the bench pulled itself out
        self.pulled_runs = 0  # the runs started by then
        self.unit = None  # the serial number of the unit on the bench, until its outcome
        self.units = 0

    def read_sensor(self):
        for line in self.sensor.stdout:
            if line.startswith("pulled "):
                with self.soak.lock:
                    self.pulled_runs = len(self.runs)
                self.pulled = True
            if line.startswith("held "):
                with self.held_ready:
                    self.held.append(line[5:].rstrip("\n"))
                    self.held_ready.notify_all()

    def supervise(self):
        n = 0
        while not self.soak.stop_line.is_set():
            k = self.soak.pool
            n += 1
            out = f"{work}/{self.name}.{n}.out"
            err = open(f"{work}/{self.name}.{n}.err", "w")
            log = f"/mnt/{self.soak.server}-{self.name}/pool-{k}.csv"
            self.release()
            with self.soak.lock:
                self.proc = subprocess.Popen(
                    as_tech + [self.soak.cli, "provision", LISTS[k % 2], "--port", self.port, "--log", log, "--json",
                               "--units", "--station", self.name],
                    stdin=subprocess.PIPE, stdout=open(out, "w"), stderr=err, text=True)
                # the unit on the bench is scanned again into a run started after it was plugged
                if self.unit:
                    self.scan(self.unit)
            self.soak.say(f"{self.name}: run {n} on pool {k} (pid {self.proc.pid})")
            code = self.proc.wait()
            with self.soak.lock:
                self.proc = None
            self.runs.append((k, out, code))
            text = open(out).read()
            self.soak.say(f"{self.name}: run {n} ended with {code}")
            if '"left":0,' in text:
                with self.soak.lock:
                    self.soak.pool = max(self.soak.pool, k + 1)
            self.soak.stop_line.wait(0.5 + self.soak.rng_of(self.name).random())

    def scan(self, unit):
        """A unit's serial number typed into the run now (under the lock)."""
        try:
            self.proc.stdin.write(unit + "\n")
            self.proc.stdin.flush()
        except (OSError, ValueError):
            pass  # the run is ending; the next one is given it at its start

    def state(self):
        """Where the run now is, for a station found stuck."""
        with self.soak.lock:
            p = self.proc
        if not p:
            return "no run"
        said = [f"run pid {p.pid}"]
        for what in ("stat", "wchan", "stack"):
            try:
                said.append(f"{what}: " + open(f"/proc/{p.pid}/{what}").read().strip().replace("\n", " | "))
            except OSError as e:
                said.append(f"{what}: {e}")
        for path in (self.current_out(), self.current_out().replace(".out", ".err")):
            try:
                said.append(f"{path}: " + " | ".join(open(path).read().splitlines()[-4:]))
            except OSError as e:
                said.append(f"{path}: {e}")
        return "; ".join(said)

    def release(self):
        # A run killed keeps the terminal exclusive (its own close would have let it go): on a
        # pseudo-terminal, which stays while the bench holds its other end, the next run would
        # find it busy. A real adapter is let go with the last close.
        try:
            fd = os.open(self.port, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
            fcntl.ioctl(fd, termios.TIOCNXCL)
            os.close(fd)
        except OSError as e:
            self.soak.say(f"{self.name}: cannot let go of {self.port}: {e}")

    def outcomes(self, kinds=(b"sensor", b"aside", b"crowded", b"unit-known")):
        """Events of these kinds printed so far, over every run (outcomes unless told; each
        output read once, as it grows)."""
        total = 0
        for k, out, _ in list(self.runs) + ([(self.soak.pool, self.current_out(), None)] if self.proc else []):
            seen = self.counted.get((out, kinds), (0, 0, b""))
            try:
                with open(out, "rb") as f:
                    f.seek(seen[0])
                    text = seen[2] + f.read()
            except OSError:
                continue
            whole = text[:text.rfind(b"\n") + 1]
            n = seen[1] + sum(whole.count(b'"event":"%s"' % e) for e in kinds)
            self.counted[(out, kinds)] = (seen[0] + len(text) - len(seen[2]), n, text[len(whole):])
            total += n
        return total

    def current_out(self):
        return f"{work}/{self.name}.{len(self.runs) + 1}.out"

    def feed(self):
        r = self.soak.rng_of(self.name)
        while not self.soak.stop_line.is_set():
            seen = self.outcomes()
            words = "plug 0"
            with self.soak.lock:
                if self.pull:
                    words += " pull " + self.pull
                    self.pull = None
            self.pulled = False
            with self.soak.lock:
                self.units += 1
                self.unit = f"{self.name}-{self.units}"
                if self.proc:
                    self.scan(self.unit)
            self.control.write(words + "\n")
            plugged, told = self.soak.now(), False
            while self.outcomes() == seen:
                # pulled out, and the run that wrote it gone: no run will say anything of it
                # (a station started again finds the line empty). Not the run that wrote it,
                # started after it was plugged: a hand as quick as that would plug the next one
                # into its read-back.
                if self.pulled and len(self.runs) > self.pulled_runs:
                    break
                time.sleep(0.1)
                # the line stopped between runs: none will come for it
                with self.soak.lock:
                    running = self.proc is not None
                if self.soak.stop_line.is_set() and not running:
                    break
                if self.soak.now() - max(plugged, self.soak.calm_from) > STUCK and not told:
                    told = True
                    self.stuck.append(plugged)
                    self.soak.say(f"{self.name}: STUCK since {plugged:.1f}; {self.state()}")
                if self.soak.stop_line.is_set() and self.soak.now() - max(plugged, self.soak.calm_from) > STUCK:
                    break
            at = self.soak.now()
            self.last_outcome = at
            gone, runs = self.outcomes((b"gone",)), len(self.runs)
            with self.held_ready:
                before = len(self.held)
                self.control.write("unplug\n")
                self.held_ready.wait_for(lambda: len(self.held) > before, timeout=5)
                held = self.held[before] if len(self.held) > before else "?"
            with self.soak.lock:
                self.unit = None
            result = self.last_result() if self.outcomes() != seen else "no outcome (pulled, its run gone)"
            self.sensors.append((self.soak.pool, held, plugged, at, result))
            # The next one only once the station has seen this one go, as a technician waits
            # for "Waiting for a sensor" (however long a stopped station takes to say it): one
            # plugged before that after a sensor whose write ended in doubt (which may still
            # answer 0) is taken for that one, and left alone.
            # (a run that ended right after its outcome, before it was counted here, says
            # nothing more of it: one that used its pool up, or was killed just then)
            told = False
            while self.outcomes((b"gone",)) == gone and len(self.runs) == runs and not self.soak.stop_line.is_set() \
                    and not self.outcome_run_ended():
                time.sleep(0.1)
                if self.soak.now() - max(at, self.soak.calm_from) > STUCK and not told:
                    told = True
                    self.stuck.append(at)
                    self.soak.say(f"{self.name}: STUCK, its sensor not seen gone since {at:.1f}; {self.state()}")
            time.sleep(0.2 + r.random() * 0.6)

    def outcome_run_ended(self):
        """Whether the run that printed the last outcome has ended: the run now (if any) has
        printed none."""
        with self.soak.lock:
            running = self.proc is not None
            out = self.current_out()
        if not running:
            return True
        try:
            text = open(out).read()
        except OSError:
            return True
        return not any(f'"event":"{e}"' in text for e in ("sensor", "aside", "crowded", "unit-known"))

    def last_result(self):
        for k, out, _ in reversed(list(self.runs) + [(self.soak.pool, self.current_out(), None)]):
            try:
                lines = open(out).read().splitlines()
            except OSError:
                continue
            for line in reversed(lines):
                for e in ("sensor", "aside", "crowded", "unit-known"):
                    if f'"event":"{e}"' in line:
                        if e == "sensor":
                            return line.split('"result":"')[1].split('"')[0]
                        return e
        return "none"


# ---- the mishaps


def restart_server():
    with open(f"{work}/server.fifo", "w") as f:
        f.write("restart\n")


def mangle(soak, r, how=None, over=None):
    path = soak.server_copy(soak.pool)
    try:
        data = open(path, "rb").read()
        st = os.stat(path)
    except OSError:
        return "no log yet"
    text = decode(data)
    lines = text.splitlines()
    if not lines:
        return "an empty log"
    crlf = "\r\n" in text
    how = how or r.choice(["sorted", "utf-16", "line ends swapped"])
    if how == "sorted":
        head = [lines[0]] if r.random() < 0.7 else []
        lines = head + sorted(lines[len(head):], reverse=r.random() < 0.5)
    end = "\r\n" if crlf else "\n"
    if how == "line ends swapped":
        end = "\n" if crlf else "\r\n"
    new = end.join(lines) + end
    body = b"\xff\xfe" + new.encode("utf-16-le") if how == "utf-16" else \
        (b"\xef\xbb\xbf" if data.startswith(b"\xef\xbb\xbf") else b"") + new.encode("utf-8")
    if over if over is not None else r.random() < 0.5:
        tmp = f"{os.path.dirname(path)}/.~lock-{r.randrange(1 << 30)}.csv"
        with open(tmp, "wb") as f:
            f.write(body)
        os.chown(tmp, st.st_uid, st.st_gid)
        os.chmod(tmp, st.st_mode & 0o7777)
        os.rename(tmp, path)
        return f"{how}, saved over"
    with open(path, "r+b") as f:
        f.truncate(0)
        half = len(body) // 2
        f.write(body[:half])
        f.flush()
        time.sleep(0.05)
        f.write(body[half:])
    return f"{how}, rewritten in place"


def stop(soak, s, r, shortest, longest):
    """Station s's run stopped for a time drawn from r, and continued after it: the time, or
    None when no run is there."""
    with soak.lock:
        p = s.proc
    if not p:
        return None
    d = r.uniform(shortest, longest)
    p.send_signal(signal.SIGSTOP)
    soak.calm_after(d)
    soak.later(d, lambda: p.send_signal(signal.SIGCONT))
    return d


def faults(soak, stations):
    r = soak.rng
    while not soak.stop_faults.wait(r.uniform(2, 6)):
        s = r.choice(stations)
        what = r.choices(["kill", "stop", "pull", "cut", "restart", "mangle", "save while asleep"],
                         [3, 2, 3, 2, 1, 3, 2])[0]
        if what == "kill":
            with soak.lock:
                p = s.proc
            if p:
                p.kill()
            soak.say(f"fault: {s.name} killed")
        elif what == "stop":
            d = stop(soak, s, r, 1, 20)
            if d:
                soak.say(f"fault: {s.name} stopped for {d:.1f} s")
        elif what == "pull":
            with soak.lock:
                s.pull = r.choice(["write", "read"])
            soak.say(f"fault: {s.name}'s next sensor pulled at the {s.pull}")
        elif what == "cut":
            d = r.uniform(2, 30)
            run(IP, "link", "set", f"cable-{s.name}", "down")
            soak.calm_after(d)
            soak.later(d, lambda s=s: run(IP, "link", "set", f"cable-{s.name}", "up"))
            soak.say(f"fault: {s.name}'s cable cut for {d:.1f} s")
        elif what == "restart":
            restart_server()
            soak.calm_after(15)  # (the NFS server's grace time, 10 s, and its start)
            soak.say("fault: the server restarted")
        elif what == "save while asleep":
            # a station stopped (holding the lock, perhaps, or between its look at the path and
            # its write), and the log saved over as UTF-16 while it sleeps
            d = stop(soak, s, r, 3, 15)
            if d:
                # (not among the faults undone at the end: a save is no fault that ends)
                save = threading.Timer(r.uniform(0.5, d - 1), lambda: soak.stop_faults.is_set() or soak.say(
                    f"fault: the log of pool {soak.pool} {mangle(soak, soak.rng_of('asleep'), 'utf-16', True)}"))
                save.daemon = True
                save.start()
                soak.say(f"fault: {s.name} stopped for {d:.1f} s, the log to be saved over meanwhile")
        else:
            soak.say(f"fault: the log of pool {soak.pool} {mangle(soak, r)}")


# ---- the line


def main():
    soak = Soak(sys.argv)
    print(f"soak on {soak.server}: {len(soak.names)} stations, {soak.seconds:.0f} s, seed {soak.seed}", flush=True)
    stations = [Station(soak, n) for n in soak.names]
    threads = []
    for s in stations:
        for target in (s.supervise, s.feed):
            t = threading.Thread(target=target, daemon=True)
            t.start()
            threads.append(t)
    fault_thread = threading.Thread(target=faults, args=(soak, stations), daemon=True)
    fault_thread.start()
    time.sleep(soak.seconds)
    soak.stop_faults.set()
    fault_thread.join()
    for t, action in soak.undo:  # every station woken, every cable back
        t.cancel()
        action()
    over = soak.now()
    soak.calm_after(0)
    soak.say("faults over")
    # The line runs on without faults until every station has dealt with a sensor since (or
    # the time for that is up), so that whatever was waiting comes through.
    while soak.now() < max(over, soak.calm_from) + STUCK and not all(s.last_outcome > over for s in stations):
        time.sleep(0.5)
    time.sleep(2)
    soak.stop_line.set()
    for t in threads[1::2]:
        t.join(STUCK + 10)
    for s in stations:
        with soak.lock:
            p = s.proc
        if p:
            p.send_signal(signal.SIGINT)
    for t in threads[0::2]:
        t.join(30)
    for s in stations:
        with soak.lock:
            p = s.proc
        if p:
            s.stuck.append(soak.now())
            soak.say(f"{s.name}: did not end on Ctrl+C")
            p.kill()
    return check(soak, stations)


def fresh_station(soak, k):
    """What a station started now on pool k's log says is in doubt, and how many are left."""
    bench = subprocess.Popen([soak.sensor_program, "--baud", "0", "--unplugged"], stdout=subprocess.PIPE, text=True)
    port = bench.stdout.readline().strip()
    os.chmod(port, 0o666)
    p = subprocess.Popen(as_tech + [soak.cli, "provision", LISTS[k % 2], "--port", port, "--log", soak.server_copy(k)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    first = ""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and "Ctrl+C" not in first and p.poll() is None:
        first += p.stderr.readline()
    p.send_signal(signal.SIGINT)
    rest = p.communicate(timeout=30)
    bench.terminate()
    said = first + rest[1]
    start = re.search(r"Provisioning .*: (\d+) addresses to give(?: \(in doubt, not given: ([^)]*)\))?", said)
    doubt = set(start.group(2).split(" ")) if start and start.group(2) else set()
    return doubt, int(start.group(1)) if start else None, said


def check(soak, stations):
    last = max(k for s in stations for k, _, _ in s.runs) if any(s.runs for s in stations) else 0
    pools = range(last + 1)
    # Whose pool an address is: the latest pool of its alphabet at the unplugging.
    held = {}
    for s in stations:
        for k_now, address, plugged, at, result in s.sensors:
            if address in ("0", "?"):
                continue
            a = next((i for i, al in enumerate(ALPHABETS) if address in al), None)
            if a is None:
                continue
            k = k_now if k_now % 2 == a else k_now - 1
            held.setdefault((k, address), []).append((s.name, plugged))
    twice = {key: v for key, v in held.items() if len(v) > 1}
    missing, untaken, unnamed, doubt_total, two_addresses, units_seen = [], [], [], 0, [], 0
    for k in pools:
        try:
            data = open(soak.server_copy(k), "rb").read()
        except OSError:
            data = b""
        verified, doubt = ledger(data)
        by_unit = unit_addresses(data)
        units_seen += len(by_unit)
        two_addresses += [(k, unit, sorted(a)) for unit, a in by_unit.items() if len(a) > 1]
        named, left, said = fresh_station(soak, k)
        for note in said.splitlines():
            if note.startswith("tarvik-cli: "):
                print(f"{soak.server}: a fresh station on pool {k}: {note[12:]}")
        doubt_total += len(doubt)
        if doubt - named:
            unnamed.append((k, sorted(doubt - named), said.strip()))
        for (kk, address) in held:
            if kk == k and address not in verified and address not in named:
                untaken.append((k, address))
        lines = [(f[0], f[3], f[4]) for f in rows(data)]
        for s in stations:
            for kr, out, _ in s.runs:
                if kr != k:
                    continue
                for line in open(out):
                    if '"event":"sensor"' in line:
                        key = tuple(line.split(f'"{f}":"')[1].split('"')[0] for f in ("time", "written", "result"))
                        if key in lines:
                            lines.remove(key)
                        else:
                            missing.append((k, s.name, line.strip()))
    all_sensors = [x for s in stations for x in s.sensors]
    times = sorted(at - plugged for _, _, plugged, at, result in all_sensors if result == "verified")
    results = {}
    for x in all_sensors:
        results[x[4]] = results.get(x[4], 0) + 1
    exits = {}
    for s in stations:
        for _, _, code in s.runs:
            exits[code] = exits.get(code, 0) + 1
    # Why runs ended with an error, each reason once with a count (paths and numbers left out).
    reasons = {}
    for s in stations:
        for _, out, code in s.runs:
            if code in (0, -9):
                continue
            said = [l for l in open(out) if '"error":' in l and '"event":"summary"' not in l]
            said += open(out.replace(".out", ".err")).readlines()
            why = said[-1].split('"error":"')[-1].rstrip('"}\n') if said else f"nothing said (exit {code})"
            why = "".join("N" if ch.isdigit() else ch for ch in why.replace(f"/mnt/{soak.server}-{s.name}/", ""))
            why = re.sub(r"(may hold|already has) \S+", r"\1 …", why)
            why = re.sub(r"the lines about .*? are", "the lines about … are", why)
            reasons[why] = reasons.get(why, 0) + 1
    faults_seen = {}
    for line in open(f"{work}/journal"):
        if " fault: " in line:
            kind = line.split(" fault: ")[1]
            kind = "server restarted" if "server" in kind else "log " + kind.split(" ", 4)[-1].strip() \
                if "the log" in kind else kind.split(" ", 1)[1].split(" for ")[0].strip()
            kind = re.sub(r"^\S+'s ", "", kind)
            faults_seen[kind] = faults_seen.get(kind, 0) + 1
    print(f"{soak.server}: {len(all_sensors)} sensors over {len(pools)} pools: " +
          ", ".join(f"{v} {k}" for k, v in sorted(results.items())))
    print(f"{soak.server}: faults: " + ", ".join(f"{v} {k}" for k, v in sorted(faults_seen.items())))
    print(f"{soak.server}: station runs ended: " + ", ".join(f"{v} with {k}" for k, v in sorted(exits.items())))
    for why, n in sorted(reasons.items(), key=lambda x: -x[1]):
        print(f"{soak.server}:   {n}x {why}")
    if times:
        print(f"{soak.server}: plugged to verified: median {statistics.median(times):.1f} s, "
              f"95% within {times[int(len(times) * 0.95) - 1 if len(times) > 1 else 0]:.1f} s, "
              f"longest {times[-1]:.1f} s")
    print(f"{soak.server}: addresses in doubt at the end: {doubt_total}")
    soak.verdict(f"{soak.server}: no address on two sensors ({len(twice)})", not twice, str(twice)[:2000])
    soak.verdict(f"{soak.server}: no unit holds two addresses ({units_seen} units, {len(two_addresses)} with two)",
            units_seen > 0 and not two_addresses, str(two_addresses[:20]))
    # (every mishap of the schedule leaves a file every station can read: sorted, re-saved,
    # rewritten; a run stopped on a line that is none found one of the files damaged)
    unreadable = sum(n for why, n in reasons.items() if "is not a line of this log" in why)
    soak.verdict(f"{soak.server}: no run stopped on a file it could not read ({unreadable})", not unreadable)
    soak.verdict(f"{soak.server}: every printed outcome is in the log ({len(missing)} missing)", not missing,
            "\n".join(map(str, missing[:20])))
    soak.verdict(f"{soak.server}: every address a sensor holds is given or in doubt for a fresh station "
            f"({len(untaken)} not)", not untaken, str(untaken[:20]))
    soak.verdict(f"{soak.server}: a fresh station names every address in doubt", not unnamed, str(unnamed[:5]))
    stuck = [(s.name, round(t, 1)) for s in stations for t in s.stuck]
    soak.verdict(f"{soak.server}: no station stuck for {STUCK:.0f} s ({len(stuck)})", not stuck, str(stuck))
    soak.verdict(f"{soak.server}: sensors were provisioned", results.get("verified", 0) > 0)
    print(f"{soak.passed} passed, {soak.failed} failed")
    for name in sorted({n for n, _ in stuck}):
        s = next(x for x in stations if x.name == name)
        for k, out, code in s.runs[-2:]:
            print(f"-- {name}: a run on pool {k} that ended with {code}, its last words:")
            print("".join(open(out).readlines()[-8:]) + "".join(open(out.replace(".out", ".err")).readlines()[-8:]))
    # An address on two sensors: what the server's copy says of it, and what the runs on its
    # pool said (the two givers among them).
    for (k, address), who in twice.items():
        print(f"-- {address} of pool {k}, on the sensors of {who}; the log's lines about it:")
        try:
            data = open(soak.server_copy(k), "rb").read()
        except OSError:
            data = b""
        for n, f in enumerate(rows(data), 2):
            if len(f) > 3 and f[3] == address:
                print(f"   line {n}: {','.join(f)}")
        for st in stations:
            for i, (kr, out, code) in enumerate(st.runs, 1):
                if kr != k:
                    continue
                said = [l.rstrip() for l in open(out) if '"event":"prompt"' not in l]
                said += [l.rstrip() for l in open(out.replace(".out", ".err"))]
                print(f"   {st.name} run {i} (exit {code}):")
                for l in said[-40:]:
                    print(f"      {l}")
    if soak.failed:
        print(f"replay: the same seed, {soak.seed}; the schedule:")
        print(open(f"{work}/journal").read()[-20000:])
    return 1 if soak.failed else 0


if __name__ == "__main__":
    sys.exit(main())
