"""Reading a named split: unknown names and unsplit data sets are refused with the names there are."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data._splits import get_split, known_splits, split_data


def _dataset(split=True, extra=True):
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"a": rng.normal(size=40), "b": rng.normal(size=40), "y": rng.randint(0, 2, 40)})
    ds = DataSet(name="splits")
    ds.load_dataframe(frame)
    ds.set_target("y")
    if split:
        ds.set_random_split(test_ratio=0.25, random_state=0)
    if extra:
        ds.set_raw_extra_data(name="oot", data=frame.iloc[:5])
    return ds


@pytest.fixture(scope="module")
def datasets(module_mlflow_home):
    return {"split": _dataset(), "unsplit": _dataset(split=False, extra=False)}


def test_known_splits_are_given_as_the_data_set_gives_them(datasets):
    ds = datasets["split"]
    assert known_splits(ds) == ["main", "train", "test", "oot"]
    for name in known_splits(ds):
        X, y, weight = get_split(ds, name)
        given = ds.get_X_y_data(name)
        np.testing.assert_array_equal(X, given[0])
        np.testing.assert_array_equal(y, given[1])
        assert y.shape == given[1].shape and weight is None
        assert split_data(ds, name)[1].ndim == 1


@pytest.mark.parametrize("case, split, message", [
    ("split", "valid", "The data set holds no split 'valid': its splits are 'main', 'train', 'test', 'oot'."),
    ("split", "Train", "The data set holds no split 'Train': its splits are 'main', 'train', 'test', 'oot'."),
    ("unsplit", "train", "The data set holds no split 'train': its splits are 'main' (it is not split into "
                         "'train' and 'test')."),
])
def test_unknown_split_names_the_known_ones(datasets, case, split, message):
    for read in (get_split, split_data):
        with pytest.raises(ValueError) as caught:
            read(datasets[case], split)
        assert str(caught.value) == message


def test_tests_and_data_steps_refuse_an_unknown_split(datasets):
    from sklearn.linear_model import LogisticRegression

    from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
    from quorlin.models import QoSKLearnClassifier
    from quorlin.testsuite.explain.pfi import PFIExplainer

    ds = datasets["split"]
    model = QoSKLearnClassifier(LogisticRegression())
    model.fit(ds.train_x, np.ravel(ds.train_y))
    with pytest.raises(ValueError, match="holds no split 'valid'"):
        PFIExplainer(ds, model).run(dataset="valid")
    with pytest.raises(ValueError, match="holds no split 'valid'"):
        ODIsolationForest(ds).run(dataset="valid")
