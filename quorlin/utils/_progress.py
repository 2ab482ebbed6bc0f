"""Progress bars that a Ctrl-C cannot leave half made."""
from tqdm import tqdm

from quorlin.utils._interrupts import ctrl_c_deferred


def progress_bar(*args, **kwargs):
    """A ``tqdm`` bar made whole: one interrupted while it is made is freed half built, and its
    finaliser then prints "Exception ignored ... object has no attribute 'disable'"."""
    with ctrl_c_deferred():
        return tqdm(*args, **kwargs)
