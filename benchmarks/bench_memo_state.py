"""What the memo's check of a model's state costs, against the cheapest test.

Before a suite answers from memory (and before the split prediction cache hands out a kept
prediction) it reads the state of the model: the identity of its attribute values and of those
of the estimators it holds, and marks of the contents of what among them can change in place
(a checksum of each NumPy array and PyTorch tensor, a network's tensors with their version
counters, a booster's rounds, attributes and configuration). Printed per model: the read of the
state with the marks and without them (the walk alone), the extra, and that extra against the cheapest test
run afresh on a new suite (the minimum over a few cheap tests), on a data set of ``--rows`` rows
of three features. Minima over ``--repeats`` timings; the line "load" says how busy the machine
was.

    python benchmarks/bench_memo_state.py [--rows 200] [--repeats 2000]
"""
import argparse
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=2000)
    options = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp())
    warnings.simplefilter("ignore")

    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LogisticRegression
    from sklearn.neural_network import MLPClassifier
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    import quorlin.models._memo as memo
    from quorlin import DataSet, TestSuite
    from quorlin.models import (QoCatBoostClassifier, QoClassifier, QoGAMINetClassifier, QoLGBMClassifier,
                                QoLogisticRegression, QoReLUDNNClassifier, QoSKLearnClassifier, QoXGBClassifier)

    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(options.rows, 3)), columns=["a", "b", "c"])
    frame["y"] = (frame["a"] + frame["b"] + rng.normal(size=options.rows) > 0).astype(int)
    ds = DataSet(name="memo-bench")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(random_state=0)
    X, y = ds.train_x, ds.train_y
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
    with_marks = memo._held_contents
    for name, model in models.items():
        whole = _best(lambda: memo.state_of(ds, [model]), options.repeats)
        memo._held_contents = lambda element, marks: None
        try:
            walk = _best(lambda: memo.state_of(ds, [model]), options.repeats)
        finally:
            memo._held_contents = with_marks
        extra = whole - walk
        print("%-50s state %6.1f us, walk alone %6.1f us, marks %+6.1f us (%.2f%% of the cheapest test)"
              % (name, whole * 1e6, walk * 1e6, extra * 1e6, 100 * extra / fresh[cheapest]))
    suite = TestSuite(ds, models["QoSKLearnClassifier(LogisticRegression)"], name="memo-bench")
    suite.diagnose_accuracy_table()
    print("a remembered answer: %.1f us" % (_best(lambda: suite.diagnose_accuracy_table(), options.repeats) * 1e6))
    print("load: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
