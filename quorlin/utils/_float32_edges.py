"""Where a double routes as its single-precision value does: the edges of tree splits that
compare in single precision (XGBoost's, CatBoost's), as the strict double comparison the
toolkit's own tree walks make. The bins, the models and the tree unwrappers all read them."""
import numpy as np


def float32_routing_edges(split):
    """Edges under which a double routes as its single-precision value does against ``split``.

    Boosters that compare ``float32(x) < split`` send a double x to the low side exactly
    when x is below the returned edge: the smallest double that rounds to ``split`` or above.
    """
    s = np.asarray(split, dtype=np.float32)
    below = np.nextafter(s, np.float32(-np.inf))
    middle = (below.astype(np.float64) + s.astype(np.float64)) / 2.0
    with np.errstate(invalid="ignore", over="ignore"):
        rounds_up = middle.astype(np.float32) >= s
    return np.where(rounds_up, middle, np.nextafter(middle, np.inf))


def float32_routing_edges_at_or_below(threshold):
    """Edges under which a double routes as its single-precision value does against ``threshold``.

    Trees that compare ``float32(x) <= threshold`` send a double x to the low side exactly
    when x is at or below the returned edge: the largest double whose single-precision value
    is at most ``threshold``.
    """
    t = np.asarray(threshold, dtype=np.float64)
    with np.errstate(invalid="ignore", over="ignore"):
        low = t.astype(np.float32)
        low = np.where(low.astype(np.float64) > t, np.nextafter(low, np.float32(-np.inf)), low)
        below = np.nextafter(low, np.float32(-np.inf)).astype(np.float64)
        high = np.nextafter(low, np.float32(np.inf)).astype(np.float64)
        low = low.astype(np.float64)
        # Above the largest single, doubles round to infinity from halfway to where the next
        # single would lie (2**128): a finite double beyond that is read as infinity.
        high = np.where(np.isinf(high) & np.isfinite(low), 2.0 * low - below, high)
        middle = (low + high) / 2.0
        rounds_down = middle.astype(np.float32) <= t
    return np.where(rounds_down, middle, np.nextafter(middle, -np.inf))
