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
of the pages' own requests, one every ``--every`` seconds: GET / and a small POST signed with the
token. A request not answered within ``--timeout`` seconds counts as failed, as does one whose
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
import errno
import json
import os
import resource
import shutil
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
# How many image paths the server awaits.
IMAGES = 2000
SERVER = SERVER.replace("range(IMAGES)", "range(%d)" % IMAGES)

UNSIGNED_BYTES = 64 * 1024 - 512
SIGNED_BYTES = 32 * 1024 * 1024 - 4096


# Of each probe answered: the seconds its connection took to be made (a second or more when the
# system's queue of connections to accept was full: a client tries again after a second), and from
# then to the whole answer.
probe_times = []


def request(port, method, path, body=b"", timeout=5.0, late=None):
    """Send one request on a new connection and read the answer; (seconds, status) or (None, None).
    With ``late`` (a list), the seconds of the connection's making and of the rest are noted there."""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
            f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            connected = time.monotonic() - start
            sock.settimeout(max(timeout - (time.monotonic() - start), 0.01))
            sock.sendall(head + body)
            answer = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
                if time.monotonic() - start > timeout:
                    return None, None
    except OSError:
        return None, None
    if not answer:
        return None, None
    seconds = time.monotonic() - start
    if late is not None:
        late.append((connected, seconds - connected))
    return seconds, int(answer.split(b" ", 2)[1])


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


def peak_threads(pid, stop, seen):
    while not stop.wait(0.2):
        seen.append(rss_kib(pid, "Threads"))


def run_case(name, args):
    cores = set(sorted(os.sched_getaffinity(0))[-args.cores:])
    stderr = tempfile.TemporaryFile()
    server = subprocess.Popen([sys.executable, "-c", SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=stderr, preexec_fn=lambda: os.sched_setaffinity(0, cores) if args.busy else None)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=lambda: os.sched_setaffinity(0, cores)) for _ in range(args.busy)]
    images = None
    try:
        port, token, images = server.stdout.readline().decode().split()
        port = int(port)
        start_rss = rss_kib(server.pid, "VmRSS")
        stop = threading.Event()
        signed = "?token=" + token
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
        }
        # "a+b": the clients of both cases at once
        clients = [cases[part] for part in name.split("+") if cases[part] is not None]
        threads = []
        threading.Thread(target=peak_threads, args=(server.pid, stop, threads), daemon=True).start()
        flooding = time.monotonic()
        for part in clients:
            threading.Thread(target=part, daemon=True).start()
        if clients:
            time.sleep(args.settle)
        index, posts = [], []
        probe_times.clear()
        for _ in range(args.probes):
            began = time.monotonic()
            index.append(request(port, "GET", "/", timeout=args.timeout, late=probe_times))
            posts.append(request(port, "POST", "/function/js_image_progress" + signed,
                                 json.dumps({"figname": "not-awaited.png", "stage": "chart set"}).encode(),
                                 timeout=args.timeout, late=probe_times))
            time.sleep(max(args.every - (time.monotonic() - began), 0))
        peak = rss_kib(server.pid, "VmHWM")
        stop.set()
        seconds = time.monotonic() - flooding
        late = sum(connected >= 1.0 for connected, _ in probe_times)
        served = max((rest for _, rest in probe_times), default=float("nan"))
        server.stdin.write(b"\n")
        server.stdin.flush()
        evicted = int(server.stdout.readline() or 0)
    finally:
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
        return f"{slowest:5.2f}/{median:4.2f} s, failed {len(answers) - len(times):2d}/{len(answers)}"

    print(f"{name:18s} GET / {figures(index, 200)}; signed {figures(posts, 403)}; stderr {lines} lines, "
          f"{len(said) / 1e6:.2f} MB; memory +{(peak - start_rss) / 1024:.0f} MB; threads "
          f"{max(threads, default=0)}; evictions {evicted / seconds:.0f}/s; connections made in 1 s or more {late}, "
          f"slowest answer once connected {served:.2f} s", flush=True)
    if args.show_stderr and said:
        print(said[:2000].decode(errors="replace"))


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
    parser.add_argument("--probes", type=int, default=8)
    parser.add_argument("--every", type=float, default=2.5, help="seconds between page requests")
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds the clients run before the first probe")
    parser.add_argument("--busy", type=int, default=2, help="busy loops beside the server on its cores")
    parser.add_argument("--cores", type=int, default=1, help="cores the server and the busy loops share")
    parser.add_argument("--show-stderr", action="store_true")
    args = parser.parse_args()
    # The clients' own descriptors: as many as this process may have.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"load average {os.getloadavg()[0]:.1f}, busy loops beside the server: {args.busy} "
          f"on {args.cores} core(s)", flush=True)
    for name in args.cases:
        run_case(name, args)


if __name__ == "__main__":
    main()
