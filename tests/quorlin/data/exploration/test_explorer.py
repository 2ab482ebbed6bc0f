"""The exploration facade and the public data set's exploration methods."""
import contextlib

import pandas as pd
import pytest

from quorlin.data.exploration.base import DataExplorer
from quorlin.data.exploration.eda1d import EDA1D
from quorlin.data.exploration.eda2d import EDA2D
from quorlin.data.exploration.eda3d import EDA3D
from quorlin.data.exploration.eda_correlation import EDACorrelation
from quorlin.data.exploration.eda_pca import EDAPCA
from quorlin.data.exploration.eda_umap import EDAUMAP
from quorlin.data.exploration.summary import DataSummary
from exploration_fixtures import base_dataset, explore_table, leaves_out


@pytest.fixture(scope="module")
def public(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="public")
    ds.load_dataframe(explore_table())
    ds.set_feature_type("empty", "numerical")
    ds.set_target("y")
    ds.set_random_split()
    return ds


@pytest.mark.parametrize("method, args, key, left_out_of", [
    ("summary", (), "data_summary", None),
    ("eda_1d", ("a",), "data_eda_1d", None),
    ("eda_2d", ("a", "c"), "data_eda_2d", "the chart"),
    ("eda_3d", ("a", "c", "y"), "data_eda_3d", "the chart"),
    ("eda_correlation", (["a", "c"],), "data_eda_correlation", "the correlations"),
    ("eda_pca", (["a", "c"],), "data_eda_pca", "the embedding"),
])
def test_each_method_answers_with_its_key_and_a_fresh_result(method, args, key, left_out_of):
    explorer = DataExplorer(base_dataset())
    # Rows with a missing "a" or an infinite "c" are left out of what a chart or fit uses.
    expected = contextlib.nullcontext if left_out_of is None else lambda: leaves_out(3, left_out_of)
    with expected():
        first = getattr(explorer, method)(*args)
    with expected():
        second = getattr(explorer, method)(*args)
    assert first.key == second.key == key and first is not second
    assert first.data == "explore"


def test_defaults_and_argument_forms():
    ds = base_dataset()
    ds.set_random_split()
    explorer = DataExplorer(ds)
    positional, named = explorer.summary("train"), explorer.summary(dataset="train")
    assert positional.inputs == named.inputs == {"dataset": "train"}
    for key in positional.table:
        pd.testing.assert_frame_equal(positional.table[key], named.table[key])
    with leaves_out(3, "the correlations"):
        default = explorer.eda_correlation(["a", "c", "k"])
    assert default.inputs["method"] == "pearson"
    with leaves_out(3, "the correlations"):
        by_position = explorer.eda_correlation(["a", "c", "k"], "main", "pearson")
    pd.testing.assert_frame_equal(default.table, by_position.table)
    # Through the facade the two- and three-feature workers always sample at random.
    with leaves_out(3):
        assert explorer.eda_2d("a", "c").inputs["sample_method"] == "random"
    with leaves_out(3):
        three = explorer.eda_3d("a", "c", "y")
    assert three.inputs["sample_method"] == "random" and three.inputs["sample_size"] == 1000
    with pytest.raises(TypeError):
        explorer.eda_2d("a", "c", sample_method="none")
    with pytest.raises(TypeError):
        explorer.eda_1d()


@pytest.mark.parametrize("sample_size", [None, 60])
def test_correlation_codes_text_categories_in_rows_of_its_own(sample_size):
    # The text categories become codes in the very rows the correlation read: the data set's
    # table, and the next call's answer, stay as they were.
    ds = base_dataset()
    explorer = DataExplorer(ds)
    before = ds.data.copy(deep=True)
    answers = []
    for _ in range(2):
        with pytest.warns(UserWarning, match="left out of the correlations"):
            answers.append(explorer.eda_correlation(["a", "col", "two", "k"], sample_size=sample_size).table)
    pd.testing.assert_frame_equal(answers[0], answers[1])
    pd.testing.assert_frame_equal(ds.data, before)
    assert answers[0].notna().all().all()


def test_a_change_of_the_data_set_shows_in_the_next_call():
    ds = base_dataset()
    explorer = DataExplorer(ds)
    before = explorer.summary().value["summary"]["samples"]
    ds.load_dataframe(explore_table(n=50))
    assert before == 120 and explorer.summary().value["summary"]["samples"] == 50


def test_public_data_set_reaches_the_explorer(public):
    assert isinstance(public._LocalDataSet__explorer, DataExplorer)
    summary = public.summary("test")
    assert summary.key == "data_summary" and summary.data == "public"
    assert summary.inputs == {"dataset": "test"}
    assert public.plot("col").options["title"]["text"] == "Histogram of col"
    with leaves_out(5):
        assert public.eda_2d("col", "a", dataset="train").options["xAxis"][0]["data"] == [
            "blue", "green", "red"]
    with leaves_out(6, "the correlations"):
        assert public.eda_correlation(method="kendall").inputs["method"] == "kendall"
    with leaves_out(3, "the embedding"):
        assert list(public.eda_pca(["a", "c"], 1).table.columns) == ["PC1"]
    with pytest.raises(ValueError, match="^nope not found.$"):
        public.eda_3d("a", "c", "y", dataset="nope")


# The worker's entries that the data set's text gives otherwise: a parameter the data set does not
# take (it never passes sample_method), and a default of its own (eda_umap's n_components).
FITTED_ENTRIES = {"eda_2d": ("sample_method",), "eda_3d": ("sample_method",), "eda_umap": ("n_components",)}


def _without_entries(doc, names):
    """The lines of ``doc`` outside the Parameters entries of ``names``."""
    kept, entry_depth = [], None
    for line in doc.splitlines():
        depth = len(line) - len(line.lstrip())
        if entry_depth is not None and (not line.strip() or depth > entry_depth):
            continue
        entry_depth = None
        if any(line.strip().startswith(name + " :") for name in names):
            entry_depth = depth
            continue
        kept.append(line)
    return kept


def test_documentation_is_the_workers():
    from quorlin import DataSet

    for method, worker in (("summary", DataSummary), ("eda_1d", EDA1D), ("eda_2d", EDA2D),
                           ("eda_3d", EDA3D), ("eda_correlation", EDACorrelation),
                           ("eda_pca", EDAPCA), ("eda_umap", EDAUMAP)):
        assert worker.run.__doc__
        # The data set's own refusals (its column checks) follow the worker's text, kept whole but
        # for the entries the data set's signature gives otherwise.
        own = getattr(DataSet, method).__doc__
        assert own.startswith(worker.run.__doc__.split("Parameters\n")[0])
        fitted = FITTED_ENTRIES.get(method, ())
        assert all(line in own.splitlines() for line in _without_entries(worker.run.__doc__, fitted))
        if not fitted:
            assert own.startswith(worker.run.__doc__.split("Examples\n")[0].rstrip())
        assert getattr(DataExplorer, method).__doc__ == worker.run.__doc__
    assert all("sample_method" not in getattr(DataSet, method).__doc__ for method in ("eda_2d", "eda_3d"))
    assert "        n_components : int, default=2\n" in DataSet.eda_umap.__doc__
