
import numpy as np
import pandas as pd
import pytest

from quorlin.models import QoScoredClassifier, QoScoredRegressor

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


class SplitTable:
    """A small data set with the reading interface of the data-set core:
    feature columns, a target, a prediction and a probability column, and
    optional train/test and extra splits."""

    def __init__(self, frame, features, split=None, extra=None,
                 prediction_name=None, prediction_proba_name=None):
        self.frame = frame
        self.features = features
        self.split = split
        self.extra = extra or {}
        self.prediction_name = prediction_name
        self.prediction_proba_name = prediction_proba_name

    @property
    def all_feature_names(self):
        return list(self.frame.columns)

    def get_data_list(self):
        names = ["main", "train", "test"] if self.split else ["main"]
        return names + list(self.extra)

    def _rows(self, dataset):
        if dataset == "main":
            return self.frame
        if dataset in ("train", "test") and self.split:
            return self.frame.iloc[self.split[dataset]]
        return self.extra[dataset]

    def get_X_y_data(self, dataset):
        rows = self._rows(dataset)
        return rows[self.features].to_numpy(dtype=float), rows[["y"]].to_numpy(), None

    def get_data(self, dataset="main", active_sample=False, active_feature=False):
        return self._rows(dataset).to_numpy()


@pytest.fixture
def table():
    rng = np.random.RandomState(0)
    n = 20
    frame = pd.DataFrame({
        "a": rng.normal(size=n), "b": rng.normal(size=n), "y": rng.randint(0, 2, size=n),
        "pred": rng.normal(size=n), "proba": rng.uniform(size=n), "other": rng.normal(size=n),
    })
    frame.loc[0, "proba"] = 0.5
    extra = pd.DataFrame({"a": [9.0, 8.0], "b": [7.0, 6.0], "y": [1, 0], "pred": [1.5, 2.5],
                          "proba": [0.9, 0.1], "other": [0.0, 0.0]})
    split = {"train": np.arange(5, 20), "test": np.arange(0, 5)}
    return SplitTable(frame, ["a", "b"], split=split, extra={"holdout": extra},
                      prediction_name="pred", prediction_proba_name="proba")


@pytest.mark.parametrize("split", ["main", "train", "test", "holdout"])
def test_predictions_are_read_for_each_split(table, split):
    X = table.get_X_y_data(split)[0]
    rows = table._rows(split)
    regressor = QoScoredRegressor(table)
    np.testing.assert_array_equal(regressor.predict(X), rows["pred"].to_numpy())
    classifier = QoScoredClassifier(table)
    proba = classifier.predict_proba(X)
    np.testing.assert_array_equal(proba[:, 1], rows["proba"].to_numpy())
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)


def test_explicit_column_takes_precedence(table):
    X = table.get_X_y_data("test")[0]
    model = QoScoredRegressor(table, prediction_name="other")
    np.testing.assert_array_equal(model.predict(X), table.frame["other"].to_numpy()[:5])


@pytest.mark.parametrize(
    "transform",
    [lambda X: pd.DataFrame(X, columns=["a", "b"]), lambda X: X.astype(np.float32),
     lambda X: X[:3], lambda X: X[::-1], lambda X: X + 1e-9],
    ids=["named-frame", "float32", "subset", "permuted", "perturbed"],
)
def test_anything_but_a_split_is_refused(table, transform):
    X = transform(table.get_X_y_data("test")[0])
    with pytest.raises(ValueError, match=r"^Prediction for this X not available\.$"):
        QoScoredRegressor(table).predict(X)
    with pytest.raises(ValueError, match=r"^Prediction proba for this X not available\.$"):
        QoScoredClassifier(table).predict_proba(X)


def test_unsplit_data_set_answers_main_only(table):
    table.split = None
    X = table.frame[["a", "b"]].to_numpy()[:5]
    with pytest.raises(ValueError):
        QoScoredRegressor(table).predict(X)


def test_missing_column_names_are_refused(table):
    table.prediction_name = None
    table.prediction_proba_name = None
    with pytest.raises(ValueError, match="^prediction_name is not specified and dataset also "
                                         "does not set prediction_name$"):
        QoScoredRegressor(table)
    with pytest.raises(ValueError, match="^prediction_proba_name is not specified and dataset "
                                         "also does not set prediction_proba_name$"):
        QoScoredClassifier(table)


def test_classifier_labels_params_and_saving(table, tmp_path):
    X = table.get_X_y_data("main")[0]
    model = QoScoredClassifier(table)
    labels = model.predict(X)
    assert labels[0] == 0  # a stored 0.5 gives class 0
    np.testing.assert_array_equal(labels, (table.frame["proba"] > 0.5).astype(int))
    assert model.is_fitted_ and not hasattr(model, "fit")
    params = model.get_params()
    assert set(params) == {"dataset", "name", "prediction_proba_name"}
    assert params["name"] == "QoScoredClassifier"
    model.calibrate_interval(X, table.frame["y"].to_numpy())
    assert len(model.predict_interval(X)) == len(X)


def test_real_data_set_core_splits():
    from quorlin.data.base import DataSetBase

    rng = np.random.RandomState(0)
    n = 60
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                          "y": rng.randint(0, 2, size=n), "pred": rng.normal(size=n),
                          "proba": rng.uniform(size=n)})
    data = DataSetBase(name="scored", experiment_name="scored")
    data.load_dataframe(frame)
    data.set_target("y")
    data.set_prediction("pred")
    data.set_prediction_proba("proba")
    data.set_random_split()
    regressor, classifier = QoScoredRegressor(data), QoScoredClassifier(data)
    for split, idx in (("train", data.train_idx), ("test", data.test_idx)):
        X = data.get_X_y_data(split)[0]
        np.testing.assert_array_equal(regressor.predict(X), frame["pred"].to_numpy()[idx])
        np.testing.assert_array_equal(classifier.predict_proba(X)[:, 1],
                                      frame["proba"].to_numpy()[idx])
    with pytest.raises(ValueError, match="Prediction for this X not available."):
        regressor.predict(data.get_X_y_data("test")[0][:2])
