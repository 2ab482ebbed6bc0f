"""One-, two- and three-feature explorations and the correlation heat map: chart options."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.exploration.eda1d import EDA1D
from quorlin.data.exploration.eda2d import EDA2D
from quorlin.data.exploration.eda3d import EDA3D
from quorlin.data.exploration.eda_correlation import EDACorrelation
from quorlin.data.utils.correlation import calculate_corr
from exploration_fixtures import N_ROWS, base_dataset, explore_table, generator_untouched, leaves_out


@pytest.fixture(scope="module")
def ds():
    return base_dataset()


def _points(options):
    return sum(len(serie["data"]) for serie in options["series"])


def _annotations(options):
    """Texts of the chart's graphic annotations (a legend's title is one)."""
    return [child["style"]["text"] for group in options.get("graphic") or []
            for child in group.get("children", [])]


def _bar_heights(serie):
    return [item["value"][1] if isinstance(item, dict) else item for item in serie["data"]]


# ---------------------------------------------------------------------- one feature


def test_eda_1d_numerical_charts(ds):
    worker = EDA1D(ds)
    density = worker.run("a")
    assert density.key == "data_eda_1d" and density.data == "explore"
    assert density.inputs == {"feature": "a", "dataset": "main", "plot_type": "density",
                              "bins": 10, "sample_size": None, "random_state": 0}
    options = density.options
    assert options["title"]["text"] == "Density of a"
    assert options["yAxis"][0]["name"] == "Density"
    assert options["yAxis"][0]["axisLine"] == {"show": False}
    assert options["xAxis"][0]["name"] == "a" and options["xAxis"][0]["axisLabel"]["rotate"] == 20
    assert options["series"][0]["type"] == "line" and options["tooltip"]["precision"] == 4

    histogram = worker.run("c", plot_type="histogram", bins=3).options
    assert histogram["title"]["text"] == "Histogram of c"
    assert histogram["yAxis"][0]["name"] == "Counts"
    assert len(histogram["series"][0]["data"]) == 3
    # The infinite value counts as missing: the bars hold the other rows.
    assert sum(item[1] for item in histogram["series"][0]["data"]) == N_ROWS - 1
    with pytest.raises(ValueError, match="plot_type should be 'density' or 'histogram'"):
        worker.run("a", plot_type="box")


def test_eda_1d_categorical_bars(ds):
    options = EDA1D(ds).run("col", plot_type="histogram", bins=3).options
    assert options["title"]["text"] == "Histogram of col"
    assert options["yAxis"][0]["name"] == "Percentage"
    assert options["xAxis"][0]["data"] == ["blue", "green", "red"]  # ascending, missing left out
    shares = _bar_heights(options["series"][0])
    counts = explore_table()["col"].value_counts()
    assert shares == pytest.approx([counts[c] / counts.sum() for c in ("blue", "green", "red")])

    single = base_dataset(pd.DataFrame({"s": ["only"] * 5}), name="single")
    single.set_feature_type("s", "categorical")
    assert _bar_heights(EDA1D(single).run("s").options["series"][0]) == [1.0]


@pytest.mark.parametrize("feature, feature_type", [("d", "date"), ("m", "mixed")])
def test_eda_1d_refuses_other_types(ds, feature, feature_type):
    with pytest.raises(ValueError, match="^" + feature + " is of type " + feature_type
                                         + ", which cannot be visualized using eda_1d.$"):
        EDA1D(ds).run(feature)


def test_eda_1d_without_any_value_draws_empty_axes(ds):
    for plot_type, y_name in (("density", "Density"), ("histogram", "Counts")):
        options = EDA1D(ds).run("empty", plot_type=plot_type).options
        assert options["series"] == [] and options["yAxis"][0]["name"] == y_name
        assert options["xAxis"][0]["name"] == "empty"
    table = pd.DataFrame({"gone": [np.nan] * 4, "n": np.arange(4.0)})
    empty = base_dataset(table, name="gone")
    empty.set_feature_type("gone", "categorical")
    assert EDA1D(empty).run("gone").options["series"] == []


def test_sampling_rule(ds):
    worker = EDA1D(ds)
    assert generator_untouched(lambda: worker.run("a", sample_size=N_ROWS))
    assert not generator_untouched(lambda: worker.run("a", sample_size=50))
    first = worker.run("a", sample_size=50, random_state=3).options["series"]
    assert worker.run("a", sample_size=50, random_state=3).options["series"] == first
    assert worker.run("a", sample_size=50, random_state=4).options["series"] != first
    assert worker.run("a", sample_size=None).inputs["sample_size"] is None


# ---------------------------------------------------------------------- two features


def test_eda_2d_scatter(ds):
    worker = EDA2D(ds)
    with leaves_out(3):
        plain = worker.run("a", "c")
    assert plain.key == "data_eda_2d" and plain.data == "explore"
    assert list(plain.inputs) == ["feature_x", "feature_y", "feature_color", "dataset",
                                  "sample_method", "sample_size", "smoother_order",
                                  "random_state"]
    options = plain.options
    assert [serie["type"] for serie in options["series"]] == ["scatter"]
    assert _points(options) == N_ROWS - 3  # two missing "a", one infinite "c"
    assert options["xAxis"][0]["name"] == "a" and options["yAxis"][0]["name"] == "c"
    assert options["xAxis"][0]["axisLine"] == options["yAxis"][0]["axisLine"] == {"show": False}
    with leaves_out(3):
        smooth = worker.run("a", "c", smoother_order=2).options
    assert [serie["type"] for serie in smooth["series"]] == ["scatter", "line"]

    with leaves_out(3):
        coloured = worker.run("a", "c", feature_color="y").options
    table = explore_table()
    kept = table["y"][table["a"].notna() & np.isfinite(table["c"])]
    assert coloured["visualMap"]["min"] == pytest.approx(kept.min())
    assert coloured["visualMap"]["max"] == pytest.approx(kept.max())
    assert coloured["visualMap"]["calculable"] is True
    with leaves_out(6):
        by_category = worker.run("a", "c", feature_color="col").options
    assert _annotations(by_category) == ["col"]
    assert sorted(serie["name"] for serie in by_category["series"]) == ["blue", "green", "red"]
    assert _points(by_category) == N_ROWS - 6  # the missing colours are dropped as well
    with pytest.raises(ValueError, match="^Unsupported feature_type for coloring variable m$"), \
            leaves_out(3):
        worker.run("a", "c", feature_color="m")


def test_eda_2d_boxes_and_bars(ds):
    worker = EDA2D(ds)
    with leaves_out(5):
        vertical = worker.run("col", "a").options
    assert vertical["series"][0]["type"] == "boxplot"
    assert vertical["xAxis"][0]["data"] == ["blue", "green", "red"]  # text categories by name
    assert vertical["xAxis"][0]["name"] == "col" and vertical["yAxis"][0]["name"] == "a"
    with leaves_out(2):
        horizontal = worker.run("a", "k").options
    assert horizontal["yAxis"][0]["type"] == "category"
    assert horizontal["yAxis"][0]["data"] == [0.0, 1.0, 2.0]
    assert horizontal["xAxis"][0]["name"] == "a" and horizontal["yAxis"][0]["name"] == "k"

    with leaves_out(3):
        bars = worker.run("col", "two").options
    assert bars["yAxis"][0]["name"] == "Percentage"
    heights = [height for serie in bars["series"] for height in _bar_heights(serie)]
    assert sum(heights) == pytest.approx(1.0)
    assert [serie["name"] for serie in bars["series"]] == ["no", "yes"]
    assert _annotations(bars) == ["two"]

    long = base_dataset(pd.DataFrame({"p": ["x" * 32 + "1", "x" * 32 + "2", "z", "z"],
                                      "q": ["u", "u", "v", "u"]}), name="long")
    long.set_feature_type("p", "categorical")
    long.set_feature_type("q", "categorical")
    options = EDA2D(long).run("p", "q").options
    assert options["xAxis"][0]["data"] == ["x" * 32, "z"]  # 32 characters make one category


def test_eda_2d_failures_and_empty_rows(ds):
    worker = EDA2D(ds)
    # A pair of types that no chart takes is refused before any row is read (or left out).
    with pytest.raises(ValueError, match="^The type of a is numerical, and the type of d is date "
                                         "which is not supported.$"), warnings.catch_warnings():
        warnings.simplefilter("error")
        worker.run("a", "d")
    with pytest.raises(ValueError, match="^The type of m is mixed, and the type of a is "
                                         "numerical which is not supported.$"), warnings.catch_warnings():
        warnings.simplefilter("error")
        worker.run("m", "a")
    with pytest.raises(ValueError, match="^nope not found.$"):
        worker.run("a", "c", dataset="nope")
    for x, y in (("empty", "a"), ("col", "empty"), ("a", "empty")):
        with leaves_out(N_ROWS):
            options = worker.run(x, y).options
        assert options["series"] == [] and options["xAxis"][0]["name"] == x
    with leaves_out(2):
        date_scatter = worker.run("d", "a").options
    assert date_scatter["series"][0]["type"] == "scatter"


def test_eda_2d_sample_method(ds):
    worker = EDA2D(ds)
    with leaves_out(3):
        assert generator_untouched(lambda: worker.run("a", "c", sample_method="none",
                                                      sample_size=10))
    with leaves_out(3):
        unsampled = worker.run("a", "c", sample_method="none", sample_size=10)
    assert _points(unsampled.options) == N_ROWS - 3
    assert not generator_untouched(lambda: worker.run("a", "c", sample_size=10))
    assert _points(worker.run("a", "c", sample_size=10).options) <= 10


# ---------------------------------------------------------------------- three features


def test_eda_3d(ds):
    worker = EDA3D(ds)
    with leaves_out(3):
        result = worker.run("a", "c", "y")
    assert result.key == "data_eda_3d" and result.data == "explore"
    assert result.inputs == {"feature_x": "a", "feature_y": "c", "feature_z": "y",
                             "feature_color": None, "dataset": "main", "sample_method": "random",
                             "sample_size": 1000, "random_state": 0}
    options = result.options
    assert _points(options) == N_ROWS - 3 and options["title"] is None
    axes = [options[axis][0]["name"] for axis in ("xAxis3D", "yAxis3D", "zAxis3D")]
    assert axes == ["a", "c", "y"]
    assert options["tooltip"]["precision"] == 4
    grid = options["grid3D"]
    assert (grid["boxWidth"], grid["boxHeight"], grid["boxDepth"]) == (120, 120, 120)

    with leaves_out(6):
        by_category = worker.run("a", "c", "y", feature_color="col").options
    rows = explore_table()
    rows = rows[rows["a"].notna() & np.isfinite(rows["c"]) & rows["col"].notna()]
    first_seen = list(dict.fromkeys(rows["col"]))
    assert [serie["name"] for serie in by_category["series"]] == first_seen
    assert _annotations(by_category) == ["col"]
    with leaves_out(3):
        coloured = worker.run("a", "y", "c", feature_color="y").options
    plotted = explore_table()
    plotted = plotted[plotted["a"].notna() & np.isfinite(plotted["c"])]
    assert coloured["visualMap"]["min"] == pytest.approx(plotted["y"].min())
    assert coloured["visualMap"]["max"] == pytest.approx(plotted["y"].max())
    assert coloured["visualMap"]["calculable"] is True
    with pytest.raises(ValueError, match="^Unsupported feature_type for coloring variable d$"), \
            leaves_out(3):
        worker.run("a", "c", "y", feature_color="d")
    with leaves_out(N_ROWS):
        empty = worker.run("a", "empty", "y").options
    assert empty["series"] == [] and empty["grid3D"]["boxDepth"] == 120


def test_eda_3d_sampling(ds):
    worker = EDA3D(ds)
    with leaves_out(3):
        assert generator_untouched(lambda: worker.run("a", "c", "y", sample_size=None))
    with leaves_out(3):
        assert generator_untouched(lambda: worker.run("a", "c", "y", sample_method="none",
                                                      sample_size=5))
    first = worker.run("a", "c", "y", sample_size=20, random_state=1).options["series"]
    assert worker.run("a", "c", "y", sample_size=20, random_state=1).options["series"] == first
    assert len(first[0]["data"]) <= 20


def _sample_note(options):
    notes = [g["style"]["text"] for g in options.get("graphic") or [] if g.get("name") == "lumaplot_sample_note"]
    return notes[0] if notes else None


@pytest.mark.parametrize("run, drawn", [
    (lambda ds: EDA1D(ds).run("y", sample_size=50), 50),
    (lambda ds: EDA1D(ds).run("y"), None),
    (lambda ds: EDA2D(ds).run("y", "a", sample_size=40), "points"),  # a few of them miss a
    (lambda ds: EDA2D(ds).run("k", "y", sample_size=40), 40),
    (lambda ds: EDA2D(ds).run("k", "y", sample_size=N_ROWS), None),
    (lambda ds: EDA2D(ds).run("k", "y", sample_method="none", sample_size=40), None),
    (lambda ds: EDA3D(ds).run("y", "c", "k", sample_size=20), "points"),
    (lambda ds: EDA3D(ds).run("y", "c", "k"), None),
], ids=["1d sample", "1d every row", "scatter sample", "boxes sample", "boxes every row", "no sampling",
        "3d sample", "3d default"])
def test_a_sample_says_on_its_chart_how_many_rows_it_draws(ds, run, drawn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # rows with missing values are counted by their own warning
        options = run(ds).options
    if drawn == "points":
        drawn = _points(options)
    assert _sample_note(options) == (None if drawn is None else "%d of %d rows shown" % (drawn, N_ROWS))


# ---------------------------------------------------------------------- correlation


def test_correlation_table_and_chart(ds):
    worker = EDACorrelation(ds)
    with leaves_out(3, "the correlations"):
        result = worker.run(features=["a", "c", "k", "y", "d"])
    assert result.key == "data_eda_correlation" and result.data == "explore"
    assert result.inputs == {"features": ["a", "c", "k", "y", "d"], "dataset": "main",
                             "method": "pearson", "sample_size": None, "random_state": 0}
    table = result.table
    assert list(table.index) == list(table.columns) == ["a", "c", "k", "y"]  # no date feature
    np.testing.assert_allclose(np.diag(table), 1.0)
    np.testing.assert_allclose(table.to_numpy(), table.to_numpy().T)
    rows = explore_table()
    rows = rows[rows["a"].notna() & np.isfinite(rows["c"])]
    assert table.loc["a", "c"] == pytest.approx(np.corrcoef(rows["a"], rows["c"])[0, 1])
    options = result.options
    assert options["title"]["text"] == "Correlation Heatmap"
    assert options["xAxis"][0]["axisLabel"]["rotate"] == 90
    assert len(options["series"][0]["data"]) == 16

    with leaves_out(3, "the correlations"):
        spearman = worker.run(features=["a", "c", "k", "y", "d"], method="spearman").table
    assert spearman.loc["a", "k"] == table.loc["a", "k"]
    assert spearman.loc["a", "c"] != table.loc["a", "c"]
    with leaves_out(2, "the correlations"):
        assert worker.run(features=["a"]).table.to_numpy().tolist() == [[1.0]]
    with leaves_out(5, "the correlations"):
        sampled = worker.run(sample_size=60, random_state=2).table
    with leaves_out(5, "the correlations"):
        pd.testing.assert_frame_equal(worker.run(sample_size=60, random_state=2).table, sampled)


def test_correlation_default_with_text_categories_and_an_empty_column(ds):
    with leaves_out(6, "the correlations"):
        table = EDACorrelation(ds).run().table
    assert list(table.index) == ["a", "c", "k", "col", "two", "empty", "y"]
    assert table.loc["empty", "empty"] == 1.0
    assert table.loc["empty"].drop("empty").isna().all()  # no value: nothing to associate
    # The other cells are computed on the rows with valid values (the empty column drops none).
    rows = explore_table()
    rows = rows[rows["a"].notna() & np.isfinite(rows["c"]) & rows["col"].notna()].reset_index()
    names = ["a", "c", "k", "col", "two", "y"]
    codes = rows[names].copy()
    for name in ("col", "two"):
        codes[name] = pd.factorize(codes[name])[0].astype(float)
    reference = calculate_corr(codes.to_numpy(dtype=float), names, names,
                               ["numerical", "numerical", "categorical", "categorical",
                                "categorical", "numerical"])
    np.testing.assert_allclose(table.loc[names, names].to_numpy(), reference.to_numpy())
    assert 0 <= table.loc["col", "a"] <= 1


@pytest.mark.parametrize("call, purpose", [
    (lambda ds: EDA2D(ds).run("a", "c"), "the chart"),
    (lambda ds: EDA3D(ds).run("a", "c", "y"), "the chart"),
    (lambda ds: EDACorrelation(ds).run(features=["a", "c", "y"]), "the correlations"),
])
def test_rows_left_out_are_counted_and_their_columns_named(call, purpose):
    ds = base_dataset()
    with pytest.warns(UserWarning, match="^3 of " + str(N_ROWS) + " rows hold a missing or infinite value \\(in 'a' "
                      "\\(2 rows\\), 'c' \\(1 row\\)\\) and are left out of " + purpose + "\\.$"):
        call(ds)


def test_eda_2d_box_outliers_are_the_rows_beyond_the_unrounded_whiskers():
    # Prices whose lowest row is the lower whisker's end: rounded to four places (230838.6726)
    # that end passed the row (230838.67258...), which was then drawn as an outlier.
    rng = np.random.default_rng(3)
    prices = np.concatenate([[230838.6725812], rng.uniform(230900, 300000, 200), [420000.0, 455000.5]])
    kind = np.tile(["flat", "house"], len(prices) // 2 + 1)[:len(prices)]
    kind[0] = "flat"
    table = pd.DataFrame({"kind": kind, "price": prices})
    data = base_dataset(table, name="prices")
    data.set_feature_type("kind", "categorical")
    data.set_feature_type("price", "numerical")
    options = EDA2D(data).run("kind", "price").options
    drawn = {}
    for serie in options["series"]:
        if serie["type"] == "pictorialBar":
            for at, value in serie["data"]:
                drawn.setdefault(options["xAxis"][0]["data"][int(at)], []).append(value)
    expected = {}
    for name in ("flat", "house"):
        values = prices[kind == name]
        q1, q3 = np.quantile(values, [0.25, 0.75])
        low = max(q1 - 1.5 * (q3 - q1), values.min())
        high = min(q3 + 1.5 * (q3 - q1), values.max())
        beyond = values[(values < low) | (values > high)]
        if beyond.size:
            expected[name] = sorted(beyond.tolist())
    assert {name: sorted(values) for name, values in drawn.items()} == expected
    assert prices[0] not in drawn.get("flat", [])
