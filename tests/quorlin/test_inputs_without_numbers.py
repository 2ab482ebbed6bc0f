"""Inputs that can give no number are refused by name, beside the accepted case at each bound;
errors and warnings say what is true of the call."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

N = 400
GROUPS = {"g": {"feature": "g", "protected": 1, "reference": 0}}


def _frame(rng=None):
    rng = rng or np.random.RandomState(0)
    x = rng.normal(size=(N, 3))
    y = (rng.uniform(size=N) < 1 / (1 + np.exp(-2 * x[:, 0] + x[:, 1]))).astype(int)
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2], "y": y})


@pytest.fixture(scope="module")
def case(module_mlflow_home):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    ds = DataSet(name="numbers")
    ds.load_dataframe(_frame())
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
    return ds, model, TestSuite(ds, model, name="numbers")


def _with_infinite(sign, rows=(3, 250)):
    """The data set's table with +inf or -inf in column 'a' at ``rows``."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    frame = _frame()
    model = QoLogisticRegression().fit(frame[["a", "b", "c"]].to_numpy(), frame["y"].to_numpy())
    frame.loc[list(rows), "a"] = sign * np.inf
    ds = DataSet(name="infinite")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    return ds, TestSuite(ds, model, name="infinite")


# Binning puts its edges between a column's least and largest values: an infinite value leaves
# none. Refused by column and count, as slicing refuses them; given edges cut where values lie.
@pytest.mark.parametrize("sign", [1, -1], ids=["+inf", "-inf"])
@pytest.mark.parametrize("binning", ["preprocessing", "mitigation"])
def test_infinite_values_are_refused_by_binning(module_mlflow_home, sign, binning):
    def run(method, bins):
        ds, ts = _with_infinite(sign)
        if binning == "mitigation":
            return ts.diagnose_mitigate_unfair_binning(GROUPS, dataset="main", binning_features="a",
                                                       binning_method=method, bins=bins)
        ds.bin_numerical(features="a", method=method, bins=bins)
        ds.preprocess()
        return ds

    for method in ("uniform", "quantile"):
        with pytest.raises(ValueError, match=r"^Feature 'a' holds infinite values in 2 rows of the split 'main': "
                           r"binning cuts a numerical feature into bins between its least and largest values, "
                           r"which must be finite\. Replace them \(by missing values, which "):
            run(method, 4)
    if binning == "preprocessing":
        # Given edges: the infinite values fall into the outer bins.
        column = run("precompute", {"a": [-1.0, 0.0, 1.0]}).get_data()[:, 0].astype(float)
        assert column[3] == (1 if sign > 0 else 0) and set(np.unique(column)) <= {0.0, 1.0}


def test_finite_values_bin_as_before(module_mlflow_home):
    ds, ts = _with_infinite(1, rows=())
    mitigated = ts.diagnose_mitigate_unfair_binning(GROUPS, dataset="main", binning_features="a", bins=4)
    assert list(mitigated.table["Performance"].index) == ["a"]
    ds.bin_numerical(features="a", bins=4)
    ds.preprocess()
    assert sorted(np.unique(ds.get_data()[:, 0].astype(float))) == [0.0, 1.0, 2.0, 3.0]


@pytest.mark.parametrize("kind, column", [
    ("dates", pd.date_range("2020-01-01", periods=N, freq="D")),
    ("dates", pd.date_range("2020-01-01", periods=N, freq="D", tz="UTC")),
    ("durations", pd.to_timedelta(np.arange(N) + 1, unit="D")),
], ids=["datetime64", "datetime64 with a zone", "timedelta64"])
def test_a_weight_column_of_dates_is_refused_by_name(module_mlflow_home, kind, column):
    from quorlin import DataSet

    ds = DataSet(name="weights")
    ds.load_dataframe(_frame().assign(when=column))
    ds.set_target("y")
    with pytest.raises(ValueError, match=r"^The column 'when' cannot hold the sample weights: "):
        ds.set_sample_weight("when")
    assert ds.sample_weight is None
    # Numbers next to it are taken.
    ds.set_sample_weight("c")


def test_an_h_statistic_of_one_row_is_refused(case):
    _, _, ts = case
    with pytest.raises(ValueError, match=r"^sample_size must be a whole number of at least 2 \(the statistic "
                       r"compares the predictions of several rows; or None for every row\); got 1\.$"):
        ts.explain_hstatistic(features=("a", "b"), sample_size=1)
    # Two rows, just inside: a number (for a two-class model too, whose answers on two rows
    # scikit-learn's partial dependence would misread).
    for grid in (2, 3):
        table = ts.explain_hstatistic(features=("a", "b"), sample_size=2, grid_resolution=grid).table
        assert np.isfinite(table.loc["a", "b"])
    assert ts.explain_pdp(features="a", sample_size=2, grid_resolution=3).key == "explain_pdp"


def test_a_scalar_tuner_grid_is_a_grid_of_one(case):
    from quorlin.models import ModelTuneGridSearch, ModelTuneRandomSearch, QoDecisionTreeClassifier

    ds, _, _ = case
    model = QoDecisionTreeClassifier(random_state=0)
    grid = ModelTuneGridSearch(ds, model).run({"max_depth": 3, "criterion": ["gini", "entropy"]}, cv=3)
    assert grid.inputs["param_grid"] == {"max_depth": 3, "criterion": ["gini", "entropy"]}
    assert [params["max_depth"] for params in grid.value["params"]] == [3, 3]
    alone = ModelTuneRandomSearch(ds, model).run({"max_depth": 2, "criterion": "entropy"}, n_iter=1, cv=3)
    assert alone.value["params"] == [{"max_depth": 2, "criterion": "entropy"}]
    with pytest.raises(ValueError, match="no candidate"):
        ModelTuneGridSearch(ds, model).run({"max_depth": []}, cv=3)


def test_a_model_added_unwrapped_without_a_name_is_refused_as_unwrapped(case):
    from quorlin import ModelZoo
    from quorlin.exceptions import ModelNotSupported

    ds, model, _ = case
    zoo = ModelZoo(ds, experiment_name="numbers-zoo")
    with pytest.raises(ModelNotSupported, match=re.escape(
            "Model not supported. Make sure to wrap your model using quorlin.models.wrappers.api."
            "quorlin_sklearn_classifier or quorlin_arbitrary_classifier (the classes "
            "QoSKLearnClassifier(estimator) or QoClassifier(predict_proba_function) of quorlin.models).")):
        zoo.add_model(LogisticRegression())
    zoo.add_model(model)
    assert zoo.list_model_names() == [model.name]


def test_a_classifier_without_a_fit_function_says_so(module_mlflow_home):
    from quorlin.models import QoClassifier

    model = QoClassifier(lambda X: np.column_stack([np.full(len(X), 0.5)] * 2))
    with pytest.raises(ValueError, match=r"^No fit function was given to QoClassifier: "):
        model.fit(np.zeros((4, 2)), [0, 1, 0, 1])


def test_percentiles_of_one_number_in_a_list_are_refused_as_such(case):
    _, _, ts = case
    with pytest.raises(ValueError, match=r"^percentiles must be two numbers from 0 to 1 \(a tuple or a list\), "
                       r"the lower first, such as \(0\.05, 0\.95\): .* got [\[(]0\.05,?[\])]\.$"):
        ts.explain_pdp(features="a", percentiles=[0.05])


def _split_warnings(step):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        step()
    return [w for w in caught if "splits share" in str(w.message)]


# Putting a split back, one list after the other, passes through a half-set state in which the
# new train rows meet the old test rows: no warning for it; one when the split read shares rows.
def test_a_split_put_back_list_by_list_warns_only_of_a_split_that_shares_rows(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="put-back")
    ds.load_dataframe(_frame())
    ds.set_target("y")
    ds.set_random_split(random_state=1)
    train, test = list(ds.raw_train_idx), list(ds.raw_test_idx)
    ds.set_random_split(random_state=2)
    assert _split_warnings(lambda: (ds.set_train_idx(train), ds.set_test_idx(test), ds.train_x, ds.test_x)) == []
    assert ds.raw_train_idx == train and ds.raw_test_idx == test
    # Set alone and read: the shared rows are warned of where the split is read.
    ds.set_random_split(random_state=2)
    assert _split_warnings(lambda: ds.set_train_idx(train)) == []
    caught = _split_warnings(lambda: ds.train_x)
    assert len(caught) == 1 and caught[0].filename == __file__
    assert re.match(r"^The train and test splits share \d+ rows", str(caught[0].message))
    assert _split_warnings(lambda: ds.test_x) == []  # once
    # Set alone, then the split replaced as a whole: nothing to warn of.
    ds.set_train_idx(test)
    ds.set_random_split(random_state=3)
    assert _split_warnings(lambda: ds.train_x) == []
