"""One call of a test or of the zoo's scoring asks the model once per split for each prediction kind."""
import warnings
from collections import Counter

import numpy as np
import pandas as pd
import pytest

from quorlin.models import QoXGBClassifier, QoXGBRegressor
from quorlin.models.base import ModelBase
from quorlin.testsuite.utils._prediction_cache import SplitPredictions

from column_kinds import KINDS

XGB = dict(n_estimators=10, max_depth=2, random_state=0, n_jobs=1)


class Counting(ModelBase):
    """A real model whose outside calls of ``predict`` and ``predict_proba`` are counted by split size."""

    def __init__(self, model):
        self.model = model
        self.calls = Counter()

    def fit(self, X, y, sample_weight=None):
        self.model.fit(X, y, sample_weight=sample_weight)
        return self

    def predict(self, X):
        self.calls["predict", len(X)] += 1
        return self.model.predict(X)

    def __getattr__(self, name):
        if name == "predict_proba" and hasattr(self.model, "predict_proba"):
            def predict_proba(X):
                self.calls["predict_proba", len(X)] += 1
                return self.model.predict_proba(X)

            return predict_proba
        raise AttributeError(name)


def _data_set(classification):
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    x = rng.normal(size=(200, 3))
    signal = x[:, 0] - 0.5 * x[:, 1]
    y = (signal > 0).astype(int) if classification else signal + rng.normal(scale=0.3, size=200)
    ds = DataSet(name="counting")
    ds.load_dataframe(pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y}))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)  # 140 train rows, 60 test rows
    return ds


@pytest.fixture(scope="module")
def clf_ds(module_mlflow_home):
    return _data_set(classification=True)


@pytest.fixture(scope="module")
def reg_ds(module_mlflow_home):
    return _data_set(classification=False)


def _fitted(ds, classification):
    model = Counting(QoXGBClassifier(**XGB) if classification else QoXGBRegressor(**XGB))
    return model.fit(ds.train_x, ds.train_y)


@pytest.mark.parametrize("classification, kinds", [
    (True, ("predict", "predict_proba")),
    (False, ("predict",)),
])
def test_accuracy_table_asks_once_per_split_and_kind(clf_ds, reg_ds, classification, kinds):
    from quorlin.testsuite.diagnose.accuracy import AccuracyTable

    ds = clf_ds if classification else reg_ds
    model = _fitted(ds, classification)
    result = AccuracyTable(dataset=ds, model=model).run()
    assert model.calls == Counter({(kind, n): 1 for kind in kinds for n in (140, 60)})

    # The scores are those of the model asked directly.
    from quorlin.testsuite.utils.metric_utils import get_scorer_funcs

    for name, scores in result.value.items():
        _, scorer, predict = get_scorer_funcs(model.model, name)
        assert scores["test"] == pytest.approx(scorer(ds.test_y, predict(ds.test_x)), nan_ok=True)


@pytest.mark.parametrize("classification, kinds", [
    (True, ("predict", "predict_proba")),
    (False, ("predict",)),
])
def test_zoo_training_scores_with_one_call_per_split_and_kind(clf_ds, reg_ds, classification, kinds):
    from quorlin.models.local_model_zoo import LocalModelZoo

    ds = clf_ds if classification else reg_ds
    model = Counting(QoXGBClassifier(**XGB) if classification else QoXGBRegressor(**XGB))
    zoo = LocalModelZoo(ds, experiment_name="counting-zoo")
    zoo.add_model(model, name="counted")
    zoo.train("counted")
    board = zoo.leaderboard()
    assert model.calls == Counter({(kind, n): 1 for kind in kinds for n in (140, 60)})
    assert board.shape[0] == 1 and np.isfinite(board.filter(like="test ").to_numpy(dtype=float)).all()
    zoo.train("counted")  # each call asks afresh
    assert model.calls == Counter({(kind, n): 2 for kind in kinds for n in (140, 60)})


def test_a_split_stand_in_keeps_results_of_its_own_matrix_only(clf_ds):
    model = _fitted(clf_ds, classification=True)
    predictions = SplitPredictions(model)
    X = clf_ds.test_x
    view = predictions.on("test", X)
    first = view.predict_proba(X)
    assert view.predict_proba(X) is first and predictions.get("test", "predict_proba", X) is first
    assert model.calls["predict_proba", 60] == 1
    view.predict_proba(X.copy())  # another matrix is asked of the model
    assert model.calls["predict_proba", 60] == 2
    assert view.model is model.model  # other attributes are the model's own

    regressor = _fitted(clf_ds, classification=False)
    assert not hasattr(SplitPredictions(regressor).on("test", X), "predict_proba")


def test_a_kept_prediction_follows_the_model_fitted_again_and_its_matrix(clf_ds):
    model = _fitted(clf_ds, classification=False)
    predictions = SplitPredictions(model)
    X = clf_ds.test_x
    first = predictions.get("test", "predict", X)
    assert predictions.get("test", "predict", X) is first and model.calls["predict", 60] == 1
    model.model.set_params(n_estimators=40)
    model.fit(clf_ds.train_x, np.asarray(clf_ds.train_y) * 10.0)
    again = predictions.get("test", "predict", X)
    assert model.calls["predict", 60] == 2 and np.allclose(again, model.model.predict(X))
    assert not np.allclose(again, first)
    other = clf_ds.train_x  # another matrix under the same split's name is asked too
    assert len(predictions.get("test", "predict", other)) == 140


def test_the_weakness_comparison_over_every_feature_asks_each_model_once(clf_ds):
    from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing
    from quorlin.testsuite.diagnose import _slicing_frame
    from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
    from quorlin.testsuite.utils.slicing_utils import get_slicing_bins

    target = _fitted(clf_ds, classification=True)
    other = Counting(QoXGBClassifier(n_estimators=3, max_depth=1, random_state=0, n_jobs=1))
    other.fit(clf_ds.train_x, clf_ds.train_y)
    target.name, other.name = "target", "other"
    analysis = WeaknessSlicing(dataset=clf_ds, model=target)
    analysis.slicing_diagnose(compared_models=[other], bins=3)
    # The target's own run and the three comparisons (each binning from the target, then
    # running both models) share one prediction of each model.
    assert target.calls == Counter({("predict_proba", 60): 1})
    assert other.calls == Counter({("predict_proba", 60): 1})
    # Each model's segments and scores are those of its run alone on the common bins.
    slicing_data, X, y, _, _ = _slicing_frame.split_tables(clf_ds, "test")
    bins, _ = get_slicing_bins(X=slicing_data, residuals=y - target.model.predict_proba(X)[:, 1],
                               feature_names=clf_ds.all_feature_names, feature_types=clf_ds.all_feature_types,
                               method="uniform", bins=3)
    for feature in clf_ds.feature_names:
        compared = analysis.compare_results[feature]
        for model in (target, other):
            alone = SlicingAccuracy(dataset=clf_ds, model=model).run(features=(feature,), method="precompute",
                                                                     bins=bins)
            ours, theirs = compared.value[model.name], alone.value
            assert [(r["Segment"], r["Size"], r["Weak"]) for r in ours] == [
                (r["Segment"], r["Size"], r["Weak"]) for r in theirs]
            np.testing.assert_array_equal([r["AUC"] for r in ours], [r["AUC"] for r in theirs])
            assert all(np.array_equal(a["Sample_ID"], b["Sample_ID"]) for a, b in zip(ours, theirs))


def _kinds_data_set(kind):
    from quorlin import DataSet
    from column_kinds import frame

    table = frame(kind, 200)
    table.insert(1, "z", np.random.default_rng(1).normal(size=200))
    ds = DataSet(name="counting kinds")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(table)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)  # 140 train rows, 60 test rows
    return ds


@pytest.mark.parametrize("kind", list(KINDS))
def test_the_weakness_comparison_asks_each_model_once_whatever_its_columns(module_mlflow_home, kind):
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer
    from column_kinds import last_column
    from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing
    from quorlin.models import QoSKLearnClassifier

    ds = _kinds_data_set(kind)
    assert ds.feature_names == ["c", "z", "x"]
    models = []
    for name, c in (("target", 1.0), ("other", 0.1)):
        model = Counting(QoSKLearnClassifier(make_pipeline(FunctionTransformer(last_column), LogisticRegression(C=c))))
        model.fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    analysis = WeaknessSlicing(dataset=ds, model=models[0])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        analysis.slicing_diagnose(compared_models=models[1:], bins=3)
    assert set(analysis.compare_results) == {"c", "z", "x"}
    # The target's own run and the three comparisons share one prediction of each model.
    for model in models:
        assert model.calls == Counter({("predict_proba", 60): 1}), (model.name, model.calls)
