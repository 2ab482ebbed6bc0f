import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
from scipy.stats import gaussian_kde  # noqa: E402

from lumaplot.plot.charts import kde2Dplot, kdeplot, ridgeplot  # noqa: E402
from lumaplot.plot.charts.kde2Dplot import _runs  # noqa: E402
from lumaplot.plot.container import SubPlots  # noqa: E402
from lumaplot.plot.config import DEFAULT_QUALITATIVE_PALETTE as PALETTE  # noqa: E402


def _series(fig):
    return fig.render()["series"]


# -- density chart -----------------------------------------------------------------

def test_kde_single_group():
    fig = kdeplot([0, 1, 2, 3, 4])
    (curve,) = _series(fig)
    assert "name" not in curve and curve["areaStyle"] == {} and len(curve["data"]) == 100
    assert curve["xlim"] == pytest.approx((-3.43793, 7.43793), abs=1e-5)
    assert curve["smooth"] is True and curve["symbol"] == "none" and curve["tooltip_trigger"] == "item"
    assert curve["emphasis"] == {"focus": "series"} and curve["color"] == PALETTE[0]
    ref = gaussian_kde(np.arange(5.0))(np.linspace(-3.43793, 7.43793, 100))
    np.testing.assert_allclose([y for _, y in curve["data"]], ref, rtol=1e-4)
    assert fig.render()["tooltip"]["trigger"] == "item"
    assert _series(kdeplot([0, 1, 2, 3, 4], y=[9, 9, 9, 9, 9])) == _series(fig)

    curve, line = _series(kdeplot([0, 1, 2, 3, 4], mean=True))
    assert line["data"][0] == [2.0, 0.0] and line["data"][1] == pytest.approx([2.0, 0.195149], abs=1e-6)
    assert line["lineStyle"] == {"type": "dashed"} and line["tooltip"] == {"show": False}


def test_kde_density_axis_starts_at_zero():
    opts = kdeplot([0, 1, 2, 3, 4], label=list("aabbb")).render()
    assert opts["yAxis"][0]["min"] == 0 and opts["yAxis"][0]["max"] > 0
    # A rug placed below the baseline keeps the lower limit that shows it.
    low = kdeplot([0, 1, 2, 3, 4], scatter=True, scatter_offset=-0.05).render()
    assert low["yAxis"][0]["min"] < -0.05


def test_kde_groups_weights_and_order():
    x, lab = [0, 1, 2, 3, 4, 10, 11], list("aaaaabb")
    a, b = _series(kdeplot(x, label=lab))
    assert a["xlim"] == pytest.approx((-8.84980, 19.84980), abs=1e-5) and b["xlim"] == a["xlim"]
    assert a["areaStyle"] == {"opacity": 0.8} and (a["name"], b["name"]) == ("a", "b")
    ref_a = gaussian_kde(np.arange(5.0))(np.array([p[0] for p in a["data"]]))
    np.testing.assert_allclose([p[1] for p in a["data"]], ref_a * 5 / 7)
    a1, _ = _series(kdeplot(x, label=lab, common_norm=False))
    np.testing.assert_allclose([p[1] for p in a1["data"]], ref_a)
    series = _series(kdeplot([5, 6, 1, 2], label=["y", "y", "x", "x"]))
    assert [s["name"] for s in series] == ["x", "y"] and series[0]["color"] == PALETTE[0]
    assert _series(kdeplot([1, 2, 3], label="A"))[0]["name"] == "A"
    assert _series(kdeplot([1, 2, 3], fill_area=False))[0].get("areaStyle") is None


def test_kde_wider_group_widens_later_limits_only():
    a = np.linspace(-0.5, 0.5, 100)
    b = np.array([-0.3, 3.0])
    x = np.r_[a, b]
    first, second = kdeplot(x, label=["a"] * 100 + ["b"] * 2).series
    h = np.sqrt(gaussian_kde(x).covariance[0, 0])
    assert first.xlim == pytest.approx((-0.5 - 3 * h, 3.0 + 3 * h))
    hb = np.sqrt(gaussian_kde(b).covariance[0, 0])
    assert second.xlim == pytest.approx((-0.3 - 3 * hb, 3.0 + 3 * hb))


def test_kde_constant_groups_give_marks():
    series = kdeplot([1, 2, 3, 7, 7], label=list("aaabb"), mean=True, scatter=True).series
    assert [s.type for s in series[:2]] == ["line", "line"] and series[-1].data == [[7.0, 0.0], [7.0, 1.0]]
    assert series[-1].name == "b" and series[-1].xlim is None
    constant = kdeplot([3, 3, 3]).render()  # no density at all: still a chart
    assert constant["series"][0]["data"] == [[3.0, 0.0], [3.0, 1.0]]
    with_nan = kdeplot([1.0, 2.0, 3.0, 7.0, np.nan], label=list("aaabb")).series
    assert with_nan[-1].data == [[7.0, 0.0], [7.0, 1.0]]


def test_kde_rug():
    rng = np.random.default_rng(0)
    curve, rug = kdeplot(rng.random(200), scatter=True).series
    heights = [p["value"][1] for p in rug.data]
    assert rug.type == "scatter" and len(rug.data) == 50 and rug.name is None
    assert all(0.01 <= h <= 0.03 for h in heights)
    again = kdeplot(rng.random(20), scatter=True).series[1]
    assert len(again.data) == 20


def test_kde_errors():
    with pytest.raises(ValueError, match="^Not support string value$"):
        kdeplot(["a", "b", "c"])
    with pytest.raises(ValueError, match="^Not support string value$"):
        kdeplot(np.array(["a", "b"]))
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        kdeplot([1, 2, 3, 4], label=list("aabb"), color=["#000000"])
    with pytest.raises(ValueError, match="^value of label_order should be match to label value$"):
        kdeplot([1, 2, 3, 4], label=list("aabb"), label_order=["a"])


# -- ridge chart -------------------------------------------------------------------

@pytest.fixture(scope="module")
def ridge_data():
    rng = np.random.default_rng(1)
    return rng.normal(size=300), np.repeat(["a", "b", "c"], 100)


def test_ridge_layout(ridge_data):
    x, label = ridge_data
    fig = ridgeplot(x, label)
    assert isinstance(fig, SubPlots)
    opts = fig.render()
    assert [s["name"] for s in opts["series"]] == ["a", "b", "c"]
    assert [s["color"] for s in opts["series"]] == PALETTE[:3]
    assert [a["show"] for a in opts["xAxis"]] == [False, False, True]
    assert opts["xAxis"][2]["axisLine"] == {"onZero": False}
    lims = {(a["min"], a["max"]) for a in opts["xAxis"]}
    assert len(lims) == 1
    for axis, name in zip(opts["yAxis"], "abc"):
        assert axis["name"] == name and axis["nameRotate"] == 360
        assert axis["axisTick"] == {"show": False} and axis["axisLabel"]["show"] is False
    assert all(g["left"] == "10%" and g["show"] is False for g in opts["grid"])
    assert [g["top"] for g in opts["grid"]][1:] == ["30.0%", "50.0%"]
    assert opts["legend"] is not None and opts["toolbox"] is not None
    # every ridge has area one whatever its group size
    for serie in opts["series"]:
        xs, ys = np.array(serie["data"]).T
        assert np.trapezoid(ys, xs) == pytest.approx(1.0, abs=0.01)


def test_ridge_order_subset_and_extras(ridge_data):
    x, label = ridge_data
    opts = ridgeplot(x, label, label_order=["c", "a", "b"]).render()
    assert [s["name"] for s in opts["series"]] == ["c", "a", "b"]
    assert [a["show"] for a in opts["xAxis"]] == [False, False, True]
    subset = ridgeplot(x, label, label_order=["a", "b"]).render()
    assert [a["show"] for a in subset["xAxis"]] == [False, False]
    full = ridgeplot(x, label, mean=True, scatter=True).series
    assert len(full) == 9 and [s.name for s in full[:3]] == ["a"] * 3
    assert {s.color for s in full[3:6]} == {PALETTE[1]}
    many = ridgeplot(np.arange(120.0), np.repeat([f"g{i:02d}" for i in range(12)], 10)).series
    assert many[10].color == PALETTE[0] and many[11].color == PALETTE[1]
    with pytest.raises(ValueError, match="^Not support string value$"):
        ridgeplot(["a", "b"], ["p", "q"])


# -- two-dimensional density contours ----------------------------------------------

@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(2)
    x = np.r_[rng.normal(0, 1, 150), rng.normal(6, 1, 150)]
    y = np.r_[rng.normal(0, 1, 150), rng.normal(6, 1, 150)]
    return x, y, np.repeat(["p", "q"], 150)


def test_contour_runs():
    left = np.column_stack([np.linspace(0, 1, 8), np.linspace(0, 1, 8)])
    right = np.column_stack([np.linspace(50, 51, 8), np.linspace(0, 1, 8)])
    runs = _runs(np.vstack([left, right]))
    assert [len(r) for r in runs] == [8, 8]
    even = np.column_stack([np.arange(10.0), np.arange(10.0) * 2])
    assert len(_runs(even)) == 1
    assert len(_runs(np.array([[1.0, 2.0]]))) == 1


def test_kde2d_without_label(blobs):
    x, y, _ = blobs
    plt.close("all")
    fig = kde2Dplot(x, y, line_type="dashed")
    assert plt.get_fignums() == []
    assert fig.series and {s.name for s in fig.series} == {"kde2D"}
    assert {s.color for s in fig.series} == {PALETTE[0]}
    opts = fig.render()
    assert opts["tooltip"]["trigger"] == "item"
    assert all(s["lineStyle"] == {"type": "dashed"} and s["symbol"] == "none" and len(s["data"]) > 5
               for s in opts["series"])


def test_kde2d_labels_and_scatter(blobs):
    x, y, label = blobs
    fig = kde2Dplot(x, y, label=label, label_order=["q", "p"], show_scatter=True)
    names = [s.name for s in fig.series]
    assert names[0] == "q" and "p" in names
    lines = [s for s in fig.series if s.type == "line"]
    points = [s for s in fig.series if s.type == "scatter"]
    assert fig.series[: len(lines)] == lines and len(points) == 2
    assert sum(len(s.data) for s in points) == 300
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        kde2Dplot(x, y, label=np.repeat(["p", "q", "r"], 100), color=["#000000", "#111111"])
