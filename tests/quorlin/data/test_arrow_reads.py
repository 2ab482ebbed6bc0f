"""Arrow's pool threads stay away from the toolkit's reads: a process that read tables through
the toolkit (a registered data set, the first rows of one, a CSV file, a user's pyarrow-backed
frame stored as a registration stores it) holds no thread that Arrow's pools keep to the exit,
where one can abort the process after all its work was done. The count of threads is the strong
signal; the abort itself is rare (benchmarks/bench_exit_status.py counts it over hundreds of
processes beside busy cores)."""
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHILDREN = 2


@pytest.fixture(scope="module")
def registered(module_mlflow_home, tmp_path_factory):
    from quorlin import DataSet

    rows = 2000
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({
        **{"x%d" % k: rng.normal(size=rows) for k in range(6)},
        "region": pd.Series(rng.choice(["NA", "EU", None], rows), dtype=object),
        "grade": pd.Categorical(rng.choice(["a", "b", None], rows)),
        "nullable": pd.array(np.where(rng.random(rows) < 0.1, None, rng.integers(0, 9, rows)), dtype="Int64"),
        "stamp": pd.date_range("2020-01-01", periods=rows, freq="h", tz="Europe/Paris"),
        "y": np.arange(rows) % 2,  # the last column: the target from the start
    })
    folder = tmp_path_factory.mktemp("arrow_reads")
    frame.to_csv(folder / "table.csv", index=False)
    ds = DataSet(name="arrow-reads")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    ds.register(name="arrow-reads", override=True)
    return folder


def test_reads_leave_no_arrow_pool_thread_and_every_process_ends_with_status_0(registered, tmp_path):
    # The children side by side with a busy loop, on the same core: each has little time.
    core = {sorted(os.sched_getaffinity(0))[-1]}
    pin = lambda: os.sched_setaffinity(0, core)  # noqa: E731
    busy = [subprocess.Popen([sys.executable, "-c", "while 1: pass"], preexec_fn=pin)]
    try:
        children = []
        for k in range(CHILDREN):
            os.makedirs(tmp_path / str(k))
            children.append(subprocess.Popen(
                [sys.executable, os.path.join(HERE, "arrow_reads_child.py"), "arrow-reads",
                 str(registered / "table.csv"), str(tmp_path / str(k))],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=pin,
                env=dict(os.environ, PYTHONWARNINGS="ignore")))
        ended = [child.communicate(timeout=300) + (child.returncode,) for child in children]
    finally:
        for process in busy:
            process.kill()
            process.wait()
    for out, err, status in ended:
        assert status == 0, err[-3000:]
        left = json.loads(out.strip().splitlines()[-1])
        assert left == {"registered": [], "head": [], "csv": [], "arrow": []}, left
