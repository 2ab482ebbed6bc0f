"""The memory a table read from a CSV source may take: the setting QUORLIN_MEMORY_LIMIT, or the
least of what the machine has free and what the process's own limits leave (its address-space
limit, a cgroup's memory.max, read from files a test can point elsewhere); a bomb is refused
naming the file under each, in a process of its own."""
import gzip
import json
import os
import subprocess
import sys
import zipfile

import pytest

from quorlin.data.base import DataSetBase
from quorlin.data.utils import _memory_room


def _write(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


# case -> (the process's cgroups, the files of the cgroup mount, the room they leave)
CGROUPS = {
    "v2, its own limit": ("0::/box/job\n", {"box/job/memory.max": "1000\n", "box/job/memory.current": "200\n",
                                            "box/memory.max": "max\n"}, 800),
    "v2, a parent's tighter limit": ("0::/box/job\n", {"box/job/memory.max": "max\n", "box/memory.max": "500\n",
                                                       "box/memory.current": "100\n"}, 400),
    "v1, its own limit": ("4:memory:/job\n0::/\n", {"memory/job/memory.limit_in_bytes": "2048\n",
                                                     "memory/job/memory.usage_in_bytes": "48\n"}, 2000),
    # A container sees its own cgroup at the mount's root, under the host's path name.
    "v1 container, at the mount's root": ("4:memory:/host/id\n", {"memory/memory.limit_in_bytes": "4096\n",
                                                                   "memory/memory.usage_in_bytes": "96\n"}, 4000),
    "v1 without a limit": ("4:memory:/\n", {"memory/memory.limit_in_bytes": "9223372036854771712\n"}, None),
    "no memory controller": ("1:cpu:/\n", {}, None),
}


@pytest.mark.parametrize("case", list(CGROUPS))
def test_the_room_a_cgroup_leaves_is_read_from_its_files(tmp_path, case):
    membership, files, room = CGROUPS[case]
    _write(tmp_path / "mount", files)
    (tmp_path / "cgroup").write_text(membership)
    assert _memory_room.cgroup_room(str(tmp_path / "cgroup"), str(tmp_path / "mount")) == room


@pytest.mark.parametrize("value, size", [("2G", 2 << 30), ("500M", 500 << 20), ("1000", 1000), ("1.5K", 1536),
                                         (" 3 GiB ", 3 << 30), ("", None)])
def test_the_setting_reads_an_amount_of_memory(monkeypatch, value, size):
    monkeypatch.setenv("QUORLIN_MEMORY_LIMIT", value)
    assert _memory_room.setting() == size


@pytest.mark.parametrize("value", ["lots", "-1", "0", "2X"])
def test_a_setting_that_is_no_amount_is_refused_naming_it(monkeypatch, tmp_path, value):
    monkeypatch.setenv("QUORLIN_MEMORY_LIMIT", value)
    path = tmp_path / "t.csv.gz"
    path.write_bytes(gzip.compress(b"a,y\n1,0\n"))
    with pytest.raises(ValueError, match="^QUORLIN_MEMORY_LIMIT=" + repr(value) + " is no amount of memory: give a "
                                         "positive number of bytes, or one with K, M, G or T"):
        DataSetBase().load_csv(str(path))


def test_a_table_beyond_the_set_bound_is_refused_naming_the_file_and_the_setting(monkeypatch, tmp_path):
    monkeypatch.setenv("QUORLIN_MEMORY_LIMIT", "1M")
    path = tmp_path / "t.csv.gz"
    path.write_bytes(gzip.compress(b"y\n" + b"0\n" * 200_000))
    with pytest.raises(MemoryError, match="^Cannot read " + repr(str(path)) + " as a table: it is too big for "
                                          "memory: .* QUORLIN_MEMORY_LIMIT sets 1.0 MB"):
        DataSetBase().load_csv(str(path))
    monkeypatch.setenv("QUORLIN_MEMORY_LIMIT", "1G")
    loaded = DataSetBase()
    loaded.load_csv(str(path))
    assert loaded.to_df().shape == (200_000, 1)


# The bombs: zeros and lines of "0", inflating to BOMB_BYTES, in the formats a table comes in.
BOMB_BYTES = 1 << 29
_PIECE = 1 << 20


def _write_bombs(folder):
    lines, zeros = b"0\n" * (_PIECE // 2), bytes(_PIECE)
    pieces = BOMB_BYTES // _PIECE
    for name, piece in (("lines.csv.gz", lines), ("zeros.csv.gz", zeros)):
        # gzip members one after another are one gzip file: each piece compressed once.
        member = gzip.compress(piece, mtime=0)
        with open(folder / name, "wb") as file:
            file.write(gzip.compress(b"y\n" if piece is lines else b"", mtime=0))
            for _ in range(pieces):
                file.write(member)
    for name, piece in (("lines.zip", lines), ("zeros.zip", zeros)):
        with zipfile.ZipFile(folder / name, "w", zipfile.ZIP_DEFLATED) as archive, \
                archive.open("t.csv", "w", force_zip64=True) as member:
            member.write(b"y\n" if piece is lines else b"")
            for _ in range(pieces):
                member.write(piece)
    import tarfile

    class _Zeros:
        left = BOMB_BYTES

        def read(self, count):
            count = min(count, self.left)
            self.left -= count
            return bytes(count)

    with tarfile.open(folder / "zeros.tar.gz", "w:gz", compresslevel=1) as archive:
        info = tarfile.TarInfo("t.csv")
        info.size = BOMB_BYTES
        archive.addfile(info, _Zeros())
    return sorted(path.name for path in folder.iterdir())


# Loads every bomb of a folder under a limit, each timed; prints bomb -> (error, its words, seconds).
_CHILD = """
import json, os, resource, sys, time
kind, folder = sys.argv[1], sys.argv[2]
if kind == "address space":
    resource.setrlimit(resource.RLIMIT_AS, (3 << 30, resource.RLIM_INFINITY))
from quorlin.data.base import DataSetBase
from quorlin.data.utils import _memory_room
if kind == "cgroup":
    _memory_room.CGROUP_MEMBERSHIP, _memory_room.CGROUP_ROOT = sys.argv[3], sys.argv[4]
said = {}
for name in sorted(os.listdir(folder)):
    start = time.perf_counter()
    try:
        DataSetBase().load_csv(os.path.join(folder, name))
        said[name] = ["read", "", 0]
    except BaseException as error:
        said[name] = [type(error).__name__, str(error), 0]
    said[name][2] = time.perf_counter() - start
print(json.dumps(said))
"""


@pytest.fixture(scope="module")
def bombs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bombs")
    return folder, _write_bombs(folder)


@pytest.mark.parametrize("kind", ["address space", "cgroup"])
def test_every_bomb_is_refused_naming_the_file_under_the_processs_own_limits(tmp_path, bombs, kind):
    folder, names = bombs
    membership, mount = tmp_path / "cgroup", tmp_path / "mount"
    # A cgroup of 256 MB, 16 MB of it used; the machine has more free.
    membership.write_text("0::/job\n")
    _write(mount, {"job/memory.max": str(256 << 20), "job/memory.current": str(16 << 20)})
    env = {key: value for key, value in os.environ.items() if key != "QUORLIN_MEMORY_LIMIT"}
    done = subprocess.run([sys.executable, "-c", _CHILD, kind, str(folder), str(membership), str(mount)],
                          capture_output=True, text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    said = json.loads(done.stdout.strip().splitlines()[-1])
    assert sorted(said) == names
    for name, (error, words, seconds) in said.items():
        assert words.startswith("Cannot read " + repr(str(folder / name))), (name, error, words[:300])
        assert seconds < 60, (name, seconds)
        if name.startswith("lines"):
            assert error == "MemoryError" and "too big for memory" in words, (name, words)
            # The least of the bounds says so: under the address-space limit, the machine's free
            # memory where less is free.
            bounds = ("cgroup leaves",) if kind == "cgroup" else ("address-space limit", "of memory are free")
            assert any(bound in words for bound in bounds), words
            if kind != "cgroup" and (_memory_room.machine_free() or 0) > 3 << 30:
                assert "address-space limit" in words, words
        else:
            assert "NUL bytes" in words, (name, words)
