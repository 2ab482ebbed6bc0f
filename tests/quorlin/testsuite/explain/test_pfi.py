"""Permutation importance: scikit-learn's routine on a seeded row sample, the shuffled copies scored in
bounded batches, clipped, charted in order."""
import numpy as np
import pandas as pd
import pytest
from counted_calls import Counted
from sklearn.inspection import permutation_importance

from quorlin.testsuite.explain.pfi import PFIExplainer


def test_matches_scikit_learn_on_all_rows_and_leaves_numpy_alone(clf_case):
    ds, model = clf_case
    X, y, _ = ds.get_X_y_data("test")
    state = np.random.get_state()
    result = PFIExplainer(ds, model).run(sample_size=None, n_repeats=3, random_state=1)
    assert np.array_equal(np.random.get_state()[1], state[1])
    reference = permutation_importance(model, X, y.ravel(), n_repeats=3, random_state=1)
    expected = np.clip(reference.importances_mean, 0, None)
    assert np.allclose(result.value["Importance"], expected)
    assert list(result.value["Name"]) == ds.feature_names
    assert list(result.table.columns) == ["Name", "Importance"]
    assert result.table["Name"].tolist() == ds.feature_names
    assert result.key == "explain_pfi" and result.data == "credit" and result.model == model.name
    assert result.inputs == {"dataset": "test", "sample_size": None, "n_repeats": 3, "random_state": 1}
    assert (result.value["Importance"] >= 0).all()

    order = np.argsort(expected)
    assert result.options["yAxis"][0]["data"] == [ds.feature_names[i] for i in order]
    assert result.options["title"]["text"] == "Permutation Feature Importance"
    assert result.options["tooltip"]["precision"] == 4


def test_noise_feature_is_clipped_at_zero(reg_case):
    from quorlin.models import QoRegressor

    ds, _ = reg_case
    model = QoRegressor(predict_function=lambda X: 2 * X[:, 0])
    result = PFIExplainer(ds, model).run(dataset="train", n_repeats=2)
    importance = dict(zip(result.value["Name"], result.value["Importance"]))
    assert importance["x1"] > 0
    assert importance["x2"] == importance["x3"] == importance["c"] == 0.0


def test_row_sample_is_seeded_by_random_state(clf_case):
    """The sample repeats for a seed, whatever state NumPy's process-wide generator is in."""
    ds, model = clf_case
    X, y, _ = ds.get_X_y_data("main")
    np.random.seed(123)
    first = PFIExplainer(ds, model).run(dataset="main", sample_size=50, n_repeats=2, random_state=5)
    np.random.seed(456)
    state = np.random.get_state()
    second = PFIExplainer(ds, model).run(dataset="main", sample_size=50, n_repeats=2, random_state=5)
    assert np.array_equal(np.random.get_state()[1], state[1])
    assert np.array_equal(first.value["Importance"], second.value["Importance"])

    rows = np.random.RandomState(5).choice(X.shape[0], 50, replace=False)
    reference = permutation_importance(model, X[rows], y[rows].ravel(), n_repeats=2, random_state=5)
    assert np.allclose(first.value["Importance"], np.clip(reference.importances_mean, 0, None))
    other = PFIExplainer(ds, model).run(dataset="main", sample_size=50, n_repeats=2, random_state=6)
    assert not np.array_equal(first.value["Importance"], other.value["Importance"])


def test_unknown_split_fails(clf_case):
    ds, model = clf_case
    with pytest.raises(TypeError):
        PFIExplainer(ds, model).run(dataset="nowhere")


@pytest.mark.parametrize("copies, calls", [(1000, 1), (3, 6), (1, 17)],
                         ids=["one call", "three copies a call", "one copy a call"])
def test_shuffled_copies_are_scored_in_bounded_batches(reg_case, monkeypatch, copies, calls):
    from quorlin.models import QoRegressor
    from quorlin.testsuite.explain import _grid

    ds, _ = reg_case
    X, y, _ = ds.get_X_y_data("train")
    counted = Counted(lambda X: 2 * X[:, 0] - X[:, 1] + X[:, 3] * X[:, 2])
    model = QoRegressor(predict_function=counted)
    monkeypatch.setattr(_grid, "MAX_BATCH_CELLS", copies * X.size)
    result = PFIExplainer(ds, model).run(dataset="train", sample_size=None, n_repeats=4, random_state=3)
    # The baseline and 4 shuffles of each of the 4 columns: 17 copies of the rows.
    assert len(counted.calls) == calls and sum(counted.calls) == 17 * len(X)
    reference = permutation_importance(model, X, y.ravel(), n_repeats=4, random_state=3)
    np.testing.assert_array_equal(result.value["Importance"], np.clip(reference.importances_mean, 0, None))


def test_a_model_with_its_own_score_is_scored_copy_by_copy(reg_case):
    from quorlin.models import QoRegressor

    class Scored(QoRegressor):
        def score(self, X, y, sample_weight=None):
            return -float(np.mean(np.abs(self.predict(X) - y)))

    ds, _ = reg_case
    X, y, _ = ds.get_X_y_data("test")
    counted = Counted(lambda X: X[:, 0] - X[:, 2])
    model = Scored(predict_function=counted)
    result = PFIExplainer(ds, model).run(sample_size=None, n_repeats=2, random_state=0)
    assert counted.calls == [len(X)] * 9
    reference = permutation_importance(model, X, y.ravel(), n_repeats=2, random_state=0)
    np.testing.assert_array_equal(result.value["Importance"], np.clip(reference.importances_mean, 0, None))
    assert result.value["Importance"][0] > 0 and result.value["Importance"][1] == 0


@pytest.fixture(scope="module")
def weighted_cases(module_mlflow_home):
    """A classification and a regression data set with sample weights that change which column
    matters: heavy rows follow x1, light rows x2 (the rows alike would rank them level)."""
    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    rng = np.random.RandomState(0)
    n = 400
    x = rng.normal(size=(n, 3))
    heavy = rng.uniform(size=n) < 0.5
    signal = np.where(heavy, 2 * x[:, 0], 2 * x[:, 1])
    targets = {"clf": (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int),
               "reg": signal + rng.normal(scale=0.3, size=n)}
    cases = {}
    for task, cls in (("clf", QoXGBClassifier), ("reg", QoXGBRegressor)):
        ds = DataSet(name="weighted-" + task)
        ds.load_dataframe(pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "heavy": heavy.astype(float),
                                        "w": np.where(heavy, 5.0, 0.2), "y": targets[task]}))
        ds.set_target("y")
        ds.set_sample_weight("w")
        ds.set_random_split(test_ratio=0.3, random_state=0)
        cases[task] = ds, cls(n_estimators=20, max_depth=3, random_state=0, n_jobs=1).fit(ds.train_x, ds.train_y)
    return cases


def _own_score(weighs):
    """A wrapper of the model whose score is its own (not a mixin's), which permutation
    importance calls copy by copy; with or without a ``sample_weight`` argument."""
    from quorlin.models import QoRegressor

    class WeighingScore(QoRegressor):
        def score(self, X, y, sample_weight=None):
            return -float(np.average(np.abs(self.predict(X) - y), weights=sample_weight))

    class UnweighingScore(QoRegressor):
        def score(self, X, y):
            return -float(np.mean(np.abs(self.predict(X) - y)))

    return WeighingScore if weighs else UnweighingScore


@pytest.mark.parametrize("task", ["clf", "reg"])
@pytest.mark.parametrize("scored_by", ["mixin", "own score with weights", "own score without weights"])
@pytest.mark.parametrize("sample_size", [None, 60])
def test_sample_weights_weigh_every_score(weighted_cases, task, scored_by, sample_size):
    ds, model = weighted_cases[task]
    wrapped = model if scored_by == "mixin" else _own_score(scored_by.endswith("with weights"))(
        predict_function=model.predict, name="own")
    X, y, weight = ds.get_X_y_data("test")
    rows = np.arange(len(X)) if sample_size is None else np.random.RandomState(2).choice(len(X), sample_size,
                                                                                           replace=False)
    X, y, weight = X[rows], np.ravel(y)[rows], np.ravel(weight)[rows]
    if scored_by == "own score without weights":
        # Such a score cannot weigh the rows: said, and the rows are weighed alike.
        with pytest.warns(UserWarning, match="takes no sample_weight"):
            result = PFIExplainer(ds, wrapped).run(sample_size=sample_size, n_repeats=3, random_state=2)
        weight = None
    else:
        result = PFIExplainer(ds, wrapped).run(sample_size=sample_size, n_repeats=3, random_state=2)
    reference = permutation_importance(wrapped, X, y, n_repeats=3, random_state=2, sample_weight=weight)
    np.testing.assert_allclose(result.value["Importance"], np.clip(reference.importances_mean, 0, None),
                               rtol=1e-12, atol=1e-15)
    if scored_by == "mixin":
        alike = permutation_importance(model, X, y, n_repeats=3, random_state=2).importances_mean
        assert not np.allclose(result.value["Importance"], np.clip(alike, 0, None))


@pytest.mark.parametrize("raw", [[0.3, -0.0039, 0.0], [-0.2, -0.0039, 0.1], [0.3, 0.0, 0.1]],
                         ids=["one negative", "several negatives", "none negative"])
def test_clipped_importances_are_said_on_the_chart(reg_case, monkeypatch, raw):
    from quorlin.testsuite.explain import pfi

    ds, model = reg_case
    raw = np.resize(np.array(raw), len(ds.feature_names))  # the pattern over every feature
    monkeypatch.setattr(pfi, "permutation_importances", lambda *args: raw.copy())
    result = PFIExplainer(ds, model).run(n_repeats=2)
    assert np.array_equal(result.value["Importance"], np.clip(raw, 0, None))
    negatives = int(np.sum(raw < 0))
    expected = {0: "", 1: "1 negative importance clipped at 0"}.get(
        negatives, "%d negative importances clipped at 0" % negatives)
    assert result.options["title"]["subtext"] == expected
    assert result.options["grid"]["top"] == ("10%" if negatives == 0 else "18%")
