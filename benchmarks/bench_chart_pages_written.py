"""What it costs to write chart pages whole, beside writing them in place.

Saves ``--charts`` bar charts as HTML pages (about 500 KB each, the chart libraries included)
with ``lumaplot_save``, the road every chart page takes, into a fresh folder and then over the
pages already there; and the same pages, drawn the same way, written with a plain
``open(path, "w")`` (in place: a page cut short by a failure stays cut short). Prints the time
per page of each and their ratio, and the same for the write alone (the page drawn once), also
over pages that hold extended attributes (a user attribute and an ACL, which the page written
whole keeps; where the file system holds them). Goal: a chart page written whole within 1.5x of
one written in place. Over pages with a second name (a hard link), which a page written whole writes in
place too, the same two writes are timed side by side.

    python benchmarks/bench_chart_pages_written.py
    python benchmarks/bench_chart_pages_written.py --charts 200 --folder /some/disk
"""
import argparse
import os
import shutil
import struct
import tempfile
import time

# user::rw-  user:nobody:r--  group::r--  mask::r--  other::r-- (as the system stores an ACL)
_ACL = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who) for tag, perm, who in (
    (0x01, 6, 0xFFFFFFFF), (0x02, 4, 65534), (0x04, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)))


def _per_page(write, paths):
    began = time.perf_counter()
    for path in paths:
        write(path)
    return (time.perf_counter() - began) / len(paths) * 1e3


def _with_attributes(paths, page):
    """Pages at ``paths`` holding a user attribute and an ACL; False where they cannot be given."""
    for path in paths:
        with open(path, "w", encoding="utf-8") as file:
            file.write(page)
        try:
            os.setxattr(path, "user.origin", b"chart")
            os.setxattr(path, "system.posix_acl_access", _ACL)
        except (OSError, AttributeError):
            return False
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--charts", type=int, default=1000)
    parser.add_argument("--folder", default=None, help="where the pages go (a temporary folder by default)")
    parser.add_argument("--repeats", type=int, default=3, help="best of this many rounds")
    arguments = parser.parse_args()

    from lumaplot import barplot
    from lumaplot._whole_files import whole_file
    from lumaplot.render.utils import lumaplot_plot, lumaplot_save

    options = barplot(["a", "b", "c"], [3, 1, 2]).render()
    page = lumaplot_plot(options, return_html=True, silent=True)
    print("page: %d bytes, %d charts" % (len(page.encode()), arguments.charts))

    def saved_whole(path):
        lumaplot_save(options, file_name=path[: -len(".html")], format="html")

    def saved_in_place(path):
        text = lumaplot_plot(options, return_html=True, silent=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)

    def written_in_place(path):
        with open(path, "w", encoding="utf-8") as file:
            file.write(page)

    def written_whole(path, sync):
        with whole_file(path, sync=sync) as file:
            file.write(page)

    ways = {
        "chart page saved (lumaplot_save)": saved_whole,
        "chart page drawn, written in place": saved_in_place,
        "page written whole, no sync": lambda path: written_whole(path, False),
        "page written whole, synced": lambda path: written_whole(path, True),
        "page written in place": written_in_place,
    }
    root = tempfile.mkdtemp(prefix="chart-pages-", dir=arguments.folder)
    try:
        best, with_attributes, with_links = {}, {}, {}
        for _ in range(arguments.repeats):
            for name, write in ways.items():
                folder = tempfile.mkdtemp(dir=root)
                paths = [os.path.join(folder, "chart-%d.html" % k) for k in range(arguments.charts)]
                fresh = _per_page(write, paths)
                over = _per_page(write, paths)
                shutil.rmtree(folder)
                kept = best.setdefault(name, [fresh, over])
                kept[0], kept[1] = min(kept[0], fresh), min(kept[1], over)
            for name, write in (("page written whole, no sync", lambda path: written_whole(path, False)),
                                ("page written in place", written_in_place)):
                folder = tempfile.mkdtemp(dir=root)
                paths = [os.path.join(folder, "chart-%d.html" % k) for k in range(arguments.charts)]
                if _with_attributes(paths, page):
                    over = _per_page(write, paths)
                    kept = with_attributes.setdefault(name, over)
                    with_attributes[name] = min(kept, over)
                shutil.rmtree(folder)
                # Over pages with a second name, which a page written whole writes in place too (with a
                # copy of the old content kept until the new one is whole, where the toolkit keeps one).
                folder = tempfile.mkdtemp(dir=root)
                paths = [os.path.join(folder, "chart-%d.html" % k) for k in range(arguments.charts)]
                for path in paths:
                    written_in_place(path)
                    os.link(path, path + ".other-name")
                over = _per_page(write, paths)
                with_links[name] = min(with_links.get(name, over), over)
                shutil.rmtree(folder)
        print("%-38s %12s %12s" % ("ms per page", "fresh", "over"))
        for name, (fresh, over) in best.items():
            print("%-38s %12.3f %12.3f" % (name, fresh, over))
        pairs = [("chart page saved (lumaplot_save)", "chart page drawn, written in place"),
                 ("page written whole, no sync", "page written in place"),
                 ("page written whole, synced", "page written in place")]
        for whole, in_place in pairs:
            print("%s / %s: %.2fx fresh, %.2fx over" % (whole, in_place, best[whole][0] / best[in_place][0],
                                                        best[whole][1] / best[in_place][1]))
        if len(with_attributes) == 2:
            whole, in_place = with_attributes["page written whole, no sync"], with_attributes["page written in place"]
            print("over pages with a user attribute and an ACL: written whole %.3f ms, in place %.3f ms (%.2fx)"
                  % (whole, in_place, whole / in_place))
        else:
            print("over pages with extended attributes: not measured (the file system holds none)")
        whole, in_place = with_links["page written whole, no sync"], with_links["page written in place"]
        print("over pages with a second name: written whole (in place) %.3f ms, with open() in place %.3f ms (%.2fx)"
              % (whole, in_place, whole / in_place))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
