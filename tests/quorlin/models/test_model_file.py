"""The model file: what cannot be stored is refused naming where the model holds it, a lock is
stored free, the standard streams load as the process's own, and a file handle that an earlier
release stored is refused when read, never opened (its file keeps every byte)."""
import functools
import logging
import pickle
import sys
import threading
import types

import dill
import numpy as np
import pytest

from quorlin.models._model_file import read_back_refusal, read_model, storage_refusal, write_model


class Holder:
    pass


def _holding(put):
    holder = Holder()
    put(holder)
    return holder


def _closure_over(value):
    def predict(X):
        return value
    return predict


GLOBAL_GENERATOR = (value for value in range(3))


def _reads_the_global(X):
    return next(GLOBAL_GENERATOR)


# (how the model holds the generator, the path the refusal names)
PLACES = {
    "attribute": (lambda h, g: setattr(h, "g", g), "model.g"),
    "list item": (lambda h, g: setattr(h, "steps", [1, {"inner": g}]), "model.steps[1]['inner']"),
    "closure": (lambda h, g: setattr(h, "predict", _closure_over(g)), "model.predict.__closure__[0].cell_contents"),
    "global of a function": (lambda h, g: setattr(h, "predict", _reads_the_global),
                             "model.predict.__globals__['GLOBAL_GENERATOR']"),
    "partial": (lambda h, g: setattr(h, "call", functools.partial(print, g)), "model.call.args[0]"),
    # Beside an array of numbers, whose bytes the check skips.
    "array of objects": (lambda h, g: setattr(h, "cells", [np.zeros(4), np.array([1.5, g], dtype=object)]),
                         "model.cells[1][1]"),
}


@pytest.mark.parametrize("place", list(PLACES))
def test_a_refusal_names_where_the_model_holds_what_cannot_be_stored(place):
    put, path = PLACES[place]
    generator = GLOBAL_GENERATOR if place == "global of a function" else (value for value in range(3))
    model = _holding(lambda h: put(h, generator))
    assert storage_refusal(model) == ("its attribute " + path + " holds a generator, which another process cannot "
                                      "have; keep the values it gives (a list) or what makes it (a function) instead")


@pytest.mark.parametrize("kind", [threading.Lock, threading.RLock])
def test_a_lock_held_by_another_thread_is_stored_free(tmp_path, kind):
    lock, taken, done = kind(), threading.Event(), threading.Event()

    def hold():
        with lock:
            taken.set()
            done.wait()

    thread = threading.Thread(target=hold)
    thread.start()
    taken.wait()
    try:
        write_model(_holding(lambda h: setattr(h, "lock", lock)), tmp_path / "model.pkl")
    finally:
        done.set()
        thread.join()
    loaded = read_model(tmp_path / "model.pkl").lock
    assert type(loaded) is type(lock) and loaded.acquire(blocking=False)


def test_a_model_logging_to_the_standard_error_loads_with_the_processs_own(tmp_path):
    model = _holding(lambda h: setattr(h, "log", logging.StreamHandler(sys.__stderr__)))
    write_model(model, tmp_path / "model.pkl")
    assert read_back_refusal(tmp_path / "model.pkl") is None
    assert read_model(tmp_path / "model.pkl").log.stream is sys.__stderr__


@pytest.mark.parametrize("mode", ["r", "w", "a", "r+", "wb"])
def test_a_file_handle_stored_by_dill_is_refused_when_read_and_its_file_keeps_its_bytes(tmp_path, mode):
    users = tmp_path / "users.txt"
    users.write_text("the user's line\n" * 100)
    kept = users.read_bytes()
    handle = open(users, mode)
    with open(tmp_path / "model.pkl", "wb") as file:
        # Of a class that every process imports: only the handle stands in the way.
        dill.dump(types.SimpleNamespace(log=handle), file)
    handle.close()
    users.write_bytes(kept)
    said = ("The stored model holds a file handle (%r, mode %r), which loading would open again; a load opens no "
            "file: register the model again without the open file (keep its path instead)" % (str(users), mode))
    assert read_back_refusal(tmp_path / "model.pkl") == "reading it back fails with UnpicklingError: " + said
    with pytest.raises(pickle.UnpicklingError) as refused:
        read_model(tmp_path / "model.pkl")
    assert str(refused.value) == said
    assert users.read_bytes() == kept


def test_saving_a_model_holding_a_file_names_it_and_leaves_the_file_alone(tmp_path):
    users = tmp_path / "users.txt"
    users.write_text("kept\n" * 10)
    with open(users, "a") as handle:
        with pytest.raises(ValueError, match=r"^The model \(a Holder\) cannot be saved: its attribute model.out "
                                             r"holds a file handle \("):
            write_model(_holding(lambda h: setattr(h, "out", handle)), tmp_path / "model.pkl")
    assert users.read_text() == "kept\n" * 10


def test_a_users_subclass_refers_to_the_toolkits_modules_by_name(tmp_path, monkeypatch):
    # A class of the user's own module (written by value) whose method the toolkit wraps: the
    # wrapper's module, whose namespace holds what no file can (context variables), goes by name,
    # and loading lays nothing over the running module.
    from quorlin.models import _checks

    (tmp_path / "own_tree.py").write_text(
        "from quorlin.models import QoDecisionTreeClassifier\n\n"
        "class OwnTree(QoDecisionTreeClassifier):\n"
        "    def predict_proba(self, X, **kwargs):\n"
        "        return super().predict_proba(X, **kwargs)\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    from own_tree import OwnTree

    X = np.random.default_rng(0).random((40, 3))
    model = OwnTree(max_depth=2, random_state=0).fit(X, (X[:, 0] > 0.5).astype(int))
    namespace = dict(vars(_checks))
    assert storage_refusal(model) is None
    write_model(model, tmp_path / "model.pkl")
    loaded = read_model(tmp_path / "model.pkl")
    assert all(vars(_checks)[name] is value for name, value in namespace.items())
    np.testing.assert_array_equal(loaded.predict_proba(X), model.predict_proba(X))


@pytest.mark.parametrize("described, shown", [(None, r"The model in '.*model\.pkl'"),
                                              ("the model 'gone' (version 2)", r"The model 'gone' \(version 2\)")])
def test_a_model_whose_module_this_process_lacks_names_the_model_and_the_module(tmp_path, monkeypatch, described,
                                                                              shown):
    # A model of a package installed where it was saved, loaded where the package is not.
    package = tmp_path / "site"
    package.mkdir()
    (package / "elsewhere_only.py").write_text("class Scorer:\n    pass\n")
    monkeypatch.syspath_prepend(str(package))
    import elsewhere_only

    (tmp_path / "model.pkl").write_bytes(pickle.dumps(_holding(lambda h: setattr(h, "scorer", elsewhere_only.Scorer()))))
    monkeypatch.delitem(sys.modules, "elsewhere_only")
    monkeypatch.setattr(sys, "path", [entry for entry in sys.path if entry != str(package)])
    with pytest.raises(ModuleNotFoundError, match="^" + shown + r" cannot be loaded in this process: it needs the "
                       r"module 'elsewhere_only', which this process cannot import; install it") as raised:
        read_model(tmp_path / "model.pkl", described)
    assert raised.value.name == "elsewhere_only"
