"""A model holding any kind of object registers only what a fresh process in another folder loads
and scores the same, and no registration or load touches a file of the user's.

One process registers a model per kind (``held_objects_child.kinds()``), from a script in a folder
that also holds its helper module; another, in another folder, loads and scores each. Refused
before any write, with the model and the attribute named: a file handle in every mode (open or
closed: loading would open it again, emptying a file open for writing), a generator, a socket, a
thread. Stored so that they load and score: free locks, and locks that another thread held all
through the registration (stored free, as a fresh process makes them), a class of a module made
at run time and a function of the helper module (both stored by value), a class of an installed
package. The user's files keep their bytes through both processes."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np

CHILD = Path(__file__).resolve().parents[2] / "held_objects_child.py"
sys.path.insert(0, str(CHILD.parent))
from held_objects_child import LOCKS, MADE, MODES, kinds, rows, twice_first  # noqa: E402

HELPER = '''import numpy as np

OFFSETS = np.array([0.5, -0.5])


def shifted(X):
    return np.asarray(X, dtype=float)[:, 3] + OFFSETS[0]
'''
# What a refusal says of each kind it refuses, after "its attribute model.held holds ".
REFUSED = {**{"file " + mode: "a file handle (" for mode in MODES},
           "closed file": "a file handle (",
           "generator": "a generator, which another process cannot have",
           "socket": "a socket, which another process cannot have",
           "thread": "a thread, which another process cannot have"}
EXPECTED = {"free lock": twice_first(rows()) + 1.0, "held lock": twice_first(rows()) + 1.0,
            "held rlock": twice_first(rows()) + 1.0,
            "class of a module made at run time": 3.0 * rows()[:, 1],
            "function of a helper module": rows()[:, 3] + 0.5}


def _run(arguments, cwd, home):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1")
    env.pop("PYTHONPATH", None)
    done = subprocess.run([sys.executable] + arguments, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_every_kind_of_held_object_is_refused_or_loads_and_scores_in_a_fresh_process(tmp_path):
    script, other, files, home = (tmp_path / part for part in ("script", "other", "files", "home"))
    for folder in (script, other, files):
        folder.mkdir()
    shutil.copy(CHILD, script / CHILD.name)
    (script / "heldhelper.py").write_text(HELPER)
    registered = _run([str(script / CHILD.name), "register", str(files)], script, home)
    loaded = _run([str(CHILD), "load"], other, home)
    said = registered["said"]
    assert set(said) == set(kinds()) == set(REFUSED) | set(LOCKS) | set(MADE)
    for kind, words in REFUSED.items():
        name = kind.replace(" ", "-").replace("+", "plus")
        assert said[kind].startswith("refused: ValueError: The model " + repr(name) + " (a QoRegressor) is not "
                                     "registered: its attribute model.held holds " + words), said[kind]
        assert loaded[kind] == "failed: ValueError: Cannot find registered model " + name + ".", loaded[kind]
    for kind in ("file w", "file x"):
        assert "emptying the file" in said[kind], said[kind]
    for kind in set(LOCKS) | set(MADE):
        assert not isinstance(loaded[kind], str), (kind, loaded[kind])
        expected = EXPECTED.get(kind, said[kind])
        np.testing.assert_allclose(loaded[kind], expected, err_msg=kind)
    # Not a byte of the user's files changed by the registrations or the loads.
    assert registered["files"] and {path: Path(path).read_bytes().hex() for path in registered["files"]} == \
        registered["files"]
