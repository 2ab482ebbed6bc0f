"""Reading the process table of this machine, for tests of what a process leaves running."""


def cmdline(pid):
    """The command line of process ``pid`` as bytes (arguments parted by NUL), or b"" once it
    is gone or cannot be read."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read()
    except OSError:
        return b""
