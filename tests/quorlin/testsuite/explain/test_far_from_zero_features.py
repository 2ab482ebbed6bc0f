"""Every explanation of a feature far from zero (a value near 1e9 with a small spread) or in small
units (1e-9) is the explanation of the same data in units: the model reads the feature back in
units, so each effect is the same and each grid the same points in the feature's own units."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

N = 240
_RNG = np.random.default_rng(5)
_U = _RNG.uniform(0, 1, N)
_Z = _RNG.normal(size=N)
_Y = 3 * _U + _Z + _RNG.normal(scale=0.1, size=N)
_UNITS = {"units": (1.0, 0.0), "near 1e9": (1.0, 1e9), "near 1e9, spread 1e-3": (1e-3, 1e9), "x 1e-9": (1e-9, 0.0)}


def _in_units(frame, scale, shift):
    values = np.asarray(frame, dtype=float)
    return np.column_stack([(values[:, 0] - shift) / scale, values[:, 1]])


def _stored(units):
    """x as the data set holds it in ``units``, and those very values read back in units (near
    1e9 with a spread of 1e-3 a float keeps x to about 1e-4)."""
    scale, shift = _UNITS[units]
    stored = _U * scale + shift
    return stored, (stored - shift) / scale


def _suite(units, column=None):
    from quorlin import DataSet, TestSuite

    scale, shift = _UNITS[units]
    ds = DataSet(name="far")
    ds.load_dataframe(pd.DataFrame({"x": _stored(units)[0] if column is None else column, "z": _Z, "y": _Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    reader = FunctionTransformer(_in_units, kw_args={"scale": scale, "shift": shift})
    model = make_pipeline(reader, LinearRegression()).fit(ds.train_x, ds.train_y)
    model.name = "linear"
    return TestSuite(ds, model, name="far")


def _grid(values, units):
    """A grid of x read back in units."""
    scale, shift = _UNITS[units]
    return (np.asarray(values, dtype=float) - shift) / scale


# Each road: the call, and what of its value the same data in units must give (x's grid in units).
_ROADS = {
    "pdp": (lambda ts: ts.explain_pdp(features="x"), lambda v, u: [_grid(v["Value"], u), v["Effect"]]),
    "pdp between percentiles": (lambda ts: ts.explain_pdp(features="x", percentiles=(0.05, 0.95)),
                                lambda v, u: [_grid(v["Value"], u), v["Effect"]]),
    "pdp of a pair": (lambda ts: ts.explain_pdp(features=("x", "z"), grid_resolution=5),
                      lambda v, u: [_grid(v["Value"][0], u), v["Value"][1], v["Effect"]]),
    "hstatistic": (lambda ts: ts.explain_hstatistic(), lambda v, u: [v["x"]["z"], v["z"]["x"]]),
    "ale": (lambda ts: ts.explain_ale(features="x"), lambda v, u: [_grid(v["Value"], u), v["Effect"]]),
    "pfi": (lambda ts: ts.explain_pfi(n_repeats=3), lambda v, u: [v["Importance"]]),
    "lime": (lambda ts: ts.explain_lime(sample_index=2), lambda v, u: [v["Contribution"]]),
    "shap": (lambda ts: ts.explain_shap(sample_index=2, baseline_sample_size=40), lambda v, u: [v["Effect"]]),
}


@pytest.mark.parametrize("units", [u for u in _UNITS if u != "units"])
@pytest.mark.parametrize("road", list(_ROADS))
def test_an_explanation_of_a_far_feature_is_that_of_the_same_data_in_units(module_mlflow_home, units, road):
    call, read = _ROADS[road]
    got = read(call(_suite(units)).value, units)
    in_units = read(call(_suite("units", _stored(units)[1])).value, "units")
    assert np.ptp(np.asarray(in_units[-1], dtype=float)) > 0 or road == "hstatistic"
    # A grid point, as a float in the feature's own units, is as fine as a float there.
    scale, shift = _UNITS[units]
    resolution = max(1e-6, 4 * np.spacing(shift + scale) / scale)
    for part, expected in zip(got, in_units):
        np.testing.assert_allclose(np.asarray(part, dtype=float), np.asarray(expected, dtype=float),
                                   rtol=1e-4, atol=resolution, err_msg=road)


def test_percentiles_that_hold_one_value_are_refused_naming_the_feature_and_the_way_out(module_mlflow_home):
    from quorlin import DataSet, TestSuite

    # One value between its 5% and 95% points in every split, and two others beyond them.
    column = 1e9 + np.select([np.arange(N) % 60 == 0, np.arange(N) % 60 == 1], [5.0, 7.0], 0.0)
    ds = DataSet(name="narrow")
    ds.load_dataframe(pd.DataFrame({"x": column, "z": _Z, "y": _Y}))
    ds.set_feature_type("x", "numerical")
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    model = LinearRegression().fit(ds.train_x, ds.train_y)
    model.name = "linear"
    ts = TestSuite(ds, model, name="narrow")
    message = (r"^The percentiles \(0.05, 0.95\) of feature 'x' are one value, so there is no grid to vary the model "
               r"along: give percentiles further apart \(percentiles=\(0, 1\) spans all its values\).$")
    for call in (lambda: ts.explain_pdp(features="x", dataset="main", percentiles=(0.05, 0.95), grid_resolution=2),
                 lambda: ts.explain_hstatistic(dataset="main", percentiles=(0.05, 0.95), grid_resolution=2)):
        with pytest.raises(ValueError, match=message):
            call()
    # Its whole range is a grid.
    assert len(ts.explain_pdp(features="x", dataset="main", grid_resolution=2).value["Value"]) == 2
