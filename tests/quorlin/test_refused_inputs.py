"""Careless tables and calls on the main road are refused where they enter, with an error
that names the column or the argument at fault: models refuse what they cannot fit or
score, as scikit-learn's validation does, and data sets what their values contradict.
Each case is one row of the table; the cases below it must keep working."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.calibration import CalibratedClassifierCV
from sklearn.linear_model import LogisticRegression, SGDClassifier
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import make_pipeline
from sklearn.svm import SVC, LinearSVC

from quorlin.exceptions import InvalidArgument
from quorlin.models import (
    QoCatBoostClassifier,
    QoDecisionTreeClassifier,
    QoElasticNet,
    QoGLMTreeClassifier,
    QoGLMTreeRegressor,
    QoLGBMClassifier,
    QoLogisticRegression,
    QoSKLearnClassifier,
    QoXGBClassifier,
    QoXGBRegressor,
)

N = 80


def table(seed=0):
    rng = np.random.RandomState(seed)
    X = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    return X, (X["a"] - X["b"] > 0).astype(int).to_numpy(), X["a"].to_numpy() * 2.0


def with_cell(X, column, value, row=3):
    changed = X.astype(object) if isinstance(value, str) else X.copy()
    changed.loc[row, column] = value
    return changed


def xgb_clf():
    return QoXGBClassifier(n_estimators=3, max_depth=2, n_jobs=1)


def xgb_reg():
    return QoXGBRegressor(n_estimators=3, max_depth=2, n_jobs=1)


def lgbm_clf():
    return QoLGBMClassifier(n_estimators=3, max_depth=2, verbose=-1, n_jobs=1)


def catboost_clf():
    return QoCatBoostClassifier(iterations=3, depth=2, verbose=0, thread_count=1)


def glm_clf():
    return QoGLMTreeClassifier(max_depth=1)


# One model of each kind of wrapper and one of the toolkit's own families.
CLASSIFIERS = {
    "xgboost": xgb_clf,
    "lightgbm": lgbm_clf,
    "catboost": catboost_clf,
    "decision tree": lambda: QoDecisionTreeClassifier(max_depth=2, random_state=0),
    "logistic regression": QoLogisticRegression,
    "glm tree": glm_clf,
}


@pytest.fixture(scope="module")
def fitted():
    X, y, _ = table()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {key: make().fit(X, y) for key, make in CLASSIFIERS.items()}


@pytest.fixture(scope="module")
def world(module_mlflow_home, tmp_path_factory):
    from quorlin import DataSet, ModelZoo, TestSuite

    X, y, _ = table()
    frame = X.assign(y=y)
    split = DataSet(name="refused")
    split.load_dataframe(frame)
    split.set_target("y")
    split.set_random_split(random_state=0)
    model = xgb_clf().fit(split.train_x, split.train_y)
    suite = TestSuite(split, model, name="refused")
    unprotected = TestSuite(split, model, name="refused-unprotected")
    protected = DataSet(name="refused-protected")
    protected.load_dataframe(frame)
    protected.set_target("y")
    protected.set_random_split(random_state=0)
    protected.set_protected_data(pd.DataFrame({"Gender": np.arange(N) % 2}))
    holed = DataSet(name="refused-holed")
    holed.load_dataframe(frame.assign(b=frame["b"].where(np.arange(N) % 7 != 0)))
    holed.set_target("y")
    holed.set_random_split(random_state=0)
    zoo = ModelZoo(holed, name="refused-zoo")
    zoo.add_model(QoLogisticRegression())
    trained_zoo = ModelZoo(split, name="refused-trained")
    trained_zoo.add_model(xgb_clf(), name="m")
    trained_zoo.train_all(silent=True)
    folder = tmp_path_factory.mktemp("csv")
    (folder / "empty.csv").write_text("")
    (folder / "ragged.csv").write_text("a,b\n1,2\n3,4,5\n6,7\n")
    text = DataSet(name="refused-text")
    text.load_dataframe(pd.DataFrame({"a": ["1", "2", "abc", "4"] * 5, "y": np.arange(20.0)}))
    one_row = DataSet(name="refused-one-row")
    one_row.load_dataframe(frame.iloc[:1])
    return {
        "split": split,
        "suite": suite,
        "result": suite.diagnose_accuracy_table(),
        "protected_suite": TestSuite(protected, model, name="refused-protected"),
        "unprotected_suite": unprotected,
        "zoo": zoo,
        "trained_zoo": trained_zoo,
        "folder": folder,
        "text": text,
        "one_row": one_row,
        "DataSet": DataSet,
    }


def fit(make, X, y):
    return lambda w: make().fit(X, y)


X, Y, TARGET = table()
NO_PROBABILITIES = ("^%s has no predict_proba: the toolkit needs a classifier's class probabilities \\(its predictions, "
                    "decision values, calibration and every test are built on them\\)\\. Wrap it in scikit-learn's "
                    "CalibratedClassifierCV, as in QoSKLearnClassifier\\(CalibratedClassifierCV\\(%s\\(\\.\\.\\.\\)\\)\\)")
XGB_THREE = "Only binary classification is supported, but y has 3 classes: 0, 1, 2"

FIT_CASES = [
    ("three classes", fit(xgb_clf, X, np.arange(N) % 3), ValueError, XGB_THREE),
    ("three classes, own family", fit(glm_clf, X, np.arange(N) % 3), ValueError, XGB_THREE),
    ("one class", fit(xgb_clf, X, np.ones(N, dtype=int)), ValueError,
     "Only binary classification is supported, but y has 1 class: 1"),
    ("NaN in a binary target", fit(xgb_clf, X, np.where(np.arange(N) < 2, np.nan, Y)),
     ValueError, "^y holds 2 missing or infinite values"),
    ("NaN in a regression target", fit(xgb_reg, X, np.where(np.arange(N) < 3, np.nan, TARGET)),
     ValueError, "^y holds 3 missing or infinite values"),
    ("infinity in a regression target", fit(xgb_reg, X, np.where(np.arange(N) < 1, np.inf, TARGET)),
     ValueError, "^y holds 1 missing or infinite value "),
    ("text in a regression target",
     fit(QoElasticNet, X, np.where(np.arange(N) < 2, "abc", TARGET.astype(str)).astype(object)),
     ValueError, "^y holds 2 values that are not numbers \\(for example 'abc'\\)"),
    ("text labels XGBoost cannot map", fit(xgb_clf, X, np.where(Y == 1, "yes", "no")), ValueError,
     "^QoXGBClassifier takes the labels 0 and 1 only, but y holds 'no', 'yes'"),
    ("labels mixing text and numbers",
     fit(QoLogisticRegression, X, np.array([1, "yes"] * (N // 2), dtype=object)), ValueError,
     "^y mixes text and numbers as labels \\(for example 1 and 'yes'\\)"),
    ("no target", fit(xgb_clf, X, None), ValueError, "^QoXGBClassifier requires y"),
    ("target of another length", fit(xgb_reg, X, TARGET[:-1]), ValueError,
     "inconsistent numbers of samples: \\[80, 79\\]"),
    ("a table without rows", fit(xgb_reg, X.iloc[:0], TARGET[:0]), ValueError, "0 sample\\(s\\)"),
    ("infinity in a feature", fit(xgb_clf, with_cell(X, "c", np.inf), Y), ValueError,
     "^Input X contains infinity in column 'c'"),
    ("infinity in a feature, own family", fit(QoGLMTreeRegressor, with_cell(X, "c", -np.inf), TARGET),
     ValueError, "^Input X contains infinity in column 'c'"),
    ("NaN in a feature for logistic regression", fit(QoLogisticRegression, with_cell(X, "b", np.nan), Y),
     ValueError, "^Input X contains NaN \\(missing values\\) in column 'b', and QoLogisticRegression "
                 "does not accept missing values: impute them first \\(for example with "
                 "DataSet.impute_missing\\(\\) then DataSet.preprocess\\(\\): the first records the step, "
                 "the second fills the values\\) or use a model that takes missing values"),
    ("NaN in an array for an own family", fit(glm_clf, with_cell(X, "b", np.nan).to_numpy(), Y),
     ValueError, "in column at position 1, and QoGLMTreeClassifier does not accept missing values"),
    ("NaN in a feature through the model zoo", lambda w: w["zoo"].train_all(silent=True), ValueError,
     "^Input X contains NaN \\(missing values\\) in column 'b', and QoLogisticRegression"),
    ("a text column left unencoded", fit(xgb_clf, X.assign(c=np.where(Y == 1, "u", "v")), Y),
     ValueError, "^QoXGBClassifier needs numbers, but X holds text in column 'c' \\(for example "
                 "'u', 'v'\\); encode such columns as numbers first"),
    ("a column of numbers and text", fit(glm_clf, with_cell(X, "a", "oops"), Y), ValueError,
     "^QoGLMTreeClassifier needs numbers, but X holds text in column 'a' \\(for example 'oops'\\)"),
    ("a text column CatBoost is not told of", fit(catboost_clf, X.assign(c=np.where(Y == 1, "u", "v")), Y),
     ValueError, "in column 'c'.*or list them in CatBoost's cat_features \\(or text_features\\): by name for a "
                 "data frame or a data set's array, by position for other arrays\\.$"),
    ("CatBoost's cat_features by name for an array without names",
     lambda w: QoCatBoostClassifier(iterations=3, verbose=0, thread_count=1, cat_features=["c"]).fit(
         X.assign(c=np.where(Y == 1, 1, 2)).to_numpy(), Y),
     ValueError, "^cat_features names columns \\('c'\\), but X is an array without column names, so CatBoost "
                 "can take them only by position: give their positions \\(for example cat_features=\\[0\\]\\)"),
    ("CatBoost's cat_features naming a column the table lacks",
     lambda w: catboost_clf().fit(X.assign(c=np.where(Y == 1, "u", "v")), Y, cat_features=["c", "region"]),
     ValueError, "^cat_features names 'region', which X does not hold; its columns are 'a', 'b', 'c'\\.$"),
    ("a one-row table", fit(lgbm_clf, X.iloc[:1], Y[:1]), ValueError,
     "Only binary classification is supported, but y has 1 class"),
    ("a classifier without probabilities", fit(lambda: QoSKLearnClassifier(LinearSVC()), X, Y), TypeError,
     NO_PROBABILITIES % ("LinearSVC", "LinearSVC")),
    ("a hinge-loss classifier", fit(lambda: QoSKLearnClassifier(SGDClassifier(random_state=0)), X, Y), TypeError,
     NO_PROBABILITIES % ("SGDClassifier", "SGDClassifier")),
    ("a search around a classifier without probabilities",
     fit(lambda: QoSKLearnClassifier(GridSearchCV(LinearSVC(), {"C": [1.0]}, cv=2)), X, Y), TypeError,
     NO_PROBABILITIES % ("GridSearchCV", "GridSearchCV")),
]

REORDERED = ("The feature names should match those that were passed during fit.\n"
             "Feature names must be in the same order as they were in fit.\n"
             "Feature names in another order than at fit \\(position at fit -> now\\):\n"
             "- a: 0 -> 2\n- c: 2 -> 0\n")


def scored(key, X_new, method="predict_proba"):
    return lambda w, fitted: getattr(fitted[key], method)(X_new)


PREDICT_CASES = [
    (case + ", " + key, scored(key, X_new, method), ValueError, message)
    for key in CLASSIFIERS
    for case, X_new, method, message in [
        ("reordered columns", X[["c", "b", "a"]], "predict_proba", REORDERED),
        ("renamed columns", X.set_axis(["a", "b", "z"], axis=1), "predict",
         "Feature names unseen at fit time:\n- z\nFeature names seen at fit time, yet now missing:\n- c\n"),
        ("a column missing", X[["a", "b"]], "decision_function",
         "Feature names seen at fit time, yet now missing:\n- c\n"),
        ("an extra column", X.assign(extra=1.0), "predict_proba",
         "Feature names unseen at fit time:\n- extra\n"),
        ("an array of another width", X.to_numpy()[:, :2], "predict_proba",
         "^X has 2 features, but Qo\\w+ is expecting 3 features as input"),
        ("infinity when scoring", with_cell(X, "c", np.inf), "predict_proba",
         "^Input X contains infinity in column 'c'"),
    ]
]


def split_on(ds, **arguments):
    return lambda w: w[ds].set_random_split(**arguments)


DATA_CASES = [
    ("numerical type on a column of text", lambda w: w["text"].set_feature_type("a", "numerical"),
     ValueError, "^Column 'a' cannot be 'numerical': it holds values that are not numbers, such as 'abc'"),
    ("date type on a column of text", lambda w: w["text"].set_feature_type("a", "date"),
     ValueError, "^Column 'a' cannot be 'date': it holds values that are not dates, such as '1'"),
    ("test ratio of 0", split_on("split", test_ratio=0), ValueError, "^test_ratio must be a number "
     "between 0 and 1 \\(both excluded\\).*; got 0\\.$"),
    ("test ratio of 1.5", split_on("split", test_ratio=1.5), ValueError, "^test_ratio .*; got 1.5\\.$"),
    ("test ratio given as text", split_on("split", test_ratio="0.2"), ValueError,
     "^test_ratio .*; got '0.2'\\.$"),
    ("a table too small to split", split_on("one_row"), ValueError,
     "^The data set has 1 active row: too few to split with test_ratio=0.2"),
    ("an empty CSV file", lambda w: w["DataSet"]().load_csv(str(w["folder"] / "empty.csv")),
     ValueError, "^The file '.*empty.csv' is empty"),
    ("a CSV file with a ragged line", lambda w: w["DataSet"]().load_csv(str(w["folder"] / "ragged.csv")),
     ValueError, "^Cannot read '.*ragged.csv' as a table at line 3: Expected 2 fields in line 3, saw 3"),
    ("a fairness group on a feature that is not protected",
     lambda w: w["protected_suite"].diagnose_fairness(
         group_config={"g": {"feature": "nope", "protected": 1, "reference": 0}}),
     KeyError, "Group 'g' is defined on 'nope', which is not a protected feature; the protected "
               "features are 'Gender'"),
    ("fairness without protected data",
     lambda w: w["unprotected_suite"].diagnose_fairness(
         group_config={"g": {"feature": "Gender", "protected": 1, "reference": 0}}),
     ValueError, "^No protected data is set for dataset test\\. Call DataSet\\.set_protected_data"),
    ("columns that are not in the table made active",
     lambda w: w["split"].set_active_features(["a", "nope", "zz"]), ValueError,
     "^Invalid feature name: 'nope', 'zz' are not columns of the table\\. Its columns are 'a', 'b', 'c', 'y'\\.$"),
    ("a column that is not in the table made inactive", lambda w: w["split"].set_inactive_features(["nope"]),
     ValueError, "^Invalid feature name: 'nope' is not a column of the table\\. Its columns are 'a', 'b', 'c', 'y'"),
    ("a column made active twice", lambda w: w["split"].set_active_features(["a", "b", "a", "y"]), ValueError,
     "^set_active_features lists 'a' 2 times: give each column once\\.$"),
    ("a column made inactive three times", lambda w: w["split"].set_inactive_features(("c", "c", "c")), ValueError,
     "^set_inactive_features lists 'c' 3 times: give each column once\\.$"),
    ("a number as the active features", lambda w: w["split"].set_active_features(3), TypeError,
     "^set_active_features takes a list of column names \\(or one name\\); got 3\\.$"),
    ("a target that is not in the table", lambda w: w["split"].set_target("nope"), ValueError,
     "^Invalid feature name: 'nope' is not a column of the table\\. Its columns are 'a', 'b', 'c', 'y'\\.$"),
    ("a chart of a column that is not in the table", lambda w: w["split"].eda_1d("nope"), ValueError,
     "^Invalid feature name: 'nope' is not a column of the table\\. Its columns are 'a', 'b', 'c', 'y'\\.$"),
    ("a scatter against a column that is not in the table", lambda w: w["split"].eda_2d("a", "b", feature_color="z"),
     ValueError, "^Invalid feature name: 'z' is not a column of the table"),
    ("correlations of columns that are not in the table",
     lambda w: w["split"].eda_correlation(features=("a", "nope", "zz")), ValueError,
     "^Invalid feature name: 'nope', 'zz' are not columns of the table"),
    ("a column twice in a projection", lambda w: w["split"].eda_pca(features=("a", "b", "a")), ValueError,
     "^features lists 'a' 2 times: give each column once\\.$"),
    ("protected columns of one name", lambda w: w["split"].set_protected_data(
        pd.DataFrame(np.ones((N, 3)), columns=["G", "R", "G"])), ValueError,
     "^Duplicate column names in protected data: 'G'\\. Give each protected column its own name\\.$"),
    ("a split seed beyond 2**32", split_on("split", random_state=2 ** 32), ValueError,
     "^random_state must be a whole number from 0 to 2\\*\\*32 - 1 \\(4294967295\\).*; got 4294967296\\.$"),
    ("a negative split seed", split_on("split", random_state=-1), ValueError, "^random_state must be a whole number"),
    ("a CSV file that is not there", lambda w: w["DataSet"]().load_csv(str(w["folder"] / "nowhere.csv")),
     FileNotFoundError, "^Cannot read '.*nowhere.csv': there is no such file\\. Check the path and the file name\\.$"),
    ("a relative CSV path that is not there", lambda w: w["DataSet"]().load_csv("no-such-table.csv"),
     FileNotFoundError, "^Cannot read 'no-such-table.csv': there is no such file \\(looked for from the working "
                        "folder '.*'\\)"),
    ("a folder as a CSV file", lambda w: w["DataSet"]().load_csv(str(w["folder"])), IsADirectoryError,
     "^Cannot read '.*' as a CSV file: it is a folder\\. Give the path of a CSV file in it \\(a folder of Parquet "
     "part files is read with load_spark\\)\\.$"),
    ("a data set name UTF-8 cannot encode", lambda w: w["split"].register(name="x\ud800"),
     ValueError, "^Invalid register name 'x\\\\ud800': it must be text that UTF-8 can encode, but it "
                 "holds the lone surrogate"),
    ("a model name UTF-8 cannot encode", lambda w: w["trained_zoo"].register("m", register_name="x\ud800"),
     ValueError, "lone surrogate"),
    ("a test name UTF-8 cannot encode", lambda w: w["suite"].register("x\ud800", w["result"]),
     ValueError, "lone surrogate"),
    ("a row outside the table kept active", lambda w: w["split"].set_active_samples(sample_idx=[10 ** 6]), IndexError,
     "^sample_idx holds row 1000000 outside the table: it has 80 rows, numbered 0 to 79\\.$"),
    ("rows before and past the table kept active",
     lambda w: w["split"].set_active_samples("main", np.array([-1, 3, 80])), IndexError,
     "^sample_idx holds rows -1, 80 outside the table"),
    ("a fraction of a row kept active", lambda w: w["split"].set_active_samples("main", [0.5]), TypeError,
     "^sample_idx must hold integer row numbers; got values of type float64 \\(0.5\\)\\.$"),
    ("a row outside the table left out", lambda w: w["split"].set_inactive_samples(sample_idx=[10 ** 6]), IndexError,
     "^sample_idx holds row 1000000 outside the table: it has 80 rows, numbered 0 to 79\\.$"),
    ("a row before the table left out", lambda w: w["split"].set_inactive_samples("main", [3, -1]), IndexError,
     "^sample_idx holds row -1 outside the table"),
    ("a fraction of a row left out", lambda w: w["split"].set_inactive_samples("main", [1.5]), TypeError,
     "^sample_idx must hold integer row numbers; got values of type float64 \\(1.5\\)\\.$"),
    ("a position past the train split kept active",
     lambda w: w["split"].set_active_samples("train", [0, 10 ** 6]), IndexError,
     "^sample_idx holds position 1000000 outside the train split: it lists \\d+ rows, at positions 0 to \\d+ "
     "\\(-1 and below count from its end\\); rows of the whole table are set with dataset=\"main\"\\.$"),
    ("a position before the test split left out",
     lambda w: w["split"].set_inactive_samples("test", [-(10 ** 6)]), IndexError,
     "^sample_idx holds position -1000000 outside the test split"),
    ("a mask of another length for the train split",
     lambda w: w["split"].set_active_samples("train", np.array([True, False])), IndexError,
     "^sample_idx is a mask of 2 entries, but the train split lists \\d+ rows: give one entry per row of it\\.$"),
    ("a test table that lacks a column", lambda w: w["split"].load_dataframe_train_test(X.assign(y=Y)[:60], X[60:]),
     ValueError, "^The train and test tables hold other columns: test lacks 'y', which train holds\\. Give both the "
                 "same columns \\(in any order\\): a column that only one of them holds would be missing in every "
                 "row of the other split\\.$"),
    ("train and test tables of other columns",
     lambda w: w["split"].load_dataframe_train_test(X.assign(y=Y)[:60], X.assign(z=1.0, w=2.0)[60:]), ValueError,
     "^The train and test tables hold other columns: test lacks 'y', which train holds; train lacks 'z', 'w', which "
     "test holds\\."),
    ("train and test arrays of other widths",
     lambda w: w["split"].load_dataframe_train_test(np.ones((3, 4)), np.ones((2, 3))), ValueError,
     "^train has 4 columns and test 3: give two arrays of the same columns\\.$"),
    ("deleting a data set never registered", lambda w: w["split"].delete_registered_data("never-registered"),
     ValueError, "^Cannot find registered dataset never-registered\\.$"),
    ("loading a test never registered", lambda w: w["suite"].load_registered_test("never-registered"), ValueError,
     "^Cannot find registered test never-registered\\. The suite 'refused' lists its registered tests with "
     "list_registered_tests\\(\\)\\.$"),
    ("loading a test by a run id it does not have",
     lambda w: (w["suite"].register("held", w["result"]), w["suite"].load_registered_test("held", run_id="0" * 32)),
     ValueError, "^Cannot find registered test held with run id 0{32}\\."),
]


@pytest.mark.parametrize("call, error, message", [case[1:] for case in FIT_CASES + DATA_CASES],
                         ids=[case[0] for case in FIT_CASES + DATA_CASES])
def test_refused_where_it_enters(world, call, error, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error, match=message) as raised:
            call(world)
    # The toolkit's own words, not a library's from deep inside.
    text = str(raised.value)
    for foreign in ("Check failed", "could not convert", "object has no attribute", "test_size",
                    "Feature shape mismatch", "surrogates not allowed", "Errno", "InvalidParameterError"):
        assert foreign not in text
    # A refused call leaves the shared data set as it was.
    split = world["split"]
    assert split.feature_names == ["a", "b", "c"] and split.protected_feature_names == []
    assert split.random_state == 0 and len(split.train_idx) == 64


@pytest.mark.parametrize("call, error, message", [case[1:] for case in PREDICT_CASES],
                         ids=[case[0] for case in PREDICT_CASES])
def test_scoring_refuses_other_columns_than_at_fit(fitted, call, error, message):
    with pytest.raises(error, match=message):
        call(None, fitted)


# ---------------------------------------------------------------------- labels, weights, fitted state, values


def dated(X_in, tz=None):
    return X_in.assign(when=pd.date_range("2021-03-01", periods=len(X_in), freq="D", tz=tz))


def weighted_fit(make, weights, X_in=X, y=Y):
    return lambda w: make().fit(X_in, y, sample_weight=weights)


def weight_column(values):
    """Setting a column of ``values`` as the sample weights of a data set, which must refuse it and
    keep its former weight column."""
    def call(w):
        from quorlin import DataSet

        ds = DataSet(name="refused-weight-column")
        ds.load_dataframe(X.assign(w=values, v=np.ones(N), y=Y))
        ds.set_target("y")
        ds.set_sample_weight("v")
        try:
            ds.set_sample_weight("w")
        finally:
            assert ds.sample_weight_name == "v"

    return call


def one_weight(value):
    weights = np.ones(N)
    weights[4] = value
    return weights


@pytest.fixture(scope="module")
def entries(module_mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    def data_set(name, frame, weight=None):
        ds = DataSet(name=name)
        ds.load_dataframe(frame)
        ds.set_target("y")
        if weight is not None:
            ds.set_sample_weight(weight)
        ds.set_random_split(random_state=0)
        return ds

    split = data_set("refused-entries", X.assign(y=Y))
    dates = data_set("refused-dates", dated(X).assign(y=Y))
    weighted = data_set("refused-weights", X.assign(w=one_weight(-2.0), y=Y), weight="w")
    # Weights above 0 on the train rows only: the test rows count no row.
    unweighted_test = DataSet(name="refused-zero-test-weights")
    unweighted_test.load_dataframe(X.assign(w=np.where(np.arange(N) < 60, 1.5, 0.0), y=Y))
    unweighted_test.set_target("y")
    unweighted_test.set_sample_weight("w")
    unweighted_test.set_train_idx(np.arange(60))
    unweighted_test.set_test_idx(np.arange(60, N))
    unweighted_suite = TestSuite(unweighted_test, xgb_clf().fit(unweighted_test.train_x, unweighted_test.train_y),
                                 name="refused-zero-test-weights")
    dates_zoo = ModelZoo(dates, name="refused-dates-zoo")
    dates_zoo.add_model(xgb_clf(), name="m")
    weighted_zoo = ModelZoo(weighted, name="refused-weights-zoo")
    weighted_zoo.add_model(xgb_clf(), name="m")
    fitted_model = xgb_clf().fit(split.train_x, split.train_y)
    return {
        "dates": dates,
        "dates_zoo": dates_zoo,
        "weighted_zoo": weighted_zoo,
        "weighted_suite": TestSuite(weighted, xgb_clf().fit(weighted.train_x, weighted.train_y),
                                    name="refused-weights-suite"),
        "unweighted_test": unweighted_suite,
        "unfitted": TestSuite(split, xgb_clf(), name="refused-unfitted"),
        "unfitted_own": TestSuite(split, glm_clf(), name="refused-unfitted-own"),
        "unfitted_compared": TestSuite(split, models=[fitted_model, QoXGBClassifier(name="second")],
                                       name="refused-unfitted-compared"),
    }


TEXT_NUMBERS = X.assign(c=X["c"].round(3).astype(str))

ENTRY_CASES = [
    ("sample weights of another length", weighted_fit(xgb_clf, np.ones(N - 1)), ValueError,
     "^sample_weight needs one weight per row of X: got 79 weights for 80 rows\\.$"),
    ("sample weights of two columns", weighted_fit(xgb_reg, np.ones((N, 2)), y=TARGET), ValueError,
     "^sample_weight should be one weight per row \\(shape \\(n_samples,\\)\\), but it has shape \\(80, 2\\)"),
    ("a negative sample weight", weighted_fit(xgb_clf, one_weight(-2.0)), ValueError,
     "^sample_weight holds 1 negative value \\(for example -2.0\\); weights must be zero or more\\.$"),
    ("a missing sample weight", weighted_fit(lgbm_clf, one_weight(np.nan)), ValueError,
     "^sample_weight holds 1 missing or infinite value \\(NaN or infinity\\) among its 80 rows"),
    ("an infinite sample weight, own family", weighted_fit(glm_clf, one_weight(np.inf)), ValueError,
     "^sample_weight holds 1 missing or infinite value"),
    ("sample weights given as text",
     weighted_fit(QoLogisticRegression, np.where(np.arange(N) == 2, "heavy", "1").astype(object)),
     ValueError, "^sample_weight holds 1 values that are not numbers \\(for example 'heavy'\\)"),
    ("a negative weight column through the model zoo", lambda w: w["weighted_zoo"].train_all(silent=True),
     ValueError, "^sample_weight holds 1 negative value"),
    ("a negative weight column in the tests of a model fitted without weights",
     lambda w: w["weighted_suite"].diagnose_accuracy_table(), ValueError,
     "^The sample weight column 'w' of the split '(train|test)' cannot weight the scores: sample_weight "
     "holds 1 negative value"),
    ("a weight column of text that is no number", weight_column(np.where(np.arange(N) == 2, "heavy", "1")),
     ValueError, "^The column 'w' cannot hold the sample weights: 1 value is not a number \\(for example "
                 "'heavy'\\); weights are numbers of at least 0, one per row\\.$"),
    ("a weight column of zeros", weight_column(np.zeros(N)), ValueError,
     "^The column 'w' cannot hold the sample weights: every value is 0, so no row would count in any score; "
     "give the rows weights above 0, or set_sample_weight\\(None\\) to count every row alike\\.$"),
    ("a weight column of zeros written as text", weight_column(np.array(["0"] * N, dtype=object)), ValueError,
     "^The column 'w' cannot hold the sample weights: every value is 0"),
    ("test rows whose weights are all zero", lambda w: w["unweighted_test"].diagnose_accuracy_table(), ValueError,
     "^The sample weight column 'w' of the split 'test' cannot weight the scores: its 20 weights are all 0, so no "
     "row counts; give these rows weights above 0, or set_sample_weight\\(None\\) to count every row alike\\.$"),
    ("test rows whose weights are all zero in partial dependence",
     lambda w: w["unweighted_test"].explain_pdp(features="a"), ValueError,
     "^The sample weight column 'w' of the split 'test' cannot weight the scores: its 20 weights are all 0"),
    ("a model never fitted", lambda w: w["unfitted"].diagnose_accuracy_table(), NotFittedError,
     "^The model QoXGBClassifier is not fitted yet: fit it first \\(for example model.fit\\(ds.train_x, "
     "ds.train_y\\)"),
    ("an own family never fitted", lambda w: w["unfitted_own"].explain_pfi(), NotFittedError,
     "^The model QoGLMTreeClassifier is not fitted yet"),
    ("a compared model never fitted", lambda w: w["unfitted_compared"].compare_accuracy_table(),
     NotFittedError, "^The models\\[1\\] 'second' \\(a QoXGBClassifier\\) is not fitted yet"),
    ("an active date column", lambda w: xgb_clf().fit(w["dates"].train_x, w["dates"].train_y), ValueError,
     "^QoXGBClassifier needs numbers, but X holds dates in column 'when' \\(for example "
     "Timestamp\\('2021-03-\\d\\d 00:00:00'\\)\\); models read numbers, not dates: derive numbers from "
     "them first .*DataSet.set_inactive_features"),
    ("an active date column through the model zoo", lambda w: w["dates_zoo"].train_all(silent=True),
     ValueError, "^QoXGBClassifier needs numbers, but X holds dates in column 'when'"),
    ("a date column with a time zone", fit(glm_clf, dated(X, tz="Europe/Paris"), Y), ValueError,
     "^QoGLMTreeClassifier needs numbers, but X holds dates in column 'when' \\(for example "
     "Timestamp\\('2021-03-01 00:00:00\\+0100', tz='Europe/Paris'\\)\\)"),
    ("numbers stored as text for XGBoost", fit(xgb_clf, TEXT_NUMBERS, Y), ValueError,
     "^QoXGBClassifier needs numbers, but X holds numbers stored as text in column 'c' \\(for example "
     "'-?\\d.*DataSet.set_feature_type"),
    ("numbers stored as text for LightGBM", fit(lgbm_clf, TEXT_NUMBERS, Y), ValueError,
     "^QoLGBMClassifier needs numbers, but X holds numbers stored as text in column 'c'"),
    ("a value beyond single precision for XGBoost", fit(xgb_clf, with_cell(X, "b", 1e308), Y), ValueError,
     "^Input X contains values too large for single precision \\(dtype\\('float32'\\) holds magnitudes "
     "up to 3.403e\\+38\\) in column 'b', and QoXGBClassifier reads its input in single precision"),
    ("a value beyond single precision for a tree",
     fit(lambda: QoDecisionTreeClassifier(max_depth=2), with_cell(X, "a", -1e300), Y), ValueError,
     "in column 'a', and QoDecisionTreeClassifier reads its input in single precision"),
    ("a table without columns", fit(xgb_reg, X.iloc[:, :0], TARGET), ValueError,
     "^Found array with 0 feature\\(s\\) \\(shape=\\(80, 0\\)\\) while a minimum of 1 is required"),
    ("complex numbers", fit(xgb_reg, X.astype(complex), TARGET), ValueError,
     "^Complex data not supported: X holds complex numbers in columns 'a', 'b', 'c'"),
]

ROW_CASES = [
    (case + ", " + key, scored(key, X_new), ValueError, message)
    for key in CLASSIFIERS
    for case, X_new, message in [
        ("a flat row", X.iloc[0].to_numpy(), "(?s)^Expected 2D array, got 1D array instead:\n.*\nReshape your data"),
        ("integer column labels", pd.DataFrame(X.to_numpy()),
         "Feature names unseen at fit time:\n- 0\n- 1\n- 2\nFeature names seen at fit time, yet now "
         "missing:\n- 'a'\n- 'b'\n- 'c'\n"),
    ]
]

LIBRARY_WORDS = ("Check failed", "Stack trace", "could not convert", "float() argument", "NAType",
                 "DataFrame.dtypes", "pandas dtypes must be", "need to call fit", "DTypePromotion")


@pytest.mark.parametrize("call, error, message", [case[1:] for case in ENTRY_CASES],
                         ids=[case[0] for case in ENTRY_CASES])
def test_entries_refused_by_name(entries, call, error, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error, match=message) as raised:
            call(entries)
    for foreign in LIBRARY_WORDS:
        assert foreign not in str(raised.value)


@pytest.mark.parametrize("call, error, message", [case[1:] for case in ROW_CASES],
                         ids=[case[0] for case in ROW_CASES])
def test_scoring_refuses_flat_rows_and_other_labels(fitted, call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(None, fitted)
    for foreign in LIBRARY_WORDS:
        assert foreign not in str(raised.value)


@pytest.fixture(scope="module")
def fitted_on_integer_labels():
    unnamed = pd.DataFrame(X.to_numpy())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {key: make().fit(unnamed, Y) for key, make in CLASSIFIERS.items()}


@pytest.mark.parametrize("key", sorted(CLASSIFIERS))
def test_integer_column_labels_are_checked_as_names(fitted_on_integer_labels, key):
    model = fitted_on_integer_labels[key]
    unnamed = pd.DataFrame(X.to_numpy())
    proba = model.predict_proba(unnamed)
    np.testing.assert_allclose(model.predict_proba(unnamed.to_numpy()), proba)
    with pytest.raises(ValueError, match="Feature names must be in the same order as they were in fit.\n"
                                         ".*\n- 0: 0 -> 2\n- 2: 2 -> 0\n"):
        model.predict_proba(unnamed[[2, 1, 0]])
    with pytest.raises(ValueError, match="Feature names unseen at fit time:\n- 'a'\n- 'b'\n- 'c'\n"
                                         "Feature names seen at fit time, yet now missing:\n- 0\n"):
        model.predict_proba(X)


@pytest.mark.parametrize("key", sorted(CLASSIFIERS))
def test_a_model_fitted_on_an_array_warns_once_on_named_columns(key):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = CLASSIFIERS[key]().fit(X.to_numpy(), Y)
    expected = model.predict_proba(X.to_numpy())
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        proba = model.predict_proba(X)
    named = [str(w.message) for w in caught if "feature names" in str(w.message)]
    assert named == ["X has feature names, but %s was fitted without feature names" % type(model).__name__]
    np.testing.assert_allclose(proba, expected)


def nullable_table():
    """The table with nullable integer, float and boolean columns and a pyarrow boolean one, all
    holding pd.NA."""
    rows = np.arange(N)
    return X.assign(
        count=pd.array(np.where(rows % 9 == 0, None, rows % 7), dtype="Int64"),
        share=pd.array(np.where(rows % 11 == 0, None, X["c"].round(2)), dtype="Float64"),
        flag=pd.array(np.where(rows % 13 == 0, None, rows % 2 == 0), dtype="boolean"),
        arrow_flag=pd.Series(np.where(rows % 7 == 0, None, rows % 3 == 0), dtype="bool[pyarrow]"),
        y=Y,
    )


def test_nullable_columns_reach_models_as_numbers_with_missing_values(module_mlflow_home):
    from quorlin import DataSet, TestSuite

    frame = nullable_table()
    dtypes = frame.dtypes.copy()
    ds = DataSet(name="refused-nullable")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    train_x = ds.train_x
    assert train_x.dtype == np.float64
    rows = ds.train_idx
    np.testing.assert_array_equal(np.isnan(train_x[:, 3:]),
                                  frame.iloc[rows, 3:7].isna().to_numpy())
    for position, name in ((5, "flag"), (6, "arrow_flag")):
        np.testing.assert_array_equal(train_x[:, position][~np.isnan(train_x[:, position])],
                                      frame[name].iloc[rows].dropna().astype(float).to_numpy())
    assert ds.feature_types[5:] == ["categorical", "categorical"]
    assert ds.x.dtype == np.float64 and ds.test_x.dtype == np.float64
    # The user's frame and the stored table keep their types.
    assert frame.dtypes.equals(dtypes) and ds.data.dtypes.equals(dtypes)
    model = xgb_clf().fit(ds.train_x, ds.train_y)
    suite = TestSuite(ds, model, name="refused-nullable")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for result in (suite.diagnose_accuracy_table(), suite.explain_lime(),
                       suite.explain_pfi(n_repeats=2), suite.diagnose_slicing_accuracy(features="count"),
                       suite.interpret_fi()):
            assert result is not None
    with pytest.raises(ValueError, match="^Input X contains NaN \\(missing values\\) in columns "
                                         "'count', 'share', 'flag', 'arrow_flag', and QoLogisticRegression"):
        QoLogisticRegression().fit(pd.DataFrame(ds.train_x, columns=ds.feature_names), ds.train_y)


@pytest.mark.parametrize("make", [lgbm_clf, xgb_clf, glm_clf], ids=["lightgbm", "xgboost", "glm tree"])
def test_numbers_stored_as_text_in_an_array_are_read_as_numbers(make):
    numbers = TEXT_NUMBERS.to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = make().fit(numbers, Y)
    np.testing.assert_allclose(model.predict_proba(numbers),
                               model.predict_proba(TEXT_NUMBERS.astype(float).to_numpy()))


@pytest.mark.parametrize("weights", [np.where(np.arange(N) % 4 == 0, 0.0, 2.5), np.ones((N, 1)),
                                     pd.Series(np.arange(N) % 3 + 1.0)],
                         ids=["zeros among positive weights", "a column of weights", "a Series"])
def test_finite_non_negative_weights_of_one_per_row_are_taken(weights):
    for make in (xgb_clf, glm_clf):
        assert make().fit(X, Y, sample_weight=weights).predict_proba(X).shape == (N, 2)


def test_values_within_single_precision_and_huge_values_for_double_precision_models_stay_accepted():
    large = with_cell(X, "b", 3e38)
    assert xgb_clf().fit(large, Y).predict_proba(large).shape == (N, 2)
    huge = with_cell(X, "b", 1e308)
    assert np.isfinite(lgbm_clf().fit(huge, Y).predict_proba(huge)).all()


def test_a_weight_column_of_finite_non_negative_numbers_is_taken(module_mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    ds = DataSet(name="refused-good-weights")
    ds.load_dataframe(X.assign(w=np.where(np.arange(N) % 5 == 0, 0.0, 1.5), y=Y))
    ds.set_target("y")
    ds.set_sample_weight("w")
    ds.set_random_split(random_state=0)
    assert ds.sample_weight_name == "w" and ds.feature_names == ["a", "b", "c"]
    zoo = ModelZoo(ds, name="refused-good-weights")
    zoo.add_model(xgb_clf(), name="m")
    zoo.train_all(silent=True)
    table = TestSuite(ds, zoo.get_model("m"), name="refused-good-weights").diagnose_accuracy_table().table
    assert np.isfinite(table.to_numpy(dtype=float)).all()


def test_a_weight_column_of_numbers_written_as_text_is_read_as_those_numbers(module_mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    weights = np.where(np.arange(N) % 3 == 0, 5, 1)
    scores = {}
    for kind, column in (("numbers", weights.astype(float)), ("text", weights.astype(str).astype(object))):
        ds = DataSet(name="refused-text-weights")
        ds.load_dataframe(X.assign(w=column, y=Y))
        ds.set_target("y")
        ds.set_sample_weight("w")
        ds.set_random_split(random_state=0)
        assert ds.train_sample_weight.dtype == np.float64
        zoo = ModelZoo(ds, name="refused-text-weights-" + kind)
        zoo.add_model(xgb_clf(), name="m")
        zoo.train_all(silent=True)
        suite = TestSuite(ds, zoo.get_model("m"), name="refused-text-weights-" + kind)
        scores[kind] = (suite.diagnose_accuracy_table().table, zoo.run_logs["m"])
    numbers, text = scores["numbers"], scores["text"]
    assert np.isfinite(text[0].to_numpy(dtype=float)).all()
    pd.testing.assert_frame_equal(text[0], numbers[0])
    scored = [key for key in numbers[1] if key.startswith(("train ", "test "))]
    assert scored and all(text[1][key] == numbers[1][key] for key in scored)


# ---------------------------------------------------------------------- what keeps working


def test_the_advised_imputation_leaves_no_missing_value(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="refused-imputed")
    ds.load("TaiwanCredit")
    ds.set_random_split(random_state=0)
    assert np.isnan(ds.train_x).any()
    with pytest.raises(ValueError, match="DataSet.impute_missing\\(\\) then DataSet.preprocess\\(\\)"):
        glm_clf().fit(ds.train_x, ds.train_y)
    ds.impute_missing()
    ds.preprocess()
    assert not ds.to_df().isna().any().any()
    assert not np.isnan(ds.train_x).any() and not np.isnan(ds.test_x).any()
    glm_clf().fit(ds.train_x, ds.train_y)


@pytest.mark.parametrize("key", ["xgboost", "lightgbm", "catboost", "decision tree"])
def test_models_that_take_missing_values_fit_and_score_them(key):
    holed = with_cell(with_cell(X, "b", np.nan, row=1), "a", np.nan, row=5)
    model = CLASSIFIERS[key]().fit(holed, Y)
    proba = model.predict_proba(holed)
    assert proba.shape == (N, 2) and np.isfinite(proba).all()
    with pytest.warns(UserWarning, match="X does not have valid feature names"):
        np.testing.assert_array_equal(model.predict_proba(holed.to_numpy()), proba)


def test_columns_as_at_fit_and_arrays_of_the_right_width_are_scored(fitted):
    for model in fitted.values():
        proba = model.predict_proba(X)
        with pytest.warns(UserWarning, match="X does not have valid feature names"):
            np.testing.assert_allclose(model.predict_proba(X.to_numpy()), proba)
        np.testing.assert_allclose(model.predict_proba(X.copy()), proba)


@pytest.mark.parametrize("make, X_text", [
    (lambda: QoCatBoostClassifier(iterations=3, depth=2, verbose=0, thread_count=1, cat_features=["c"]),
     X.assign(c=np.where(Y == 1, "u", "v"))),
    (lambda: QoLGBMClassifier(n_estimators=3, verbose=-1, n_jobs=1),
     X.assign(c=pd.Categorical(np.where(Y == 1, "u", "v")))),
    (lambda: QoXGBClassifier(n_estimators=3, enable_categorical=True, tree_method="hist", n_jobs=1),
     X.assign(c=pd.Categorical(np.where(Y == 1, "u", "v")))),
    (lambda: QoLogisticRegression(feature_names=["a", "b", "c"],
                                  feature_types=["numerical", "numerical", "categorical"]),
     X.assign(c=np.where(Y == 1, "u", "v"))),
    (lambda: QoLogisticRegression(feature_names=["a", "b", "c"],
                                  feature_types=["numerical", "numerical", "categorical"]),
     X.assign(c=pd.Series(np.where(Y == 1, "u", "v"), dtype="string").where(np.arange(N) % 6 != 0).astype(object))),
    (lambda: QoElasticNet(feature_names=["a", "b", "c"], feature_types=["numerical", "numerical", "categorical"]),
     X.assign(c=pd.Series(np.where(Y == 1, "u", "v"), dtype="string").where(np.arange(N) % 6 != 0))),
], ids=["catboost cat_features", "lightgbm categories", "xgboost categories", "linear one-hot",
        "linear one-hot, pd.NA among objects", "linear one-hot, string storage with gaps"])
def test_models_that_encode_text_columns_take_them(make, X_text):
    model = make().fit(X_text, Y)
    scores = model.predict_proba(X_text) if hasattr(model, "predict_proba") else model.predict(X_text)
    assert len(scores) == N and np.isfinite(scores).all()


def test_catboost_takes_text_columns_named_at_fit():
    X_text = X.assign(c=np.where(Y == 1, "u", "v"))
    model = catboost_clf().fit(X_text, Y, cat_features=[2])
    assert model.predict_proba(X_text).shape == (N, 2)


def catboost_text_data_set(gaps):
    from quorlin import DataSet

    region = pd.Series(np.where(Y == 1, "north", np.where(np.arange(N) % 2, "south", "east")), dtype=object)
    if gaps:
        region[np.arange(N) % 6 == 0] = None
    ds = DataSet(name="refused-catboost-text")
    ds.load_dataframe(X.assign(region_text=region, y=Y))
    ds.set_random_split(random_state=0)
    return ds


@pytest.mark.parametrize("gaps", [False, True], ids=["complete", "with missing values"])
def test_catboost_takes_a_data_sets_text_column_by_name_and_writes_no_files(module_mlflow_home, tmp_path,
                                                                           monkeypatch, gaps):
    """A data set's arrays name their columns, so cat_features takes the name (in the
    constructor or in fit) as it takes the position; a missing text is one more category,
    "nan", at fit and when scoring; the working folder gets no catboost_info."""
    monkeypatch.chdir(tmp_path)
    ds = catboost_text_data_set(gaps)
    assert ds.feature_types[3] == "categorical"
    by_position = catboost_clf().fit(ds.train_x, ds.train_y, cat_features=[3])
    expected = by_position.predict_proba(ds.test_x)
    for model in (QoCatBoostClassifier(iterations=3, depth=2, verbose=0, thread_count=1, cat_features=["region_text"]),
                  catboost_clf()):
        kwargs = {} if model.get_params().get("cat_features") else {"cat_features": ["region_text"]}
        model.fit(ds.train_x, ds.train_y, **kwargs)
        np.testing.assert_allclose(model.predict_proba(ds.test_x), expected)
    # A missing text is the category "nan", in an array and in a frame's object or string column.
    filled = ds.test_x.copy()
    filled[pd.isna(filled[:, 3]), 3] = "nan"
    np.testing.assert_allclose(by_position.predict_proba(filled), expected)
    train, test = (pd.DataFrame(values, columns=ds.feature_names).infer_objects() for values in (ds.train_x, ds.test_x))
    framed = catboost_clf().fit(train, ds.train_y, cat_features=["region_text"])
    np.testing.assert_allclose(framed.predict_proba(test), expected)
    np.testing.assert_allclose(framed.predict_proba(test.astype({"region_text": "string"})), expected)
    assert list(tmp_path.iterdir()) == []
    assert "allow_writing_files" not in QoCatBoostClassifier(train_dir=str(tmp_path / "logs")).get_params()
    assert QoCatBoostClassifier().get_params()["allow_writing_files"] is False


def test_a_pipeline_judges_its_own_input():
    holed = with_cell(X, "b", np.nan)
    model = QoSKLearnClassifier(make_pipeline(SimpleImputer(), LogisticRegression())).fit(holed, Y)
    assert np.isfinite(model.predict_proba(holed)).all()


@pytest.mark.parametrize("make", [lgbm_clf, QoLogisticRegression, glm_clf],
                         ids=["lightgbm", "logistic", "glm tree"])
def test_text_labels_that_the_model_maps_are_kept(make):
    labels = np.where(Y == 1, "yes", "no")
    model = make().fit(X, labels)
    assert list(model.classes_) == ["no", "yes"]
    assert set(model.predict(X)) <= {"no", "yes"}


def test_an_estimator_fitted_on_more_classes_before_wrapping_still_scores():
    three = np.arange(N) % 3
    model = QoSKLearnClassifier(LogisticRegression().fit(X, three))
    assert model.predict_proba(X).shape == (N, 3)


def test_an_estimator_without_probabilities_fitted_before_it_was_wrapped_is_refused_at_prediction():
    model = QoSKLearnClassifier(LinearSVC().fit(X, Y))
    for method in ("predict", "predict_proba", "decision_function"):
        with pytest.raises(TypeError, match=NO_PROBABILITIES % ("LinearSVC", "LinearSVC")):
            getattr(model, method)(X)


@pytest.mark.parametrize("make", [lambda: CalibratedClassifierCV(LinearSVC(), cv=3),
                                  lambda: SVC(probability=True, random_state=0),
                                  lambda: SGDClassifier(loss="log_loss", random_state=0)],
                         ids=["a calibrated linear SVM", "an SVM with probabilities", "a log-loss SGD classifier"])
def test_classifiers_that_give_probabilities_stay_accepted(make):
    model = QoSKLearnClassifier(make()).fit(X, Y)
    proba = model.predict_proba(X)
    assert proba.shape == (N, 2) and np.allclose(proba.sum(axis=1), 1)
    assert set(model.predict(X)) <= {0, 1} and np.isfinite(model.decision_function(X)).all()


def test_data_set_entries_that_stay_accepted(world):
    from quorlin import DataSet

    numbers = DataSet(name="refused-numbers")
    numbers.load_dataframe(pd.DataFrame({"a": ["1.5", "2", None, "4"] * 5, "t": ["x", "y"] * 10,
                                         "y": np.arange(20.0)}))
    numbers.set_feature_type("a", "numerical")  # numbers stored as text, and a missing cell
    numbers.set_feature_type("t", "categorical")
    assert numbers.feature_types == ["numerical", "categorical"]
    assert DataSet(name="refused-bare").protected_feature_names == []
    assert world["split"].protected_feature_names == []
    numbers.set_random_split(test_ratio=0.25, random_state=0)
    assert len(numbers.test_idx) == 5 and len(numbers.train_idx) == 15


@pytest.mark.parametrize("features, active", [
    ("b", ["b"]),
    (np.array(["a", "c"]), ["a", "c"]),
    (pd.Index(["c", "a"]), ["a", "c"]),
    ({"b", "c"}, ["b", "c"]),
    ((), []),
], ids=["one name", "an array of names", "an index of names", "a set of names", "no name"])
def test_column_lists_as_users_give_them_are_taken(features, active):
    from quorlin import DataSet

    ds = DataSet(name="refused-active")
    ds.load_dataframe(X.assign(y=Y))
    ds.set_active_features(features)
    assert ds.feature_names == active and ds.target_feature_name == "y"
    ds.set_inactive_features(features)
    assert ds.feature_names == [name for name in ["a", "b", "c"] if name not in active]


REPEATED = ("^%s gives %d rows? more than once \\(%d repeats? among its %d positions\\), such as %s: a split holds "
            "each row once, so the repeats are dropped \\(%d distinct %s rows\\)\\. Give each row once\\.$")


@pytest.mark.parametrize("split, positions, message", [
    ("train", [1, 1, 2], REPEATED % ("train_idx", 1, 1, 3, "1", 2, "train")),
    ("test", [5, 6, 5, 6, 5, 7], REPEATED % ("test_idx", 2, 3, 6, "5, 6", 3, "test")),
    ("train", list(range(10)) * 2, REPEATED % ("train_idx", 10, 10, 20, "0, 1, 2, 3, 4, \\.\\.\\.", 10, "train")),
    ("test", [7, 3, 5], None),
], ids=["a train row twice", "test rows three and two times", "a list given twice", "rows once each"])
def test_repeated_split_rows_are_counted_in_a_warning(split, positions, message):
    from quorlin import DataSet

    ds = DataSet(name="refused-repeats")
    ds.load_dataframe(X.assign(y=Y))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        getattr(ds, "set_" + split + "_idx")(positions)
    repeated = [w for w in caught if "more than once" in str(w.message)]
    if message is None:
        assert repeated == []
    else:
        assert len(repeated) == 1 and re.match(message, str(repeated[0].message)), repeated
        assert repeated[0].filename == __file__  # the warning points at the caller's line
    # The positions are stored as given; the split's rows are the distinct ones.
    assert getattr(ds, "raw_" + split + "_idx") == list(positions)
    assert getattr(ds, split + "_idx").tolist() == sorted(set(positions))


# ---------------------------------------------------------------------- arguments and labels


@pytest.fixture(scope="module")
def argued(module_mlflow_home):
    """Suites of one and of two classifiers on a split table with a protected column, a
    regression suite, and a suite whose model learned other labels than its target holds."""
    from quorlin import DataSet, TestSuite

    def split_table(name, target):
        data = DataSet(name=name)
        data.load_dataframe(X.assign(y=target))
        data.set_target("y")
        data.set_random_split(random_state=0)
        data.set_protected_data(pd.DataFrame({"Gender": np.arange(N) % 2}))
        return data

    ds = split_table("argued", Y)
    model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
    tree = QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(ds.train_x, ds.train_y)
    regression = split_table("argued-regression", TARGET)
    texts = split_table("argued-texts", np.where(Y == 1, "yes", "no").astype(object))
    text_model = QoLogisticRegression().fit(texts.train_x, texts.train_y)
    return {
        "ds": ds, "model": model, "text_model": text_model,
        "ts": TestSuite(ds, model, name="argued"),
        "both": TestSuite(ds, models=[model, tree], name="argued-both"),
        "regression": TestSuite(regression, QoElasticNet().fit(regression.train_x, regression.train_y),
                                name="argued-regression"),
        "texts": TestSuite(texts, text_model, name="argued-texts"),
        "other_labels": TestSuite(texts, model, name="argued-other-labels"),
    }


def form(settings, tab, key, typed):
    """What a dashboard form makes of the text typed into one of its settings."""
    from quorlin.dashboard.panels.base import BasePanel, typed_setting

    return lambda w: typed_setting(settings[tab][key], typed, BasePanel.render_param)


def weakness_form(key, typed):
    from quorlin.dashboard.panels.weakness_slicing_panel import weakness_settings

    return form(weakness_settings("Classification"), "diagnose", key, typed)


def fairness_form(tab, key, typed):
    from quorlin.dashboard.panels.fairness_panel import fairness_settings

    return form(fairness_settings("Classification"), tab, key, typed)


def coverage_form(typed):
    from quorlin.dashboard.panels.test_panel import ModelTestPanel

    return form(ModelTestPanel._default_param_dict("Regression", ["a", "b", "c"], "y"), "reliability", "alpha",
                typed)


GROUP = {"g": {"feature": "Gender", "protected": 1, "reference": 0}}
BINS = ('^bins must be a whole number of at least 1 \\(or, with method="precompute", a dictionary of bin '
        "edges by feature\\); got %s\\.$")
REPEATS = "^n_repeats must be a whole number of at least 1; got %s\\.$"
ALPHA = ("^alpha must be a number between 0 and 1 \\(both excluded\\), the share of samples left uncovered "
         "\\(0.1 aims at 90%% coverage\\); got %s\\.$")
FAVOURABLE = ("^favorable_label %s is not one of the target's labels \\(0, 1\\): give the label of the favourable "
              "outcome\\.$")

ARGUMENT_CASES = [
    ("bins=0 in slicing", lambda w: w["ts"].diagnose_slicing_accuracy(features="a", bins=0), BINS % "0"),
    ("negative bins in slicing overfit", lambda w: w["ts"].diagnose_slicing_overfit(features="a", bins=-3),
     BINS % "-3"),
    ("bins=1.5 in slicing reliability", lambda w: w["ts"].diagnose_slicing_reliability(features="a", bins=1.5),
     BINS % "1.5"),
    ("bins as text in slicing robustness",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", bins="5"), BINS % "'5'"),
    ("bins=True in slicing fairness", lambda w: w["ts"].diagnose_slicing_fairness(GROUP, features="a", bins=True),
     BINS % "True"),
    ("bins=0 in a slicing comparison", lambda w: w["both"].compare_slicing_accuracy(features="a", bins=0),
     BINS % "0"),
    ("bins=0 in the weakness region", lambda w: w["ts"].diagnose_weakness_region(bins=0),
     "^bins must be a whole number of at least 1; got 0\\.$"),
    ("bins=2.5 in the binning mitigation", lambda w: w["ts"].diagnose_mitigate_unfair_binning(GROUP, bins=2.5),
     BINS % "2.5"),
    ("n_repeats=0 in robustness", lambda w: w["ts"].diagnose_robustness(n_repeats=0), REPEATS % "0"),
    ("n_repeats=0 in slicing robustness",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", n_repeats=0), REPEATS % "0"),
    ("n_repeats=1.5 in a slicing comparison",
     lambda w: w["both"].compare_slicing_robustness(features="a", n_repeats=1.5), REPEATS % "1.5"),
    ("n_repeats=0 in permutation importance", lambda w: w["ts"].explain_pfi(n_repeats=0), REPEATS % "0"),
    ("n_repeats=-1 in feature selection", lambda w: w["ds"].feature_select_xgbpfi(n_repeats=-1), REPEATS % "-1"),
    ("n_repeats=0 in a perturbed residual cluster",
     lambda w: w["ts"].diagnose_residual_cluster(response_type="abs_residual_perturb", n_repeats=0),
     REPEATS % "0"),
    ("alpha=0 in reliability", lambda w: w["ts"].diagnose_reliability(alpha=0), ALPHA % "0"),
    ("alpha=1 in slicing reliability", lambda w: w["ts"].diagnose_slicing_reliability(features="a", alpha=1),
     ALPHA % "1"),
    ("alpha=1.5 in a reliability comparison", lambda w: w["both"].compare_reliability(alpha=1.5), ALPHA % "1.5"),
    ("alpha=-0.1 in a slicing reliability comparison",
     lambda w: w["both"].compare_slicing_reliability(features="a", alpha=-0.1), ALPHA % "-0.1"),
    ("alpha as text when calibrating prediction sets",
     lambda w: w["model"].calibrate_interval(w["ds"].test_x, w["ds"].test_y, alpha="0.1"), ALPHA % "'0.1'"),
    ("favorable_label=2 in fairness", lambda w: w["ts"].diagnose_fairness(GROUP, favorable_label=2),
     FAVOURABLE % "2"),
    ("favorable_label as text in slicing fairness",
     lambda w: w["ts"].diagnose_slicing_fairness(GROUP, features="a", favorable_label="1"), FAVOURABLE % "'1'"),
    ("favorable_label=2 in the thresholding mitigation",
     lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GROUP, favorable_label=2), FAVOURABLE % "2"),
    ("favorable_label=-1 in the binning mitigation",
     lambda w: w["ts"].diagnose_mitigate_unfair_binning(GROUP, favorable_label=-1), FAVOURABLE % "-1"),
    ("favorable_label=2 in a fairness comparison", lambda w: w["both"].compare_fairness(GROUP, favorable_label=2),
     FAVOURABLE % "2"),
    ("favorable_label=2 in a slicing fairness comparison",
     lambda w: w["both"].compare_slicing_fairness(GROUP, features="a", favorable_label=2), FAVOURABLE % "2"),
    ("favorable_label=3 for text labels", lambda w: w["texts"].diagnose_fairness(GROUP, favorable_label=3),
     "^favorable_label 3 is not one of the target's labels \\('no', 'yes'\\): give one of them, or 1 for the "
     "positive class 'yes' and 0 for 'no'\\.$"),
    ("favorable_label=2 in regression", lambda w: w["regression"].diagnose_fairness(GROUP, favorable_label=2),
     "^favorable_label must be 1 \\(larger predictions are favourable\\) or 0 \\(smaller ones are\\) for a "
     "regression task; got 2\\.$"),
    ("a target of other labels than the model's", lambda w: w["other_labels"].diagnose_accuracy_table(),
     "^The target of the split 'train' holds the labels 'no', 'yes', which are none of the model's classes "
     "\\(0, 1\\): a two-class model is scored on the labels it was fitted on"),
    ("calibration labels that the model does not know",
     lambda w: w["text_model"].calibrate_proba(w["ds"].test_x, w["ds"].test_y),
     "^y holds the labels 0, 1, which are none of the model's classes \\('no', 'yes'\\)"),
    ("a dashboard bin count of 0", weakness_form("n_bins", "0"),
     "^Max Num of Bins must be between 1 and 100; got 0\\.$"),
    ("a dashboard bin count of 2.5", weakness_form("n_bins", "2.5"),
     "^Max Num of Bins must be a whole number between 1 and 100; got '2.5'\\.$"),
    ("a dashboard bin count of 1.5 in the fairness panel", fairness_form("binning", "bins", "1.5"),
     "^Num of Bins must be a whole number between 1 and 30; got '1.5'\\.$"),
    ("a dashboard coverage of 1", coverage_form("1"),
     "^Expected Coverage must be a number between 0 and 1 \\(both excluded\\); got 1\\.0\\.$"),
    ("a dashboard coverage of 0", coverage_form("0"),
     "^Expected Coverage must be a number between 0 and 1 \\(both excluded\\); got 0\\.0\\.$"),
    ("a threshold of a standardised mean difference that is no number",
     lambda w: w["regression"].diagnose_fairness(GROUP, threshold=np.nan),
     "^threshold must be a finite number \\(or None\\) for 'SMD', a difference in percent; got nan\\.$"),
]


@pytest.mark.parametrize("call, message", [case[1:] for case in ARGUMENT_CASES],
                         ids=[case[0] for case in ARGUMENT_CASES])
def test_arguments_refused_by_name_before_any_work(argued, capsys, call, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message) as raised:
            call(argued)
    text = str(raised.value)
    for foreign in ("cannot be interpreted as an integer", "Quantiles must be", "permutation_importance",
                    "pos_label", "could not convert", "invalid literal"):
        assert foreign not in text
    # Refused before any work: no progress bar was started.
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("call", [
    lambda w: w["ts"].diagnose_slicing_accuracy(features="a", bins=np.int64(3)),
    lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="precompute", bins={"a": [-1.0, 0.0, 1.0]}),
    lambda w: w["ts"].diagnose_slicing_robustness(features="a", bins=2, n_repeats=np.int64(1)),
    lambda w: w["ts"].diagnose_reliability(alpha=np.float64(0.05)),
    lambda w: w["ts"].diagnose_fairness(GROUP, favorable_label=True),
    lambda w: w["texts"].diagnose_fairness(GROUP, favorable_label="no"),
    lambda w: w["regression"].diagnose_fairness(GROUP, favorable_label=0),
    lambda w: w["regression"].diagnose_fairness(GROUP, threshold=-20),
], ids=["bins as a NumPy integer", "bin edges with precompute", "one repeat", "alpha as a NumPy float",
        "favorable_label=True of a 0/1 target", "a text label as favorable_label", "favorable_label=0 in regression",
        "a negative threshold of a standardised mean difference"])
def test_arguments_that_stay_accepted(argued, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert call(argued).key


def test_dashboard_forms_take_what_the_notebook_takes():
    assert weakness_form("n_bins", "1")(None) == 1
    assert fairness_form("diagnose", "bins", "30")(None) == 30
    assert coverage_form("0.95")(None) == 0.95


# ---------------------------------------------------------------------- features, fairness groups, bounds


class _Counted:
    """Counts the model's prediction calls on the model object itself (the suites hold it)."""

    def __init__(self, *models):
        self.calls = 0
        for model in models:
            for method in ("predict", "predict_proba", "decision_function"):
                if hasattr(model, method):
                    setattr(model, method, self._counting(getattr(model, method)))

    def _counting(self, method):
        def call(*args, **kwargs):
            self.calls += 1
            return method(*args, **kwargs)

        return call


@pytest.fixture(scope="module")
def bounded(module_mlflow_home):
    """A split table of 80 rows (64 train, 16 test) with an inactive column "z", the target "y"
    and the protected columns "Gender" (0 and 1) and "Only" (one value, "m"); suites of one and
    of two models whose prediction calls are counted."""
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="bounded")
    ds.load_dataframe(X.assign(z=np.arange(N) % 5, y=Y))
    ds.set_target("y")
    ds.set_inactive_features(["z"])
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"Gender": np.arange(N) % 2, "Only": ["m"] * N}))
    model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
    tree = QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(ds.train_x, ds.train_y)
    return {"ds": ds, "counted": _Counted(model, tree), "ts": TestSuite(ds, model, name="bounded"),
            "both": TestSuite(ds, models=[model, tree], name="bounded-both")}


THE_TARGET = ("^%s names 'y', the target of the data set, where a feature is asked for: choose among its features "
          "'a', 'b', 'c'")
INACTIVE = ("^%s names 'z', an inactive column of the data set, where a feature is asked for: choose among its "
            "features 'a', 'b', 'c', or make it a feature first with DataSet.set_active_features\\(\\['z'\\]\\)\\.$")
A_SET = "^%s is a set, whose elements have no order: give one name, or a tuple of names such as \\('a', 'b'\\)\\.$"
UNKNOWN = "^Feature 'nope' is not a feature of the data set: its features are 'a', 'b', 'c'\\.$"
GENDER = {"g": {"feature": "Gender", "protected": 1, "reference": 0}}
ONLY = {"g": {"feature": "Only", "protected": "m", "reference": "f"}}
SAME = {"g": {"feature": "Gender", "protected": 1, "reference": 1}}
ABSENT = ("^Group 'g' cannot be compared in the split 'test': its reference set 'f' of 'Only' holds none of its "
          "rows: 'Only' holds only 'm' in that split\\. Give a protected and a reference set")
ALIKE = ("^Group 'g' compares rows of the split 'test' with themselves: its protected set 1 and reference set 1 of "
         "'Gender' hold the same rows, so every ratio is 1 whatever the model does\\.")
CLUSTERS = "^n_clusters=%d asks for more clusters than the %s of the split '%s' can form: give at most %d\\.$"
TOO_MANY = "^bins=%d asks for more bins than the %d rows of the split '%s' can fill: give at most %d\\.$"
EDGES = ('^bins is a dictionary, which holds given bin edges by feature: it goes with method="precompute", which '
         "cuts at those edges; with method='%s' give the number of bins")
NOISE = "^noise_levels must be finite numbers of at least 0 \\(0 leaves the data as it is\\).*; got %s"
SEED = ("^random_state must be a whole number from 0 to 2\\*\\*32 - 1 \\(4294967295\\), the seed that makes the test "
        "repeatable; got %s\\.$")
FRACTIONS = "^alphas must be a tuple of fractions of the rows, finite numbers such as \\(0.1, 0.5, 1.0\\); got %s"
TEST_SIZE = "^test_size must be a number between 0 and 1 \\(both excluded\\), the share of the rows evaluated"
HUGE = 10 ** 9

FEATURE_CASES = [
    ("the target sliced", lambda w: w["ts"].diagnose_slicing_accuracy(features="y"), THE_TARGET % "features"),
    ("the target in a sliced pair", lambda w: w["ts"].diagnose_slicing_overfit(features=("a", "y")),
     THE_TARGET % "features"),
    ("the target in a slicing batch", lambda w: w["ts"].diagnose_slicing_reliability(features=(("a",), ("y",))),
     THE_TARGET % "features"),
    ("the target in slicing fairness", lambda w: w["ts"].diagnose_slicing_fairness(GENDER, features="y"),
     THE_TARGET % "features"),
    ("the target in a slicing comparison", lambda w: w["both"].compare_slicing_robustness(features="y"),
     THE_TARGET % "features"),
    ("the target in partial dependence", lambda w: w["ts"].explain_pdp(features="y"), THE_TARGET % "features"),
    ("the target in the H-statistic", lambda w: w["ts"].explain_hstatistic(features=("a", "y")),
     THE_TARGET % "features"),
    ("an inactive column in ALE", lambda w: w["ts"].explain_ale(features="z"), INACTIVE % "features"),
    ("an inactive column in partial dependence", lambda w: w["ts"].explain_pdp(features=("a", "z")),
     INACTIVE % "features"),
    ("the target in the coefficients", lambda w: w["ts"].interpret_coef(features="y"), THE_TARGET % "features"),
    ("the target perturbed", lambda w: w["ts"].diagnose_robustness(perturb_features="y"),
     THE_TARGET % "perturb_features"),
    ("an inactive column perturbed in a comparison", lambda w: w["both"].compare_robustness(perturb_features=["z"]),
     INACTIVE % "perturb_features"),
    ("the target binned", lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features="y"),
     THE_TARGET % "binning_features"),
    ("an inactive column binned", lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features="z"),
     INACTIVE % "binning_features"),
    ("a column missing from partial dependence", lambda w: w["ts"].explain_pdp(features=("a", "nope")), UNKNOWN),
    ("a column missing from a partial dependence batch", lambda w: w["ts"].explain_pdp(features=(("nope",),)),
     UNKNOWN),
    ("a column missing from the H-statistic", lambda w: w["ts"].explain_hstatistic(features=("a", "nope")),
     UNKNOWN),
    ("one missing name in the H-statistic", lambda w: w["ts"].explain_hstatistic(features="nope"), UNKNOWN),
]

SET_CASES = [
    ("features as a set in slicing", lambda w: w["ts"].diagnose_slicing_accuracy(features={"a", "b"}),
     A_SET % "features"),
    ("features as a set in the H-statistic", lambda w: w["ts"].explain_hstatistic(features={"b", "a"}),
     A_SET % "features"),
    ("features as a set in a slicing comparison", lambda w: w["both"].compare_slicing_accuracy(features={"a", "b"}),
     A_SET % "features"),
    ("perturbed features as a set", lambda w: w["ts"].diagnose_robustness(perturb_features={"a", "b"}),
     A_SET % "perturb_features"),
    ("binned features as a set",
     lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features={"a", "b"}),
     A_SET % "binning_features"),
]

A_LIST = {"g": {"feature": "Gender", "protected": [1], "reference": 0}}
LIST_FORM = ("^group_config is not properly specified regarding lower and upper bounds of features\\. The side "
             "'protected' of the group 'g' on 'Gender' is the list \\[1\\]\\. A category group is one value of the "
             "feature, a text or a number, such as \\{'feature': 'Gender', 'protected': 'F', 'reference': 'M'\\} "
             "\\(not a list of values\\); a range group is a dictionary with \"lower\" and/or \"upper\"")

GROUP_CASES = [
    (test + ", " + case, call, message)
    for test, run in [
        ("fairness", lambda w, g: w["ts"].diagnose_fairness(g)),
        ("slicing fairness", lambda w, g: w["ts"].diagnose_slicing_fairness(g, features="a")),
        ("binning mitigation", lambda w, g: w["ts"].diagnose_mitigate_unfair_binning(g)),
        ("thresholding mitigation", lambda w, g: w["ts"].diagnose_mitigate_unfair_thresholding(g)),
        ("fairness comparison", lambda w, g: w["both"].compare_fairness(g)),
        ("slicing fairness comparison", lambda w, g: w["both"].compare_slicing_fairness(g, features="a")),
    ]
    for case, call, message in [
        ("one group in the split", lambda w, run=run: run(w, ONLY), ABSENT),
        ("protected equal to reference", lambda w, run=run: run(w, SAME), ALIKE),
        ("a category group given as a list", lambda w, run=run: run(w, A_LIST), LIST_FORM),
    ]
]

BOUND_CASES = [
    ("bins=10**9 in slicing accuracy", lambda w: w["ts"].diagnose_slicing_accuracy(features="a", bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bins one above the test rows", lambda w: w["ts"].diagnose_slicing_accuracy(features=("a", "b"), bins=17),
     TOO_MANY % (17, 16, "test", 16)),
    ("bins=10**9 in slicing overfit (binned on train)",
     lambda w: w["ts"].diagnose_slicing_overfit(features="a", bins=HUGE), TOO_MANY % (HUGE, 64, "train", 64)),
    ("bins=10**9 in slicing reliability",
     lambda w: w["ts"].diagnose_slicing_reliability(features="a", train_dataset="train", bins=HUGE),
     TOO_MANY % (HUGE, 64, "train", 64)),
    ("bins=10**9 in slicing robustness",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", method="quantile", bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bins=10**9 in slicing fairness", lambda w: w["ts"].diagnose_slicing_fairness(GENDER, features="a", bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bins=10**9 under auto-xgb1",
     lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="auto-xgb1", bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bins=10**9 in a slicing comparison", lambda w: w["both"].compare_slicing_accuracy(features="a", bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bins=10**9 in a slicing overfit comparison",
     lambda w: w["both"].compare_slicing_overfit(features="a", bins=HUGE), TOO_MANY % (HUGE, 64, "train", 64)),
    ("bins=10**9 in the weakness region", lambda w: w["ts"].diagnose_weakness_region(bins=HUGE),
     TOO_MANY % (HUGE, 80, "main", 80)),
    ("bins=10**9 in the binning mitigation", lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, bins=HUGE),
     TOO_MANY % (HUGE, 16, "test", 16)),
    ("bin edges with method uniform",
     lambda w: w["ts"].diagnose_slicing_accuracy(features="a", bins={"a": [0.0, 1.0]}), EDGES % "uniform"),
    ("bin edges with method quantile in a comparison",
     lambda w: w["both"].compare_slicing_accuracy(features="a", method="quantile", bins={"a": [0.0, 1.0]}),
     EDGES % "quantile"),
    ("bin edges with method quantile in the binning mitigation",
     lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_method="quantile", bins={"a": [0.0]}),
     EDGES % "quantile"),
    ("method precompute without edges",
     lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="precompute", bins=5),
     '^method="precompute" cuts at given bin edges: bins must be a dictionary of them by feature'),
    ("a negative noise level", lambda w: w["ts"].diagnose_robustness(noise_levels=-0.1), NOISE % "-0.1\\.$"),
    ("an infinite noise level among several", lambda w: w["ts"].diagnose_robustness(noise_levels=(0.1, np.inf)),
     NOISE % "inf among \\(0.1, inf\\)\\.$"),
    ("a noise level given as text", lambda w: w["ts"].diagnose_robustness(noise_levels="0.1"), NOISE % "'0.1'"),
    ("a NaN noise level in slicing robustness",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", noise_levels=np.nan),
     "^noise_levels must be a finite number of at least 0 \\(0 leaves the data as it is\\); got nan\\.$"),
    ("a negative noise level in a robustness comparison", lambda w: w["both"].compare_robustness(noise_levels=-1),
     NOISE % "-1"),
    ("a negative noise level in a slicing robustness comparison",
     lambda w: w["both"].compare_slicing_robustness(features="a", noise_levels=-0.5),
     "^noise_levels must be a finite number of at least 0"),
    ("a negative noise level in a perturbed residual cluster",
     lambda w: w["ts"].diagnose_residual_cluster(response_type="abs_residual_perturb", noise_level=-1),
     "^noise_level must be a finite number of at least 0 \\(0 leaves the data as it is\\); got -1\\.$"),
    ("a negative seed in permutation importance", lambda w: w["ts"].explain_pfi(random_state=-1), SEED % "-1"),
    ("a seed beyond 2**32 in reliability", lambda w: w["ts"].diagnose_reliability(random_state=2 ** 32),
     SEED % "4294967296"),
    ("a fractional seed in partial dependence", lambda w: w["ts"].explain_pdp(features="a", random_state=1.5),
     SEED % "1.5"),
    ("no seed in robustness", lambda w: w["ts"].diagnose_robustness(random_state=None), SEED % "None"),
    ("a seed of True in a comparison", lambda w: w["both"].compare_resilience(random_state=True), SEED % "True"),
    ("a negative seed in the weakness region", lambda w: w["ts"].diagnose_weakness_region(random_state=-3),
     SEED % "-3"),
    ("a fraction given as text in resilience", lambda w: w["ts"].diagnose_resilience(alphas=("0.1",)),
     FRACTIONS % "'0.1' among \\('0.1',\\)\\.$"),
    ("a NaN fraction in a resilience comparison", lambda w: w["both"].compare_resilience(alphas=(0.1, np.nan)),
     FRACTIONS % "nan among"),
    ("one fraction not in a tuple", lambda w: w["ts"].diagnose_resilience(alphas=0.1), FRACTIONS % "0.1\\.$"),
    ("test_size=1.5 in reliability", lambda w: w["ts"].diagnose_reliability(test_size=1.5), TEST_SIZE),
    ("test_size=0 in slicing reliability", lambda w: w["ts"].diagnose_slicing_reliability(features="a", test_size=0),
     TEST_SIZE),
    ("test_size as text in a slicing reliability comparison",
     lambda w: w["both"].compare_slicing_reliability(features="a", test_size="0.5"), TEST_SIZE),
]

COLUMNS = "its columns \\(other than the target\\) are 'a', 'b', 'c', 'z'\\.$"
FEATURES = "its features are 'a', 'b', 'c'\\.$"
TWICE = "^%s names %s more than once: give each feature once\\.$"

# Names the data set lacks, and names given twice, in every column argument of the tests: refused
# as the toolkit's invalid argument that is a value error too, naming the unknown and the known names.
def _not_a_feature():
    from quorlin.testsuite.base import NotAFeature

    assert issubclass(NotAFeature, InvalidArgument) and issubclass(NotAFeature, ValueError)
    return NotAFeature


NAME_CASES = [
    ("a column missing from slicing", lambda w: w["ts"].diagnose_slicing_accuracy(features="nope"),
     "^Feature 'nope' is not a column of the data set: " + COLUMNS),
    ("two columns missing from a sliced pair", lambda w: w["ts"].diagnose_slicing_overfit(features=("nope", "zz")),
     "^Features 'nope', 'zz' are not columns of the data set: " + COLUMNS),
    ("a column missing from a slicing batch",
     lambda w: w["ts"].diagnose_slicing_reliability(features=(("a",), ("nope",))),
     "^Feature 'nope' is not a column of the data set: " + COLUMNS),
    ("a column missing from slicing fairness", lambda w: w["ts"].diagnose_slicing_fairness(GENDER, features="nope"),
     "^Feature 'nope' is not a column of the data set: "),
    ("a column missing from a slicing comparison", lambda w: w["both"].compare_slicing_accuracy(features="nope"),
     "^Feature 'nope' is not a column of the data set: " + COLUMNS),
    ("a column missing from ALE", lambda w: w["ts"].explain_ale(features="nope"), UNKNOWN),
    ("a column missing from the coefficients", lambda w: w["ts"].interpret_coef(features="nope"), UNKNOWN),
    ("a column missing from the perturbed features",
     lambda w: w["ts"].diagnose_robustness(perturb_features=("a", "nope")),
     "^perturb_features names 'nope', which is not a feature of the data set: " + FEATURES),
    ("a column missing from the perturbed features of a comparison",
     lambda w: w["both"].compare_robustness(perturb_features=["nope"]),
     "^perturb_features names 'nope', which is not a feature of the data set: " + FEATURES),
    ("a column missing from the perturbed features of a slicing test",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", perturb_features=["nope"]),
     "^perturb_features names 'nope', which is not a feature"),
    ("a column missing from the perturbed features of a residual cluster",
     lambda w: w["ts"].diagnose_residual_cluster(response_type="abs_residual_perturb", perturb_features=["nope"]),
     "^perturb_features names 'nope', which is not a feature"),
    ("two columns missing from the binned features",
     lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features=["nope", "zz"]),
     "^binning_features names 'nope', 'zz', which are not features of the data set: " + FEATURES),
    ("a feature twice in a sliced pair", lambda w: w["ts"].diagnose_slicing_overfit(features=("a", "a")),
     TWICE % ("features", "'a'")),
    ("a feature twice in a slicing comparison", lambda w: w["both"].compare_slicing_accuracy(features=("b", "b")),
     TWICE % ("features", "'b'")),
    ("a feature twice in partial dependence", lambda w: w["ts"].explain_pdp(features=("a", "a")),
     TWICE % ("features", "'a'")),
    ("a feature twice in an ALE batch", lambda w: w["ts"].explain_ale(features=(("a",), ("b",), ("a",))),
     TWICE % ("features", "'a'")),
    ("a feature twice in the H-statistic", lambda w: w["ts"].explain_hstatistic(features=("b", "b")),
     TWICE % ("features", "'b'")),
    ("a feature perturbed twice", lambda w: w["ts"].diagnose_robustness(perturb_features=["a", "b", "a"]),
     TWICE % ("perturb_features", "'a'")),
    ("a feature binned twice", lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features=("c", "c")),
     TWICE % ("binning_features", "'c'")),
]

CUTOFFS = ("^proba_cutoff is a number of cut-offs \\(a whole number n, such as 20, for n evenly spaced cut-offs "
           "strictly between 0 and 1\\) or a tuple of cut-offs, probabilities from 0 to 1 \\(such as \\(0.3, 0.5, "
           "0.7\\)\\); got %s\\.$")
SAMPLE_SIZE = "^%s must be a whole number of at least 1 \\(or None for every row\\); got %s\\.$"
ROW = ("^%s must be %s from 0 to %d for the %d rows of the split '%s' \\(-%d to -1 count from the end\\); "
       "got %s\\.$")
ONE_ROW = "a row position, a whole number"
GROUPS = "^group_config is a dictionary of named groups, such as \\{'female': \\{'feature': 'Gender', "
WEAK = "^weak_fraction must be a number from 0 to 1, the share of the test regions counted as weak; got %s\\.$"
MIN_COUNT = ("^min_count must be a whole number of at least 1 \\(the fewest rows of a split a region needs for its "
             "metric\\); got %s\\.$")
GRID = "^grid_resolution must be a whole number of at least 2 \\(the grid points per feature\\); got %s\\.$"
PERCENTILES = ("^percentiles must be two numbers from 0 to 1 \\(a tuple or a list\\), the lower first, such as "
               "\\(0.05, 0.95\\): "
               "each feature's grid spans its values between these two percentiles; got %s\\.$")
PERTURB = "^perturb_method must be one of 'normal', 'quantile'; got %s\\.$"

# Further arguments refused by name: (case, call, error, message).
ARGUMENT_BOUND_CASES = [
    ("a cut-off above 1", lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=(0.2, 1.2)),
     ValueError, CUTOFFS % "1.2 among \\(0.2, 1.2\\)"),
    ("a negative cut-off in a list",
     lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=[-0.1, 0.5]),
     ValueError, CUTOFFS % "-0.1 among \\(-0.1, 0.5\\)"),
    ("a single cut-off above 1", lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=1.5),
     TypeError, CUTOFFS % "1.5"),
    ("a single negative cut-off",
     lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=-0.5), TypeError, CUTOFFS % "-0.5"),
    ("no fractions in resilience", lambda w: w["ts"].diagnose_resilience(alphas=()), ValueError,
     "^alphas must hold at least one fraction of the rows, finite numbers such as \\(0.1, 0.5, 1.0\\); got \\(\\) "
     "\\(None takes the test's default fractions\\)\\.$"),
    ("no fractions in a resilience comparison", lambda w: w["both"].compare_resilience(alphas=()), ValueError,
     "^alphas must hold at least one fraction of the rows"),
    ("no rows sampled for permutation importance", lambda w: w["ts"].explain_pfi(sample_size=0), ValueError,
     "^sample_size must be a whole number of at least 2 \\(or None for every row\\): a feature is permuted among the "
     "rows sampled, and over one row the permutation changes nothing; got 0\\.$"),
    ("one row sampled for permutation importance", lambda w: w["ts"].explain_pfi(sample_size=1), ValueError,
     "^sample_size must be a whole number of at least 2 .*; got 1\\.$"),
    ("a negative sample in partial dependence", lambda w: w["ts"].explain_pdp(features="a", sample_size=-1),
     ValueError, SAMPLE_SIZE % ("sample_size", "-1")),
    ("a fractional sample in the residual analysis",
     lambda w: w["ts"].diagnose_residual_analysis(features="a", sample_size=1.5), ValueError,
     SAMPLE_SIZE % ("sample_size", "1.5")),
    ("no baseline rows for SHAP", lambda w: w["ts"].explain_shap(baseline_sample_size=0), ValueError,
     SAMPLE_SIZE % ("baseline_sample_size", "0")),
    ("a row far before the test rows in SHAP", lambda w: w["ts"].explain_shap(sample_index=-10 ** 6), IndexError,
     ROW % ("sample_index", ONE_ROW, 15, 16, "test", 16, "-1000000")),
    ("a fractional row in SHAP", lambda w: w["ts"].explain_shap(sample_index=1.5), IndexError,
     ROW % ("sample_index", ONE_ROW, 15, 16, "test", 16, "1.5")),
    ("a row past the test rows in LIME", lambda w: w["ts"].explain_lime(sample_index=16), IndexError,
     ROW % ("sample_index", ONE_ROW, 15, 16, "test", 16, "16")),
    ("a row past the train rows in LIME", lambda w: w["ts"].explain_lime(dataset="train", sample_index=64),
     IndexError, ROW % ("sample_index", ONE_ROW, 63, 64, "train", 64, "64")),
    ("True as a row of a local feature importance", lambda w: w["ts"].interpret_local_fi(sample_index=True),
     IndexError, ROW % ("sample_index", ONE_ROW, 15, 16, "test", 16, "True")),
    ("a row past the test rows of a local tree", lambda w: w["ts"].interpret_local_tree(sample_index=100),
     IndexError, ROW % ("sample_index", ONE_ROW, 15, 16, "test", 16, "100")),
    ("baseline rows past the train rows", lambda w: w["ts"].explain_shap(baseline_sample_index=[0, 1000]),
     IndexError, ROW % ("baseline_sample_index", "row positions, whole numbers", 63, 64, "train", 64,
                        "1000 among \\(0, 1000\\)")),
    ("a list of groups in fairness", lambda w: w["ts"].diagnose_fairness([GENDER["g"]]), TypeError,
     GROUPS + ".*; got the list \\[\\{'feature': 'Gender', 'protected': 1, 'reference': 0\\}\\]\\.$"),
    ("a list of groups in a fairness comparison", lambda w: w["both"].compare_fairness([GENDER["g"]]), TypeError,
     GROUPS),
    ("a list of groups in the thresholding mitigation",
     lambda w: w["ts"].diagnose_mitigate_unfair_thresholding([GENDER["g"]]), TypeError, GROUPS),
    ("a group that is not a dictionary in slicing fairness",
     lambda w: w["ts"].diagnose_slicing_fairness({"g": "Gender"}, features="a"), TypeError,
     GROUPS + ".*; the group 'g' is the str 'Gender', not a dictionary\\.$"),
    ("a group without its reference set", lambda w: w["ts"].diagnose_fairness({"g": {"feature": "Gender",
                                                                                     "protected": 1}}),
     KeyError, GROUPS + ".*; the group 'g' lacks 'reference'\\.$"),
    ("features as an array of two dimensions", lambda w: w["ts"].explain_pdp(features=np.array([["a", "b"]])),
     TypeError, "^features is an array of 2 dimensions: give one name, or a tuple of names"),
    ("a weak fraction above 1", lambda w: w["ts"].diagnose_weakness_region(weak_fraction=1.5), ValueError,
     WEAK % "1.5"),
    ("a negative weak fraction", lambda w: w["ts"].diagnose_weakness_region(weak_fraction=-0.1), ValueError,
     WEAK % "-0.1"),
    ("a weak fraction given as text", lambda w: w["ts"].diagnose_weakness_region(weak_fraction="0.2"), ValueError,
     WEAK % "'0.2'"),
    ("a negative least count of the weakness regions", lambda w: w["ts"].diagnose_weakness_region(min_count=-1),
     ValueError, MIN_COUNT % "-1"),
    ("a least count of 0 rows", lambda w: w["ts"].diagnose_weakness_region(min_count=0), ValueError, MIN_COUNT % "0"),
    ("a negative fairness threshold", lambda w: w["ts"].diagnose_fairness(GENDER, threshold=-1), ValueError,
     "^threshold must be a finite number of at least 0 \\(or None\\) for the ratio 'AIR', such as 0.8; got -1\\.$"),
    ("a fairness threshold given as text", lambda w: w["ts"].diagnose_fairness(GENDER, metric="PR", threshold="0.8"),
     ValueError, "^threshold must be a finite number of at least 0 \\(or None\\) for the ratio 'PR', such as 0.8; "
                 "got '0.8'\\.$"),
    ("a negative threshold in a fairness comparison", lambda w: w["both"].compare_fairness(GENDER, threshold=-0.5),
     ValueError, "^threshold must be a finite number of at least 0"),
    ("no interval in accumulated local effects", lambda w: w["ts"].explain_ale(features="a", grid_resolution=0),
     ValueError, "^grid_resolution must be a whole number of at least 1 \\(the number of quantile intervals of a "
                 "numerical feature\\); got 0\\.$"),
    ("no interval for a pair's accumulated local effects",
     lambda w: w["ts"].explain_ale(features=("a", "b"), grid_resolution=0), ValueError,
     "^grid_resolution must be a whole number of at least 1"),
    ("a fractional interval count", lambda w: w["ts"].explain_ale(features="a", grid_resolution=1.5), ValueError,
     "^grid_resolution must be a whole number of at least 1 .*; got 1.5\\.$"),
    ("a grid of one point in partial dependence", lambda w: w["ts"].explain_pdp(features="a", grid_resolution=1),
     ValueError, GRID % "1"),
    ("no grid in the H-statistic", lambda w: w["ts"].explain_hstatistic(features=("a", "b"), grid_resolution=0),
     ValueError, GRID % "0"),
    ("falling percentiles in partial dependence", lambda w: w["ts"].explain_pdp(features="a", percentiles=(0.9, 0.1)),
     ValueError, PERCENTILES % "\\(0.9, 0.1\\)"),
    ("equal percentiles in partial dependence", lambda w: w["ts"].explain_pdp(features="a", percentiles=(0.5, 0.5)),
     ValueError, PERCENTILES % "\\(0.5, 0.5\\)"),
    ("a percentile above 1 in the H-statistic",
     lambda w: w["ts"].explain_hstatistic(features=("a", "b"), percentiles=(0, 1.5)), ValueError,
     PERCENTILES % "\\(0, 1.5\\)"),
    ("one percentile", lambda w: w["ts"].explain_pdp(features="a", percentiles=(0.1,)), ValueError,
     PERCENTILES % "\\(0.1,\\)"),
    ("percentiles given as text", lambda w: w["ts"].explain_pdp(features="a", percentiles="ab"), ValueError,
     PERCENTILES % "'ab'"),
    ("an unknown perturbation", lambda w: w["ts"].diagnose_robustness(perturb_method="gaussian"), ValueError,
     PERTURB % "'gaussian'"),
    ("an unknown perturbation in slicing robustness",
     lambda w: w["ts"].diagnose_slicing_robustness(features="a", perturb_method="Normal"), ValueError,
     PERTURB % "'Normal'"),
    ("an unknown perturbation in a robustness comparison",
     lambda w: w["both"].compare_robustness(perturb_method="uniform"), ValueError, PERTURB % "'uniform'"),
    ("an unknown perturbation in a slicing robustness comparison",
     lambda w: w["both"].compare_slicing_robustness(features="a", perturb_method=None), ValueError,
     PERTURB % "None"),
    ("an unknown perturbation in a perturbed residual cluster",
     lambda w: w["ts"].diagnose_residual_cluster(response_type="abs_residual_perturb", perturb_method="gaussian"),
     ValueError, PERTURB % "'gaussian'"),
    ("no cluster", lambda w: w["ts"].diagnose_residual_cluster(n_clusters=0), ValueError,
     "^n_clusters must be a whole number of at least 1; got 0\\.$"),
    ("no cluster under random-forest proximity",
     lambda w: w["ts"].diagnose_residual_cluster(n_clusters=-2, cluster_method="rf"), ValueError,
     "^n_clusters must be a whole number of at least 1; got -2\\.$"),
    ("no cluster in a residual cluster comparison", lambda w: w["both"].compare_residual_cluster(n_clusters=0),
     ValueError, "^n_clusters must be a whole number of at least 1; got 0\\.$"),
    *[("n_clusters=%r in the worst-cluster resilience" % (count,),
       lambda w, count=count: w["ts"].diagnose_resilience(method="worst-cluster", n_clusters=count), ValueError,
       "^n_clusters must be a whole number of at least 1; got %s\\.$" % re.escape(repr(count)))
      for count in (0, 2.5, "3", None)],
    ("n_clusters=10**6 in the worst-cluster resilience",
     lambda w: w["ts"].diagnose_resilience(method="worst-cluster", n_clusters=10 ** 6), ValueError,
     CLUSTERS % (10 ** 6, "16 rows", "test", 16)),
    ("one cluster more than the test rows in a resilience comparison",
     lambda w: w["both"].compare_resilience(method="worst-cluster", n_clusters=17), ValueError,
     CLUSTERS % (17, "16 rows", "test", 16)),
    ("500 clusters of 16 rows under random-forest proximity",
     lambda w: w["ts"].diagnose_residual_cluster(cluster_method="rf", n_clusters=500), ValueError,
     CLUSTERS % (500, "16 rows", "test", 16)),
    ("500 clusters of 16 rows under learning trajectories",
     lambda w: w["ts"].diagnose_residual_cluster(cluster_method="ltc", n_clusters=500), ValueError,
     CLUSTERS % (500, "16 rows", "test", 16)),
    ("more clusters than the rows sampled for k-medoids",
     lambda w: w["ts"].diagnose_residual_cluster(cluster_method="rf", n_clusters=6, sample_size=5), ValueError,
     CLUSTERS % (6, "5 rows sampled \\(sample_size=5\\)", "test", 5)),
    ("more clusters than the rows of interval widths",
     lambda w: w["ts"].diagnose_residual_cluster(response_type="pi_width", cluster_method="rf", n_clusters=9),
     ValueError, CLUSTERS % (9, "8 rows evaluated \\(the others calibrate the intervals\\)", "test", 8)),
    ("more clusters than the train rows in a residual cluster comparison",
     lambda w: w["both"].compare_residual_cluster(dataset="train", n_clusters=65), ValueError,
     CLUSTERS % (65, "64 rows", "train", 64)),
    ("a test split divided at a share that leaves no calibration row",
     lambda w: w["ts"].diagnose_reliability(test_size=0.99), ValueError,
     "^The split 'test' has 16 rows with a target, too few for the reliability test to divide: at test_size=0.99 "
     "it would keep 0 rows to calibrate on and 16 rows to evaluate, and it needs at least 1 row to calibrate on "
     "and 1 to evaluate\\. Give a larger split, a smaller test_size, or calibrate on another split with "
     "train_dataset\\.$"),
]

_BOUNDED_CASES = ([case[:2] + (ValueError if case[2] == UNKNOWN else InvalidArgument,) + case[2:]
                   for case in FEATURE_CASES]
                  + [case[:2] + (TypeError,) + case[2:] for case in SET_CASES]
                  + [case[:2] + (ValueError,) + case[2:] for case in GROUP_CASES + BOUND_CASES]
                  + [case[:2] + (_not_a_feature(),) + case[2:] for case in NAME_CASES]
                  + ARGUMENT_BOUND_CASES)


@pytest.mark.parametrize("call, error, message", [case[1:] for case in _BOUNDED_CASES],
                         ids=[case[0] for case in _BOUNDED_CASES])
def test_refused_by_name_before_the_model_is_asked(bounded, capsys, call, error, message):
    import tracemalloc

    bounded["counted"].calls = 0
    tracemalloc.start()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(error, match=message) as raised:
                call(bounded)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    text = str(raised.value)
    for foreign in ("scale < 0", "unhashable", "is not in list", "unsupported operand", "InvalidParameterError",
                    "must be an int in the range", "expected non-negative integer", "invalid literal",
                    "cannot convert", "out of bounds", "not iterable", "Found array with", "has no attribute",
                    "only integers", "need at least one array", "Columns must be same length", "List"):
        assert foreign not in text
    # Nothing started: no prediction, no progress bar, nothing the size of the data allocated.
    assert bounded["counted"].calls == 0
    assert capsys.readouterr().err == ""
    assert peak < 4 << 20


SMALL_WEAKNESS = dict(geometry_num_trees=5, geometry_max_iters=2, mi_n_estimators=5, mi_n_splits=2)


@pytest.mark.parametrize("call", [
    lambda w: w["ts"].diagnose_slicing_accuracy(features=("a", "b"), bins=16),
    lambda w: w["ts"].diagnose_slicing_overfit(features="a", bins=np.int64(64)),
    lambda w: w["both"].compare_slicing_accuracy(features="a", method="quantile", bins=16),
    lambda w: w["ts"].diagnose_weakness_region(bins=80, min_count=1, **SMALL_WEAKNESS),
    lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_features=["a", "b"], bins=16),
    lambda w: w["both"].compare_slicing_accuracy(features="a", method="precompute", bins={"a": [-1.0, 0.0, 1.0]}),
    lambda w: w["ts"].diagnose_mitigate_unfair_binning(GENDER, binning_method="precompute", bins={"a": [0.0]}),
    lambda w: w["ts"].diagnose_robustness(noise_levels=0, perturb_features=["a", "b"], n_repeats=2),
    lambda w: w["ts"].diagnose_robustness(noise_levels=(0, 0.2), n_repeats=2),
    lambda w: w["ts"].diagnose_slicing_robustness(features="a", noise_levels=0.0, n_repeats=2),
    lambda w: w["ts"].explain_pfi(random_state=2 ** 32 - 1, n_repeats=2),
    lambda w: w["ts"].diagnose_reliability(random_state=np.int64(7), test_size=0.3),
    lambda w: w["ts"].explain_pdp(features=("a", "b"), grid_resolution=3),
    lambda w: w["ts"].diagnose_slicing_accuracy(features="z"),
    lambda w: w["ts"].diagnose_residual_analysis(features="y"),
    lambda w: w["ts"].diagnose_resilience(alphas=(-0.2, 0.5, 1.0)),
    lambda w: w["both"].compare_fairness(GENDER),
    lambda w: w["ts"].explain_pdp(features=np.array(["a", "b"]), grid_resolution=3),
    lambda w: w["ts"].explain_hstatistic(features=["a", "b"], grid_resolution=3),
    lambda w: w["ts"].diagnose_slicing_accuracy(features=(("a",), ("b",), ("z",))),
    lambda w: w["ts"].diagnose_robustness(perturb_features=np.array(["a", "c"]), noise_levels=(0.0, 0.1),
                                          n_repeats=1),
    lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=(0, 1)),
    lambda w: w["ts"].diagnose_mitigate_unfair_thresholding(GENDER, proba_cutoff=np.array([0.25, 0.5])),
    lambda w: w["ts"].diagnose_resilience(alphas=(0.5,)),
    lambda w: w["ts"].explain_pfi(sample_size=None, n_repeats=1),
    lambda w: w["ts"].explain_pdp(features="a", sample_size=1, grid_resolution=3),
    lambda w: w["ts"].diagnose_residual_analysis(features="z", sample_size=None),
    lambda w: w["ts"].explain_lime(sample_index=-16),
    lambda w: w["ts"].explain_shap(sample_index=np.int64(15), baseline_sample_index=np.array([0, 63, -64]),
                                   baseline_sample_size=5),
    lambda w: w["ts"].explain_lime(dataset="train", sample_index=63),
    lambda w: w["ts"].diagnose_weakness_region(weak_fraction=0, **SMALL_WEAKNESS),
    lambda w: w["ts"].diagnose_weakness_region(weak_fraction=1.0, min_count=np.int64(5), **SMALL_WEAKNESS),
    lambda w: w["ts"].diagnose_fairness(GENDER, threshold=0.8),
    lambda w: w["ts"].diagnose_fairness(GENDER, threshold=0),
    lambda w: w["ts"].explain_ale(features=("a", "b"), grid_resolution=1),
    lambda w: w["ts"].explain_pdp(features="a", grid_resolution=2, percentiles=(0.05, np.float64(0.95))),
    lambda w: w["ts"].explain_pdp(features="a", grid_resolution=3, percentiles=[0.05, 0.95]),
    lambda w: w["ts"].explain_hstatistic(features=("a", "b"), grid_resolution=3, percentiles=[0, 1]),
    lambda w: w["ts"].explain_hstatistic(features=("a", "b"), grid_resolution=np.int64(2), percentiles=(0, 1)),
    lambda w: w["ts"].diagnose_robustness(perturb_method="quantile", n_repeats=1),
    lambda w: w["ts"].diagnose_residual_cluster(n_clusters=1, n_estimators=5),
    lambda w: w["ts"].diagnose_resilience(method="worst-cluster", n_clusters=16),
    lambda w: w["ts"].diagnose_resilience(method="worst-sample", n_clusters=1000),
    lambda w: w["ts"].diagnose_residual_cluster(cluster_method="rf", n_clusters=16, n_estimators=5),
    lambda w: w["ts"].diagnose_residual_cluster(cluster_method="ltc", n_clusters=np.int64(16), n_estimators=5),
    lambda w: w["ts"].diagnose_reliability(test_size=0.9),
], ids=["bins as many as the test rows", "bins as many as the train rows, a NumPy integer",
        "bins as many as the test rows in a comparison", "a weakness grid of as many bins as rows",
        "bins as many as the test rows in the binning mitigation, features as a list",
        "bin edges with precompute in a comparison", "bin edges with precompute in the binning mitigation",
        "zero noise, perturbed features as a list", "zero noise among levels", "zero noise in slicing robustness",
        "the largest seed", "a NumPy seed and a test size", "a pair as a tuple in partial dependence",
        "an inactive column sliced", "residuals against the target", "fractions at or below 0 and at 1",
        "two groups both present in a comparison", "an array of names in partial dependence",
        "a list of names in the H-statistic", "a slicing batch of three columns",
        "an array of perturbed features", "cut-offs at 0 and 1", "an array of cut-offs",
        "one fraction", "every row sampled", "one row sampled", "every row of the residual analysis",
        "the first test row counted from the end", "the last test row and baseline rows at both ends",
        "the last train row", "a weak fraction of 0", "a weak fraction of 1, a least count as a NumPy integer",
        "a fairness threshold", "a fairness threshold of 0", "one interval for a pair",
        "a grid of two points within percentiles", "percentiles as a list", "percentiles as a list in the H-statistic",
        "a grid of two points as a NumPy integer", "quantile perturbations", "one cluster",
        "as many k-means clusters as test rows", "a cluster count that the method does not read",
        "as many k-medoids clusters as test rows", "as many trajectory clusters as test rows, a NumPy integer",
        "a test size that leaves one calibration row"])
def test_what_stays_accepted_at_the_bounds(bounded, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert call(bounded).key


def test_one_name_is_one_feature_in_the_h_statistic(bounded):
    # One feature, not the letters of its name: and one feature has no pair to interact with.
    with pytest.raises(ValueError, match=r"^features='a' names one feature, and an interaction is measured between "
                       r"two features at least: name two or more, such as \('a', 'b'\)"):
        bounded["ts"].explain_hstatistic(features="a", grid_resolution=3)


@pytest.mark.parametrize("percentiles", [[0.1, 0.9], np.array([0.1, 0.9])], ids=["a list", "an array"])
def test_percentiles_as_a_list_are_the_tuple(bounded, percentiles):
    ts = bounded["ts"]
    as_tuple = ts.explain_pdp(features="a", grid_resolution=3, percentiles=(0.1, 0.9))
    as_given = ts.explain_pdp(features="a", grid_resolution=3, percentiles=percentiles)
    assert as_given.inputs["percentiles"] == (0.1, 0.9)
    np.testing.assert_array_equal(as_given.value["Value"], as_tuple.value["Value"])
    np.testing.assert_array_equal(as_given.value["Effect"], as_tuple.value["Effect"])
    pairs = [ts.explain_hstatistic(features=("a", "b"), grid_resolution=3, percentiles=form)
             for form in ((0.1, 0.9), percentiles)]
    pd.testing.assert_frame_equal(pairs[0].table, pairs[1].table)


# ---------------------------------------------------------------------- columns, targets and splits as users give them


def spans(X_in):
    return X_in.assign(span=pd.to_timedelta(np.arange(len(X_in)) % 9, unit="D"))


def flags_with_a_hole():
    flags = Y.astype(float)
    flags[7] = np.nan
    return flags


@pytest.fixture(scope="module")
def typed(module_mlflow_home):
    """Data sets of columns as pandas and users give them, with suites over them."""
    from quorlin import DataSet, TestSuite

    def data_set(name, frame):
        ds = DataSet(name=name)
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.set_random_split(random_state=0)
        return ds

    flags = data_set("typed-flags", X.assign(y=flags_with_a_hole()))
    # Two values make the target categorical, gap or not; declared numerical, it makes a
    # regression task, on which a classifier is refused.
    flags.set_feature_type("y", "numerical")
    flags.set_target("y")
    known = ~np.isnan(np.ravel(flags.train_y))
    flag_model = lgbm_clf().fit(flags.train_x[known], np.ravel(flags.train_y)[known])
    labels = data_set("typed-labels", X.assign(y=np.where(Y == 1, "yes", "no").astype(object)))
    regressor = QoElasticNet().fit(labels.train_x, (np.ravel(labels.train_y) == "yes").astype(float))
    return {
        "flags": flags,
        "flag_suite": TestSuite(flags, flag_model, name="typed-flags"),
        "flag_compared": TestSuite(flags, models=[xgb_reg().fit(flags.train_x[known], np.ravel(flags.train_y)[known]),
                                                  flag_model], name="typed-flags-compared"),
        "regressor_suite": TestSuite(labels, regressor, name="typed-labels"),
        "spans": data_set("typed-spans", spans(X).assign(y=Y)),
        "codes": data_set("typed-codes", X.assign(code=np.where(Y == 1, b"u", b"v"), y=Y)),
        "fitted_on_days": xgb_clf().fit(spans(X).assign(span=np.arange(N) % 9.0), Y),
    }


KIND = ("^The model QoLGBMClassifier is a classifier, but the data set 'typed-flags' is a 'Regression' task "
        "\\(its target 'y' is typed 'numerical'\\), so its tests would score the classifier with regression "
        "metrics\\. If the target holds classes, say so with set_task_type\\(\"Classification\"\\) on the data "
        "set; otherwise test a regressor\\.$")
SPAN = ("^QoXGBClassifier needs numbers, but X holds time spans in column 'span' \\(for example "
        "Timedelta\\('\\d days 00:00:00'\\)\\); models read numbers, not time spans: convert them to numbers first "
        "\\(for example the seconds, with Series.dt.total_seconds\\(\\)\\), or leave the column out of the "
        "features \\(with a data set, DataSet.set_inactive_features\\)\\.$")

TYPED_CASES = [
    ("a classifier on a regression data set", lambda w: w["flag_suite"].diagnose_accuracy_table(), KIND),
    ("a classifier on a regression data set, in a slicing test",
     lambda w: w["flag_suite"].diagnose_slicing_accuracy(features="a"), KIND),
    ("a classifier among the compared models of a regression data set",
     lambda w: w["flag_compared"].compare_accuracy_table(),
     "^The models\\[1\\] QoLGBMClassifier is a classifier, but the data set 'typed-flags' is a 'Regression' task"),
    ("a regressor on a classification data set", lambda w: w["regressor_suite"].explain_pfi(),
     "^The model QoElasticNet is a regressor, but the data set 'typed-labels' is a 'Classification' task \\(its "
     "target 'y' is typed 'categorical'\\), so its tests would score the regressor with classification metrics\\. "
     "Test a classifier, or, if the target holds numbers to predict, say so with set_task_type\\(\"Regression\"\\) "
     "on the data set\\.$"),
    ("a time span column", lambda w: xgb_clf().fit(spans(X), Y), SPAN),
    ("a time span column of a data set", lambda w: xgb_clf().fit(w["spans"].train_x, w["spans"].train_y), SPAN),
    ("a time span column when scoring", lambda w: w["fitted_on_days"].predict_proba(spans(X)), SPAN),
    ("a time span column of a data set when scoring",
     lambda w: w["fitted_on_days"].predict_proba(w["spans"].test_x), SPAN),
    ("a column of bytes of a data set",
     lambda w: QoLogisticRegression().fit(w["codes"].train_x, w["codes"].train_y),
     # The linear models encode the columns they are told are categorical: the refusal says how.
     "^QoLogisticRegression needs numbers, but X holds text in column 'code' \\(for example b'[uv]', b'[uv]'\\); "
     "encode such columns as numbers first .*, or use a model that encodes text itself, or tell this model the "
     "columns' types: "
     "QoLogisticRegression\\(feature_types=ds\\.feature_types\\), with ds the data set, one-hot encodes the "
     "categorical columns itself \\(a missing value is a category of its own\\)\\.$"),
]


@pytest.mark.parametrize("call, message", [case[1:] for case in TYPED_CASES], ids=[case[0] for case in TYPED_CASES])
def test_columns_and_models_that_do_not_fit_are_refused_by_name(typed, capsys, call, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message) as raised:
            call(typed)
    for foreign in LIBRARY_WORDS + ("at position",):
        assert foreign not in str(raised.value)
    # Refused before any work: no progress bar was started.
    assert capsys.readouterr().err == ""


def decimals_with_a_gap(values):
    from decimal import Decimal

    column = pd.Series([Decimal(str(round(v, 3))) for v in values], dtype=object)
    column[4] = None
    return column


def booleans_with_a_gap(flags):
    column = pd.Series([bool(v) for v in flags], dtype=object)
    column[6] = None
    return column


LABELS = np.where(Y == 1, "yes", "no")

# Columns typed by their values: the model is fitted on the data set's arrays, scored in its
# accuracy table, and the column is sliced.
TYPED_ROADS = [
    ("a category of numbers", X.assign(k=pd.Categorical(np.arange(N) % 3), y=Y), "k",
     ["numerical", "numerical", "numerical", "categorical"], lgbm_clf),
    ("an object target", X.assign(y=LABELS.astype(object)), "a", ["numerical"] * 3, QoLogisticRegression),
    ("a text Categorical target", X.assign(y=pd.Categorical(LABELS)), "a", ["numerical"] * 3, lgbm_clf),
    ("a text Categorical target with an unused category",
     X.assign(y=pd.Categorical(LABELS, categories=["maybe", "no", "yes"])), "b", ["numerical"] * 3,
     lambda: QoSKLearnClassifier(LogisticRegression())),
    ("a string target", X.assign(y=pd.Series(LABELS, dtype="string")), "a", ["numerical"] * 3, lgbm_clf),
    ("decimals with a missing value", X.assign(a=decimals_with_a_gap(X["a"]), y=Y), "a", ["numerical"] * 3, lgbm_clf),
    ("booleans with a missing value", X.assign(f=booleans_with_a_gap(X["c"] > 0), y=Y), "f",
     ["numerical", "numerical", "numerical", "categorical"], lgbm_clf),
    ("a category of text, encoded", X.assign(t=pd.Categorical(np.where(X["c"] > 0, "up", "down")), y=Y), "t",
     ["numerical", "numerical", "numerical", "categorical"], QoLogisticRegression),
    ("pyarrow booleans with missing values",
     X.assign(f=pd.Series(np.where(np.arange(N) % 5 == 0, None, X["c"] > 0), dtype="bool[pyarrow]"), y=Y), "f",
     ["numerical", "numerical", "numerical", "categorical"], xgb_clf),
]


@pytest.mark.parametrize("frame, sliced, types, make", [case[1:] for case in TYPED_ROADS],
                         ids=[case[0] for case in TYPED_ROADS])
def test_columns_typed_by_their_values_walk_the_main_road(module_mlflow_home, frame, sliced, types, make):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="typed-road")
    ds.load_dataframe(frame)
    assert ds.feature_types == types and ds.task_type == "Classification"
    if sliced == "t":
        # Text reaches models encoded.
        ds.encode_categorical()
        ds.preprocess()
    ds.set_random_split(random_state=0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model = make().fit(ds.train_x, ds.train_y)
        suite = TestSuite(ds, model, name="typed-road")
        table = suite.diagnose_accuracy_table().table
        segments = suite.diagnose_slicing_accuracy(features=sliced).table
    assert list(table.columns) == ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
    assert np.isfinite(table.to_numpy(dtype=float)).all()
    assert len(segments) > 1 and segments["Size"].sum() == len(ds.test_idx)
    # Nothing was left out: every target has a value.
    assert not [w for w in caught if "no target value" in str(w.message)]


def rows(split, positions):
    return lambda ds: getattr(ds, "set_" + split + "_idx")(list(positions))


SHARED = ("^The train and test splits share %d rows? \\(of %d train and %d test rows\\), such as %s: a model "
          "fitted on train is scored on rows it has seen\\. Give %s rows that the other split does not hold, "
          "unless you mean them to be in both\\.$")

SPLIT_CASES = [
    ("test rows that train holds", [rows("train", range(0, 60)), rows("test", range(50, 80))],
     SHARED % (10, 60, 30, "50, 51, 52, 53, 54, \\.\\.\\.", "test_idx")),
    ("train rows that test holds", [rows("test", range(50, 80)), rows("train", [79, 3, 79])],
     SHARED % (1, 2, 30, "79", "train_idx")),
    ("one table as both splits", [rows("train", range(N)), rows("test", range(N))],
     SHARED % (80, 80, 80, "0, 1, 2, 3, 4, \\.\\.\\.", "test_idx")),
    ("splits apart", [rows("train", range(0, 60)), rows("test", range(60, 80))], None),
    ("a random split after overlapping rows", [rows("train", range(0, 60)), rows("test", range(50, 80)),
                                               lambda ds: ds.set_random_split(random_state=3)], None),
    ("a repeated train row", [rows("train", [1, 1, 2]), rows("test", [5, 6])], None),
]


@pytest.mark.parametrize("steps, message", [case[1:] for case in SPLIT_CASES], ids=[case[0] for case in SPLIT_CASES])
def test_rows_in_both_splits_are_counted_in_a_warning(steps, message):
    from quorlin import DataSet

    ds = DataSet(name="typed-overlap")
    ds.load_dataframe(X.assign(y=Y))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for step in steps[:-1]:
            step(ds)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        steps[-1](ds)
    shared = [str(w.message) for w in caught if "share" in str(w.message)]
    if message is None:
        assert shared == []
    else:
        assert len(shared) == 1 and re.match(message, shared[0]), shared
        assert caught[0].filename == __file__  # the warning points at the caller's line
    assert ds.is_splitted()


def test_a_classifier_is_taken_once_the_data_set_says_its_task(module_mlflow_home):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="typed-flags-classes")
    ds.load_dataframe(X.assign(y=flags_with_a_hole()))
    ds.set_random_split(random_state=0)
    # The gap leaves the 0/1 target categorical; declared numerical, the task is a regression.
    assert ds.target_feature_type == "categorical" and ds.task_type == "Classification"
    ds.set_feature_type("y", "numerical")
    ds.set_target("y")
    assert ds.task_type == "Regression"
    ds.set_task_type("Classification")  # the way out the refusal names
    known = ~np.isnan(np.ravel(ds.train_y))
    model = lgbm_clf().fit(ds.train_x[known], np.ravel(ds.train_y)[known])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = TestSuite(ds, model, name="typed-flags-classes").diagnose_accuracy_table().table
    assert list(table.columns)[0] == "AUC" and np.isfinite(table.to_numpy(dtype=float)).all()
    split = "train" if 7 in ds.train_idx else "test"
    assert ("1 of %d rows of the split '%s' have no target value" % (len(getattr(ds, split + "_idx")), split)
            in " ".join(str(w.message) for w in caught))


# ---------------------------------------------------------------------- values no column type holds


MONTHS = pd.Series(pd.period_range("2021-01", periods=N, freq="M"))
RANGES = pd.Series(pd.interval_range(0, N))
PERIODS = ("^Column 'when' holds pandas periods, which are neither numbers, text nor dates: the data set cannot "
           "type it and no model reads periods\\. Convert it first, for example frame\\['when'\\]"
           "\\.dt\\.to_timestamp\\(\\) \\(their start dates\\), or frame\\['when'\\]\\.astype\\(str\\) to keep "
           "it as categories\\.$")
INTERVALS = ("^Column 'when' holds pandas intervals, .*frame\\['when'\\]\\.array\\.mid \\(their midpoints, "
             "numbers\\), or frame\\['when'\\]\\.astype\\(str\\)")
TIME_TARGET = "^The target y \\('%s'\\) holds %s \\(for example %s\\), but a regressor needs a numeric target; %s"
DATE_TARGET = ("^The column 'when' cannot be the target: it holds dates \\(for example %s\\), and a target is a "
               "number to predict or a label of two classes\\. Derive a number from the dates first")
DAYS = "derive numbers from them first, for example the days since a start date\\.$"
SECONDS = "convert them to numbers first, for example the seconds, with Series\\.dt\\.total_seconds\\(\\)\\.$"


def stamps(tz=None):
    return pd.Series(pd.date_range("2021-03-01", periods=N, freq="D", tz=tz), name="when")


def hours():
    return pd.Series(pd.to_timedelta(np.arange(N), unit="h"), name="took")


def loaded_as(frame, target=None, task=None):
    from quorlin import DataSet

    ds = DataSet(name="untyped")
    ds.load_dataframe(frame)
    if target is not None:
        ds.set_target(target)
    if task is not None:
        ds.set_task_type(task)
    ds.set_random_split(random_state=0)
    return ds


def refused_load(frame):
    return lambda ds, model: ds.load_dataframe(frame)


def refused_fit(X_in, y):
    return lambda ds, model: model.fit(X_in, y)


def refused_fit_on(frame, target, task=None):
    def call(ds, model):
        data = loaded_as(frame, target, task)
        model.fit(data.train_x, data.train_y)
    return call


UNTYPED_CASES = [
    ("a column of periods", refused_load(X.assign(when=MONTHS, y=Y)), PERIODS),
    ("a column of periods with a gap", refused_load(X.assign(when=MONTHS.where(np.arange(N) != 3), y=Y)), PERIODS),
    ("periods as general objects", refused_load(X.assign(when=MONTHS.astype(object), y=Y)), PERIODS),
    ("a category of periods", refused_load(X.assign(when=MONTHS.astype("category"), y=Y)), PERIODS),
    ("a column of intervals", refused_load(X.assign(when=RANGES, y=Y)), INTERVALS),
    ("two columns of periods", refused_load(X.assign(when=MONTHS, then=MONTHS, y=Y)),
     "^Columns 'when', 'then' hold pandas periods, .* the data set cannot type them .*Convert each first"),
    # Every such column is named, whatever it holds: before, only the periods were.
    ("a column of periods and one of intervals", refused_load(X.assign(when=MONTHS, span=RANGES, y=Y)),
     "^Column 'when' holds pandas periods and column 'span' holds pandas intervals, which are neither numbers, "
     "text nor dates: the data set cannot type them and no model reads periods or intervals\\. Convert each first, "
     "for example frame\\['when'\\]\\.dt\\.to_timestamp\\(\\) \\(their start dates\\) and "
     "frame\\['span'\\]\\.array\\.mid \\(their midpoints, numbers\\), or frame\\['when'\\]\\.astype\\(str\\)"),
    ("a train and test pair with periods",
     lambda ds, model: ds.load_dataframe_train_test(X.assign(when=MONTHS, y=Y)[:60], X.assign(when=MONTHS, y=Y)[60:]),
     PERIODS),
    ("an extra split with periods",
     lambda ds, model: ds.set_raw_extra_data("later", X.assign(when=MONTHS, y=TARGET)),
     PERIODS),
    ("dates with a time zone as a regression target", refused_fit(X, stamps("UTC")),
     TIME_TARGET % ("when", "dates", "Timestamp\\('2021-03-01 00:00:00\\+0000', tz='UTC'\\)", DAYS)),
    ("dates as a regression target", refused_fit(X, stamps()),
     TIME_TARGET % ("when", "dates", "Timestamp\\('2021-03-01 00:00:00'\\)", DAYS)),
    ("time spans as a regression target", refused_fit(X, hours()),
     TIME_TARGET % ("took", "time spans", "Timedelta\\('0 days 00:00:00'\\)", SECONDS)),
    ("time spans as a regression target, as an array", refused_fit(X, hours().to_numpy()),
     "^y holds time spans \\(for example Timedelta\\('0 days 00:00:00'\\)\\), but a regressor needs a numeric target"),
    # A data set refuses a column of dates as its target at set_target, before the fit.
    ("dates with a time zone as the target of a data set",
     refused_fit_on(X.assign(when=stamps("Europe/Paris")), "when", "Regression"),
     DATE_TARGET % "'2021-03-01 00:00:00\\+01:00'"),
    ("time spans as the target of a data set", refused_fit_on(X.assign(took=hours()), "took"),
     TIME_TARGET % ("took", "time spans", "Timedelta\\('\\d+ days \\d\\d:00:00'\\)", SECONDS)),
    ("day-first dates written as text as a regression target", refused_fit(X, stamps().dt.strftime("%d/%m/%Y")),
     TIME_TARGET % ("when", "dates written as text", "'01/03/2021'", DAYS)),
    ("dates written as text in string storage as a regression target",
     refused_fit(X, stamps().dt.strftime("%Y-%m-%d").astype("string")),
     TIME_TARGET % ("when", "dates written as text", "'2021-03-01'", DAYS)),
    ("dates written as text as the target of a data set",
     refused_fit_on(X.assign(when=stamps().dt.strftime("%Y-%m-%d")), "when", "Regression"),
     DATE_TARGET % "'2021-03-01'"),
]


@pytest.mark.parametrize("call, message", [case[1:] for case in UNTYPED_CASES],
                         ids=[case[0] for case in UNTYPED_CASES])
def test_values_that_no_type_holds_are_refused_by_name(call, message):
    ds = loaded_as(X.assign(when=MONTHS.astype(str), y=TARGET))
    raw, record = ds._DataSetBase__raw_data, ds.meta_info
    model = xgb_reg()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message) as raised:
            call(ds, model)
    for foreign in LIBRARY_WORDS + ("Timestamp' object", "typestr"):
        assert foreign not in str(raised.value)
    # Nothing started: the data set holds what it held, the model is not fitted.
    assert ds._DataSetBase__raw_data is raw and ds.meta_info is record and ds.get_extra_data_list() == []
    with pytest.raises(NotFittedError):
        model.predict(X)


@pytest.mark.parametrize("frame, types", [
    (X.assign(when=MONTHS.dt.to_timestamp(), y=TARGET), ["numerical"] * 3 + ["date"]),
    (X.assign(when=MONTHS.astype(str), y=TARGET), ["numerical"] * 3 + ["date"]),  # "2021-01" and so on
    (X.assign(when=RANGES.array.mid, y=TARGET), ["numerical"] * 4),
    (X.assign(when=RANGES.astype(str), y=TARGET), ["numerical"] * 3 + ["categorical"]),
], ids=["periods as dates", "periods as text", "intervals as midpoints", "intervals as text"])
def test_periods_and_intervals_converted_as_the_refusal_says_load(frame, types):
    ds = loaded_as(frame)
    assert ds.feature_types == types and ds.task_type == "Regression"


@pytest.mark.parametrize("y", [hours().dt.total_seconds(), (stamps() - stamps()[0]).dt.days,
                               pd.Series(TARGET, name="when")], ids=["seconds", "days", "numbers"])
def test_time_targets_converted_to_numbers_are_fitted(y):
    model = xgb_reg().fit(X, y)
    assert np.isfinite(model.predict(X)).all()


# ---------------------------------------------------------------------- infinite values sliced, tiny splits


@pytest.fixture(scope="module")
def infinite(module_mlflow_home):
    """A split table whose feature "a" holds infinite values in both splits, with suites of models
    that take any input (their probabilities come from a function) and count their calls."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoClassifier

    frame = X.assign(y=Y)
    frame.loc[::9, "a"] = np.inf
    frame.loc[1::13, "a"] = -np.inf
    ds = DataSet(name="infinite")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    test_rows = np.asarray(ds.test_idx)
    ds.set_protected_data(pd.DataFrame({"Gender": np.arange(N) % 2}))
    model = QoClassifier(lambda rows: np.column_stack([np.full(len(rows), 0.4), np.full(len(rows), 0.6)]), name="flat")
    other = QoClassifier(lambda rows: np.column_stack([np.full(len(rows), 0.3), np.full(len(rows), 0.7)]), name="other")
    counted = _Counted(model, other)
    in_test = int(np.isinf(frame["a"].to_numpy()[test_rows]).sum())
    in_train = int(np.isinf(frame["a"].to_numpy()).sum()) - in_test
    return {"ts": TestSuite(ds, model, name="infinite"), "both": TestSuite(ds, models=[model, other], name="infinite-both"),
            "counted": counted, "in_test": in_test, "in_train": in_train}


INFINITE = ("^Feature 'a' holds infinite values in %d rows of the split '%s': slicing cuts a numerical feature into "
            "bins between its least and largest values, which must be finite\\. Replace them \\(by missing values, "
            "which get a segment of their own, or by a large finite number\\) or leave those rows out\\.$")

INFINITE_CASES = [
    ("one feature", lambda w: w["ts"].diagnose_slicing_accuracy(features="a"), "test"),
    ("one feature by quantiles", lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="quantile"), "test"),
    ("a pair", lambda w: w["ts"].diagnose_slicing_accuracy(features=("b", "a")), "test"),
    ("a batch", lambda w: w["ts"].diagnose_slicing_accuracy(), "test"),
    ("under auto-xgb1", lambda w: w["ts"].diagnose_slicing_accuracy(features="b", method="auto-xgb1"), "test"),
    ("precompute without edges of the column",
     lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="precompute", bins={"b": [0.0]}), "test"),
    ("overfit, binned on train", lambda w: w["ts"].diagnose_slicing_overfit(features="a"), "train"),
    ("reliability", lambda w: w["ts"].diagnose_slicing_reliability(features="a"), "test"),
    ("robustness", lambda w: w["ts"].diagnose_slicing_robustness(features="a", n_repeats=1), "test"),
    ("fairness", lambda w: w["ts"].diagnose_slicing_fairness(GENDER, features="a"), "test"),
    ("a comparison", lambda w: w["both"].compare_slicing_accuracy(features="a"), "test"),
]


@pytest.mark.parametrize("call, split", [case[1:] for case in INFINITE_CASES], ids=[case[0] for case in INFINITE_CASES])
def test_infinite_values_of_a_sliced_column_are_refused_by_name_before_the_model_is_asked(infinite, capsys, call,
                                                                                         split):
    infinite["counted"].calls = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=INFINITE % (infinite["in_" + split], split)) as raised:
            call(infinite)
    assert "ascending order" not in str(raised.value)
    assert infinite["counted"].calls == 0
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("call", [
    lambda w: w["ts"].diagnose_slicing_accuracy(features="b"),
    lambda w: w["ts"].diagnose_slicing_accuracy(features="a", method="precompute", bins={"a": [-1.0, 0.0, 1.0]}),
], ids=["another column sliced", "the column cut at given edges"])
def test_slicing_beside_or_across_infinite_values_at_given_edges_stays_accepted(infinite, call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert call(infinite).key == "diagnose_slicing_accuracy"


@pytest.fixture(scope="module")
def one_test_row(module_mlflow_home):
    """Suites of a classifier and a regressor on a table split into 79 train rows and 1 test row."""
    from quorlin import DataSet, TestSuite

    suites = {}
    for task, target, make in (("classifier", Y, xgb_clf), ("regressor", TARGET, xgb_reg)):
        ds = DataSet(name="one-test-row-" + task)
        ds.load_dataframe(X.assign(y=target))
        ds.set_target("y")
        ds.set_train_idx(np.arange(N - 1))
        ds.set_test_idx([N - 1])
        suites[task] = TestSuite(ds, make().fit(ds.train_x, ds.train_y), name="one-test-row-" + task)
    return suites


DIVIDE = ("^The split 'test' has 1 row with a target, too few for the reliability test to divide: at test_size=0.5 it "
          "would keep 0 rows to calibrate on and 1 row to evaluate, and it needs at least %s to calibrate on")


@pytest.mark.parametrize("task, call, message", [
    ("classifier", lambda ts: ts.diagnose_reliability(), DIVIDE % "1 row"),
    ("regressor", lambda ts: ts.diagnose_reliability(), DIVIDE % "2 rows" + " \\(a regressor's are halved again\\)"),
    ("regressor", lambda ts: ts.diagnose_reliability(train_dataset="test", test_dataset="train"),
     "^The calibration split 'test' has 1 row with a target, too few to calibrate on: it takes at least 2 rows"),
    ("classifier", lambda ts: ts.diagnose_residual_cluster(response_type="pi_width", n_clusters=1), DIVIDE % "1 row"),
], ids=["a classifier's test split of one row", "a regressor's test split of one row",
        "a regressor calibrated on one row", "interval widths of one row clustered"])
def test_a_split_of_one_row_is_refused_by_name_in_the_reliability_test(one_test_row, task, call, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message) as raised:
            call(one_test_row[task])
    assert "train_test_split" not in str(raised.value) and "resulting train set" not in str(raised.value)


def test_a_classifier_calibrated_on_one_row_still_answers(one_test_row):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = one_test_row["classifier"].diagnose_reliability(train_dataset="test", test_dataset="train")
    assert len(result.value["interval"]["Width"]) == N - 1


# ---------------------------------------------------------------------- tuners


class _CountedXGB(QoXGBClassifier):
    """An XGBoost classifier that counts the fits of all its copies (a search fits copies)."""

    fits = 0

    def fit(self, *args, **kwargs):
        type(self).fits += 1
        return super().fit(*args, **kwargs)


@pytest.fixture(scope="module")
def tuned(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="tuned")
    ds.load_dataframe(X.assign(y=Y))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    return {"ds": ds, "model": _CountedXGB(n_estimators=3, max_depth=2, n_jobs=1)}


def tune(kind, *args, **kwargs):
    def call(w):
        from quorlin.models import ModelTuneGridSearch, ModelTuneOptuna, ModelTunePSO, ModelTuneRandomSearch

        tuner = {"grid": ModelTuneGridSearch, "random": ModelTuneRandomSearch, "optuna": ModelTuneOptuna,
                 "pso": ModelTunePSO}[kind]
        return tuner(w["ds"], w["model"]).run(*args, **kwargs)

    return call


MISSPELT = ("^%s names 'max_dept', which is not a parameter of the model _CountedXGB \\(did you mean 'max_depth'\\?\\): "
            "its parameters are those of its get_params\\(\\), .*'max_depth'")
SEARCH_SEED = "^random_state must be a whole number from 0 to 2\\*\\*32 - 1 \\(4294967295\\)%s or None, the seed"
FOLDS = ("^cv must be a whole number of folds of at least 2 \\(one fold leaves nothing to fit on\\), a splitter such as "
         "KFold\\(5\\), a list of \\(train, test\\) index pairs, or None for five folds; got %s\\.$")
NO_CANDIDATE = "^%s gives the parameter 'max_depth' no candidate: give at least one value"
REVERSED = ("^param_bounds gives 'learning_rate' the bounds \\(0.5, 0.01\\), whose low bound is above its high one: the "
            "box between them is empty\\. Give them as \\(low, high\\), such as \\(0.01, 0.5\\)\\.$")
NOT_A_PAIR = "^param_bounds gives 'learning_rate' the bounds %s: give a pair \\(low, high\\) of finite numbers"

TUNER_CASES = [
    ("a misspelt name in a grid", tune("grid", {"max_dept": [2, 3]}), MISSPELT % "param_grid"),
    ("a misspelt name in a random search", tune("random", {"max_dept": [2, 3]}), MISSPELT % "param_distributions"),
    ("a misspelt name in an Optuna search", tune("optuna", {"max_dept": [2, 3]}), MISSPELT % "param_distributions"),
    ("a misspelt name in a swarm", tune("pso", {"max_dept": (2, 3)}), MISSPELT % "param_bounds"),
    ("reversed bounds", tune("pso", {"learning_rate": (0.5, 0.01)}), REVERSED),
    ("empty bounds", tune("pso", {"learning_rate": ()}), NOT_A_PAIR % "\\(\\)"),
    ("bounds of text", tune("pso", {"learning_rate": ("a", "b")}), NOT_A_PAIR % "\\('a', 'b'\\)"),
    ("a categorical parameter without categories", tune("pso", {"booster": []}, {"booster": "categorical"}),
     "^param_bounds gives the categorical parameter 'booster' \\[\\]: give the list of its categories, at least one"),
    ("a negative seed of a swarm", tune("pso", {"learning_rate": (0.01, 0.5)}, random_state=-1), SEARCH_SEED % ""),
    ("a seed of Optuna above 2**32 - 1", tune("optuna", {"max_depth": [2, 3]}, random_state=2 ** 32),
     SEARCH_SEED % ""),
    ("a seed of a random search given as text", tune("random", {"max_depth": [2, 3]}, random_state="0"),
     SEARCH_SEED % ", a NumPy RandomState"),
    ("no draw in a random search", tune("random", {"max_depth": [2, 3]}, n_iter=0),
     "^n_iter must be a whole number of at least 1 \\(the number of candidates drawn\\); got 0\\.$"),
    ("no trial in an Optuna search", tune("optuna", {"max_depth": [2, 3]}, n_iter=0),
     "^n_iter must be a whole number of at least 1 \\(the number of trials\\); got 0\\.$"),
    ("no iteration of a swarm", tune("pso", {"max_depth": (2, 3)}, n_iter=0),
     "^n_iter must be a whole number of at least 1 \\(the number of swarm iterations\\); got 0\\.$"),
    ("a swarm of 1.5 particles", tune("pso", {"max_depth": (2, 3)}, n_particles=1.5),
     "^n_particles must be a whole number of at least 1 \\(the number of particles\\); got 1.5\\.$"),
    ("one fold in a grid", tune("grid", {"max_depth": [2, 3]}, cv=1), FOLDS % "1"),
    ("one fold in a random search", tune("random", {"max_depth": [2, 3]}, cv=1), FOLDS % "1"),
    ("no fold in an Optuna search", tune("optuna", {"max_depth": [2, 3]}, cv=0), FOLDS % "0"),
    ("a fractional fold count in a swarm", tune("pso", {"max_depth": (2, 3)}, cv=2.5), FOLDS % "2.5"),
    ("more folds than the train rows", tune("grid", {"max_depth": [2, 3]}, cv=65),
     "^cv=65 asks for more folds than the 64 rows of the split 'train' can fill: give at most 64\\.$"),
    ("an empty candidate list in a grid", tune("grid", {"max_depth": []}), NO_CANDIDATE % "param_grid"),
    ("an empty candidate list in a random search", tune("random", {"max_depth": []}),
     NO_CANDIDATE % "param_distributions"),
    ("an empty choice list in an Optuna search", tune("optuna", {"max_depth": []}),
     NO_CANDIDATE % "param_distributions"),
]


@pytest.mark.parametrize("call, message", [case[1:] for case in TUNER_CASES], ids=[case[0] for case in TUNER_CASES])
def test_tuner_arguments_are_refused_by_name_before_anything_is_fitted(tuned, call, message):
    _CountedXGB.fits = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=message) as raised:
            call(tuned)
    for foreign in ("InvalidParameterError", "Seed must be between", "need to be a non-empty sequence"):
        assert foreign not in str(raised.value)
    assert _CountedXGB.fits == 0


@pytest.mark.parametrize("kind, space", [("grid", {"max_depth": [-5, -3]}), ("random", {"max_depth": [-5, -3]}),
                                         ("optuna", {"max_depth": [-5, -3]}), ("pso", {"max_depth": (-5, -3)})])
def test_a_search_whose_fits_all_fail_ends_in_the_toolkits_words(tuned, kind, space):
    # XGBoost refuses a negative depth: every candidate fails in every fold.
    extra = {"pso": {"param_types": {"max_depth": "int"}, "n_iter": 1, "n_particles": 2},
             "optuna": {"n_iter": 2}, "random": {"n_iter": 2}}.get(kind, {})
    name = {"grid": "param_grid", "pso": "param_bounds"}.get(kind, "param_distributions")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match="^Every fit of the search failed: no candidate of " + name + " could be "
                                             "fitted on the split 'train', so there is nothing to rank\\.") as raised:
            tune(kind, space, cv=2, **extra)(tuned)
    assert "max_depth" in str(raised.value)
    assert "It is very likely that your model is misconfigured" not in str(raised.value)


@pytest.mark.parametrize("model, call", [
    (None, tune("grid", {"max_depth": [2]}, cv=[(np.arange(32), np.arange(32, 64))])),
    (None, tune("random", {"max_depth": [2, 3]}, n_iter=1, cv=2, random_state=np.random.RandomState(0))),
    (None, tune("pso", {"learning_rate": (0.1, 0.1)}, n_iter=1, n_particles=1, cv=2, random_state=None)),
    (None, tune("optuna", {"max_depth": [2]}, n_iter=1, cv=2, random_state=2 ** 32 - 1)),
    (None, tune("pso", {"learning_rate": np.array([0.05, 0.3])}, n_iter=1, n_particles=2, cv=2)),
    (lambda: QoSKLearnClassifier(make_pipeline(SimpleImputer(), LogisticRegression())),
     tune("grid", {"logisticregression__C": [0.1, 1.0], "name": ["m"]}, cv=2)),
], ids=["cv as (train, test) pairs", "a RandomState seed", "equal bounds, no seed", "the largest seed",
        "bounds as an array of two", "a wrapped pipeline's own parameter names"])
def test_tuner_arguments_that_stay_accepted(tuned, model, call):
    world = tuned if model is None else dict(tuned, model=model())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert call(world).table.shape[0] >= 1
