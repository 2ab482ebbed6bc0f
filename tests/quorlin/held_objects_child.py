"""Registers models holding objects of every kind a user's model may hold, or loads them back.

``python held_objects_child.py register FILES`` (``MLFLOW_HOME`` set), run from a copy of this
script in a folder that also holds the helper module ``heldhelper.py`` (found through the script's
own folder on ``sys.path``): opens a file of the user's in ``FILES`` in each mode, writes to those
opened for writing, and registers one model per kind of object it holds (``kinds()``): open and
closed files, free and held locks, a generator, a socket, a thread, a class of a module made at run
time, a function of the helper module, a class of an installed package. Prints, as JSON, the bytes
of every user's file as they were before the registrations (hex), and per kind its scores of the
rows of ``rows()`` or what the registration refused.

``python held_objects_child.py load``, run from this file in another folder (where no helper
module is), loads every kind's registered name, scores it on the same rows and prints the scores
(or the error that loading or scoring gave), as JSON.
"""
import json
import os
import socket
import sys
import threading
import types

import numpy as np

MODES = ("r", "rb", "w", "wb", "a", "ab", "r+", "w+", "a+", "x", "xb")
LOCKS = ("free lock", "held lock", "held rlock")
MADE = ("class of a module made at run time", "function of a helper module", "class of an installed package")
OTHERS = ("generator", "socket", "thread", "closed file")


def kinds():
    return ["file " + mode for mode in MODES] + list(LOCKS) + list(MADE) + list(OTHERS)


def rows():
    return np.linspace(-1.0, 1.0, 24).reshape(6, 4)


def dataset():
    import pandas as pd

    from quorlin import DataSet

    rng = np.random.RandomState(0)
    frame = pd.DataFrame(rng.normal(size=(80, 4)), columns=["a", "b", "c", "d"])
    frame["y"] = frame["a"] - frame["b"]
    ds = DataSet(name="held")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Regression")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def twice_first(X):
    return 2.0 * np.asarray(X, dtype=float)[:, 0]


def guarded_by(lock):
    """A prediction that takes ``lock`` first, as a model guarding its state would; a lock stored
    held makes it fail instead of waiting for good."""
    def predict(X):
        if not lock.acquire(timeout=20):
            raise RuntimeError("the lock is held")
        try:
            return twice_first(X) + 1.0
        finally:
            lock.release()
    return predict


def _run_time_module():
    module = types.ModuleType("heldmod_dyn")
    exec("import numpy as np\n"
         "class Scaled:\n"
         "    def __init__(self, k):\n"
         "        self.k = k\n"
         "    def __call__(self, X):\n"
         "        return self.k * np.asarray(X, dtype=float)[:, 1]\n", module.__dict__)
    sys.modules[module.__name__] = module
    return module


def _held(kind, files, users_files, started):
    """(prediction function, the object the model holds)."""
    if kind.startswith("file "):
        mode = kind[len("file "):]
        path = os.path.join(files, "user-" + mode.replace("+", "plus") + ".txt")
        if not mode.startswith("x"):
            with open(path, "w") as file:
                file.write("the user's line\n" * 160)
        handle = open(path, mode)
        if not mode.startswith("r"):
            handle.write(b"written by the user\n" if "b" in mode else "written by the user\n")
            handle.flush()
        users_files.append(path)
        return twice_first, handle
    if kind == "closed file":
        path = os.path.join(files, "user-closed.txt")
        with open(path, "w") as handle:
            handle.write("closed by the user\n" * 50)
        users_files.append(path)
        return twice_first, handle
    if kind in LOCKS:
        lock = threading.RLock() if kind == "held rlock" else threading.Lock()
        if kind != "free lock":
            # Held by another thread all through the registration.
            taken = threading.Event()

            def hold():
                lock.acquire()
                taken.set()
                started.wait()

            threading.Thread(target=hold, daemon=True).start()
            taken.wait()
        return guarded_by(lock), lock
    if kind == "class of a module made at run time":
        scaled = _run_time_module().Scaled(3.0)
        return scaled, scaled
    if kind == "function of a helper module":
        import heldhelper

        return heldhelper.shifted, heldhelper.OFFSETS
    if kind == "class of an installed package":
        from sklearn.preprocessing import StandardScaler

        scaler = StandardScaler().fit(rows())
        return (lambda X: scaler.transform(np.asarray(X, dtype=float))[:, 2]), scaler
    if kind == "generator":
        return twice_first, (value for value in range(3))
    if kind == "socket":
        return twice_first, socket.socket()
    if kind == "thread":
        return twice_first, threading.Thread(target=print)
    raise ValueError(kind)


def register(files):
    from quorlin import ModelZoo
    from quorlin.models import QoRegressor

    zoo = ModelZoo(dataset(), experiment_name="held")
    users_files, said = [], {}
    released = threading.Event()
    models = {}
    for kind in kinds():
        predict, held = _held(kind, files, users_files, released)
        model = QoRegressor(predict_function=predict)
        model.held = held
        models[kind] = model
    before = {path: open(path, "rb").read().hex() for path in users_files}
    for kind, model in models.items():
        zoo.add_model(model, name=kind.replace(" ", "-").replace("+", "plus"))
        try:
            zoo.register(kind.replace(" ", "-").replace("+", "plus"))
        except Exception as error:
            said[kind] = "refused: " + type(error).__name__ + ": " + str(error)
            continue
        said[kind] = np.asarray(model.predict(rows())).tolist() if "held" not in kind else None
    released.set()
    return {"files": before, "said": said}


def load():
    from quorlin import DataSet, ModelZoo

    zoo = ModelZoo(DataSet(), experiment_name="held-loading")
    said = {}
    for kind in kinds():
        try:
            model = zoo.load_registered_model(kind.replace(" ", "-").replace("+", "plus"))
            said[kind] = np.asarray(model.predict(rows())).tolist()
        except Exception as error:
            said[kind] = "failed: " + type(error).__name__ + ": " + str(error)
    return said


if __name__ == "__main__":
    import warnings

    warnings.simplefilter("ignore")
    print(json.dumps(register(sys.argv[2]) if sys.argv[1] == "register" else load()))
