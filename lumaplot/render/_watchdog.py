"""The watchdog of one PNG export: a small process that outlives the exporting process.

Run as ``python -I -S _watchdog.py PROCESSES_MODULE FOLDER RECORD``, with the exporter holding
the other end of its standard input. The exporter writes a line "GROUP STARTED" once its
browser driver runs (the driver's process group and its start time) and "done" when the export
has ended as it should. When the exporter dies instead, however it dies (SIGKILL, the
out-of-memory killer), its end of the pipe closes, or this process is handed to another
parent: the watchdog then kills the browsers' process group, which holds the driver and the
browser it started, and removes the export's folder and record, at once rather than at the
next export.

It reads only the standard library and the process helpers, loaded from their file: starting
it costs no import of the chart package.
"""
import importlib.util
import os
import select
import shutil
import signal
import sys


def _load_processes(path):
    spec = importlib.util.spec_from_file_location("_lumaplot_processes", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(processes_path, folder, record):
    # Ctrl-C and a closed terminal are the exporter's to handle; this process ends with it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    processes = _load_processes(processes_path)
    parent = os.getppid()
    group = started = None
    pending = b""
    while True:
        ready, _, _ = select.select([0], [], [], 0.25)
        if ready:
            chunk = os.read(0, 4096)
            if not chunk:
                break  # the exporter's end closed: it is gone
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                words = line.split()
                if words == [b"done"]:
                    return
                if len(words) == 2 and all(word.isdigit() for word in words):
                    group, started = int(words[0]), int(words[1])
        elif os.getppid() != parent:
            break  # handed to another parent: the exporter is gone
    if group is not None:
        processes.end_group(group, started)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
    if record:
        try:
            os.remove(record)
        except OSError:
            pass
        try:
            os.rmdir(os.path.dirname(record))  # only when no other export keeps a record there
        except OSError:
            pass


if __name__ == "__main__":
    main(*sys.argv[1:4])
