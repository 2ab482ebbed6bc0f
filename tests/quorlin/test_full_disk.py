"""A full disk (a file-size limit) while the toolkit writes: a user's file appears whole or not at
all, a registration leaves the store whole, and each error names the file."""
import json
import os
import sqlite3
import subprocess
import sys

import pytest

CHILD = os.path.join(os.path.dirname(__file__), "full_disk_child.py")
WRITERS = ["chart as HTML", "chart as PNG", "chart library's figure as HTML", "report", "model", "preprocessing steps", "feature-engineering steps",
           "data set tables", "data set metadata"]
ROADS = ["data set", "model", "test result"]


def _child(*args, env=None):
    done = subprocess.run([sys.executable, CHILD, *args], capture_output=True, text=True, timeout=600,
                          env=env)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    root = tmp_path_factory.mktemp("writers")
    env = dict(os.environ, MLFLOW_HOME=str(root / "mlflow_home"))
    return root, _child("writers", str(root), env=env)


@pytest.mark.parametrize("writer", WRITERS)
def test_a_file_written_beyond_the_room_on_the_disk_is_never_left_half_written(written, writer):
    root, said = written
    folder = root / writer
    name, limit = said[writer]["file"], said[writer]["limit"]
    whole = {path.name: path.read_bytes() for path in (folder / "whole").iterdir()}
    assert len(whole[name]) > limit > 0
    from full_disk_child import THEIRS

    for case, before in (("fresh", None), ("theirs", THEIRS)):
        error = said[writer][case]
        assert error is not None and "File too large" in error["text"], (case, error)
        left = {path.name: path.read_bytes() for path in (folder / case).iterdir()}
        # Nothing half written and no temporary: every file there is whole, or the user's own.
        for other, content in left.items():
            assert content == whole.get(other) or (other == name and content == before), (case, other, len(content))
        # The error names the file it could not write, which is as it was: absent, or the user's own.
        failed = error["filename"]
        assert failed is not None and os.path.dirname(failed) == str(folder / case), error
        assert repr(failed) in error["text"]
        failed_name = os.path.basename(failed)
        assert left.get(failed_name) == (before if failed_name == name else None), (case, sorted(left))


def test_a_file_written_whole_has_the_mode_of_a_new_file_or_of_the_one_it_replaces(tmp_path):
    from lumaplot._whole_files import whole_file

    umask = os.umask(0o027)
    try:
        with whole_file(tmp_path / "new.txt") as file:
            file.write("new")
        kept = tmp_path / "kept.txt"
        kept.write_text("old")
        kept.chmod(0o604)
        with whole_file(kept, "wb") as file:
            file.write(b"replaced")
    finally:
        os.umask(umask)
    assert (tmp_path / "new.txt").stat().st_mode & 0o777 == 0o640
    assert kept.stat().st_mode & 0o777 == 0o604 and kept.read_bytes() == b"replaced"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["kept.txt", "new.txt"]


@pytest.mark.parametrize("stop", [KeyboardInterrupt, ValueError])
def test_a_file_whose_writing_stops_leaves_the_path_as_it_was(tmp_path, stop):
    from lumaplot._whole_files import whole_file

    link = tmp_path / "link.txt"
    (tmp_path / "target.txt").write_text("theirs")
    link.symlink_to("target.txt")
    for path in (tmp_path / "absent.txt", link):
        with pytest.raises(stop):
            with whole_file(path) as file:
                file.write("part")
                raise stop()
    assert sorted(path.name for path in tmp_path.iterdir()) == ["link.txt", "target.txt"]
    assert link.is_symlink() and link.read_text() == "theirs"
    # Written through the link, as opening the path would.
    with whole_file(link) as file:
        file.write("replaced")
    assert link.is_symlink() and (tmp_path / "target.txt").read_text() == "replaced"


def test_the_demo_stopped_by_a_full_disk_leaves_no_part_of_its_report_and_names_it(tmp_path):
    said = _child("demo", str(tmp_path), env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "elsewhere")))
    report = str(tmp_path / "limited" / "report.html")
    assert said["raised"] == {"type": "OSError", "text": "[Errno 27] File too large: " + repr(report),
                              "filename": report}
    # Its store, and nothing of the files it was writing: no report, no draft, no temporary.
    assert os.listdir(tmp_path / "limited") == ["mlflow_home"]


@pytest.fixture(scope="module")
def registered(tmp_path_factory):
    home = tmp_path_factory.mktemp("registrations") / "mlflow_home"
    return home, _child("registrations", env=dict(os.environ, MLFLOW_HOME=str(home)))


@pytest.mark.parametrize("road", ROADS)
def test_a_registration_stopped_by_a_full_disk_says_which_file_and_leaves_the_store_whole(registered, road):
    home, said = registered
    error = said[road]["raised"]
    assert error is not None and error["type"] == "OSError", error
    text = error["text"]
    # One sentence: what was registered, the file, the cause and the way out.
    name = "large_" + road.replace(" ", "_")
    assert text.startswith("[Errno 27] Registering the " + road + " " + repr(name) + " stopped: '" + str(home)), text
    # The cause is the process's file-size limit, not the disk, and so is the way out.
    assert "could not be written (File too large): the file reached this process's file-size limit of " in text
    assert "not a full disk" in text and "ulimit -f" in text and "free space" not in text
    assert text.count(". ") == 0 and text.endswith(").")
    # Not listed, nothing staged, and registered at the next attempt with room.
    assert name not in said[road]["listed"] and said[road]["staging"] == []
    assert said[road]["again"] is None and name in said[road]["listed after"]
    with sqlite3.connect(home / "quorlin.db") as connection:
        assert connection.execute("PRAGMA integrity_check").fetchall() == [("ok",)]


class _Client:
    tracking_uri = "sqlite:////store/quorlin.db"


# errno -> what the refusal says of its cause and way out
WRITE_CAUSES = {
    "ENOSPC": "the disk is full; free space on that disk, or set MLFLOW_HOME to a folder on a disk with room",
    "EDQUOT": "your disk quota there is used up; free space within your quota, or set MLFLOW_HOME",
    "EFBIG": "the file reached the largest size that the disk's file system holds, not a full disk",
    "EACCES": "this user may not write there; give this user write permission on the store's folders, or set "
              "MLFLOW_HOME to a folder of your own",
    "EROFS": "that disk is mounted read-only; set MLFLOW_HOME to a folder on a writable disk",
}


@pytest.mark.parametrize("code", list(WRITE_CAUSES))
def test_a_registration_stopped_by_a_write_says_the_file_and_the_true_cause(code, monkeypatch):
    import errno
    import resource

    from quorlin.utils._store.staging_folders import registration_writes

    # No file-size limit here: a file too large is the file system's.
    monkeypatch.setattr(resource, "getrlimit", lambda which: (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    number = getattr(errno, code)
    with pytest.raises(OSError) as raised:
        with registration_writes(_Client(), "the data set 'd'"):
            raise OSError(number, os.strerror(number), "/store/mlruns/1/table.parquet")
    text = str(raised.value)
    assert raised.value.errno == number
    assert text.startswith("[Errno %d] Registering the data set 'd' stopped: '/store/mlruns/1/table.parquet' "
                           "could not be written (%s): " % (number, os.strerror(number))), text
    assert WRITE_CAUSES[code] in text and text.count(". ") == 0 and text.endswith(")."), text
    others = [cause for other, cause in WRITE_CAUSES.items() if other != code]
    assert not any(cause in text for cause in others)


def test_a_write_past_the_processs_file_size_limit_is_said_so_with_the_limit(tmp_path):
    # In a child: the limit, and SIGXFSZ ignored so that the write fails with EFBIG, are the process's.
    script = (
        "import os, resource, signal, sys\n"
        "from quorlin.utils._store.staging_folders import registration_writes\n"
        "class Client: tracking_uri = 'sqlite:///' + sys.argv[1] + '/quorlin.db'\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    with registration_writes(Client(), 'the model \\'m\\''):\n"
        "        path = os.path.join(sys.argv[1], 'model.pkl')\n"
        "        try:\n"
        "            with open(path, 'wb') as file:\n"
        "                file.write(bytes(8192))\n"
        "        except OSError as error:\n"
        "            raise OSError(error.errno, error.strerror, path)\n"  # as the store's writers name their file
        "except OSError as error:\n"
        "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    text = done.stdout.strip()
    assert text.startswith("[Errno 27] Registering the model 'm' stopped: " + repr(str(tmp_path / "model.pkl"))), text
    assert ("the file reached this process's file-size limit of 4,096 bytes (ulimit -f, RLIMIT_FSIZE), not a full "
            "disk; raise that limit and register again") in text
