"""Every writer of a user's file passes the one door that keeps what stands at the path what it was:
a file with a second name is written in place (both names hold the new file), a device stays a
device, a file keeps its extended attributes (its ACL among them), a loop of symbolic links is
refused naming the path."""
import errno
import os
import stat
import struct

import pytest

from full_disk_child import table_of_writers

OLD = b"the user's own file\n"
IS_ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


@pytest.fixture(scope="module")
def writers(module_mlflow_home):
    """Each writer of a user's file as a user calls it, given a folder: the file it writes there,
    and the call."""
    return table_of_writers(600, 10, 3, 3000, "files-at-a-path")


WRITERS = ["chart as HTML", "chart as PNG", "chart library's figure as HTML", "report", "model", "preprocessing steps",
           "feature-engineering steps", "data set table", "data set table copied from another layer",
           "data set archive", "data set metadata"]


def _second_name(path):
    with open(path, "wb") as file:
        file.write(OLD)
    os.link(path, path + ".other")


def _char_device(path):
    os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # the machine's null device


def _loop(path):
    os.symlink(os.path.basename(path), path)


# user::rw-  user:nobody:r--  group::r--  mask::r--  other::--- (as the system stores an ACL)
ACL = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who) for tag, perm, who in (
    (0x01, 6, 0xFFFFFFFF), (0x02, 4, 65534), (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF), (0x20, 0, 0xFFFFFFFF)))
ATTRIBUTES = {"user.origin": b"the user's own tag", "system.posix_acl_access": ACL}


def _attributes(path):
    with open(path, "wb") as file:
        file.write(OLD)
    try:
        for name, value in ATTRIBUTES.items():
            os.setxattr(path, name, value)
    except (OSError, AttributeError) as error:
        pytest.skip("extended attributes: not held here (%s)" % error)


CASES = {"a file with a second name": _second_name, "a char device": _char_device, "a loop of symbolic links": _loop,
         "a file with extended attributes": _attributes}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("writer", WRITERS)
def test_every_writer_keeps_what_stands_at_the_path(writers, tmp_path, writer, case):
    if case == "a char device" and not IS_ROOT:
        pytest.skip("a char device: made only as root")
    name, write = writers[writer]
    folder = tmp_path / "out"
    folder.mkdir()
    path = str(folder / name)
    CASES[case](path)
    before = os.lstat(path)
    if case == "a loop of symbolic links":
        with pytest.raises(OSError) as raised:
            write(str(folder))
        assert raised.value.errno == errno.ELOOP and raised.value.filename == path, raised.value
        assert "leads back to itself" in str(raised.value)
        assert os.readlink(path) == name
        return
    write(str(folder))
    after = os.lstat(path)
    if case == "a file with extended attributes":
        assert {name: os.getxattr(path, name) for name in os.listxattr(path)} == ATTRIBUTES
        assert after.st_mode == before.st_mode and (folder / name).read_bytes() not in (OLD, b"")
        assert not [left for left in os.listdir(folder) if left.endswith(".partial")]
        return
    assert after.st_ino == before.st_ino and after.st_mode == before.st_mode and after.st_uid == before.st_uid
    if case == "a char device":
        assert stat.S_ISCHR(after.st_mode) and after.st_rdev == os.makedev(1, 3)
    else:
        content = (folder / name).read_bytes()
        assert after.st_nlink == 2 and content != OLD and len(content) > 0
        assert (folder / (name + ".other")).read_bytes() == content
    assert not [left for left in os.listdir(folder) if left.endswith(".partial")]
