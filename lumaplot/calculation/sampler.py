"""Samplers that thin point sets before a chart draws them."""
import numpy as np

from lumaplot import _native

__all__ = ["Sampler", "RandomSampler", "RosenblattSubsampler", "thin_curve", "CURVE_POINTS"]

# Points of one drawn curve: more than a chart box has pixels across, few enough that a chart
# of a million rows stays small.
CURVE_POINTS = 2000


class RandomSampler:
    """Seeded uniform draw of rows without replacement.

    The size is ``int(sample_ratio * n)`` capped at ``sample_max``, then raised
    to at least ``min(sample_min, n)`` and to at least 1.
    """

    def __init__(self, sample_ratio: float, sample_min: int = 100, sample_max: int = 2000,
                 random_state: int = 0):
        self.sample_ratio = sample_ratio
        self.sample_min = sample_min
        self.sample_max = sample_max
        self.random_state = random_state

    def sample(self, data: np.ndarray) -> np.ndarray:
        """Return the drawn rows of the two-dimensional array ``data``, in drawn order.

        NumPy's process-wide legacy generator is reseeded with ``random_state``
        at every call, so the same call always draws the same rows.
        """
        n = data.shape[0]
        size = max(min(self.sample_min, n), min(self.sample_max, int(self.sample_ratio * n)), 1)
        np.random.seed(self.random_state)
        positions = np.random.choice(n, size, replace=False)
        return data[positions, :]


class RosenblattSubsampler:
    """Deterministic stratified thinning on two columns.

    Rows are cut into ``bins`` equal-count strata along column ``idx1``; inside
    each stratum, sorted along column ``idx2``, evenly spaced rows are picked:
    ``int(sample_ratio * n)`` capped at ``sample_max``, shared out evenly, and at
    least ``min(sample_min, n)`` rows in all. Equal values keep their order of
    position in both sorts; missing values sort last. The picked positions are
    cached and reused for later arrays of the same shape.
    """

    def __init__(self, sample_ratio: float, sample_min: int = 100, sample_max: int = 2000,
                 bins: int = 20, random_state: int = 0):
        self.sample_ratio = sample_ratio
        self.sample_min = sample_min
        self.sample_max = sample_max
        self.bins = bins
        self.random_state = random_state
        self.sample_idx = None
        self.shape = None

    def sample(self, data: np.ndarray, idx1: int = 0, idx2: int = 1):
        """Return the picked rows of ``data`` (one- or two-dimensional).

        Anything that is not an array, and arrays of at most ``sample_max``,
        ``sample_min`` or ``bins`` rows, come back unchanged (the same object),
        as does an array whose strata are too small to give ``sample_min``
        distinct picks.
        """
        if not isinstance(data, np.ndarray):
            return data
        n = data.shape[0]
        if n <= self.sample_max or n <= self.bins or n <= self.sample_min:
            return data
        per_bin = self._per_bin(n)
        if per_bin is None:
            return data
        flat = data.ndim == 1
        table = data.reshape(n, 1) if flat else data
        if flat:
            idx1 = idx2 = 0
        if self.shape is not None and self.shape != table.shape:
            self.sample_idx = None
            self.shape = None
        if self.sample_idx is None:
            if table.shape[1] == 1:
                idx2 = idx1
            self.sample_idx = self._pick(table[:, idx1], table[:, idx2], n, per_bin)
            self.shape = table.shape
        picked = table[self.sample_idx, :]
        return picked.ravel() if flat else picked

    def _per_bin(self, n: int):
        """Picks per stratum of ``n`` rows: the share of ``sample_ratio`` (at most ``sample_max``
        in all), raised until the strata hold at least ``sample_min`` picks; None when the
        smallest stratum is too small to space that many picks apart (keep every row then)."""
        bins = self.bins
        bin_size = int(n / bins)
        per_bin = max(int(min(int(n * self.sample_ratio), self.sample_max) / bins), 1)
        least = -(-int(self.sample_min) // bins)
        if per_bin < least:
            # Below the floor, the picks would fall short of what the sampler promises (50 of
            # 900 rows where 100 are the least).
            per_bin = least
            if bin_size < 2 * per_bin:
                return None
        return per_bin

    def _pick(self, first: np.ndarray, second: np.ndarray, n: int, per_bin: int) -> np.ndarray:
        bins = self.bins
        bin_size = int(n / bins)
        keys = _native_keys(first, second)
        if keys is not None and bins >= 1:
            # The picks are order statistics: selected natively, equal keys in row order.
            return _native.stratified_picks(keys[0], keys[1], int(bins), int(per_bin))
        order = np.argsort(first, kind="stable")
        starts = np.arange(bins, dtype=np.int64) * bin_size
        sizes = np.full(bins, bin_size, dtype=np.int64)
        sizes[-1] = n - starts[-1]  # the last stratum takes the remainder
        interval = (sizes // per_bin) // 2
        # Each stratum on its own, its rows in row order first (so that equal values of the
        # second column keep that order); the loop runs over the strata, never over rows.
        steps = 2 * np.arange(per_bin, dtype=np.int64) + 1
        picked = []
        for start, size, gap in zip(starts, sizes, interval):
            rows = np.sort(order[start:start + size])
            picked.append(rows[np.argsort(second[rows], kind="stable")][steps * gap])
        return np.concatenate(picked)


def _native_keys(first, second):
    """Both columns as the native picker reads them (float64 or int64, any stride), or None.

    Narrower numbers widen exactly; other columns (objects, unsigned 64-bit, a float column
    beside an integer one) keep the NumPy sorts.
    """
    out = []
    for column in (first, second):
        dtype = column.dtype
        if dtype in (np.float64, np.int64):
            out.append(column)
        elif dtype.kind in "biu" and dtype.itemsize < 8:
            out.append(column.astype(np.int64))
        elif dtype.kind == "f" and dtype.itemsize < 8:
            out.append(column.astype(np.float64))
        else:
            return None
    return out if out[0].dtype == out[1].dtype else None


class Sampler:
    """Facade over the two sampling schemes, chosen by ``sample_method``.

    "random" builds a :class:`RandomSampler`, "rosenblatt" a
    :class:`RosenblattSubsampler`; another name builds nothing and fails at
    :meth:`sample`.
    """

    def __init__(self, sample_ratio: float, sample_min: int = 100, sample_max: int = 2000,
                 bins: int = 20, random_state: int = 0, sample_method: str = "random"):
        self.sample_ratio = sample_ratio
        self.sample_min = sample_min
        self.sample_max = sample_max
        self.bins = bins
        self.random_state = random_state
        self.sample_method = sample_method
        if sample_method == "random":
            self._obj = RandomSampler(sample_ratio, sample_min, sample_max, random_state)
        elif sample_method == "rosenblatt":
            self._obj = RosenblattSubsampler(sample_ratio, sample_min, sample_max, bins,
                                             random_state)

    def sample(self, data, idx1: int = 0, idx2: int = 1):
        """Thin ``data`` with the chosen scheme (the column indices serve "rosenblatt" only)."""
        if self.sample_method == "random":
            return self._obj.sample(data)
        if self.sample_method == "rosenblatt":
            return self._obj.sample(data=data, idx1=idx1, idx2=idx2)
        raise ValueError("Unsupported sample_method")


def thin_curve(x, y, max_points: int = CURVE_POINTS, step=None) -> np.ndarray:
    """Ascending positions of at most ``max_points`` points of the curve through ``(x, y)``.

    The curve is read in position order, drawn as straight lines (``step=None``) or as steps
    whose value holds until the next point (``step="end"``, as the line chart draws them). While
    too many points remain, the interior point whose dropping changes the area under the drawn
    curve least, both axes scaled to their range, is dropped: the curve keeps its corners, and
    its area changes by no more than the dropped pieces. The ends, points with a missing or
    infinite coordinate and their neighbours always stay; a curve of at most ``max_points``
    points is kept whole.
    """
    if step not in (None, "end"):
        raise ValueError("step should be None or 'end', got %r" % (step,))
    x = np.asarray(x, dtype=np.float64).ravel()
    y = np.asarray(y, dtype=np.float64).ravel()
    if x.shape != y.shape:
        raise ValueError("x and y of a curve need the same number of points, got %d and %d"
                         % (x.size, y.size))
    return _native.thin_curve(x, y, int(max_points), step_end=step == "end")
