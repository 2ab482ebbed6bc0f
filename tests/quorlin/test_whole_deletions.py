"""Every way the toolkit deletes (the hub's model, result, experiment and data-set deletes, the
zoo's delete, ``delete_registered_model_``, a data set registered again over models trained on
it) ends whole: a Ctrl-C at any of its steps stops it before it changes anything or once it is
done, and a process killed while it deletes registered models leaves the delete for the next
registration to finish.  The child (``deletion_child.py``) deletes in copies of one store, one
per moment, and compares each with the store before the delete and after the whole delete."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = Path(__file__).with_name("deletion_child.py")

ROADS = {"hub model delete", "hub result delete", "hub experiment delete", "hub data-set delete", "zoo delete",
         "delete_registered_model_", "deleting re-registration"}
MODEL_ROADS = {"hub model delete", "zoo delete", "delete_registered_model_", "deleting re-registration"}


@pytest.mark.parametrize("mode, roads, status", [
    ("interrupted", ROADS, "interrupted"),
    ("killed", MODEL_ROADS, ["signal 9", "completed"]),
])
def test_a_delete_stopped_at_any_step_leaves_the_store_whole(tmp_path, mode, roads, status):
    done = subprocess.run([sys.executable, str(CHILD), mode], cwd=str(CHILD.parent), capture_output=True, text=True,
                          env=dict(os.environ, MLFLOW_HOME=str(tmp_path / "home"), OMP_NUM_THREADS="1",
                                   QUORLIN_NUM_THREADS="1"), timeout=1200)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert set(report) == roads
    for road, found in report.items():
        assert found["moments"] >= 2, road
        # Every Ctrl-C stopped the delete (none lost), every kill came, and the registration after went through.
        assert all(said == status for said in found["statuses"]), (road, found["statuses"])
        assert found["broken"] == [], (road, found["broken"][:2])
