"""The common mistakes of a first session give errors that say what to do, never
an AttributeError or KeyError from deep inside."""
import re

import numpy as np
import pandas as pd
import pytest

from quorlin.models import QoXGBClassifier


def frame(n=200, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] - x[:, 1] + rng.normal(size=n) > 0).astype(int)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y})


@pytest.fixture(scope="module")
def world(module_mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    empty = DataSet(name="empty")
    unsplit = DataSet(name="unsplit")
    unsplit.load_dataframe(frame())
    unsplit.set_target("y")
    split = DataSet(name="split")
    split.load_dataframe(frame())
    split.set_target("y")
    split.set_random_split(random_state=0)
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1)
    model.fit(split.train_x, split.train_y)

    unsplit_zoo = ModelZoo(unsplit, name="mistakes-unsplit")
    unsplit_zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1))
    trained_zoo = ModelZoo(split, name="mistakes-trained")
    trained_zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1))
    trained_zoo.train_all(silent=True)
    # A table whose columns hold dates (as text) and nothing at all: neither can be the target.
    mixed = DataSet(name="mixed")
    mixed.load_dataframe(frame().drop(columns="y").assign(
        when=pd.date_range("2020-01-01", periods=200).strftime("%Y-%m-%d"), nothing=np.nan, y=frame()["y"]))
    return {
        "empty": empty,
        "mixed": mixed,
        "unsplit_suite": TestSuite(unsplit, model, name="mistakes"),
        "suite": TestSuite(split, model, name="mistakes"),
        "unsplit_zoo": unsplit_zoo,
        "new_zoo": ModelZoo(split, name="mistakes-new"),
        "trained_zoo": trained_zoo,
    }


NO_DATA = "^No data is loaded: load a data set first"
NO_SPLIT = "has no train/test split"

CASES = [
    ("target before loading", lambda w: w["empty"].set_target("y"), ValueError, NO_DATA),
    ("split before loading", lambda w: w["empty"].set_random_split(), ValueError, NO_DATA),
    ("feature names before loading", lambda w: w["empty"].feature_names, ValueError, NO_DATA),
    ("training before a split", lambda w: w["unsplit_zoo"].train_all(silent=True), ValueError,
     NO_SPLIT + ".*set_random_split"),
    ("accuracy table before a split", lambda w: w["unsplit_suite"].diagnose_accuracy_table(),
     ValueError, NO_SPLIT + ", so it has no 'train' split"),
    ("residual analysis before a split", lambda w: w["unsplit_suite"].diagnose_residual_analysis(),
     ValueError, NO_SPLIT + ", so it has no 'test' split"),
    ("explanation before a split", lambda w: w["unsplit_suite"].explain_pfi(),
     ValueError, NO_SPLIT + ", so it has no 'test' split"),
    ("drift test before a split", lambda w: w["unsplit_suite"].get_dataset().data_drift_test(),
     ValueError, NO_SPLIT + ", so it has no 'train' split"),
    ("leaderboard by a bare metric name", lambda w: w["trained_zoo"].leaderboard(order_by="AUC"),
     ValueError, "^order_by 'AUC' is not a leaderboard column; the columns are .*'test AUC'"),
    ("leaderboard before training", lambda w: w["new_zoo"].leaderboard(order_by="test AUC"),
     ValueError, "no model has been trained yet"),
    ("unknown metric name", lambda w: w["suite"].diagnose_accuracy_table(metric="auc"),
     ValueError, "^Invalid metric name encountered\\."),
    ("registering a plain dictionary", lambda w: w["suite"].register("t", {"key": "x"}),
     TypeError, "must be the ValidationResult that a test returned, not dict"),
    ("registering nothing", lambda w: w["suite"].register("t", None),
     TypeError, "not NoneType"),
    ("registering without a name", lambda w: w["suite"].register(None, w["suite"].diagnose_accuracy_table()),
     TypeError, "^name is None: give the name to register the test under, such as 'diagnose_accuracy_table' "
                "\\(register_name, when given, takes its place\\)\\.$"),
]


@pytest.mark.parametrize("call, error, message", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_mistake_gives_a_clear_error(world, call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(world)
    # Kinds that callers relied on stay, but the text is the toolkit's own.
    assert "object has no attribute" not in str(raised.value)


def test_unknown_metric_lists_the_valid_names(world):
    with pytest.raises(ValueError) as raised:
        world["suite"].diagnose_accuracy_table(metric="auc")
    # In the message itself, which a dashboard alert shows alone.
    message = str(raised.value)
    assert message.startswith("Invalid metric name encountered. 'auc' is not a metric name")
    assert not getattr(raised.value, "__notes__", None)
    for name in ("MSE", "MAE", "R2", "AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"):
        assert name in message


def test_errors_keep_the_kinds_callers_catch(world):
    # Reading the record of an empty data set stays an AttributeError, an unknown
    # leaderboard column a KeyError.
    with pytest.raises(AttributeError):
        world["empty"].feature_names
    assert not hasattr(world["empty"], "feature_names")
    with pytest.raises(KeyError):
        world["trained_zoo"].leaderboard(order_by="nope")
    assert list(world["trained_zoo"].leaderboard(order_by="test AUC").index) == ["QoXGBClassifier"]


def _loaded(split=False):
    """50 rows; split 40/10 when ``split`` is true, and two train rows inactive too when it is
    "with inactive rows"."""
    from quorlin import DataSet

    ds = DataSet(name="splits")
    ds.load_dataframe(frame(n=50))
    if split:
        ds.set_random_split(test_ratio=0.2, random_state=0)
    if split == "with inactive rows":
        ds.set_inactive_samples("train", [0, 1])
    return ds


def _split_state(ds):
    return ds.raw_train_idx, ds.raw_test_idx, ds.is_splitted(), ds.meta_info.inactive_sample_idx_train, ds.shape


EMPTY_TRAIN = (r"^train_idx is empty: it would leave the data set with no train rows \(0 train rows, {} test rows, "
               r"of a table of 50 rows\), and every model is fitted on them\. Give at least one train row, or "
               r"split at random with set_random_split\(test_ratio=\.\.\.\)\.$")

# (how the data set is split first, careless call, error, message): each is refused before the split
# changes.
SPLIT_MISTAKES = {
    "an empty train list": (True, lambda ds: ds.set_train_idx([]), ValueError, EMPTY_TRAIN.format(10)),
    "an empty train array of an unsplit data set": (
        False, lambda ds: ds.set_train_idx(np.array([], dtype=int)), ValueError, EMPTY_TRAIN.format(0)),
    "train rows that are all inactive in train": (
        "with inactive rows", lambda ds: ds.set_train_idx(ds.raw_train_idx[:2]), ValueError, r"^train_idx holds only rows that are inactive in the train split \(0 train rows, 10 test rows"),
    "a test row outside the table": (
        True, lambda ds: ds.set_test_idx([0, 50]), IndexError, r"^test_idx holds row 50 outside the table"),
    "a train row outside the table": (
        False, lambda ds: ds.set_train_idx([-1, 3]), IndexError, r"^train_idx holds row -1 outside the table"),
    "a test share that leaves no train row": (
        True, lambda ds: ds.set_random_split(test_ratio=0.99), ValueError,
        r"^The data set has 50 active rows: too few to split with test_ratio=0\.99, which would leave 0 train"),
    "an empty train table": (
        True, lambda ds: ds.load_dataframe_train_test(frame(n=50).iloc[:0], frame(n=20)), ValueError,
        r"^train has no rows \(0 train rows, 20 test rows\): every model is fitted on the train split"),
}


@pytest.mark.parametrize("split, call, error, message", list(SPLIT_MISTAKES.values()), ids=list(SPLIT_MISTAKES))
def test_a_split_without_train_rows_is_refused_before_anything_changes(split, call, error, message):
    ds = _loaded(split)
    before = _split_state(ds)
    with pytest.raises(error, match=message):
        call(ds)
    assert _split_state(ds) == before


@pytest.mark.parametrize("calls", [
    lambda ds: (ds.set_train_idx(np.arange(40)), ds.set_test_idx(np.arange(40, 50))),
    lambda ds: (ds.set_test_idx(np.arange(40, 50)), ds.set_train_idx(np.arange(40))),
    lambda ds: (ds.set_random_split(random_state=0), ds.set_test_idx([0, 1]), ds.set_train_idx(np.arange(2, 50))),
], ids=["train then test", "test then train", "test then train on a split data set"])
def test_split_lists_set_one_after_the_other_are_taken(calls):
    ds = _loaded()
    calls(ds)
    assert ds.is_splitted() and len(ds.train_idx) and len(ds.test_idx)


@pytest.mark.parametrize("given, view, message", [
    ("test", "train_x", r"only test_idx is set \(0 train rows, 1 test row, of a table of 50 rows\), so train_x, "
                        r"train_y, test_x and test_y are None\. Give the train rows with set_train_idx\(train_idx\)"),
    ("train", "test_y", r"only train_idx is set \(3 train rows, 0 test rows, of a table of 50 rows\), so train_x, "
                        r"train_y, test_x and test_y are None\. Give the test rows with set_test_idx\(test_idx\)"),
], ids=["test rows alone", "train rows alone"])
def test_a_view_of_a_split_given_one_list_alone_says_which_list_is_missing(given, view, message):
    from quorlin.utils._warning import QuorlinWarning

    ds = _loaded()
    getattr(ds, "set_" + given + "_idx")([0] if given == "test" else [1, 2, 3])
    with pytest.warns(QuorlinWarning, match="^The data set is not split: " + message + r", or split at random "
                      r"with set_random_split\(test_ratio=\.\.\.\)\.$") as caught:
        assert getattr(ds, view) is None
    assert caught[0].filename == __file__
    assert not ds.is_splitted() and getattr(ds, "raw_" + given + "_idx") == ([0] if given == "test" else [1, 2, 3])


def test_a_test_split_of_every_row_beside_given_train_rows_is_taken_with_the_overlap_warning():
    ds = _loaded()
    ds.set_train_idx([1, 2, 3])
    with pytest.warns(UserWarning, match="^The train and test splits share 3 rows"):
        ds.set_test_idx(np.arange(50))
    assert len(ds.train_idx) == 3 and len(ds.test_idx) == 50


def test_a_test_that_reads_an_empty_split_names_it():
    from quorlin import TestSuite

    ds = _loaded(split=True)
    ds.set_test_idx([])
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, ds.train_y)
    with pytest.raises(ValueError, match=r"^The data set's 'test' split holds no active rows \(of the 0 rows that "
                                         r"test_idx lists\): give its rows with set_test_idx"):
        TestSuite(ds, model, name="empty test").diagnose_accuracy_table()


def _two_member_zip(tmp_path):
    import zipfile

    path = tmp_path / "tables.zip"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("a.csv", "x,y\n1,0\n")
        archive.writestr("b.csv", "x,y\n2,1\n")
    return str(path)


def _fit_on_a_column_of_lists(w, tmp_path):
    X = frame()[["x1", "x2"]].assign(c=[[1, 2]] * 200)
    QoXGBClassifier(n_estimators=2, max_depth=1, n_jobs=1).fit(X, frame()["y"])


def _fit_on_a_column_of(values):
    def call(w, tmp_path):
        X = frame()[["x1", "x2"]].assign(c=[values] * 200)
        QoXGBClassifier(n_estimators=2, max_depth=1, n_jobs=1).fit(X, frame()["y"])
    return call


def _csv(tmp_path):
    """A small CSV file: a column of row numbers, and a gap in the last column."""
    path = tmp_path / "rows.csv"
    path.write_text("id,a,b\n1,2,3\n4,5,\n7,8,9\n")
    return str(path)


def _load_csv(*args, **kwargs):
    return lambda w, tmp: w["empty"].load_csv(_csv(tmp), *args, **kwargs)


@pytest.fixture(scope="module")
def own_families():
    """A GAMI-Net regressor and a mixture of experts fitted on 60 rows, briefly."""
    from quorlin.models import QoGAMINetRegressor, QoMoERegressor

    table = frame(n=60)
    X, y = table[["x1", "x2", "x3"]].to_numpy(), table["x1"].to_numpy()
    gaminet = QoGAMINetRegressor(max_epochs=(1, 1, 1), interact_num=1, warm_start=False, batch_size=30,
                                 n_jobs=1, verbose=False).fit(X, y)
    moe = QoMoERegressor(n_clusters=2, cluster_method="kmeans", calibration=False, n_estimators=2,
                         max_depth=1, n_jobs=1).fit(X, y)
    return {"X": X, "y": y, "gaminet": gaminet, "moe": moe}


def _a_file(tmp_path):
    (tmp_path / "notes.txt").write_text("mine")
    return tmp_path / "notes.txt"


# Careless calls that would fail inside a library (pandas, NumPy, scikit-learn, the OS): each is
# refused naming the argument or the column, with the kind callers catch.
CARELESS = {
    "a zip archive of two tables": (
        lambda w, tmp: w["empty"].load_csv(_two_member_zip(tmp)), ValueError,
        r"^Cannot read '.*tables.zip' as a CSV file: the zip archive holds 2 files \('a.csv', 'b.csv'\), .*"
        r"zipfile.ZipFile\('.*tables.zip'\).open\('a.csv'\)"),
    "a column of lists at a fit": (
        _fit_on_a_column_of_lists, ValueError,
        r"^QoXGBClassifier needs one number in each cell, but X holds sequences of values \(lists, tuples or "
        r"arrays\) in column 'c' \(for example \[1, 2\]\): spread such a column .*pandas.DataFrame\(X\['c'\]"),
    "a sample of no rows": (
        lambda w, tmp: w["suite"].get_dataset().subsample_random(sample_size=0), ValueError,
        r"^sample_size must be a share of the rows between 0 and 1 \(both excluded\) or a whole number of rows "
        r"from 1 to 199 \(the split 'main' holds 200 rows\); got 0\.$"),
    "a sample of every row": (
        lambda w, tmp: w["suite"].get_dataset().subsample_random(dataset="train", sample_size=1.0), ValueError,
        r"^sample_size must be .* \(the split 'train' holds \d+ rows\); got 1\.0\.$"),
    "a report under a file": (
        lambda w, tmp: w["suite"].export_report(str(_a_file(tmp) / "report.html")), NotADirectoryError,
        r"^path='.*notes.txt/report.html' lies under '.*notes.txt', which is a file, not a folder"),
    "a report at a folder": (
        lambda w, tmp: w["suite"].export_report(str(tmp)), IsADirectoryError,
        r"^path='.*' is a folder: give the path of a file to write"),
    "a robustness threshold of NaN": (
        lambda w, tmp: w["suite"].diagnose_robustness(threshold=float("nan")), ValueError,
        r"^threshold must be a number from 0 to 1, the share of the rows reported as non-robust; got nan\.$"),
    "a slicing threshold of NaN": (
        lambda w, tmp: w["suite"].diagnose_slicing_accuracy(features="x1", threshold=float("nan")), ValueError,
        r"^threshold must be a finite number, or None for the test's default; got nan\.$"),
    "an overfit threshold of text": (
        lambda w, tmp: w["suite"].diagnose_slicing_overfit(features="x1", threshold="0.1"), ValueError,
        r"^threshold must be a finite number, or None for the test's default; got '0\.1'\.$"),
    "a figure name that leads nowhere": (
        lambda w, tmp: w["suite"].diagnose_accuracy_table().plot_save(name=["nope", "none"]), KeyError,
        r"is neither a path of keys nor a list of figure names: 'nope' is not a key of the options"),
    "a target the record lacks": (
        lambda w, tmp: w["suite"].get_dataset().meta_info.set_target_feature("nope"), ValueError,
        r"^Invalid feature name: 'nope' is not a feature of the record \('x1', 'x2', 'x3', 'y'\)\.$"),
    "a model the zoo lacks": (
        lambda w, tmp: w["trained_zoo"].get_model("nope"), ValueError, r"^Model 'nope' not found; the zoo holds"),
    "a CSV file read in pieces": (
        _load_csv(chunksize=2), ValueError,
        r"^Cannot read '.*rows.csv' with chunksize=2: the data set loads the whole table at once, and with "
        r"chunksize pandas returns a reader of pieces, not a table\. Leave out chunksize \(nrows=\.\.\. reads"),
    "a CSV file read by an iterator": (
        _load_csv(iterator=True), ValueError, r"^Cannot read '.*rows.csv' with iterator=True: .* Leave out iterator"),
    "two positional arguments after the path": (
        _load_csv(";", 0), TypeError,
        r"^load_csv takes one argument after the path, the separator \(pandas.read_csv's sep\), but 2 were given: "
        r"give the others by name"),
    "a separator given twice": (
        _load_csv(";", sep=","), TypeError,
        r"^load_csv was given the separator twice: ';' as its second argument and sep=','\."),
    "a UTF-8 file read as UTF-16": (
        _load_csv(encoding="utf-16"), ValueError,
        # (The codec's own words, which Python 3.13 changed.)
        r"^Cannot read '.*rows.csv' as text in the encoding 'utf-16' \((UTF-16 stream|Stream) does not start with "
        r"BOM( at byte 0)?\)\. "
        r"Pass the file's encoding"),
    "an encoding Python does not know": (
        _load_csv(encoding="utf-9"), LookupError,
        r"^Cannot read '.*rows.csv': encoding='utf-9' is not an encoding Python knows\."),
    "usecols naming a column the file lacks": (
        _load_csv(usecols=["a", "zz"]), ValueError,
        r"^Cannot read '.*rows.csv' with usecols=\['a', 'zz'\]: Usecols do not match columns, columns expected but "
        r"not found: \['zz'\]\. The file's columns are 'id', 'a', 'b'\.$"),
    "an integer dtype for a column with a gap": (
        _load_csv(dtype={"b": "int64"}), ValueError,
        r"^Cannot read '.*rows.csv' with dtype=\{'b': 'int64'\}: Integer column has NA values in column 2 \('b'\)\. "
        r"An integer type holds no missing value: give such a column pandas' nullable \"Int64\" or \"float64\"\.$"),
    "a column of dictionaries at a fit": (
        _fit_on_a_column_of({"k": 1}), TypeError,
        r"^QoXGBClassifier needs one number in each cell, but X holds dictionaries or sets in column 'c' \(for "
        r"example \{'k': 1\}\), which no conversion reads as a number \(a conversion's argument must be a single "
        r"string or number, one per cell\): spread such a column .*pandas.DataFrame\(X\['c'\]\.tolist\(\)\)"),
    "a column of frozen sets at a fit": (
        _fit_on_a_column_of(frozenset({1, 2})), TypeError,
        r"^QoXGBClassifier needs one number in each cell, but X holds dictionaries or sets in column 'c' \(for "
        r"example frozenset\(\{1, 2\}\)\), which no conversion reads as a number \(a conversion's argument must "
        r"be a single string or number, one per cell\): spread"),
    "a target of dates written as text": (
        lambda w, tmp: w["mixed"].set_target("when"), ValueError,
        r"^The column 'when' cannot be the target: it holds dates \(for example '2020-01-01'\), and a target is a "
        r"number to predict or a label of two classes\. Derive a number from the dates first"),
    "a target of missing values alone": (
        lambda w, tmp: w["mixed"].set_target("nothing"), ValueError,
        r"^The column 'nothing' cannot be the target: every one of its 200 values is missing, so no model can "
        r"learn or be scored on it\."),
    "a reliability width threshold below 0 for a classifier": (
        lambda w, tmp: w["suite"].diagnose_reliability(width_threshold=-1), ValueError,
        r"^width_threshold must be a number from 0 to 1, the share of the evaluated rows, those of the widest "
        r"intervals, marked unreliable \(regression only\); got -1\.$"),
    "an empty file name for the charts": (
        lambda w, tmp: w["suite"].diagnose_accuracy_table().plot_save(file_name="", format="html"), ValueError,
        r"^file_name is empty: give a path prefix such as 'images/diagnose_accuracy_table'"),
    "a file name that is not text": (
        lambda w, tmp: w["suite"].diagnose_accuracy_table().plot_save(file_name=3, format="html"), TypeError,
        r"^file_name must be text, a path prefix such as 'images/diagnose_accuracy_table', or None"),
}

# Careless calls of the toolkit's own model families, fitted once for the module.
OWN_FAMILY_CARELESS = {
    "GAMI-Net's epoch limits as one number": (
        lambda m: type(m["gaminet"])(max_epochs=5).fit(m["X"], m["y"]), ValueError,
        r"^max_epochs must be three whole numbers, the epoch limits of the main-effect, interaction and "
        r"fine-tuning stages, such as \(5, 5, 5\) \(0 skips a stage\); got 5\.$"),
    "GAMI-Net's learning rates as one number": (
        lambda m: type(m["gaminet"])(learning_rates=0.01).fit(m["X"], m["y"]), ValueError,
        r"^learning_rates must be three numbers, the learning rates of the main-effect, .*; got 0\.01\.$"),
    "GAMI-Net's effects before interpret": (
        lambda m: m["gaminet"].predict_effect(0, m["X"]), RuntimeError,
        r"^call interpret\(dataset\) before asking for effects\.$"),
    "the mixture's gate weights of 60 rows": (
        lambda m: m["moe"].get_pr_weight(m["X"]), ValueError,
        r"^get_pr_weight takes one row, a table of shape \(1, n_features\), and gives the gate weight of every "
        r"expert for it; got X of shape \(60, 3\); give each row alone, such as X\[i:i \+ 1\]\.$"),
    "the mixture's gate weights of a flat row": (
        lambda m: m["moe"].get_pr_weight(m["X"][0]), ValueError,
        r"^get_pr_weight takes one row, .*; got a flat row of shape \(3,\); give it as X.reshape\(1, -1\)\.$"),
}


def _data_set_state(ds):
    # Read from the instance: an empty data set has no record to read.
    record, raw = vars(ds).get("_DataSetBase__meta_info"), vars(ds).get("_DataSetBase__raw_data")
    if record is None:
        return raw
    return (raw, record, record.to_dict(), ds.raw_train_idx, ds.raw_test_idx)


def _store_files(home):
    return sorted((str(path.relative_to(home)), path.stat().st_size) for path in home.rglob("*") if path.is_file())


@pytest.mark.parametrize("call, error, message", list(CARELESS.values()), ids=list(CARELESS))
def test_a_careless_call_is_refused_naming_the_argument_or_the_column(world, tmp_path, module_mlflow_home, call,
                                                                       error, message):
    data_sets = [world["empty"], world["mixed"], world["suite"].get_dataset()]
    before, stored = [_data_set_state(ds) for ds in data_sets], _store_files(module_mlflow_home)
    with pytest.raises(error) as raised:
        call(world, tmp_path)
    # The class the user sees is the plain kind, not a private one of the toolkit.
    assert type(raised.value) is error
    assert re.search(message, raised.value.args[0]), raised.value.args[0]
    # Refused before anything changed: the data sets and the store hold what they held.
    for ds, state in zip(data_sets, before):
        after = _data_set_state(ds)
        assert after is state if not isinstance(state, tuple) else all(
            a is b or a == b for a, b in zip(after, state))
    assert _store_files(module_mlflow_home) == stored
    assert not list(tmp_path.glob("*.html")) and not list(tmp_path.glob("-*"))


@pytest.mark.parametrize("call, error, message", list(OWN_FAMILY_CARELESS.values()), ids=list(OWN_FAMILY_CARELESS))
def test_a_careless_call_of_an_own_family_is_refused_by_name(own_families, call, error, message):
    with pytest.raises(error) as raised:
        call(own_families)
    assert type(raised.value) is error
    assert re.search(message, raised.value.args[0]), raised.value.args[0]
