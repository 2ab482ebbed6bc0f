"""What stands at a path that a file of the toolkit is written to stays what it was: a regular file
of one name is replaced whole, a device, a pipe, a file of several names or of an owner the new
file could not keep is written in place, and what an open for writing would refuse is refused
before anything is written, naming the path and the reason."""
import contextlib
import errno
import json
import os
import shutil
import signal
import stat
import struct
import tempfile
import threading
import time

import pytest

from lumaplot._whole_files import whole_file

import ctrl_c_moments

NOBODY = 65534
NEW = "the new content\n"
OLD = "the user's own content\n"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


def _what(path):
    """What stands at ``path``: kind, owner, mode, links, the file's identity and content."""
    try:
        status = os.stat(path)
    except OSError as error:
        return {"error": errno.errorcode[error.errno], "link": os.path.islink(path)}
    kind = "file" if stat.S_ISREG(status.st_mode) else "char device" if stat.S_ISCHR(status.st_mode) else \
        "named pipe" if stat.S_ISFIFO(status.st_mode) else "other"
    what = {"kind": kind, "owner": [status.st_uid, status.st_gid], "mode": oct(stat.S_IMODE(status.st_mode)),
            "links": status.st_nlink, "inode": status.st_ino}
    if kind == "file":
        with open(path, encoding="utf-8") as file:
            what["content"] = file.read()
    if kind == "char device":
        what["device"] = [os.major(status.st_rdev), os.minor(status.st_rdev)]
    return what


def _write(path, text=NEW):
    """Writes ``text`` at ``path`` through ``whole_file``; None, or what it raised."""
    try:
        with whole_file(path) as file:
            file.write(text)
    except OSError as error:
        return {"errno": errno.errorcode[error.errno], "text": str(error), "filename": error.filename}
    return None


def _left_beside(path):
    """The names of the folder of ``path`` (and of the temporary folder) that hold no user file:
    temporaries, and copies of a file's old content, left behind."""
    name = os.path.basename(path)
    return sorted(
        [other for other in os.listdir(os.path.dirname(path)) if other.endswith((".partial", ".old"))]
        + [other for other in os.listdir(tempfile.gettempdir()) if other.startswith("." + name + ".")
           and other.endswith((".partial", ".old"))])


def _in_a_child(work, nobody=False, limit=None, timeout=60):
    """What ``work()`` returns (JSON) run in a forked child: as nobody:nogroup, and with a
    file-size limit of ``limit`` bytes, when asked."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: never returns to the test
        try:
            os.close(read)
            if limit is not None:
                import resource

                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write beyond it fails with EFBIG
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
            if nobody:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            payload = json.dumps({"result": work()})
        except BaseException as error:  # noqa: B902 (the parent reports it)
            payload = json.dumps({"child failed": repr(error)})
        os.write(write, payload.encode())
        os._exit(0)
    os.close(write)
    deadline = time.monotonic() + timeout
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child did not end within %d s" % timeout)
        time.sleep(0.01)
    with os.fdopen(read, "rb") as said:
        answer = json.loads(said.read() or b'{"child failed": "nothing said"}')
    assert "child failed" not in answer, answer
    return answer["result"]


@pytest.fixture(autouse=True)
def own_temporary_folder(monkeypatch):
    """A temporary folder of each test's own (that nobody:nogroup may write in too), for this process
    and its children: a copy of an old content that another test, run at the same time, keeps in the
    system's temporary folder is not counted as this test's."""
    folder = tempfile.mkdtemp(prefix="whole-files-tmp-", dir="/tmp")
    os.chmod(folder, 0o1777)
    monkeypatch.setattr(tempfile, "tempdir", folder)
    monkeypatch.setenv("TMPDIR", folder)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def shared_folder():
    """A folder that nobody:nogroup may reach (a test's own temporary folder is root's alone)."""
    folder = tempfile.mkdtemp(prefix="whole-files-", dir="/tmp")
    os.chmod(folder, 0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def _own_file(folder):
    path = os.path.join(folder, "chart.html")
    with open(path, "w") as file:
        file.write(OLD)
    os.chmod(path, 0o640)
    return path


def _hard_link(folder):
    path = _own_file(folder)
    os.link(path, os.path.join(folder, "other name.html"))
    return path


def _char_device(folder):
    path = os.path.join(folder, "null")
    try:
        os.mknod(path, 0o620 | stat.S_IFCHR, os.makedev(1, 3))  # the machine's null device
        os.chmod(path, 0o620)  # whatever the umask
        os.close(os.open(path, os.O_WRONLY))
    except OSError as error:
        pytest.skip("a char device may not be made and opened here (%s)" % error)
    return path


def _symlink_loop(folder):
    path = os.path.join(folder, "chart.html")
    os.symlink("chart.html", path)
    return path


def _file_of_nobody(folder):
    path = _own_file(folder)
    os.chown(path, NOBODY, NOBODY)
    return path


# What stands at the path -> (how it is made, needs root, what is there after the write).
CASES = {
    "a regular file of one's own": (_own_file, False,
                                    {"kind": "file", "mode": "0o640", "links": 1, "content": NEW, "replaced": True}),
    "a file with a second name": (_hard_link, False,
                                  {"kind": "file", "mode": "0o640", "links": 2, "content": NEW, "replaced": False,
                                   "other name": NEW}),
    "a char device": (_char_device, True, {"kind": "char device", "mode": "0o620", "device": [1, 3],
                                           "replaced": False}),
    "a file of nobody:nogroup": (_file_of_nobody, True,
                                 {"kind": "file", "owner": [NOBODY, NOBODY], "mode": "0o640", "content": NEW,
                                  "links": 1}),
}


@pytest.mark.parametrize("case", CASES)
def test_what_stands_at_the_path_stays_what_it_was(tmp_path, case):
    make, needs_root, after = CASES[case]
    if needs_root and not IS_ROOT:
        pytest.skip(case + ": made only as root")
    path = make(str(tmp_path))
    before = _what(path)
    assert _write(path) is None
    now = _what(path)
    expected = {"owner": before["owner"], **after}
    if "replaced" in expected:
        now["replaced"] = now["inode"] != before["inode"]
    if "other name" in expected:
        now["other name"] = (tmp_path / "other name.html").read_text()
    assert {key: now.get(key) for key in expected} == expected, (before, now)
    assert _left_beside(path) == []


def test_a_named_pipe_is_written_into_for_its_reader(tmp_path):
    path = str(tmp_path / "pipe")
    os.mkfifo(path, 0o640)
    read, raised = [], []

    def read_all():
        with open(path, "rb") as pipe:
            read.append(pipe.read())

    reader = threading.Thread(target=read_all, daemon=True)
    writer = threading.Thread(target=lambda: raised.append(_write(path, NEW * 20_000)), daemon=True)
    reader.start()
    writer.start()
    writer.join(30)
    reader.join(30)
    if reader.is_alive() or writer.is_alive():
        # Either end left waiting for the other is let go, so that nothing hangs.
        for flags in (os.O_RDONLY | os.O_NONBLOCK, os.O_WRONLY | os.O_NONBLOCK):
            with contextlib.suppress(OSError):
                os.close(os.open(path, flags))
        pytest.fail("the pipe was not written within 30 s")
    assert raised == [None] and read == [(NEW * 20_000).encode()]
    assert _what(path)["kind"] == "named pipe" and _left_beside(path) == []


def test_a_loop_of_symbolic_links_is_refused_before_anything_is_written(tmp_path):
    path = _symlink_loop(str(tmp_path))
    ran = []
    with pytest.raises(OSError) as raised:
        with whole_file(path) as file:
            ran.append(file)
    assert ran == [] and raised.value.errno == errno.ELOOP and raised.value.filename == path
    assert "leads back to itself" in str(raised.value)
    assert os.readlink(path) == "chart.html" and os.listdir(tmp_path) == ["chart.html"]


@pytest.mark.parametrize("stop", ["the block fails", "the disk is full"])
def test_a_file_written_in_place_is_left_as_it_was_when_the_writing_stops(tmp_path, stop):
    path = _hard_link(str(tmp_path))
    before = _what(path)

    def failing_block():
        with contextlib.suppress(ValueError):
            with whole_file(path) as file:
                file.write(NEW)
                raise ValueError("stopped")
        return None

    if stop == "the block fails":
        failing_block()
    else:
        said = _in_a_child(lambda: _write(path, NEW * 1000), limit=len(OLD) * 10)
        assert said["errno"] == "EFBIG" and said["filename"] == path, said
    assert _what(path) == before and _left_beside(path) == []


def _as_nobody(folder):
    """The cases of a user who is not root, each written as nobody:nogroup: what was there, what
    the write said and what is there after."""
    own = os.path.join(folder, "own")
    locked = os.path.join(folder, "locked")
    os.mkdir(own)
    os.chown(own, NOBODY, NOBODY)
    os.mkdir(locked, 0o755)
    os.chmod(folder, 0o777)
    # A writable file of nobody's own in a folder of root's, and one of root's in a shared folder.
    with open(os.path.join(locked, "chart.html"), "w") as file:
        file.write(OLD)
    os.chown(os.path.join(locked, "chart.html"), NOBODY, NOBODY)
    with open(os.path.join(folder, "roots.html"), "w") as file:
        file.write(OLD)
    os.chmod(os.path.join(folder, "roots.html"), 0o666)
    paths = {
        "a read-only file of one's own": os.path.join(own, "chart.html"),
        "a writable file in a folder that takes no new file": os.path.join(locked, "chart.html"),
        "a new file in a folder that takes no new file": os.path.join(locked, "new.html"),
        "a writable file of another owner": os.path.join(folder, "roots.html"),
    }

    def work():
        with open(paths["a read-only file of one's own"], "w") as file:
            file.write(OLD)
        os.chmod(paths["a read-only file of one's own"], 0o444)
        seen = {}
        for case, path in paths.items():
            before = _what(path)
            said = _write(path)
            seen[case] = {"before": before, "said": said, "after": _what(path), "left": _left_beside(path)}
        return seen

    return paths, work


@pytest.mark.skipif(not IS_ROOT, reason="a user's own cases need root to be played as another user")
def test_a_user_who_is_not_root_gets_what_an_editor_would_give(shared_folder):
    paths, work = _as_nobody(shared_folder)
    seen = _in_a_child(work, nobody=True)
    read_only = seen["a read-only file of one's own"]
    assert read_only["said"]["errno"] == "EACCES", read_only
    assert read_only["said"]["filename"] == paths["a read-only file of one's own"]
    assert "mode 0444" in read_only["said"]["text"] and "make it writable" in read_only["said"]["text"]
    assert read_only["after"] == read_only["before"] and read_only["after"]["content"] == OLD

    for case in ("a writable file in a folder that takes no new file", "a writable file of another owner"):
        before, after = seen[case]["before"], seen[case]["after"]
        assert seen[case]["said"] is None, (case, seen[case])
        # Written in place: the same file, its owner and mode, the new content.
        assert after == dict(before, content=NEW), case

    new, new_path = seen["a new file in a folder that takes no new file"], paths["a new file in a folder that takes no new file"]
    assert new["said"]["errno"] == "EACCES" and new["said"]["filename"] == new_path
    assert repr(os.path.dirname(new_path)) in new["said"]["text"]
    assert "takes no new file" in new["said"]["text"] and new["after"]["error"] == "ENOENT"
    assert all(seen[case]["left"] == [] for case in seen)


# -- a Ctrl-C while a file written in place is copied into -------------------------------------

# Writes a file in place (through its second name) in a process of its own, with the SIGINT
# handler asked for. Its copy tells the parent once the first part of the new content is in the
# file and waits for the parent's word, which comes once the Ctrl-C has been sent: the Ctrl-C
# falls in the middle of the copy.
CTRL_C_CHILD = r"""
import json, os, signal, sys
from lumaplot import _whole_files

path, handler, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
new = b"n" * size
called = []

def users_own(number, frame):
    with open(path, "rb") as file:
        called.append("whole" if file.read() == new else "cut")

if handler == "the user's own":
    signal.signal(signal.SIGINT, users_own)
elif handler == "the system's default":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
before = signal.getsignal(signal.SIGINT)

_whole_files._COPY_STEP = 1 << 16
pwrite = os.pwrite

def told(handle, data, offset):
    done = pwrite(handle, data, offset)
    if offset == 0:
        sys.stdout.write("copying\n")
        sys.stdout.flush()
        os.read(0, 1)
    return done

os.pwrite = told
try:
    with _whole_files.whole_file(path, "wb") as file:
        file.write(new)
finally:
    print(json.dumps({"handler back": signal.getsignal(signal.SIGINT) is before, "called": called}), flush=True)
"""

# The SIGINT handler -> how the process ends, and what the user's handler saw of the file.
CTRL_C_CASES = {
    "Python's own (KeyboardInterrupt)": (-signal.SIGINT, "KeyboardInterrupt", []),
    "the user's own": (0, "", ["whole"]),
    "the system's default": (-signal.SIGINT, "", []),
}


def _read_line(stream, timeout):
    import select

    if not select.select([stream], [], [], timeout)[0]:
        return None
    return stream.readline()


@pytest.mark.parametrize("handler", CTRL_C_CASES)
def test_a_ctrl_c_during_the_copy_in_place_waits_for_its_end(tmp_path, handler):
    import subprocess
    import sys

    status, said, called = CTRL_C_CASES[handler]
    path = _hard_link(str(tmp_path))
    size = 4 << 20
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, path, handler, str(size)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert _read_line(child.stdout, 60) == b"copying\n", child.stderr.read1()
        child.send_signal(signal.SIGINT)
        child.stdin.write(b"g")
        child.stdin.flush()
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(10)
    # Plain Python's end by a Ctrl-C: killed by SIGINT once its traceback is said.
    assert child.returncode == status, err.decode()
    assert said in err.decode()
    if handler != "the system's default":
        assert json.loads(out) == {"handler back": True, "called": called}, (out, err)
    # Whole: the new content at both names, nothing cut, nothing left beside.
    for name in (path, os.path.join(str(tmp_path), "other name.html")):
        with open(name, "rb") as file:
            assert file.read() == b"n" * size
    assert _left_beside(path) == []


# -- extended attributes of a file replaced ---------------------------------------------------

def _acl(*entries):
    """A POSIX access ACL as the system stores it: (tag, permissions, id) entries."""
    undefined = 0xFFFFFFFF
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, undefined if who is None else who)
                                           for tag, perm, who in entries)


# user::rw-  user:nobody:r--  group::r--  mask::r--  other::---
ACL = _acl((0x01, 6, None), (0x02, 4, NOBODY), (0x04, 4, None), (0x10, 4, None), (0x20, 0, None))


def _with_attributes(path, attributes):
    for name, value in attributes.items():
        try:
            os.setxattr(path, name, value)
        except OSError as error:
            if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                pytest.skip("%s: not held by this file system (%s)" % (name, error))
            raise


def _attributes_of(path):
    return {name: os.getxattr(path, name) for name in os.listxattr(path)}


# What the file holds, kept by the file replaced (by a move) -> (its attributes, needs root).
ATTRIBUTE_CASES = {
    "user attributes": ({"user.origin": b"https://example.org/chart", "user.xdg.tags": b"report,q3"}, False),
    "an access ACL": ({"system.posix_acl_access": ACL}, False),
    "an ACL and a user attribute": ({"system.posix_acl_access": ACL, "user.checksum": b"\x00\x01binary\xff"},
                                    False),
    # Dropped by the system from a file written to: given again after the writes.
    "capabilities": ({"security.capability": struct.pack("<5I", 0x02000001, 1 << 10, 0, 0, 0)}, True),
}


@pytest.mark.skipif(not hasattr(os, "setxattr"), reason="extended attributes: not on this system")
@pytest.mark.parametrize("case", ATTRIBUTE_CASES)
def test_a_file_replaced_keeps_its_extended_attributes(tmp_path, case):
    attributes, needs_root = ATTRIBUTE_CASES[case]
    if needs_root and not IS_ROOT:
        pytest.skip(case + ": given only as root")
    path = _own_file(str(tmp_path))
    _with_attributes(path, attributes)
    before, kept = _what(path), _attributes_of(path)
    assert _write(path) is None
    now = _what(path)
    assert now["inode"] != before["inode"] and now["content"] == NEW
    assert _attributes_of(path) == kept and now["mode"] == before["mode"]
    assert _left_beside(path) == []


@pytest.mark.skipif(not hasattr(os, "setxattr"), reason="extended attributes: not on this system")
def test_a_folders_default_acl_is_not_given_to_a_file_replaced(tmp_path):
    path = _own_file(str(tmp_path))
    _with_attributes(str(tmp_path), {"system.posix_acl_default": ACL})
    assert _write(path) is None
    assert _attributes_of(path) == {} and _what(path)["mode"] == "0o640"
    # A new file gets the folder's ACL, as any new file there.
    assert _write(str(tmp_path / "new.html")) is None
    assert "system.posix_acl_access" in _attributes_of(str(tmp_path / "new.html"))


@pytest.mark.skipif(not IS_ROOT, reason="an attribute that a user may not give needs root to be played")
def test_a_file_whose_attribute_cannot_be_given_is_written_in_place(shared_folder):
    # A label of the system's (set by root) that the file's owner may read but not give.
    os.chmod(shared_folder, 0o777)
    path = _own_file(shared_folder)
    os.chown(path, NOBODY, NOBODY)
    _with_attributes(path, {"security.lumaplot-test": b"label", "user.origin": b"kept"})
    before = _what(path)
    said = _in_a_child(lambda: _write(path), nobody=True)
    assert said is None
    assert _what(path) == dict(before, content=NEW)
    assert _attributes_of(path) == {"security.lumaplot-test": b"label", "user.origin": b"kept"}
    assert _left_beside(path) == []


def test_a_file_written_in_place_off_the_main_thread_leaves_the_ctrl_c_handler_alone(tmp_path):
    # Only the main thread is handed a Ctrl-C; a writer on another thread holds none.
    path = _hard_link(str(tmp_path))
    handler = signal.getsignal(signal.SIGINT)
    raised = []
    writer = threading.Thread(target=lambda: raised.append(_write(path)), daemon=True)
    writer.start()
    writer.join(30)
    assert not writer.is_alive() and raised == [None]
    assert _what(path)["content"] == NEW and (tmp_path / "other name.html").read_text() == NEW
    assert signal.getsignal(signal.SIGINT) is handler


def test_a_child_forked_during_a_held_copy_gets_its_ctrl_c_handler_back():
    from lumaplot import _whole_files

    handler = signal.getsignal(signal.SIGINT)
    with _whole_files._ctrl_c_held():
        held = signal.getsignal(signal.SIGINT)
        child = os.fork()
        if child == 0:  # the child runs no copy: its Ctrl-C is its own again
            os._exit(0 if signal.getsignal(signal.SIGINT) is handler else 1)
        _, status = os.waitpid(child, 0)
    assert held is not handler
    assert os.waitstatus_to_exitcode(status) == 0
    assert signal.getsignal(signal.SIGINT) is handler


# -- a kill while a file is written in place ---------------------------------------------------

KILL_MOMENTS = ["copying the old content", "halfway through the copy in place", "the new content whole"]


def _killed_while_writing(path, moment, size, temporary, nobody=False):
    """Write ``size`` bytes at ``path`` in place (through its second name, or as nobody in a folder that
    takes no new file) in a forked child, with ``temporary`` as its temporary folder, which stops at
    ``moment`` (before the copy of the old content is named, halfway through the copy in place, or once
    the new content is whole) and waits there to be killed (SIGKILL)."""
    from lumaplot import _whole_files

    told, wait = os.pipe(), os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: never returns to the test
        try:
            os.close(told[0])
            os.close(wait[1])
            if nobody:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            tempfile.tempdir = temporary
            _whole_files._COPY_STEP = 1 << 16

            def stop_here():
                os.write(told[1], b"here")
                os.read(wait[0], 1)  # killed meanwhile

            if moment == "copying the old content":
                rename = os.rename
                os.rename = lambda source, target: stop_here() or rename(source, target)
            elif moment == "halfway through the copy in place":
                pwrite = os.pwrite

                def hooked(handle, data, offset):
                    done = pwrite(handle, data, offset)
                    if offset >= size // 2:
                        stop_here()
                    return done

                os.pwrite = hooked
            else:  # "the new content whole"
                remove = os.remove
                os.remove = lambda name: (name.endswith(".old") and stop_here()) or remove(name)
            with _whole_files.whole_file(path, "wb") as file:
                file.write(b"n" * size)
        finally:
            os._exit(3)
    os.close(told[1])
    os.close(wait[0])
    try:
        import select

        ready = select.select([told[0]], [], [], 60)[0]
        said = os.read(told[0], 4) if ready else b""
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(told[0])
        os.close(wait[1])
    assert said == b"here" and os.waitstatus_to_exitcode(status) == -signal.SIGKILL, (said, status)


def _kept_copies(*folders):
    """The copies of an old content that stand in ``folders``: {name: content}."""
    found = {}
    for folder in folders:
        for name in os.listdir(folder):
            if name.endswith(".old"):
                with open(os.path.join(folder, name), "rb") as file:
                    found[os.path.join(folder, name)] = file.read()
    return found


def _whole_or_kept(path, old, new, kept):
    """What a kill left at ``path``: "old" or "new" whole, or "cut" with the old content whole in a copy
    of ``kept`` (anything else fails: a file of zeros, or a cut one without its old content anywhere)."""
    with open(path, "rb") as file:
        now = file.read()
    assert b"\0" not in now, "zeros in the file"
    if now in (old, new):
        return "old" if now == old else "new"
    assert list(kept.values()) == [old], ("cut, and its old content kept nowhere whole", len(now), kept)
    return "cut"


# What the path holds after a kill at each moment.
KILL_LEAVES = {"copying the old content": "old", "halfway through the copy in place": "cut",
               "the new content whole": "new"}


@pytest.mark.parametrize("moment", KILL_MOMENTS)
def test_a_kill_during_a_write_in_place_leaves_the_file_whole_or_its_old_content_whole_beside_it(tmp_path, moment):
    (tmp_path / "folder").mkdir()
    path = _hard_link(str(tmp_path / "folder"))
    temporary = tmp_path / "temporary"
    temporary.mkdir()
    size = 4 << 20
    _killed_while_writing(path, moment, size, str(temporary))
    kept = _kept_copies(os.path.dirname(path), str(temporary))
    assert _whole_or_kept(path, OLD.encode(), b"n" * size, kept) == KILL_LEAVES[moment]
    # Beside the file, where its folder takes a new file, and never a cut copy under the copy's name.
    assert all(os.path.dirname(name) == os.path.dirname(path) for name in kept), kept
    assert list(kept.values()) in ([], [OLD.encode()])
    with open(os.path.join(os.path.dirname(path), "other name.html"), "rb") as other, open(path, "rb") as file:
        assert other.read() == file.read()  # one file, two names
    # The next write in place leaves the copy of the killed one alone, and none of its own.
    assert _write(path) is None and _what(path)["content"] == NEW
    assert _kept_copies(os.path.dirname(path), str(temporary)) == kept


@pytest.mark.skipif(not IS_ROOT, reason="a folder that takes no new file needs root to be played as another user")
def test_a_kill_during_a_write_in_place_in_a_locked_folder_leaves_the_old_content_in_the_temporary_folder(
        shared_folder):
    # A writable file of nobody's in a folder of root's, which takes no new file: written in place as nobody.
    locked = os.path.join(shared_folder, "locked")
    os.mkdir(locked, 0o755)
    path = os.path.join(locked, "chart.html")
    with open(path, "w") as file:
        file.write(OLD)
    os.chown(path, NOBODY, NOBODY)
    temporary = os.path.join(shared_folder, "temporary")
    os.mkdir(temporary)
    os.chmod(temporary, 0o1777)
    size = 4 << 20
    _killed_while_writing(path, "halfway through the copy in place", size, temporary, nobody=True)
    kept = _kept_copies(locked, temporary)
    assert _whole_or_kept(path, OLD.encode(), b"n" * size, kept) == "cut"
    (name, _), = kept.items()
    # In the temporary folder, named after the file, the owner's alone.
    assert os.path.dirname(name) == temporary and os.path.basename(name).startswith(".chart.html.")
    assert stat.S_IMODE(os.stat(name).st_mode) == 0o600 and os.stat(name).st_uid == NOBODY
    assert os.listdir(locked) == ["chart.html"] and _what(path)["owner"] == [NOBODY, NOBODY]


# -- a Ctrl-C at each moment of a write in place ----------------------------------------------

@pytest.mark.parametrize("place", ["beside the file", "in the temporary folder"])
@pytest.mark.parametrize("moment", list(ctrl_c_moments.MOMENTS))
def test_a_ctrl_c_at_any_moment_of_a_write_in_place_leaves_the_file_whole_and_no_copy(shared_folder, moment, place):
    from lumaplot import _whole_files

    size = 1 << 20
    if place == "beside the file":  # a file of two names
        folder = os.path.join(shared_folder, "folder")
        os.mkdir(folder)
        path, nobody = _hard_link(folder), None
    else:  # nobody's writable file in a folder of root's, which takes no new file: its copy goes there
        if not IS_ROOT:
            pytest.skip("a folder that takes no new file needs root to be played as another user")
        folder = os.path.join(shared_folder, "locked")
        os.mkdir(folder, 0o755)
        path, nobody = os.path.join(folder, "chart.html"), (NOBODY, NOBODY)
        with open(path, "w") as file:
            file.write(OLD)
        os.chown(path, NOBODY, NOBODY)
    temporary = os.path.join(shared_folder, "temporary")
    os.mkdir(temporary)
    os.chmod(temporary, 0o1777)
    status = ctrl_c_moments.write_with_ctrl_c(_whole_files, path, size, moment, nobody=nobody, temporary=temporary)
    # Raised as in plain Python, at the moment or once the file is whole again.
    assert status == ctrl_c_moments.INTERRUPTED, status
    with open(path, "rb") as file:
        held = file.read()
    assert held == {"old": OLD.encode(), "new": b"n" * size}[ctrl_c_moments.MOMENTS[moment]], len(held)
    assert _kept_copies(folder, temporary) == {}
    assert sorted(os.listdir(folder)) == sorted(["chart.html"] + (["other name.html"] if nobody is None else []))
    assert os.listdir(temporary) == []


# -- what a write in place that cannot keep a copy of the old content says ---------------------

def _full(folder):
    """Have the copy of an old content refused in ``folder`` for want of room, as a full disk refuses it
    (the new content, spooled in a file of no name there, fits)."""
    opened = os.open

    def refusing(name, flags, *args, **kwargs):
        name = os.fspath(name)
        if name.endswith(".partial") and os.path.dirname(name) == folder:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), name)
        return opened(name, flags, *args, **kwargs)

    os.open = refusing


# case -> (the old content, whether the temporary folder is full, the errno said, what the text says)
NO_COPY_CASES = {
    "the old content beyond the size limit": (
        OLD * 1000, False, "EFBIG", "File too large (its content from before (kept in a copy while it is written in "
                                    "place), 23000 bytes, goes beyond this process's limit of a file's size, 230 bytes: "
                                    "raise the limit (ulimit -f), or choose another path)"),
    "a folder that takes no new file and a full temporary folder": (
        OLD, True, "ENOSPC", "No space left on device (no copy of its content could be kept while it is written in "
                             "place: its folder {folder!r} takes no new file (Permission denied); the temporary folder "
                             "{temporary!r} has no room for its 23 bytes (No space left on device); make room in "
                             "{temporary!r}, or choose another path)"),
}


@pytest.mark.parametrize("case", NO_COPY_CASES)
def test_a_write_in_place_that_cannot_keep_a_copy_of_the_old_content_says_which_and_why(shared_folder, case):
    old, full, code, text = NO_COPY_CASES[case]
    temporary = os.path.join(shared_folder, "temporary")
    os.mkdir(temporary)
    os.chmod(temporary, 0o1777)
    if "size limit" in case:  # a file of two names, written as its owner
        folder = os.path.join(shared_folder, "folder")
        os.mkdir(folder)
        path, nobody, limit = _hard_link(folder), False, len(OLD) * 10
    else:  # nobody's writable file in a folder of root's, which takes no new file
        if not IS_ROOT:
            pytest.skip("a folder that takes no new file needs root to be played as another user")
        folder = os.path.join(shared_folder, "locked")
        os.mkdir(folder, 0o755)
        path, nobody, limit = os.path.join(folder, "chart.html"), True, None
    with open(path, "w") as file:
        file.write(old)
    if nobody:
        os.chown(path, NOBODY, NOBODY)
    before = _what(path)

    def work():
        tempfile.tempdir = temporary
        if full:
            _full(temporary)
        return _write(path)

    said = _in_a_child(work, nobody=nobody, limit=limit)
    assert said["errno"] == code and said["filename"] == path, said
    assert text.format(folder=folder, temporary=temporary) in said["text"], said["text"]
    assert _what(path) == before and _kept_copies(folder, temporary) == {}
    assert os.listdir(temporary) == []
