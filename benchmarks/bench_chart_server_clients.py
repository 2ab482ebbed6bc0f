"""How the chart server answers its pages beside clients that hold it: connections that never
finish their headers, many bodies without the token, and large bodies with it.

Each case starts a fresh server in a child process (its descriptors limited to 1024, as most
systems start a process; on one core shared with ``--busy`` busy loops, as a loaded machine gives
it a small share of one), lets the clients at it over 127.0.0.1, and meanwhile times ``--probes``
of the pages' own requests, one every ``--every`` seconds: GET / and a small POST signed with the
token. A request not answered within ``--timeout`` seconds counts as timed out. Printed per case:
the slowest and median page request, the number timed out, the lines and bytes the server wrote
on standard error, and how far its resident memory rose above where it started (peak). A control
runs the probes alone. Goal: every page request answered within 1 s beside every case.

    python benchmarks/bench_chart_server_clients.py
    python benchmarks/bench_chart_server_clients.py --cases slow-headers --slow 1100 --busy 0
"""
import argparse
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVER = """
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
from lumaplot.render.local_server.base import LocalServer
server = LocalServer()
server.run()
while True:
    with socket.socket() as probe:
        if probe.connect_ex(("127.0.0.1", LocalServer.port)) == 0:
            break
    time.sleep(0.05)
print(LocalServer.port, LocalServer.token, flush=True)
sys.stdin.read()
"""

UNSIGNED_BYTES = 64 * 1024 - 512
SIGNED_BYTES = 32 * 1024 * 1024 - 4096


def request(port, method, path, body=b"", timeout=5.0):
    """Send one request on a new connection and read the answer; (seconds, status) or (None, None)."""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
            f"Content-Type: text/plain\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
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
    return time.monotonic() - start, int(answer.split(b" ", 2)[1])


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


def senders(port, stop, count, path, size, token):
    """``count`` threads that post bodies of ``size`` bytes to ``path`` until ``stop``."""
    if token:
        body = json.dumps({"figname": "not-awaited.png", "base64_str": "data:image/png;base64,"
                           + "A" * (size - 80)}).encode()
    else:
        body = json.dumps([0] * ((size - 2) // 2)).encode()[:size - 1] + b"]"
    sent = []

    def send():
        while not stop.is_set() and len(sent) < 50 * count:
            request(port, "POST", path, body, timeout=60.0)
            sent.append(1)

    threads = [threading.Thread(target=send, daemon=True) for _ in range(count)]
    for thread in threads:
        thread.start()
    stop.wait()


def run_case(name, args):
    core = max(os.sched_getaffinity(0))
    stderr = tempfile.TemporaryFile()
    server = subprocess.Popen([sys.executable, "-c", SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=stderr, preexec_fn=lambda: os.sched_setaffinity(0, {core}) if args.busy else None)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             preexec_fn=lambda: os.sched_setaffinity(0, {core})) for _ in range(args.busy)]
    try:
        port, token = server.stdout.readline().decode().split()
        port = int(port)
        start_rss = rss_kib(server.pid, "VmRSS")
        stop = threading.Event()
        clients = {
            "control": None,
            "slow-headers": lambda: slow_headers(port, stop, args.slow),
            "unsigned-bodies": lambda: senders(port, stop, args.unsigned, "/function/js_result_save",
                                               UNSIGNED_BYTES, None),
            "signed-bodies": lambda: senders(port, stop, args.signed, "/function/js_image_save?token=" + token,
                                             SIGNED_BYTES, token),
        }[name]
        if clients is not None:
            threading.Thread(target=clients, daemon=True).start()
            time.sleep(args.settle)
        pages = []
        for _ in range(args.probes):
            began = time.monotonic()
            pages.append(request(port, "GET", "/", timeout=args.timeout)[0])
            pages.append(request(port, "POST", "/function/js_image_progress?token=" + token,
                                 json.dumps({"figname": "not-awaited.png", "stage": "chart set"}).encode(),
                                 timeout=args.timeout)[0])
            time.sleep(max(args.every - (time.monotonic() - began), 0))
        peak = rss_kib(server.pid, "VmHWM")
        stop.set()
    finally:
        for process in busy:
            process.kill()
        server.stdin.close()
        server.kill()
        server.wait()
        for process in busy:
            process.wait()
    stderr.seek(0)
    said = stderr.read()
    lines = said.count(b"\n")
    answered = [seconds for seconds in pages if seconds is not None]
    print(f"{name:16s} page requests: slowest {max(answered, default=float('nan')):6.2f} s, median "
          f"{statistics.median(answered) if answered else float('nan'):5.2f} s, timed out "
          f"{len(pages) - len(answered)} of {len(pages)}; server stderr {lines} lines, "
          f"{len(said) / 1e6:.2f} MB; memory +{(peak - start_rss) / 1024:.0f} MB (peak)", flush=True)
    if args.show_stderr and said:
        print(said[:2000].decode(errors="replace"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cases", nargs="+", default=["control", "slow-headers", "unsigned-bodies", "signed-bodies"])
    parser.add_argument("--slow", type=int, default=1100, help="connections that never finish their headers")
    parser.add_argument("--unsigned", type=int, default=200, help="senders of bodies without the token")
    parser.add_argument("--signed", type=int, default=6, help="senders of large bodies with the token")
    parser.add_argument("--probes", type=int, default=8)
    parser.add_argument("--every", type=float, default=2.5, help="seconds between page requests")
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds the clients run before the first probe")
    parser.add_argument("--busy", type=int, default=2, help="busy loops beside the server on its core")
    parser.add_argument("--show-stderr", action="store_true")
    args = parser.parse_args()
    # The clients' own descriptors: as many as this process may have.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    print(f"load average {os.getloadavg()[0]:.1f}, busy loops beside the server: {args.busy}", flush=True)
    for name in args.cases:
        run_case(name, args)


if __name__ == "__main__":
    main()
