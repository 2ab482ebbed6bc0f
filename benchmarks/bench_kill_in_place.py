"""What a kill (SIGKILL) leaves of a chart page written in place.

A chart page of about ``--megabytes`` MB (a bar chart of that many bars, drawn once by
``lumaplot_plot``) is written with ``whole_file(path, sync=False)``, the door a chart page's
``lumaplot_save`` writes through, over a small page that is written in place: a file with a second
name (``--case hard-link``) or, as nobody:nogroup, a writable file of nobody's in a folder of root's
that takes no new file (``--case locked-folder``, as root only). Each of ``--kills`` writes runs in a
forked child, which is killed at a given moment: the first half of the kills spread over the time a
whole write takes to spool its content (a dry run measures it), the second over the bytes of the copy
in place (``/proc/PID/io``'s ``wchar``), so that the kills fall at every moment of the write: the
spooling of the content, the copy of the old content, the copy in place. Printed per kill: where it fell (the
share of a whole write's bytes written, ``/proc/PID/io``'s ``wchar``), what the path holds after it
(its old content or the new one, whole; else how many bytes of the new content, of the old one and of
zeros), and the copies of the old content left (beside the file, or in the temporary folder) and
whether each holds it whole.

    python benchmarks/bench_kill_in_place.py
    python benchmarks/bench_kill_in_place.py --kills 12 --case locked-folder
    python benchmarks/bench_kill_in_place.py --pythonpath /path/to/an/older/tree

With ``--ctrl-c N``, no kill: N Ctrl-Cs (SIGINT, Python's own handler) at each moment of a write in
place of ``--megabytes`` MB (the moments of ``tests/lumaplot/ctrl_c_moments.py``: in the block, once the
room is reserved, while the old content is copied, once that copy is named, once its folder is synced,
halfway through the copy in place, once the file is cut to its size, once the copy is removed), each
in a forked child; printed per moment: how the children ended, what the path held after and the
copies of the old content left. ``--whole-files`` writes through another tree's ``_whole_files.py``.

    python benchmarks/bench_kill_in_place.py --ctrl-c 12 --megabytes 4
    python benchmarks/bench_kill_in_place.py --ctrl-c 12 --megabytes 4 --whole-files /old/lumaplot/_whole_files.py
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

NOBODY = 65534
OLD = b"old"  # the page written over: 3 bytes, as a user's page left from before


def _wchar(pid):
    try:
        with open("/proc/%d/io" % pid) as io:
            for line in io:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def _page(megabytes):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lumaplot", "render"))
    from conftest import make_options
    from lumaplot.render.utils import lumaplot_plot

    bars = int(megabytes * 26_000)  # about 38 bytes a bar in all (the page and its pop-up)
    options = make_options(xAxis=[{"type": "category", "data": [str(i) for i in range(bars)]}],
                           series=[{"type": "bar", "data": list(range(bars))}])
    return lumaplot_plot(options, return_html=True, silent=True).encode()


def _set_up(case, root):
    """The path written over, and the folders where a copy of its old content may stand."""
    folder = os.path.join(root, "pages")
    temporary = os.path.join(root, "temporary")
    os.mkdir(root)
    os.mkdir(folder)
    os.mkdir(temporary)
    os.chmod(root, 0o755)
    os.chmod(temporary, 0o1777)
    path = os.path.join(folder, "chart.html")
    with open(path, "wb") as file:
        file.write(OLD)
    if case == "hard-link":
        os.link(path, os.path.join(folder, "other name.html"))
    else:  # nobody's file in root's folder, which nobody may not add to
        os.chmod(folder, 0o755)
        os.chown(path, NOBODY, NOBODY)
    return path, folder, temporary


def _write_in_child(path, page, case, temporary):
    from lumaplot._whole_files import whole_file

    pid = os.fork()
    if pid == 0:
        try:
            if case == "locked-folder":
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            tempfile.tempdir = temporary
            with whole_file(path, "wb", sync=False) as file:
                file.write(page)
        finally:
            os._exit(0)
    return pid


def _what_is_there(path, page, folders):
    with open(path, "rb") as file:
        now = file.read()
    if now == OLD:
        held = "its old content, whole"
    elif now == page:
        held = "the new page, whole"
    else:
        new = 0
        while new < min(len(now), len(page)) and now[new] == page[new]:
            new += 1
        rest = now[new:]
        zeros = len(rest) - len(rest.lstrip(b"\0")) if rest[:1] == b"\0" else 0
        old = len(OLD) if now.startswith(OLD) and new == 0 else 0
        held = "cut: %.1f MB of the new page, then %d bytes of the old, %.1f MB of zeros, %d other bytes" % (
            new / 1e6, old, zeros / 1e6, len(now) - new - zeros - old)
    copies = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if name.endswith((".old", ".partial")):
                with open(os.path.join(folder, name), "rb") as file:
                    content = file.read()
                whole = "the old content, whole" if content == OLD else "%d bytes" % len(content)
                copies.append("%s/%s (%s)" % (os.path.basename(folder), name, whole))
                os.remove(os.path.join(folder, name))
    return held, copies


def _ctrl_cs(args):
    """``args.ctrl_c`` Ctrl-Cs at each moment of a write in place, each in a forked child."""
    import importlib.util

    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "tests", "lumaplot"))
    import ctrl_c_moments

    if args.whole_files:
        spec = importlib.util.spec_from_file_location("older_whole_files", args.whole_files)
        whole_files = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(whole_files)
    else:
        from lumaplot import _whole_files as whole_files
    size = int(args.megabytes * 1e6)
    ends = {ctrl_c_moments.INTERRUPTED: "KeyboardInterrupt", ctrl_c_moments.ENDED: "no KeyboardInterrupt",
            ctrl_c_moments.NOT_REACHED: "moment not reached", ctrl_c_moments.FAILED: "another error"}
    print("whole_file of %s; %d Ctrl-Cs a moment; %.1f MB written in place over %d bytes; case: %s"
          % (whole_files.__file__, args.ctrl_c, size / 1e6, len(OLD), args.case))
    root = tempfile.mkdtemp(prefix="bench-ctrl-c-", dir="/tmp")
    os.chmod(root, 0o755)
    try:
        for number, moment in enumerate(ctrl_c_moments.MOMENTS):
            ended, held, left = {}, {}, 0
            for attempt in range(args.ctrl_c):
                path, folder, temporary = _set_up(args.case, os.path.join(root, "%d-%d" % (number, attempt)))
                status = ctrl_c_moments.write_with_ctrl_c(
                    whole_files, path, size, moment, nobody=(NOBODY, NOBODY) if args.case == "locked-folder" else None,
                    temporary=temporary)
                ended[ends.get(status, "status %d" % status)] = ended.get(ends.get(status, "status %d" % status), 0) + 1
                with open(path, "rb") as file:
                    now = file.read()
                what = "old" if now == OLD else "new" if now == b"n" * size else "other"
                held[what] = held.get(what, 0) + 1
                left += sum(name.endswith((".old", ".partial")) for place in (folder, temporary)
                            for name in os.listdir(place))
                shutil.rmtree(os.path.join(root, "%d-%d" % (number, attempt)))
            print("%-45s ended: %s; the path held: %s; copies left: %d" % (
                moment, ", ".join("%s %d" % item for item in sorted(ended.items())),
                ", ".join("%s %d" % item for item in sorted(held.items())), left), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kills", type=int, default=8)
    parser.add_argument("--megabytes", type=float, default=50.0)
    parser.add_argument("--case", choices=["hard-link", "locked-folder"], default="hard-link")
    parser.add_argument("--pythonpath", default=None, help="write through the toolkit in this folder instead")
    parser.add_argument("--ctrl-c", type=int, default=0, metavar="N",
                        help="instead of kills, N Ctrl-Cs at each moment of a write in place")
    parser.add_argument("--whole-files", default=None, help="with --ctrl-c: the _whole_files.py to write through")
    args = parser.parse_args()
    if args.case == "locked-folder" and os.geteuid() != 0:
        sys.exit("the locked-folder case plays nobody:nogroup: run it as root")
    if args.ctrl_c:
        _ctrl_cs(args)
        return
    if args.pythonpath and "LUMAPLOT_BENCH_WORKER" not in os.environ:
        site = tempfile.mkdtemp(prefix="bench-site-")
        with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
            handle.write("import sys\nsys.meta_path[:] = [f for f in sys.meta_path "
                         "if 'editable' not in type(f).__module__]\n")
        env = dict(os.environ, LUMAPLOT_BENCH_WORKER="1",
                   PYTHONPATH=os.pathsep.join([site, os.path.abspath(args.pythonpath)]))
        sys.exit(subprocess.call([sys.executable] + sys.argv, env=env))
    import lumaplot

    page = _page(args.megabytes)
    print("toolkit: %s; page: %.1f MB; case: %s" % (os.path.dirname(lumaplot.__file__), len(page) / 1e6, args.case))
    root = tempfile.mkdtemp(prefix="bench-kill-", dir="/tmp")
    os.chmod(root, 0o755)
    try:
        # A dry run: what a whole write writes, and how long it takes.
        path, folder, temporary = _set_up(args.case, os.path.join(root, "dry"))
        child = _write_in_child(path, page, args.case, temporary)
        began, first, last, spooled = time.monotonic(), _wchar(child) or 0, 0, None
        while True:
            now = _wchar(child)
            if now is None:
                break
            last = now
            if spooled is None and now - first >= len(page):  # the content spooled whole
                spooled = time.monotonic() - began
            if os.waitpid(child, os.WNOHANG) != (0, 0):
                break
        total, seconds = max(last - first, 1), time.monotonic() - began
        print("a whole write: %.1f MB written (wchar) in %.2f s, the content spooled after %.2f s"
              % (total / 1e6, seconds, spooled or seconds))
        for kill in range(args.kills):
            share = (kill + 0.5) / args.kills
            path, folder, temporary = _set_up(args.case, os.path.join(root, "kill-%d" % kill))
            child = _write_in_child(path, page, args.case, temporary)
            forked, start, fell = time.monotonic(), _wchar(child) or 0, None
            while True:
                now = _wchar(child)
                if now is None:  # ended before the kill
                    break
                # The first half of the kills spread over the time until the content is spooled (and its old
                # content copied), the second over the bytes of the copy in place.
                if (share < 0.5 and time.monotonic() - forked >= share / 0.5 * (spooled or seconds)
                        or share >= 0.5 and now - start >= share * total):
                    os.kill(child, signal.SIGKILL)
                    fell = (now - start) / total
                    break
            _, status = os.waitpid(child, 0)
            held, copies = _what_is_there(path, page, [folder, temporary])
            print("kill %2d at %3.0f%%, %3.0f%% of the bytes written (%s): the path holds %s; copies left: %s" % (
                kill + 1, 100 * share, 100 * (fell if fell is not None else 1.0),
                "killed" if os.WIFSIGNALED(status) else "ended first", held, ", ".join(copies) or "none"),
                flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
