import math

import numpy as np
import pandas as pd
import pytest

from quorlin.models.fusekernel._impl import diagnostics as dg
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.model import FuseKernelModel

XP = {"n_estimators": 12, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}
nan = float("nan")


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(260, 3))
    y = np.sin(2 * X[:, 0]) + X[:, 1] + 0.1 * rng.normal(size=260)
    return X, y


@pytest.fixture(scope="module")
def model(data):
    X, y = data
    return FuseKernelModel(FuseConfig(xgb_params=dict(XP))).fit(X[:200], y[:200])


class TestTaskAndMetrics:
    @pytest.mark.parametrize("y, task", [
        ([0, 1, 1, 0], "binary"), ([1, 2, 3], "multiclass"), ([5, 5, 5], "multiclass"),
        ([0.5, 1.5], "regression"), ([nan, nan], "regression"), ([1, nan, 2, 1], "binary"),
        ([100000.5, 3.0], "binary"),
        (np.arange(419) % 21, "regression"), (np.arange(420) % 21, "multiclass"),
    ])
    def test_infer_task(self, y, task):
        assert dg._infer_task(np.asarray(y, dtype=float), "auto") == task

    def test_explicit_task_and_primary(self):
        assert dg._infer_task(np.array([0.1, 0.7]), "binary") == "binary"
        assert dg._infer_task([1.0], "odd") == "odd"
        assert dg._primary("regression") == ("r2", True)
        assert dg._primary("binary") == dg._primary("whatever") == ("logloss", False)
        assert list(dg._metrics([0, 1, 2], [0, 1, 2], "odd", np.array([0, 1, 2]))) == [
            "n", "accuracy", "macro_f1", "logloss"]

    def test_regression_metrics(self):
        empty = dg._regression_metrics([], [])
        assert empty["n"] == 0 and all(math.isnan(empty[k]) for k in ("r2", "rmse", "mae"))
        one = dg._regression_metrics([2.0], [3.5])
        assert math.isnan(one["r2"]) and one["rmse"] == one["mae"] == 1.5
        const = dg._regression_metrics([1.0, 1.0], [0.0, 2.0])
        assert math.isnan(const["r2"]) and const["rmse"] == 1.0
        assert list(dg._regression_metrics([1, 2], [1, 2])) == ["n", "r2", "rmse", "mae"]

    def test_binary_metrics(self):
        r = dg._classification_metrics([0, 1, 1, 0], [0.5, 1.7, 0.2, -0.3], np.array([0, 1]),
                                       "binary")
        assert list(r) == ["n", "accuracy", "f1", "auc", "brier", "logloss"]
        assert r["accuracy"] == 0.5  # 0.5 is predicted 1
        assert r["brier"] == pytest.approx((0.25 + 0 + 0.64 + 0) / 4)
        assert np.isfinite(r["logloss"])
        single = dg._classification_metrics([1, 1], [0.9, 1.2], np.array([0, 1]), "binary")
        assert math.isnan(single["auc"]) and np.isfinite(single["logloss"])
        shifted = dg._classification_metrics([1, 3], [1.5, 2.0], np.array([1, 3]), "binary")
        assert shifted["accuracy"] == 1.0
        assert shifted["brier"] == pytest.approx((0.25 ** 2 + 0.5 ** 2) / 2)
        empty = dg._classification_metrics([], [], np.array([0, 1]), "binary")
        empty["n"] = 5
        assert dg._classification_metrics([], [], np.array([0, 1]), "binary")["n"] == 0

    def test_multiclass_and_ordinal(self):
        classes = np.array([0, 1, 2])
        P = dg._ordinal_proba([1.5, 2.7, -1.0], classes)
        np.testing.assert_allclose(P, [[0, 0.5, 0.5], [0, 0, 1], [1, 0, 0]])
        r = dg._classification_metrics([1, 2, 0], [1.5, 2.7, -1.0], classes, "multiclass")
        assert r["accuracy"] == 1.0 and np.isfinite(r["logloss"])
        assert dg._ordinal_proba([3.0, 4.0], np.array([7])).tolist() == [[1.0], [1.0]]


def result(task="regression", test=True):
    rows = []
    for c, (tr, te) in enumerate([(0.9, 0.5), (0.8, nan), (0.95, 0.9), (0.7, 0.6)]):
        row = {"cluster": c, "train_n": 10 + c, "train_r2": tr, "train_logloss": 1 - tr}
        if test:
            row.update({"test_n": 3 + c, "test_r2": te, "test_logloss": 1 - te})
        rows.append(row)
    rows.append({"cluster": "ALL", "train_n": 46, "train_r2": 0.85, "train_logloss": 0.15,
                 **({"test_n": 18, "test_r2": 0.7, "test_logloss": 0.3} if test else {})})
    return dg.DiagnosticsResult(task, 4, pd.DataFrame(rows), np.zeros(46))


class TestDiagnosticsResult:
    def test_worst_clusters(self):
        r = result()
        assert r.worst_clusters()["cluster"].tolist() == [1, 0, 3]
        assert r.worst_clusters(k=10)["cluster"].tolist() == [1, 0, 3, 2]
        assert r.worst_clusters(split="train")["cluster"].tolist() == [3, 1, 0]
        assert r.worst_clusters(split="nope")["cluster"].tolist() == [3, 1, 0]
        clf = result("binary")
        assert clf.worst_clusters()["cluster"].tolist() == [1, 0, 3]
        assert r.worst_clusters(k=0).empty and r.eigen_gap is None

    def test_summary(self):
        lines = result().summary().split("\n")
        assert lines[0] == "[spectral diagnostics]  task=regression  clusters=4"
        assert lines[1] == "  overall: train r2=0.8500, test r2=0.7000"
        assert lines[2] == "  weakest test clusters (by r2):"
        assert lines[3] == ("    cluster  1  n_tr=   11 n_te=    4  train r2=0.8000  test r2=nan"
                            "  (gap +nan)")
        assert lines[4].endswith("(gap +0.4000)") and len(lines) == 6
        assert result(test=False).summary().split("\n")[1] == "  overall: train r2=0.8500"
        assert len(result(test=False).summary().split("\n")) == 2
        assert result("binary").summary().split("\n")[4].endswith("(gap +0.4000)")
        text = repr(result())
        assert text.startswith(result().summary() + "\n\ncluster") and "ALL" in text


class TestEmbedder:
    def test_landmarks_and_shapes(self, model, data):
        X = data[0][:200]
        m = model.K_ss_.shape[0]
        emb = dg.SpectralEmbedder(model, 4, n_landmarks=50, seed=3)
        E = emb.fit(X)
        assert len(emb.lidx_) == 50 and np.all(np.diff(emb.lidx_) > 0)
        assert E.shape == (200, 3)
        np.testing.assert_allclose(np.linalg.norm(E, axis=1), 1.0, atol=1e-6)
        np.testing.assert_allclose(emb.transform(X), E, atol=1e-6)
        again = dg.SpectralEmbedder(model, 4, n_landmarks=50, seed=3)
        np.testing.assert_allclose(again.fit(X), E)
        full = dg.SpectralEmbedder(model, 2, n_landmarks=None)
        full.fit(X)
        assert full.lidx_.tolist() == list(range(m))
        assert full.transform(X[:0]).shape == (0, 1)
        one = dg.SpectralEmbedder(model, 1, n_landmarks=5)
        assert one.fit(X).shape == (200, 1)
        wide = dg.SpectralEmbedder(model, 10, n_landmarks=4, drop_first=False)
        assert wide.fit(X).shape == (200, 4) and wide.n_components_ == 4

    def test_row_normalise(self):
        out = dg._row_normalise(np.array([[0.0, 0.0], [3.0, 4.0]]))
        assert out.tolist() == [[0.0, 0.0], [0.6, 0.8]]


class TestSpectralDiagnose:
    def test_table(self, model, data):
        X, y = data
        r = model.diagnose(X[:200], y[:200], X[200:], y[200:], n_clusters=3)
        t = r.table
        assert t["cluster"].tolist() == [0, 1, 2, "ALL"]
        assert list(t.columns) == ["cluster", "train_n", "train_r2", "train_rmse", "train_mae",
                                   "test_n", "test_r2", "test_rmse", "test_mae"]
        assert t["train_n"].iloc[:3].sum() == t["train_n"].iloc[3] == 200
        assert t["test_n"].iloc[:3].sum() == 60 and t["test_n"].dtype.kind == "i"
        assert r.embedding_train.shape == (200, 3) and r.embedding_test.shape == (60, 3)
        assert r.labels_test.shape == (60,) and r.task == "regression"
        again = model.diagnose(X[:200], y[:200], X[200:], y[200:], n_clusters=3)
        pd.testing.assert_frame_equal(again.table, t)

    def test_without_test_split_and_classes(self, model, data):
        X, y = data
        r = dg.spectral_diagnose(model, X[:200], y[:200], X[200:], None, n_clusters=2,
                                 n_components=4)
        assert r.labels_test is None and r.embedding_test is None
        assert not any(c.startswith("test_") for c in r.table.columns)
        assert r.embedding_train.shape == (200, 3)
        labels = (y > 0).astype(int)
        test = labels[200:].copy()
        test[0] = 2
        clf = dg.spectral_diagnose(model, X[:200], labels[:200], X[200:], test, n_clusters=2)
        assert clf.task == "multiclass" and "test_macro_f1" in clf.table.columns

    def test_general_path_and_unfitted(self, data):
        X, y = data
        general = FuseKernelModel(FuseConfig(xgb_params=dict(XP), fit_method="gcv"))
        with pytest.raises(AssertionError, match="^fit the model before diagnosing$"):
            general.diagnose(X, y)
        general.fit(X[:150], y[:150])
        r = general.diagnose(X[:150], y[:150], n_clusters=2)
        assert r.table.shape[0] == 3
