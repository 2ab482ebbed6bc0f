"""The team bound of the threaded kernels counts only the load on the cores this process may use.

Each case runs a child pinned to two cores (its affinity mask) while busy loops, pinned with
their own masks, run inside or outside that mask; the child reads the team that a kernel with
work for every thread would take, ten times over a second and a half.
"""
import json
import os
import resource
import subprocess
import sys
import time

import pytest

# A child pinned to `mask` reads the team of a kernel offered its two threads and far more
# than enough work, after a second in which the load around it settles.
_READ_TEAMS = """
import json, os, sys, time
os.sched_setaffinity(0, set(json.loads(sys.argv[1])))
time.sleep(1.0)
teams = []
for _ in range(15):
    teams.append(q.team_size(2, 1000, 1e12))
    time.sleep(0.1)
print(json.dumps(teams))
"""

# The same, while threads of the child's own keep its cores busy as an OpenMP pool spins after a
# parallel region (hashing a large buffer lets go of the interpreter lock; a buffer this large
# keeps them from waiting on that lock often, as a spinning pool never waits).
_READ_TEAMS_BESIDE_OWN_SPIN = """
import hashlib, json, os, sys, threading, time
mask = set(json.loads(sys.argv[1]))
os.sched_setaffinity(0, mask)
stop = threading.Event()
def spin():
    block = bytes(1 << 26)
    while not stop.is_set():
        hashlib.sha256(block).digest()
spinners = [threading.Thread(target=spin) for _ in mask]
for thread in spinners:
    thread.start()
time.sleep(1.0)
teams = []
for _ in range(10):
    teams.append(q.team_size(len(mask), 1000, 1e12))
    time.sleep(0.1)
stop.set()
for thread in spinners:
    thread.join()
print(json.dumps(teams))
"""

# A busy loop pinned to one core, which stops by itself after a minute.
_BURN = "import os, sys, time\nos.sched_setaffinity(0, {int(sys.argv[1])})\nend = time.time() + 60\nwhile time.time() < end: pass\n"


def _busy_seconds():
    """Non-idle seconds of every CPU so far, by CPU number (Linux)."""
    ticks = os.sysconf("SC_CLK_TCK")
    busy = {}
    with open("/proc/stat") as stat:
        for line in stat:
            if line.startswith("cpu") and line[3].isdigit():
                name, *fields = line.split()
                values = [int(v) for v in fields[:8]]
                busy[int(name[3:])] = (sum(values) - values[3] - values[4]) / ticks
    return busy


def _quietest(cores, count):
    """The `count` cores of `cores` that were least busy over a short look."""
    before = _busy_seconds()
    time.sleep(0.3)
    after = _busy_seconds()
    return sorted(cores, key=lambda c: after.get(c, 0) - before.get(c, 0))[:count]


@pytest.fixture
def burners():
    """start(cores): a busy loop pinned to each core listed (one per entry); start.stop() ends them, as
    the test's end does."""
    started = []

    def start(cores):
        for core in cores:
            started.append(subprocess.Popen([sys.executable, "-S", "-c", _BURN, str(core)]))
        time.sleep(0.2)

    def stop():
        while started:
            child = started.pop()
            child.kill()
            child.wait()

    start.stop = stop
    yield start
    stop()


@pytest.fixture
def run_reader(native_prelude):
    """run(mask, setting=None): the finished child pinned to ``mask`` that reads the teams, with
    QUORLIN_TEAM_IGNORE_LOAD set to ``setting`` (None: unset)."""

    def run(mask, setting=None):
        env = {k: v for k, v in os.environ.items() if k != "QUORLIN_TEAM_IGNORE_LOAD"}
        if setting is not None:
            env["QUORLIN_TEAM_IGNORE_LOAD"] = setting
        return subprocess.run([sys.executable, "-c", native_prelude + _READ_TEAMS, json.dumps(mask)], env=env,
                              capture_output=True, text=True, timeout=60)

    return run


@pytest.fixture
def read_teams(run_reader):
    """read(mask, ignore_load=False): the teams a child pinned to ``mask`` reads; ``ignore_load``
    may also be the text QUORLIN_TEAM_IGNORE_LOAD is set to."""

    def read(mask, ignore_load=False):
        setting = ignore_load if isinstance(ignore_load, str) else ("1" if ignore_load else None)
        done = run_reader(mask, setting)
        assert done.returncode == 0, done.stderr[-2000:]
        return json.loads(done.stdout.splitlines()[-1])

    return read


@pytest.fixture
def cores():
    usable = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    if len(usable) < 3 or not os.path.exists("/proc/stat"):
        pytest.skip("needs Linux and three usable cores")
    return usable


def test_load_on_cores_outside_the_mask_is_not_counted(cores, burners, read_teams):
    # More busy loops than the machine has cores, all on a core outside the mask: the machine's
    # runnable tasks alone would leave the child no second thread.
    elsewhere = _quietest(cores, 1)[0]
    burners([elsewhere] * (len(cores) + 2))
    # Other work on the machine (other test workers) may load the mask's cores: a reading counts
    # only when the mask's cores were mostly free while it was taken (the child itself sleeps).
    tries = []
    for _ in range(5):
        mask = _quietest([c for c in cores if c != elsewhere], 2)
        before = _busy_seconds()
        started = time.time()
        teams = read_teams(mask)
        after = _busy_seconds()
        others = sum(after.get(c, 0) - before.get(c, 0) for c in mask) / (time.time() - started)
        tries.append((teams, round(others, 2)))
        if others < 0.3:
            assert max(teams) == 2, tries
            return
    pytest.skip(f"the cores of every mask tried were busy with other work: {tries}")


def test_busy_cores_of_the_mask_are_left_unless_the_bound_is_off(cores, burners, read_teams):
    mask = cores[:2]
    burners(mask)
    assert read_teams(mask) == [1] * 15
    assert read_teams(mask, ignore_load=True) == [2] * 15


def test_own_threads_spinning_on_busy_cores_do_not_free_them(cores, burners, native_prelude):
    # Two of the mask's three cores are busy with other processes, and the child's own threads
    # spin on all three: they take about half of each busy core, which must still count as busy.
    # Other work on a loaded machine moves and starves the threads at times, so a reading may
    # once in a while see a busy core as free; a fault that frees them shows on every try.
    tries = []
    for _ in range(3):
        mask = _quietest(cores, 3)
        burners(mask[1:])
        done = subprocess.run([sys.executable, "-c", native_prelude + _READ_TEAMS_BESIDE_OWN_SPIN, json.dumps(mask)],
                              capture_output=True, text=True, timeout=60)
        burners.stop()
        assert done.returncode == 0, done.stderr[-2000:]
        tries.append(json.loads(done.stdout.splitlines()[-1]))
        if tries[-1] == [1] * 10:
            return
    pytest.fail(f"a busy core counted as free on every try: {tries}")


def test_own_threads_alone_leave_the_cores_free(cores, native_prelude):
    # The child's own spinning threads on otherwise quiet cores are no competitor's load. Other
    # work on the machine may load the mask's cores: a try counts only when the mask's time less
    # the child's own stayed low while it was taken. Even then a burst of other work can fall in
    # one of its readings (the low average is over the whole try), so a fault that counts the
    # child's own threads as load must show on every quiet try, as it would.
    tries, quiet = [], 0
    for _ in range(5):
        mask = _quietest(cores, 3)
        before, own_before, started = _busy_seconds(), resource.getrusage(resource.RUSAGE_CHILDREN), time.time()
        done = subprocess.run([sys.executable, "-c", native_prelude + _READ_TEAMS_BESIDE_OWN_SPIN, json.dumps(mask)],
                              capture_output=True, text=True, timeout=60)
        after, own_after = _busy_seconds(), resource.getrusage(resource.RUSAGE_CHILDREN)
        assert done.returncode == 0, done.stderr[-2000:]
        own = (own_after.ru_utime + own_after.ru_stime) - (own_before.ru_utime + own_before.ru_stime)
        busy = sum(after.get(c, 0) - before.get(c, 0) for c in mask)
        others = (busy - own) / (time.time() - started)
        teams = json.loads(done.stdout.splitlines()[-1])
        tries.append((teams, round(others, 2)))
        if others < 0.3:
            if teams == [3] * 10:
                return
            quiet += 1
    assert quiet == 0, f"the child's own threads counted as load on every quiet try: {tries}"
    pytest.skip(f"the cores of every mask tried were busy with other work: {tries}")


@pytest.mark.parametrize("n_threads", [0, -1, 1025])
def test_thread_count_outside_the_range_is_refused(native_prelude, run_child, n_threads):
    source = native_prelude + f"""
try:
    q.team_size({n_threads}, 10, 1e9)
except ValueError as error:
    print(error)
"""
    code, out, err = run_child(source)
    assert code == 0, err
    assert out.strip() == "n_threads must lie between 1 and 1024"


def test_the_bound_is_switched_off_by_a_yes_only(cores, burners, read_teams):
    # A yes/no setting: "0" or "false" keep the bound as leaving it unset does.
    mask = cores[:2]
    burners(mask)
    for setting, teams in (("true", [2] * 15), (" ON ", [2] * 15), ("0", [1] * 15), ("false", [1] * 15),
                           ("No", [1] * 15), ("", [1] * 15)):
        assert read_teams(mask, ignore_load=setting) == teams, setting


@pytest.mark.parametrize("setting", ["maybe", "2", "-1"])
def test_a_setting_that_is_no_yes_or_no_is_refused(cores, run_reader, setting):
    done = run_reader(cores[:2], setting)
    assert done.returncode != 0
    assert ("ValueError: QUORLIN_TEAM_IGNORE_LOAD must be a yes/no setting: 1, true, yes or on switch off the bound "
            "of the threads by the load of other processes; 0, false, no, off or leaving it unset keep it; got '"
            + setting + "'.") in done.stderr
