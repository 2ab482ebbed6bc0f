import json
import os
import subprocess
import sys
import textwrap

import pytest

from quorlin.utils._threads import ROWS_PER_THREAD, threads_for


@pytest.mark.parametrize("rows, expected", [
    (0, 1),
    (130, 1),
    (2 * ROWS_PER_THREAD - 1, 1),
    (2 * ROWS_PER_THREAD, 2),
    (10 ** 12, os.cpu_count()),
])
def test_threads_grow_with_rows_up_to_the_cores(rows, expected):
    assert threads_for(rows) == min(expected, os.cpu_count())


def test_limit_bounds_every_pool_never_raises_one_and_restores():
    # A fresh process without the suite's one-thread setting, so the pools
    # start at their full size.
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS")}
    code = textwrap.dedent("""
        import json
        import numpy, sklearn.ensemble, xgboost
        from threadpoolctl import threadpool_info, threadpool_limits
        from quorlin.utils._threads import limit_threads

        def sizes():
            return sorted((p["filepath"], p["num_threads"]) for p in threadpool_info())

        before = sizes()
        with limit_threads(100):
            small = sizes()
        with limit_threads(10 ** 12):
            large = sizes()
        with threadpool_limits(limits=1):
            with limit_threads(10 ** 12):
                nested = sizes()
        print(json.dumps([before, small, large, nested, sizes()]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    before, small, large, nested, after = json.loads(done.stdout.strip().splitlines()[-1])
    assert {prefix for prefix, _ in before}
    assert all(n == 1 for _, n in small)
    assert large == before
    assert all(n == 1 for _, n in nested)
    assert after == before
