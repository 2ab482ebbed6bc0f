"""What the memo's check of a model's state costs, against the cheapest test.

Before a suite answers from memory (and before the split prediction cache hands out a kept
prediction) it reads the state of the model: the identity of its attribute values and of those
of the estimators, functions, containers and objects it holds (to a bounded depth and count), and
marks of the contents of what among them can change in place (a checksum of each NumPy array and
PyTorch tensor, a network's tensors with their version counters, a scikit-learn tree's nodes and
values, a booster's rounds, configuration and leaves). Printed per model: the read of the state,
and against the cheapest test run afresh on a new suite (the minimum over a few cheap tests), on
a data set of ``--rows`` rows of three features; with ``--before FILE`` (an earlier version of
``quorlin/models/_memo.py``, e.g. from ``git show REV:quorlin/models/_memo.py``) the same read by
that version beside it. Minima over ``--repeats`` timings; the line "load" says how busy the
machine was.

    python benchmarks/bench_memo_state.py [--rows 200] [--repeats 2000] [--before FILE]
"""
import argparse
import importlib.util
import os
import tempfile
import time
import warnings


def _best(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


class _TorchClassifier:
    """A user's own network with fit and predict_proba, as a scikit-learn wrapper takes it."""

    def __init__(self, hidden=64, steps=20):
        self.hidden = hidden
        self.steps = steps

    def fit(self, X, y):
        import numpy as np
        import torch

        torch.manual_seed(0)
        self.classes_ = np.unique(y)
        self.net_ = torch.nn.Sequential(torch.nn.Linear(X.shape[1], self.hidden), torch.nn.ReLU(),
                                        torch.nn.Linear(self.hidden, self.hidden), torch.nn.ReLU(),
                                        torch.nn.Linear(self.hidden, 1))
        optimizer = torch.optim.Adam(self.net_.parameters(), lr=0.01)
        inputs = torch.as_tensor(np.asarray(X, dtype=np.float32))
        target = torch.as_tensor(np.asarray(y, dtype=np.float32)).reshape(-1, 1)
        for _ in range(self.steps):
            optimizer.zero_grad()
            torch.nn.functional.binary_cross_entropy_with_logits(self.net_(inputs), target).backward()
            optimizer.step()
        return self

    def predict_proba(self, X):
        import numpy as np
        import torch

        with torch.no_grad():
            p = torch.sigmoid(self.net_(torch.as_tensor(np.asarray(X, dtype=np.float32)))).numpy()[:, 0]
        return np.column_stack([1 - p, p]).astype(float)


# A notebook's table of weights and a holder of them, read by the prediction functions below.
_WEIGHTS = {}


class _Holder:
    pass


def _weights_predict_proba(X):
    import numpy as np

    p = 1 / (1 + np.exp(-np.asarray(X, dtype=float) @ _WEIGHTS["W"]))
    return np.column_stack([1 - p, p])


def _holder_reader(holder):
    import numpy as np

    def predict_proba(X):
        p = 1 / (1 + np.exp(-np.asarray(X, dtype=float) @ holder.w))
        return np.column_stack([1 - p, p])

    return predict_proba


def _memo_module(path):
    spec = importlib.util.spec_from_file_location("_memo_before", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=2000)
    parser.add_argument("--before", default=None, help="an earlier _memo.py to time beside this one")
    options = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp())
    warnings.simplefilter("ignore")

    import numpy as np
    import pandas as pd
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.neural_network import MLPClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    import quorlin.models._memo as memo
    from quorlin import DataSet, TestSuite
    from quorlin.models import (QoCatBoostClassifier, QoClassifier, QoDecisionTreeClassifier, QoGAMINetClassifier,
                                QoGLMTreeClassifier, QoLGBMClassifier, QoLogisticRegression, QoReLUDNNClassifier,
                                QoSKLearnClassifier, QoXGBClassifier)

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(options.rows, 3)), columns=["a", "b", "c"])
    frame["y"] = (frame["a"] + frame["b"] + rng.normal(size=options.rows) > 0).astype(int)
    ds = DataSet(name="memo-bench")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(random_state=0)
    X, y = ds.train_x, ds.train_y
    _WEIGHTS["W"] = np.array([1.0, 1.0, 0.0])
    holder = _Holder()
    holder.w = np.array([1.0, 1.0, 0.0])
    models = {
        "QoSKLearnClassifier(LogisticRegression)": QoSKLearnClassifier(LogisticRegression().fit(X, y)),
        "QoSKLearnClassifier(scaler + LogisticRegression)": QoSKLearnClassifier(
            make_pipeline(StandardScaler(), LogisticRegression()).fit(X, y)),
        "QoSKLearnClassifier(MLPClassifier 64x64)": QoSKLearnClassifier(
            MLPClassifier(hidden_layer_sizes=(64, 64), max_iter=20, random_state=0).fit(X, y)),
        "QoXGBClassifier(100 trees)": QoXGBClassifier(n_estimators=100, max_depth=2, n_jobs=1).fit(X, y),
        "QoLogisticRegression": QoLogisticRegression().fit(X, y),
        "QoSKLearnClassifier(torch network 64x64)": QoSKLearnClassifier(_TorchClassifier().fit(X, y)),
        "QoClassifier(a function reading the torch network)": QoClassifier(
            name="function", predict_proba_function=_TorchClassifier().fit(X, y).predict_proba),
        "QoReLUDNNClassifier(40x40)": QoReLUDNNClassifier(max_epochs=2, random_state=0).fit(X, y),
        "QoGAMINetClassifier": QoGAMINetClassifier(max_epochs=(2, 2, 2), random_state=0).fit(X, y),
        "QoXGBClassifier(1000 trees, depth 6)": QoXGBClassifier(n_estimators=1000, max_depth=6, n_jobs=1).fit(X, y),
        "QoLGBMClassifier(100 trees)": QoLGBMClassifier(n_estimators=100, num_leaves=4, verbose=-1,
                                                        n_jobs=1).fit(X, y),
        "QoCatBoostClassifier(100 trees)": QoCatBoostClassifier(iterations=100, depth=2, verbose=False,
                                                                thread_count=1).fit(X, y),
        "QoDecisionTreeClassifier(depth 4)": QoDecisionTreeClassifier(max_depth=4, random_state=0).fit(X, y),
        "QoSKLearnClassifier(random forest, 100 trees)": QoSKLearnClassifier(
            RandomForestClassifier(n_estimators=100, max_depth=6, random_state=0, n_jobs=1).fit(X, y)),
        "QoSKLearnClassifier(random forest, 500 trees)": QoSKLearnClassifier(
            RandomForestClassifier(n_estimators=500, max_depth=6, random_state=0, n_jobs=1).fit(X, y)),
        "QoSKLearnClassifier(gradient boosting, 100 trees)": QoSKLearnClassifier(
            GradientBoostingClassifier(n_estimators=100, max_depth=3, random_state=0).fit(X, y)),
        "QoLGBMClassifier(1000 trees, 31 leaves)": QoLGBMClassifier(n_estimators=1000, num_leaves=31,
                                                                    min_child_samples=2, verbose=-1,
                                                                    n_jobs=1).fit(X, y),
        "QoClassifier(a function reading a module-level dict)": QoClassifier(
            name="dict", predict_proba_function=_weights_predict_proba),
        "QoClassifier(a function closing over an object)": QoClassifier(
            name="holder", predict_proba_function=_holder_reader(holder)),
        "QoGLMTreeClassifier(depth 2)": QoGLMTreeClassifier(max_depth=2).fit(X, y),
    }
    cheap = {
        "explain_pfi(n_repeats=1)": lambda suite: suite.explain_pfi(n_repeats=1),
        "explain_lime()": lambda suite: suite.explain_lime(),
        "diagnose_accuracy_table()": lambda suite: suite.diagnose_accuracy_table(),
        "interpret_coef()": lambda suite: suite.interpret_coef(),
    }
    lr = models["QoLogisticRegression"]
    fresh = {}
    for name, call in cheap.items():
        suite_model = lr if name == "interpret_coef()" else models["QoSKLearnClassifier(LogisticRegression)"]
        fresh[name] = _best(lambda: call(TestSuite(ds, suite_model, name="memo-bench")), 20)
    cheapest = min(fresh, key=fresh.get)
    for name, seconds in fresh.items():
        print("test afresh %-28s %8.0f us" % (name, seconds * 1e6))
    print("cheapest: %s, %.0f us" % (cheapest, fresh[cheapest] * 1e6))
    before = _memo_module(options.before) if options.before else None
    for name, model in models.items():
        # The cheapest test on this model too: a forest's predictions cost more than a linear model's.
        own = min(_best(lambda: call(TestSuite(ds, model, name="memo-bench")), 5)
                  for call in (cheap["explain_pfi(n_repeats=1)"], cheap["diagnose_accuracy_table()"]))
        now = _best(lambda: memo.state_of(ds, [model]), options.repeats)
        line = "%-52s state %7.1f us (%5.2f%% of the cheapest test, %5.2f%% of its own, %6.0f us)" % (
            name, now * 1e6, 100 * now / fresh[cheapest], 100 * now / own, own * 1e6)
        if before is not None:
            then = _best(lambda: before.state_of(ds, [model]), options.repeats)
            line += "; before %7.1f us (%5.2f%%, %5.2f%%)" % (then * 1e6, 100 * then / fresh[cheapest],
                                                            100 * then / own)
        print(line)
    # A LightGBM booster's leaves are counted once per booster (its model text): the first read.
    first = []
    for _ in range(5):
        booster = QoLGBMClassifier(n_estimators=100, num_leaves=4, verbose=-1, n_jobs=1).fit(X, y)
        start = time.perf_counter()
        memo.state_of(ds, [booster])
        first.append(time.perf_counter() - start)
    print("first read of a new QoLGBMClassifier(100 trees): %.0f us" % (min(first) * 1e6))
    suite = TestSuite(ds, models["QoSKLearnClassifier(LogisticRegression)"], name="memo-bench")
    suite.diagnose_accuracy_table()
    print("a remembered answer: %.1f us" % (_best(lambda: suite.diagnose_accuracy_table(), options.repeats) * 1e6))
    print("load: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
