"""Kernel-ridge solvers of the spectral kernel machine against a dense Cholesky
solve on the same learned kernel: time, peak size of the kernel blocks held,
and the relative error of query predictions.

Then the crossover of the two exact routes: the dense Lanczos solve (what
``solver="auto"`` gives up to ``n_dense`` rows) against the matrix-free one at
growing sizes, with the ratio of their times and of the kernel entries each
holds. The matrix-free operator forms every kernel row anew at each Lanczos
step, so it stays a constant factor slower at every size; it wins only where
the dense n x n Gram no longer fits in memory.

Run: python benchmarks/bench_skm_solvers.py [--rows N] [--queries Q] [--block B]
     [--crossover 250,500,1000,2000]
"""
import argparse
import time

import numpy as np
import torch

from quorlin.models.fusekernel._impl._skm.decoders import krr_solve_chol
from quorlin.models.fusekernel._impl._skm.linalg import (
    krr_solve,
    krr_solve_matfree,
    nystrom_factor,
    nystrom_features,
    nystrom_solve,
)
from quorlin.models.fusekernel._impl._skm.mixture import SpectralMixture, init_banks

DT = torch.float64
CPU = torch.device("cpu")


def setup(rows, queries, seed=0):
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    d = 6
    X = torch.as_tensor(rng.normal(size=(rows, d)), dtype=DT)
    Xq = torch.as_tensor(rng.normal(size=(queries, d)), dtype=DT)
    y = torch.sin(2 * X[:, :1]) + X[:, 1:2] ** 2 + 0.1 * torch.randn(rows, 1, dtype=DT)
    smix = SpectralMixture(d, 2, 8, 64, init_banks(d, 8, 2, (0.005, 1.0), seed, "cpu", DT), DT)
    with torch.no_grad():
        smix.init_bandwidth(X[:2000])
        emb, emb_q = smix.embed(X), smix.embed(Xq)
    kmat = lambda A, B: smix.kmat(A, B).detach()
    return emb, emb_q, kmat, y


def timed(fn):
    start = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--queries", type=int, default=500)
    parser.add_argument("--block", type=int, default=1024)
    parser.add_argument("--rank", type=int, default=150)
    parser.add_argument("--support", type=int, default=1024)
    parser.add_argument("--crossover", default="250,500,1000,2000",
                        help="sizes of the dense against matrix-free comparison ('' skips it)")
    args = parser.parse_args()
    torch.set_num_threads(1)
    emb, emb_q, kmat, y = setup(args.rows, args.queries)
    lam = 0.05
    n = args.rows

    with torch.no_grad():
        (K, Kq), t_gram = timed(lambda: (kmat(emb, emb), kmat(emb_q, emb)))
        ref, t_dense = timed(lambda: Kq @ krr_solve_chol(K, y, lam))
        results = []
        coef, t = timed(lambda: krr_solve(K, y, lam, min(args.rank, n), CPU, DT))
        results.append(("lanczos (dense Gram)", Kq @ coef, t + t_gram, n * n))
        coef, t = timed(lambda: krr_solve_matfree(emb, kmat, y, lam, min(args.rank, n),
                                                  args.block, CPU, DT))
        results.append(("matrix-free", Kq @ coef, t, args.block * n))
        support = [e[:args.support] for e in emb]

        def nystrom():
            P, _ = nystrom_factor(support, kmat)
            beta = nystrom_solve(emb, support, P, kmat, y, lam, args.block, CPU, DT)
            return nystrom_features(emb_q, support, P, kmat, args.block) @ beta

        pred, t = timed(nystrom)
        results.append(("nystrom (m=%d)" % args.support, pred, t, args.block * args.support))

    print("n=%d queries=%d rank=%d block=%d" % (n, args.queries, args.rank, args.block))
    print("%-24s %9s %14s %12s" % ("solver", "seconds", "kernel entries", "rel. error"))
    print("%-24s %9.3f %14d %12s" % ("dense Cholesky", t_dense + t_gram, n * n, "-"))
    for name, pred, seconds, held in results:
        err = float((pred - ref).norm() / ref.norm())
        print("%-24s %9.3f %14d %12.2e" % (name, seconds, held, err))
    if args.crossover:
        crossover([int(size) for size in args.crossover.split(",")], args.rank, args.block)


def crossover(sizes, rank, block):
    """Dense Lanczos against matrix-free Lanczos, same kernel, same coefficients."""
    from quorlin.models.fusekernel._impl._skm.model import MSSKM

    print("\nexact routes by size (rank %d, block %d); 'auto' resolves by n_dense = %d"
          % (rank, block, MSSKM().n_dense))
    print("%7s %8s %10s %12s %8s %14s %14s %10s" % ("rows", "auto", "dense s", "matfree s", "ratio",
                                                    "dense entries", "matfree entr.", "max diff"))
    for n in sizes:
        emb, _, kmat, y = setup(n, 10)
        with torch.no_grad():
            dense, t_dense = timed(lambda: krr_solve(kmat(emb, emb), y, 0.05, min(rank, n), CPU, DT))
            matfree, t_free = timed(lambda: krr_solve_matfree(emb, kmat, y, 0.05, min(rank, n), block, CPU, DT))
        diff = float((dense - matfree).abs().max())
        print("%7d %8s %10.3f %12.3f %7.1fx %14d %14d %10.1e" % (n, MSSKM()._resolve_solver(n), t_dense, t_free,
                                                                  t_free / t_dense, n * n, min(block, n) * n, diff))


if __name__ == "__main__":
    main()
