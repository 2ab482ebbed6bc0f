"""Chart statistics on 1,000,000 points against plain NumPy/SciPy references.

    python benchmarks/bench_chart_calc.py [n_points] [--samplers]

Prints, per routine, our time, the reference's time and the ratio
(reference / ours; above 1 means we are faster). The samplers take turns with
their references over five repeats and report the medians; ``--samplers``
stops after them.
"""
import sys
import time

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import minimum_spanning_tree
from scipy.spatial import Delaunay

from lumaplot.calculation.sampler import RandomSampler, RosenblattSubsampler
from lumaplot.calculation.utils import combine_line, shortest_path


def timed(fn, *args):
    start = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - start


def ref_random(data, ratio=0.1, lo=100, hi=2000, seed=0):
    n = data.shape[0]
    np.random.seed(seed)
    return data[np.random.choice(list(range(n)), max(min(lo, n), min(hi, int(ratio * n)), 1), replace=False), :]


def ref_rosenblatt(data, ratio=0.1, hi=2000, bins=20):
    """Bin-by-bin stratified picks, the straightforward way (a table of at most ``hi`` rows, or
    of no more rows than bins, is drawn whole)."""
    n = data.shape[0]
    if n <= hi or n <= bins:
        return data
    ind = np.argsort(data[:, 0])
    x = data[ind]
    bin_size = int(n / bins)
    out = []
    for i in range(bins):
        s, e = i * bin_size, (n if i == bins - 1 else (i + 1) * bin_size)
        tmp, tmp_ind = x[s:e], ind[s:e]
        order = np.argsort(tmp[:, 1])
        tmp_ind = tmp_ind[order]
        per_bin = max(int(min(int(n * ratio), hi) / bins), 1)
        interval = int(int((e - s) / per_bin) / 2)
        out.append(tmp_ind[(2 * np.arange(per_bin) + 1) * interval])
    return data[np.concatenate(out)]


def ref_mst(points):
    """SciPy: the Euclidean minimum spanning tree lies within the Delaunay triangulation."""
    tri = Delaunay(points)
    simplices = tri.simplices
    i = np.concatenate([simplices[:, 0], simplices[:, 1], simplices[:, 2]])
    j = np.concatenate([simplices[:, 1], simplices[:, 2], simplices[:, 0]])
    # An inner edge borders two triangles: kept once, since a sparse matrix sums repeated entries.
    edges = np.unique(np.stack([np.minimum(i, j), np.maximum(i, j)], axis=1), axis=0)
    w = np.linalg.norm(points[edges[:, 0]] - points[edges[:, 1]], axis=1)
    n = len(points)
    tree = minimum_spanning_tree(coo_matrix((w, (edges[:, 0], edges[:, 1])), shape=(n, n)).tocsr())
    coo = tree.tocoo()
    order = np.lexsort((coo.col, coo.row))
    return list(zip(points[coo.row[order]], points[coo.col[order]]))


def ref_combine_line(pairs):
    """NumPy for the rows and degrees, a dictionary walk over the chains."""
    arr = np.asarray(pairs)
    rows = np.unique(arr[:, :, :2].reshape(len(arr), 4), axis=0)
    ends = rows.reshape(-1, 2)
    pts, inv, deg = np.unique(ends, axis=0, return_inverse=True, return_counts=True)
    inv = inv.reshape(-1, 2)
    touching = {}
    for r, (a, b) in enumerate(inv.tolist()):
        touching.setdefault(a, []).append(r)
        touching.setdefault(b, []).append(r)
    rank = {q: s for s, q in enumerate(np.flatnonzero(deg == 1).tolist())}
    coords = pts.tolist()
    groups, dropped = {}, set()
    for q, s in rank.items():
        if s in dropped:
            continue
        walk, point, came = [], q, -1
        while True:
            nxt = [r for r in touching[point] if r != came]
            if not nxt:
                break
            a, b = inv[nxt[0]]
            new = b if a == point else a
            walk.append(list(coords[new]))
            if deg[new] > 2:
                break
            if deg[new] == 1:
                dropped.add(rank[new])
                break
            point, came = new, nxt[0]
        groups[s] = walk
    return groups


def interleaved(ours, ref, repeats=5):
    """Medians of ``ours()`` and ``ref()`` timed by turns, and their last results."""
    times = ([], [])
    for _ in range(repeats):
        for side, fn in zip(times, (ours, ref)):
            start = time.perf_counter()
            out = fn()
            side.append(time.perf_counter() - start)
            if fn is ours:
                got = out
            else:
                expected = out
    return got, float(np.median(times[0])), expected, float(np.median(times[1]))


def report(name, ours, ref):
    print(f"{name:<28} ours {ours:8.3f} s   reference {ref:8.3f} s   ratio {ref / ours:6.2f}")


def main():
    counts = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    n = int(counts[0]) if counts else 1_000_000
    rng = np.random.default_rng(0)
    points = rng.random((n, 2))
    print(f"{n} points")

    out, t_ours, ref, t_ref = interleaved(lambda: RandomSampler(0.1).sample(points), lambda: ref_random(points))
    assert np.array_equal(out, ref)
    report("random sampler", t_ours, t_ref)

    # A new sampler each time: one keeps its picks for later arrays of the same shape.
    out, t_ours, ref, t_ref = interleaved(lambda: RosenblattSubsampler(0.1, bins=20).sample(points),
                                          lambda: ref_rosenblatt(points))
    assert np.array_equal(out, ref)
    report("stratified sampler", t_ours, t_ref)
    if "--samplers" in sys.argv:
        return

    pairs, t_ours = timed(shortest_path, points)
    ref, t_ref = timed(ref_mst, points)
    assert len(pairs) == len(ref) == n - 1
    assert np.array_equal(np.asarray(pairs), np.asarray(ref))
    report("shortest_path (EMST)", t_ours, t_ref)

    groups, t_ours = timed(combine_line, pairs)
    ref, t_ref = timed(ref_combine_line, pairs)
    assert groups == ref
    report("combine_line", t_ours, t_ref)


if __name__ == "__main__":
    main()
