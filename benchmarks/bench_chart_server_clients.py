"""How the chart server answers its pages beside clients that hold it: connections that never
finish their headers, bodies sent a byte a second (with and without the token), many bodies without
the token (to a callback route and to the test route), large bodies with it, floods of small signed
requests, kept-alive connections held open, slow readers of a chart library, clients that hang
up mid-body, bodies sent in relays just above the floor of the body rate, slow chunked bodies, bodies
announced with ``Expect: 100-continue`` and never sent, pipelined requests whose answers are never
read, upgrade requests held open; and eviction floods beyond the server's connection cap (256):
connections opened many at once and dropped after a moment, silent ("ev-drop"), with a reset
("ev-reset"), after the start of a request ("ev-partial"), or all threads' at once ("ev-burst"),
and young connections that send the start of a request and go idle, opened again as soon as the
server closes them ("yg"). Cases joined by "+" run together ("signed-bodies+ev-drop").

Each case starts a fresh server in a child process (its descriptors limited to 1024, as most
systems start a process; on ``--cores`` cores (one) shared with ``--busy`` busy loops, as a loaded
machine gives it a small share of one), lets the clients at it over 127.0.0.1, and meanwhile times ``--probes``
of the pages' own requests, one every ``--every`` seconds: the page's probe GET / (signed with the
token as this checkout's pages send it; ``--page-probe unsigned`` as pages sent it before) and a small
POST signed with the token. A request not answered within ``--timeout`` seconds counts as failed, as does one whose
connection is closed or reset unanswered. Printed per case: the slowest and median GET / and
signed request, the number failed, the lines and bytes the server wrote on standard error, how far
its resident memory rose above where it started (peak), its most threads, how many connections a
second it closed to make room for newcomers, how many probes' connections took a second or more to
be made (the system's queue of connections to accept was full, and the client tried again a second
later: the system holds silent connections back from that queue until they speak, so silent floods
leave it free, but a flood whose connections send something at once ("ev-partial", "yg") still fills it
when it offers more connections than the server takes; no server can tell a page's connection from such
a flood's before it takes it), and the slowest answer once connected. A control runs the probes alone. Goal: every page request answered within 1 s (or 3 times the control) beside every
case, memory within twice the bodies in flight, a log of a few lines at most.

    python benchmarks/bench_chart_server_clients.py
    python benchmarks/bench_chart_server_clients.py --cases slow-headers --slow 1100 --busy 0
    python benchmarks/bench_chart_server_clients.py --cases control slow-bodies --clients 300
    python benchmarks/bench_chart_server_clients.py --cases ev-drop signed-bodies+ev-drop --busy 9 --cores 2
"""
import argparse
import contextlib
import errno
import json
import os
import resource
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

SERVER = """
import os, resource, socket, sys, tempfile, time
resource.setrlimit(resource.RLIMIT_NOFILE, (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
from lumaplot.render.local_server.base import LocalServer
base = sys.modules["lumaplot.render.local_server.base"]
for setting in SETTINGS:
    name, _, value = setting.partition("=")
    assert hasattr(base, name), name
    setattr(base, name, type(getattr(base, name))(value))
js2py = sys.modules["lumaplot.render.local_server.local_endpoints.js2py"]
server = LocalServer()
server.run()
while True:
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", LocalServer.port)) == 0:
            break
    time.sleep(0.05)
# The images of exports under way, as a page sends them: each path is awaited once.
images = tempfile.mkdtemp(prefix="bench-images-")
for i in range(IMAGES):
    js2py.register_image_path(os.path.join(images, "image-%d.png" % i))
# How many connections the server closed to make room for newcomers (the eviction floods).
base = sys.modules["lumaplot.render.local_server.base"]
evicted = [0]
make_room = base.GuardedH11Protocol._make_room
def counted(self):
    evicted[0] += 1
    return make_room(self)
base.GuardedH11Protocol._make_room = counted
print(LocalServer.port, LocalServer.token, images, flush=True)
sys.stdin.readline()
print(evicted[0], flush=True)
sys.stdin.read()
"""
# A flood of whole requests from a process of its own: ``count`` connections, each sending a whole
# ``GET /`` and reading its answer, then the next on the same connection, opened again as soon as the
# server closes it, until its standard input closes (or ``seconds``). Its connections come from 64
# loopback addresses of its own (127.<10 + its number>.0.1 to .64), so that the connections the server
# has closed (each kept by the system a minute, TIME_WAIT) leave it ports to connect from at any rate.
# Prints, at the end, the answers it read by status, the requests whose connection the server closed
# without an answer, and the connections that could not be made.
WHOLE_FLOOD = r"""
import errno, json, selectors, socket, sys, time
port, count, seconds, number = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
ask = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()
chosen = selectors.DefaultSelector()
answers, unanswered, refused, made = {}, [0], [0], [0]
def opened():
    sock = socket.socket()
    sock.setblocking(False)
    made[0] += 1
    try:
        sock.bind(("127.%d.0.%d" % (10 + number, 1 + made[0] % 64), 0))
    except OSError:
        pass
    if sock.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
        sock.close()
        refused[0] += 1
        return
    chosen.register(sock, selectors.EVENT_WRITE, [b"", False])
for _ in range(count):
    opened()
chosen.register(sys.stdin, selectors.EVENT_READ, None)
end = time.monotonic() + seconds
while time.monotonic() < end:
    for key, events in chosen.select(0.2):
        if key.data is None:  # told to stop
            end = 0
            continue
        sock, state = key.fileobj, key.data
        try:
            if events & selectors.EVENT_WRITE:
                sock.send(ask)
                state[0], state[1] = b"", True
                chosen.modify(sock, selectors.EVENT_READ, state)
                continue
            got = sock.recv(65536)
        except OSError:
            got = b""
        if got:
            state[0] += got
            head, _, body = state[0].partition(b"\r\n\r\n")
            length = [int(line.split(b":")[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")]
            if _ and length and len(body) >= length[0]:
                status = int(head.split(b" ", 2)[1])
                answers[status] = answers.get(status, 0) + 1
                state[1] = False
                if b"connection: close" in head.lower():
                    got = b""
                else:
                    state[0] = b""
                    chosen.modify(sock, selectors.EVENT_WRITE, state)
                    continue
            else:
                continue
        if state[1]:
            unanswered[0] += 1
        chosen.unregister(sock)
        sock.close()
        if time.monotonic() < end:
            opened()
print(json.dumps({"answers": answers, "closed unanswered": unanswered[0], "not made": refused[0]}), flush=True)
"""

# How many image paths the server awaits.
IMAGES = 2000
SERVER = SERVER.replace("range(IMAGES)", "range(%d)" % IMAGES)

UNSIGNED_BYTES = 64 * 1024 - 512
SIGNED_BYTES = 32 * 1024 * 1024 - 4096


# Of each probe answered: the seconds its connection took to be made (a second or more when the
# system's queue of connections to accept was full: a client tries again after a second), and from
# then to the whole answer.
probe_times = []


def request(port, method, path, body=b"", timeout=5.0, late=None, retries=0):
    """Send one request on a new connection and read the answer; (seconds, status), where the
    status is "closed" when the server closed the connection without an answer (or reset it), and
    "timed out" when no answer came within ``timeout``. With ``late`` (a list), the seconds of the
    connection's making and of the rest are noted there. With ``retries``, an answer 503 is asked
    again after its Retry-After (as a page does), up to that many times; the seconds are then those
    to the last answer, and the 503 answers met on the way are counted in ``shed``."""
    began = time.monotonic()
    for _ in range(retries + 1):
        seconds, status, wait = _request_once(port, method, path, body, timeout, late)
        if status != 503 or _ == retries:
            break
        shed.append(1)
        time.sleep(min(wait, 5.0))
    return (None if seconds is None else time.monotonic() - began), status


# Each answer 503 that a retrying probe met.
shed = []


def _request_once(port, method, path, body, timeout, late):
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
            f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    start = time.monotonic()
    answer = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            connected = time.monotonic() - start
            sock.settimeout(max(timeout - (time.monotonic() - start), 0.01))
            sock.sendall(head + body)
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
                if time.monotonic() - start > timeout:
                    return None, "timed out", 0
    except socket.timeout:
        return None, "timed out", 0
    except OSError:
        if not answer:
            return None, "closed", 0
    if not answer:
        return None, "closed", 0
    seconds = time.monotonic() - start
    if late is not None:
        late.append((connected, seconds - connected))
    head = answer.split(b"\r\n\r\n", 1)[0].lower()
    wait = [float(line.split(b":", 1)[1]) for line in head.split(b"\r\n") if line.startswith(b"retry-after:")]
    return seconds, int(answer.split(b" ", 2)[1]), wait[0] if wait else 1.0


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def slow_headers(port, stop, count):
    """``count`` connections that send the start of their headers and never the rest."""
    held = []
    for _ in range(count):
        if stop.is_set():
            break
        sock = socket.socket()
        sock.settimeout(2.0)
        try:
            sock.connect(("127.0.0.1", port))
            sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
        except OSError:
            sock.close()
            continue
        held.append(sock)
    stop.wait()
    for sock in held:
        sock.close()


def senders(port, stop, count, path, size, token, images=None):
    """``count`` threads that post bodies of ``size`` bytes to ``path`` until ``stop``; with
    ``images`` (the folder of the paths the server awaits), each an image the server writes there
    (removed once answered)."""
    if token:
        body = json.dumps({"figname": "not-awaited.png", "base64_str": "data:image/png;base64,"
                           + "A" * (size - 80)}).encode()
    else:
        body = json.dumps([0] * ((size - 2) // 2)).encode()[:size - 1] + b"]"
    sent = []

    def send():
        while not stop.is_set() and len(sent) < min(50 * count, IMAGES if images else 50 * count):
            index = len(sent)
            sent.append(1)
            payload = body
            if images:
                figname = os.path.join(images, f"image-{index}.png")
                payload = json.dumps({"figname": figname, "base64_str": "data:image/png;base64,"
                                      + "A" * (size - 80 - len(figname))}).encode()
            request(port, "POST", path, payload, timeout=60.0)
            if images:
                try:
                    os.unlink(figname)
                except OSError:
                    pass

    threads = [threading.Thread(target=send, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    stop.wait()


def _gone(sock):
    """Whether the server has closed ``sock`` (what it answered is read and dropped)."""
    try:
        while True:
            if not sock.recv(65536, socket.MSG_DONTWAIT):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def held(port, stop, count, opening, trickle=None, every=1.0, reads=False, receive_buffer=None, whole=None):
    """``count`` connections that send ``opening`` and then ``trickle`` every ``every`` seconds (as
    much of it as the connection takes at once; with ``whole``, until they have sent that many bytes
    of it, when a new connection takes over); a connection the server closes is opened again, until
    ``stop``. Without ``reads`` they read nothing (a connection closed is seen when a trickle fails);
    with it they read and drop what they are answered, and see their connection closed that way."""
    socks = [None] * count
    sent = [0] * count
    deadline = time.monotonic() + 600
    while not stop.is_set() and time.monotonic() < deadline:
        for i in range(count):
            if stop.is_set():
                break
            sock = socks[i]
            if sock is not None and (trickle is not None or reads):
                try:
                    if reads and _gone(sock) or whole is not None and sent[i] >= whole:
                        raise ConnectionResetError
                    if trickle is not None:
                        chunk = trickle if whole is None else trickle[:whole - sent[i]]
                        sent[i] += sock.send(chunk, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    pass
                except OSError:
                    sock.close()
                    sock = socks[i] = None
            if sock is None:
                socks[i], sent[i] = connect(port, opening, receive_buffer), 0
        stop.wait(every)
    for sock in socks:
        if sock is not None:
            sock.close()


def connect(port, opening, receive_buffer=None):
    """A new connection that has sent ``opening``, or None when the server took none."""
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(2.0)
    try:
        sock.connect(("127.0.0.1", port))
        sock.sendall(opening)
        return sock
    except OSError:
        sock.close()
        return None


def slow_bodies(port, stop, count, path):
    """``count`` connections that send whole headers, then a body of 60,000 bytes a byte a second."""
    opening = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
               f"Content-Length: 60000\r\n\r\n").encode()
    held(port, stop, count, opening, trickle=b" ")


def kept_alive(port, stop, count):
    """``count`` connections that make one whole request and then hold the connection, silent."""
    held(port, stop, count, f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())


def slow_readers(port, stop, count):
    """``count`` connections that ask for the largest chart library and never read the answer."""
    opening = f"GET /resources/echarts_js HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    socks = []
    for _ in range(count):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.settimeout(2.0)
        try:
            sock.connect(("127.0.0.1", port))
            sock.sendall(opening)
            socks.append(sock)
        except OSError:
            sock.close()
    stop.wait()
    for sock in socks:
        sock.close()


def relays(port, stop, count, path, seconds=2.9, every=0.1):
    """``count`` connections that each send a body without the token just above the floor of the
    body rate (its first second's grace, then 16 KiB a second), whole in ``seconds``; then hand over
    to a new connection that does the same (as does one the server closed), until ``stop``."""
    rate = 16 * 1024 * 1.15
    length = int(rate * seconds)
    opening = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
               f"Content-Length: {length}\r\n\r\n").encode()
    held(port, stop, count, opening, trickle=b" " * int(rate * every), every=every, reads=True, whole=length)


def chunked_bodies(port, stop, count, path):
    """``count`` connections that send a chunked body (no length) a chunk of one byte a second."""
    opening = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
               f"Transfer-Encoding: chunked\r\n\r\n").encode()
    held(port, stop, count, opening, trickle=b"1\r\n \r\n")


def expecting(port, stop, count, path):
    """``count`` connections that announce a body with ``Expect: 100-continue`` and never send it."""
    opening = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
               f"Content-Length: 60000\r\nExpect: 100-continue\r\n\r\n").encode()
    held(port, stop, count, opening, reads=True)


def pipeliners(port, stop, count):
    """``count`` connections that pipeline requests for GET / and never read an answer."""
    one = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    held(port, stop, count, one * 200, trickle=one * 50, receive_buffer=4096)


def upgrades(port, stop, count):
    """``count`` connections that ask to upgrade to a WebSocket and hold the connection open."""
    opening = (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               f"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    held(port, stop, count, opening, reads=True)


def hang_ups(port, stop, count, path, size=60000):
    """``count`` threads that send whole headers and half a body, then hang up, until ``stop``."""
    opening = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: text/plain\r\n"
               f"Content-Length: {size}\r\n\r\n").encode() + b"[" + b"0," * (size // 4)
    done = []

    def hang_up():
        while not stop.is_set() and len(done) < 2000 * count:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2.0) as sock:
                    sock.sendall(opening)
                    time.sleep(0.05)
            except OSError:
                pass
            done.append(1)

    for _ in range(count):
        threading.Thread(target=hang_up, daemon=True).start()
    stop.wait()


def evictors(port, stop, count, batch, opening=b"", reset=False, hold=0.3, bursts=False):
    """Eviction floods: ``count`` threads that each open ``batch`` connections at once (sending
    ``opening``, when given, as soon as each is open), hold them up to ``hold`` seconds, silent, and
    drop them (with a reset when ``reset``), again and again until ``stop``; so that, with more open
    at once than the server keeps, it makes room for a newcomer at almost every opening. With
    ``bursts``, all threads open their batches together and drop them together."""
    deadline = time.monotonic() + 900
    barrier = threading.Barrier(count) if bursts else None

    def flood(seed):
        rounds = 0
        while not stop.is_set() and time.monotonic() < deadline:
            if barrier is not None:
                try:
                    barrier.wait(timeout=5.0)
                except threading.BrokenBarrierError:
                    return
            socks = []
            for _ in range(batch):
                sock = socket.socket()
                sock.setblocking(False)
                if reset:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                if sock.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
                    sock.close()
                    continue
                if opening:
                    try:
                        sock.send(opening)
                    except OSError:
                        pass
                socks.append(sock)
            rounds += 1
            stop.wait(hold * ((seed + rounds) % 7) / 6)
            for sock in socks:
                sock.close()

    threads = [threading.Thread(target=flood, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    stop.wait()
    if barrier is not None:
        barrier.abort()


def young(port, stop, count):
    """``count`` young connections that send the start of a request (its line and a header) and go
    idle, each replaced as soon as the server closes it, until ``stop``."""
    opening = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()
    held(port, stop, count, opening, reads=True, every=0.05)


def whole_requests(port, stop, processes, count, seconds, said):
    """``processes`` processes of ``count`` connections each, sending whole requests (``WHOLE_FLOOD``)
    until ``stop`` or ``seconds``; what each said is added to ``said``."""
    floods = [subprocess.Popen([sys.executable, "-c", WHOLE_FLOOD, str(port), str(count), str(seconds), str(number)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=_many_descriptors)
              for number in range(processes)]
    try:
        stop.wait(seconds)
        for flood in floods:
            with contextlib.suppress(OSError):
                flood.stdin.close()
        for flood in floods:
            out = flood.stdout.read()
            flood.wait(30)
            if out.strip():
                said.append(json.loads(out.splitlines()[-1]))
    finally:
        for flood in floods:
            if flood.poll() is None:
                flood.kill()
                flood.wait()


def _attack_from_processes(clients, stop, count):
    """Run ``clients`` (a case's clients, which run until ``stop``) in ``count`` forked processes of their
    own, each stopped once ``stop`` is set here (the end of a pipe closes); their ids."""
    children = []
    for _ in range(count):
        read, write = os.pipe()
        child = os.fork()
        if child == 0:  # the attacker: the child's own copy of ``stop`` is set once the pipe closes
            try:
                os.close(write)
                threading.Thread(target=lambda: (os.read(read, 1), stop.set()), daemon=True).start()
                clients()
            finally:
                os._exit(0)
        os.close(read)
        threading.Thread(target=lambda end=write: (stop.wait(), os.close(end)), daemon=True).start()
        children.append(child)
    return children


def _many_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def peak_threads(pid, stop, seen):
    while not stop.wait(0.2):
        seen.append(rss_kib(pid, "Threads"))


def run_case(name, args):
    cores = set(sorted(os.sched_getaffinity(0))[-args.cores:])
    stderr = tempfile.TemporaryFile()
    server = subprocess.Popen([sys.executable, "-c", SERVER.replace("SETTINGS", repr(args.server_settings))],
                              env=_environment(args.pythonpath), cwd=tempfile.gettempdir() if args.pythonpath else None,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=stderr, preexec_fn=lambda: os.sched_setaffinity(0, cores) if args.busy else None)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=lambda: os.sched_setaffinity(0, cores)) for _ in range(args.busy)]
    images, attackers = None, []
    try:
        port, token, images = server.stdout.readline().decode().split()
        port = int(port)
        start_rss = rss_kib(server.pid, "VmRSS")
        stop = threading.Event()
        signed = "?token=" + token
        flood_said = []
        cases = {
            "control": None,
            "slow-headers": lambda: slow_headers(port, stop, args.slow),
            "slow-bodies": lambda: slow_bodies(port, stop, args.clients, "/function/js_result_save"),
            "slow-signed-bodies": lambda: slow_bodies(port, stop, args.signed_clients,
                                                      "/function/js_result_save" + signed),
            "unsigned-bodies": lambda: senders(port, stop, args.unsigned, "/function/js_result_save",
                                               UNSIGNED_BYTES, None),
            "test-route-bodies": lambda: senders(port, stop, args.unsigned, "/function/test", UNSIGNED_BYTES, None),
            "signed-bodies": lambda: senders(port, stop, args.signed, "/function/js_image_save" + signed,
                                             SIGNED_BYTES, token, images),
            "signed-flood": lambda: senders(port, stop, args.flood, "/function/js_image_progress" + signed, 200,
                                            token),
            "kept-alive": lambda: kept_alive(port, stop, args.clients),
            "slow-readers": lambda: slow_readers(port, stop, args.clients),
            "hang-ups": lambda: hang_ups(port, stop, args.hang_ups, "/function/js_result_save" + signed),
            "relays": lambda: relays(port, stop, args.clients, "/function/js_result_save"),
            "chunked-bodies": lambda: chunked_bodies(port, stop, args.clients, "/function/js_result_save"),
            "expect-continue": lambda: expecting(port, stop, args.clients, "/function/js_result_save"),
            "pipelining": lambda: pipeliners(port, stop, args.clients),
            "upgrades": lambda: upgrades(port, stop, args.clients),
            # The eviction floods (EV): connections opened and dropped, more at once than the server keeps
            "ev-drop": lambda: evictors(port, stop, args.ev_threads, args.ev_batch),
            "ev-reset": lambda: evictors(port, stop, args.ev_threads, args.ev_batch, reset=True),
            "ev-partial": lambda: evictors(port, stop, args.ev_threads, args.ev_batch,
                                           opening=f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode()),
            "ev-burst": lambda: evictors(port, stop, args.ev_threads, args.ev_batch, hold=0.1, bursts=True),
            # young connections (YG), each with the start of a request, then idle
            "yg": lambda: young(port, stop, args.young),
            # whole requests (WR): processes of connections each sending a whole GET / and reading it
            "wr": lambda: whole_requests(port, stop, args.wr_processes, args.wr_connections, 900, flood_said),
        }
        # "a+b": the clients of both cases at once
        clients = [cases[part] for part in name.split("+") if cases[part] is not None]
        threads = []
        threading.Thread(target=peak_threads, args=(server.pid, stop, threads), daemon=True).start()
        flooding = time.monotonic()
        for part in clients:
            if args.attackers > 1 and part is not cases.get("wr"):
                attackers.extend(_attack_from_processes(part, stop, args.attackers))
            else:
                threading.Thread(target=part, daemon=True).start()
        if clients:
            time.sleep(args.settle)
        index, posts = [], []
        probe_times.clear()
        shed.clear()
        for _ in range(args.probes):
            began = time.monotonic()
            index.append(request(port, "GET", "/" + (signed if args.page_probe == "signed" else ""),
                                 timeout=args.timeout, late=probe_times, retries=args.retries))
            posts.append(request(port, "POST", "/function/js_image_progress" + signed,
                                 json.dumps({"figname": "not-awaited.png", "stage": "chart set"}).encode(),
                                 timeout=args.timeout, late=probe_times, retries=args.retries))
            time.sleep(max(args.every - (time.monotonic() - began), 0))
        peak = rss_kib(server.pid, "VmHWM")
        stop.set()
        if name.split("+").count("wr"):
            time.sleep(0.5)  # the flood's processes say what they met
            for _ in range(60):
                if len(flood_said) >= args.wr_processes:
                    break
                time.sleep(0.5)
        seconds = time.monotonic() - flooding
        late = sum(connected >= 1.0 for connected, _ in probe_times)
        served = max((rest for _, rest in probe_times), default=float("nan"))
        server.stdin.write(b"\n")
        server.stdin.flush()
        evicted = int(server.stdout.readline() or 0)
    finally:
        for child in attackers:
            with contextlib.suppress(OSError):
                os.kill(child, 9)
            with contextlib.suppress(OSError):
                os.waitpid(child, 0)
        for process in busy:
            process.kill()
        server.stdin.close()
        server.kill()
        server.wait()
        for process in busy:
            process.wait()
        if images:
            shutil.rmtree(images, ignore_errors=True)
    stderr.seek(0)
    said = stderr.read()
    lines = said.count(b"\n")

    def figures(answers, status):
        times = [seconds for seconds, got in answers if got == status]
        slowest = max(times, default=float("nan"))
        median = statistics.median(times) if times else float("nan")
        text = f"{slowest:5.2f}/{median:4.2f} s, failed {len(answers) - len(times):2d}/{len(answers)}"
        ends = {str(got): sum(1 for _, other in answers if other == got) for _, got in answers if got != status}
        slow = sum(1 for seconds in times if seconds >= 1.0)
        return text + (f" ({', '.join(f'{k} {v}' for k, v in sorted(ends.items()))})" if ends else "") + \
            (f", {slow} in 1 s or more" if slow else "")

    print(f"{name:18s} GET / {figures(index, 200)}; signed {figures(posts, 403)}; stderr {lines} lines, "
          f"{len(said) / 1e6:.2f} MB; memory +{(peak - start_rss) / 1024:.0f} MB; threads "
          f"{max(threads, default=0)}; evictions {evicted / seconds:.0f}/s; connections made in 1 s or more {late}, "
          f"slowest answer once connected {served:.2f} s"
          + (f"; 503 answers retried {len(shed)}" if args.retries else "")
          + (f"; the flood: {_flood_figures(flood_said)}" if flood_said else ""), flush=True)
    if args.show_stderr and said:
        print(said[:2000].decode(errors="replace"))


def _environment(pythonpath):
    """The server's environment: with ``pythonpath`` (a folder holding ``lumaplot``), the toolkit read
    from there, an editable install's finder set aside (it comes before the path) by a sitecustomize."""
    if not pythonpath:
        return None
    site = tempfile.mkdtemp(prefix="bench-site-")
    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write("import sys\nsys.meta_path[:] = [f for f in sys.meta_path "
                     "if 'editable' not in type(f).__module__]\n")
    return dict(os.environ, PYTHONPATH=os.pathsep.join([site, os.path.abspath(pythonpath)]))


def _flood_figures(said):
    answers = {}
    for one in said:
        for status, count in one["answers"].items():
            answers[status] = answers.get(status, 0) + count
    closed = sum(one["closed unanswered"] for one in said)
    refused = sum(one.get("not made", 0) for one in said)
    return ", ".join(f"{count} answered {status}" for status, count in sorted(answers.items())) + \
        f", {closed} closed unanswered, {refused} connections not made"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", nargs="+", default=[
        "control", "slow-headers", "slow-bodies", "slow-signed-bodies", "unsigned-bodies", "test-route-bodies",
        "signed-bodies", "signed-flood", "kept-alive", "slow-readers", "hang-ups", "relays", "chunked-bodies",
        "expect-continue", "pipelining", "upgrades", "ev-drop", "ev-reset", "ev-partial", "ev-burst", "yg"])
    parser.add_argument("--slow", type=int, default=1100, help="connections that never finish their headers")
    parser.add_argument("--clients", type=int, default=300,
                        help="connections of each of the cases that hold a connection each")
    parser.add_argument("--signed-clients", type=int, default=20,
                        help="connections sending a body signed with the token a byte a second")
    parser.add_argument("--unsigned", type=int, default=200, help="senders of bodies without the token")
    parser.add_argument("--signed", type=int, default=4, help="senders of large bodies with the token")
    parser.add_argument("--flood", type=int, default=50, help="senders of small requests with the token")
    parser.add_argument("--hang-ups", type=int, default=20, help="clients that hang up mid-body, again and again")
    parser.add_argument("--ev-threads", type=int, default=8, help="threads of each eviction flood")
    parser.add_argument("--ev-batch", type=int, default=64, help="connections each flood thread opens at once")
    parser.add_argument("--young", type=int, default=600, help="young connections with the start of a request")
    parser.add_argument("--attackers", type=int, default=1,
                        help="processes that each run the clients of a case (forked; the flood of whole requests "
                             "has its own --wr-processes)")
    parser.add_argument("--wr-processes", type=int, default=4, help="processes of the flood of whole requests")
    parser.add_argument("--wr-connections", type=int, default=600, help="connections of each of them")
    parser.add_argument("--retries", type=int, default=0,
                        help="times a probe answered 503 asks again after its Retry-After, as a page does")
    parser.add_argument("--page-probe", choices=("signed", "unsigned"), default="signed",
                        help="the page's GET / with the token in its address, as pages send it, or without")
    parser.add_argument("--probes", type=int, default=8)
    parser.add_argument("--every", type=float, default=2.5, help="seconds between page requests")
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds the clients run before the first probe")
    parser.add_argument("--busy", type=int, default=2, help="busy loops beside the server on its cores")
    parser.add_argument("--cores", type=int, default=1, help="cores the server and the busy loops share")
    parser.add_argument("--show-stderr", action="store_true")
    parser.add_argument("--pythonpath", default=None,
                        help="serve through the toolkit in this folder (holding lumaplot) instead of the installed one")
    parser.add_argument("--server-settings", nargs="*", default=[], metavar="NAME=VALUE",
                        help="settings of the server's module (lumaplot.render.local_server.base) to compare, "
                             "such as LISTEN_BACKLOG=512")
    args = parser.parse_args()
    # Ended by a time-out's SIGTERM, the benchmark still stops its server, busy loops and floods.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    # The clients' own descriptors: as many as this process may have.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"load average {os.getloadavg()[0]:.1f}, busy loops beside the server: {args.busy} "
          f"on {args.cores} core(s), the page's probe {args.page_probe}", flush=True)
    for name in args.cases:
        run_case(name, args)


if __name__ == "__main__":
    main()
