
import warnings

import numpy as np
import pytest
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.model_selection import train_test_split
from threadpoolctl import threadpool_limits

from quorlin.testsuite.diagnose.reliability import ReliabilityTest


@pytest.fixture(scope="module", autouse=True)
def one_openmp_thread():
    # The quantile models' results do not depend on the thread count, and a
    # single thread avoids OpenMP spinning on cores shared with other tests.
    with threadpool_limits(limits=1):
        yield


class ConstantModel:
    """A fitted model that predicts one value everywhere."""

    def __init__(self, value):
        self.value = value

    def predict(self, X):
        return np.full(len(X), self.value, dtype=float)


@pytest.fixture(scope="module")
def residual_data():
    rng = np.random.RandomState(0)
    X = rng.uniform(-1, 1, size=(400, 2))
    prediction = X[:, 0] * 3
    y = prediction + rng.normal(scale=0.2 + np.abs(X[:, 1]), size=400)
    return X, y, prediction


@pytest.fixture(scope="module")
def calibration(residual_data):
    X, y, prediction = residual_data
    return ReliabilityTest._run_regressor(X=X, y=y, prediction=prediction, alpha=0.2,
                                          max_depth=3, random_state=1)


def test_regression_table_holds_two_quantile_models(calibration):
    model_qr, _ = calibration
    assert list(model_qr) == ["low", "high"]
    assert model_qr["low"]["quantile"] == pytest.approx(0.1) and model_qr["low"]["sign"] == -1
    assert model_qr["high"]["quantile"] == pytest.approx(0.9) and model_qr["high"]["sign"] == 1
    for entry in model_qr.values():
        model = entry["model"]
        assert isinstance(model, HistGradientBoostingRegressor)
        assert model.loss == "quantile" and model.quantile == entry["quantile"]
        assert model.max_depth == 3 and model.random_state == 1


def test_regression_correction_is_the_corrected_quantile_of_held_out_scores(
        residual_data, calibration):
    X, y, prediction = residual_data
    model_qr, qval = calibration
    residual = y - prediction
    _, val_idx = train_test_split(np.arange(len(y)), test_size=0.5, random_state=1)
    low = model_qr["low"]["model"].predict(X[val_idx])
    high = model_qr["high"]["model"].predict(X[val_idx])
    scores = np.maximum(low - residual[val_idx], residual[val_idx] - high)
    n_v = len(val_idx)
    assert qval == pytest.approx(np.quantile(scores, 0.8 * (n_v + 1) / n_v))
    again = ReliabilityTest._run_regressor(X, y.reshape(-1, 1), prediction, alpha=0.2,
                                           max_depth=3, random_state=1)
    assert again[1] == qval


def test_regression_level_is_clipped_to_one():
    X = np.arange(12.0).reshape(6, 2)
    y = np.array([0.0, 5.0, -3.0, 1.0, 2.0, -1.0])
    with pytest.warns(UserWarning, match="at alpha 0.1 need at least 17 calibration rows"):
        model_qr, qval = ReliabilityTest._run_regressor(X, y, np.zeros(6), alpha=0.1)
    _, val_idx = train_test_split(np.arange(6), test_size=0.5, random_state=0)
    low = model_qr["low"]["model"].predict(X[val_idx])
    high = model_qr["high"]["model"].predict(X[val_idx])
    scores = np.maximum(low - y[val_idx], y[val_idx] - high)
    assert qval == pytest.approx(scores.max())


def test_regression_evaluation_bounds_coverage_and_width():
    model_qr = {"low": {"quantile": 0.05, "sign": -1, "model": ConstantModel(-1.0)},
                "high": {"quantile": 0.95, "sign": 1, "model": ConstantModel(2.0)}}
    X = np.zeros((4, 1))
    assert [a.tolist() for a in ReliabilityTest.predict_interval_regressor(model_qr, X)] == [
        [-1.0] * 4, [2.0] * 4]
    prediction = np.array([0.0, 0.0, 10.0, 0.0])
    y = np.array([-1.5, 2.5, 0.0, 1.0])
    low, high, coverage, width = ReliabilityTest._eval_regressor(
        model_qr=model_qr, calibration_qval=0.5, X=X, y=y, prediction=prediction)
    np.testing.assert_allclose(low, [-1.5, -1.5, 8.5, -1.5])
    np.testing.assert_allclose(high, [2.5, 2.5, 12.5, 2.5])
    assert coverage.tolist() == [True, True, False, True]  # both ends inclusive
    np.testing.assert_allclose(width, 4.0)
    _, _, _, narrow = ReliabilityTest._eval_regressor(model_qr, -2.0, X, y, prediction)
    np.testing.assert_allclose(narrow, 0.0)  # crossed bounds hold no value: an interval of width 0


class RowModel:
    """A fitted model that predicts the given values, one per row."""

    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def predict(self, X):
        return self.values[:len(X)]


# Residual quantiles of three rows: in order, crossed ("low" above "high"), and crossed by a
# hair; the bounds take them in order (quantile rearrangement).
CROSS_LOW, CROSS_HIGH = [-1.0, 2.0, 0.3], [2.0, -1.0, 0.1]
CROSS_Y = [0.0, 0.0, 0.05]


@pytest.mark.parametrize("qval, low, high, coverage, width", [
    # Unordered, the crossed row gave [1.5, -0.5]: an interval of no value, "narrow" at width 2
    # and never covered; the row crossed by a hair gave [-0.2, 0.6].
    (0.5, [-1.5, -1.5, -0.4], [2.5, 2.5, 0.8], [True, True, True], [4.0, 4.0, 1.2]),
    (0.0, [-1.0, -1.0, 0.1], [2.0, 2.0, 0.3], [True, True, False], [3.0, 3.0, 0.2]),
    # A negative correction of more than half a band still crosses that row's bounds: the
    # interval holds no value, is not covered, and its width is 0 (not the 0.3 between its bounds).
    (-0.25, [-0.75, -0.75, 0.35], [1.75, 1.75, 0.05], [True, True, False], [2.5, 2.5, 0.0]),
])
def test_crossed_quantile_models_give_the_band_between_them(qval, low, high, coverage, width):
    model_qr = {"low": {"quantile": 0.05, "sign": -1, "model": RowModel(CROSS_LOW)},
                "high": {"quantile": 0.95, "sign": 1, "model": RowModel(CROSS_HIGH)}}
    X = np.zeros((3, 1))
    # The raw predictions stay as the models give them.
    assert [a.tolist() for a in ReliabilityTest.predict_interval_regressor(model_qr, X)] == [CROSS_LOW,
                                                                                              CROSS_HIGH]
    got = ReliabilityTest._eval_regressor(model_qr, qval, X, np.array(CROSS_Y), np.zeros(3))
    np.testing.assert_allclose(got[0], low)
    np.testing.assert_allclose(got[1], high)
    assert got[2].tolist() == coverage
    np.testing.assert_allclose(got[3], width)


@pytest.fixture(scope="module")
def crossing_rows():
    """Calibration and new rows whose fitted residual-quantile models cross at alpha 0.8 (levels
    0.4 and 0.6): on validation rows, and on new rows by more than twice the correction."""
    rng = np.random.RandomState(14)
    X = rng.uniform(-1, 1, size=(400, 2))
    r = rng.normal(size=400) * (0.2 + np.abs(X[:, 1]))
    calibration = ReliabilityTest._run_regressor(X[:200], r[:200], np.zeros(200), alpha=0.8, max_depth=3)
    return X, r, calibration


def test_crossed_quantile_models_are_put_in_order_in_calibration_and_evaluation(crossing_rows):
    X, r, (model_qr, qval) = crossing_rows
    X_cal, r_cal, X_new, r_new = X[:200], r[:200], X[200:], r[200:]
    _, val_idx = train_test_split(np.arange(200), test_size=0.5, random_state=0)
    q_low, q_high = ReliabilityTest.predict_interval_regressor(model_qr, X_cal[val_idx])
    assert (q_low - q_high).max() > 0.1  # the fixture's models do cross on validation rows
    level = 0.2 * (len(val_idx) + 1) / len(val_idx)
    lower, upper = np.minimum(q_low, q_high), np.maximum(q_low, q_high)
    r_val = r_cal[val_idx]
    assert qval == pytest.approx(np.quantile(np.maximum(lower - r_val, r_val - upper), level))
    # Unordered, the crossed rows' scores were larger, and so was the correction.
    assert qval < np.quantile(np.maximum(q_low - r_val, r_val - q_high), level) - 0.01

    q_low, q_high = ReliabilityTest.predict_interval_regressor(model_qr, X_new)
    assert qval > 0 and (q_low - q_high).max() > 2 * qval + 0.03  # unordered, an empty interval
    low, high, coverage, width = ReliabilityTest._eval_regressor(model_qr, qval, X_new, r_new, np.zeros(200))
    np.testing.assert_allclose(low, np.minimum(q_low, q_high) - qval)
    np.testing.assert_allclose(high, np.maximum(q_low, q_high) + qval)
    np.testing.assert_allclose(width, np.abs(q_high - q_low) + 2 * qval)
    assert coverage.tolist() == ((low <= r_new) & (r_new <= high)).tolist()


def test_model_intervals_put_crossed_quantile_models_in_order(crossing_rows):
    from sklearn.dummy import DummyRegressor

    from quorlin.models import QoSKLearnRegressor

    X, r, (model_qr, qval) = crossing_rows
    # A model that predicts 0 everywhere: its residuals are the targets, as in the fixture.
    model = QoSKLearnRegressor(DummyRegressor(strategy="constant", constant=0.0)).fit(X[:200], r[:200])
    model.calibrate_interval(X[:200], r[:200], alpha=0.8, max_depth=3)
    assert model.calibration_qval_ == pytest.approx(qval)
    bounds = model.predict_interval(X[200:])
    low, high, _, _ = ReliabilityTest._eval_regressor(model_qr, qval, X[200:], r[200:], np.zeros(200))
    np.testing.assert_allclose(bounds, np.column_stack([low, high]))
    assert (bounds[:, 0] <= bounds[:, 1]).all()


def test_regression_intervals_reach_coverage(residual_data, calibration):
    X, y, prediction = residual_data
    rng = np.random.RandomState(5)
    X_new = rng.uniform(-1, 1, size=(2000, 2))
    pred_new = X_new[:, 0] * 3
    y_new = pred_new + rng.normal(scale=0.2 + np.abs(X_new[:, 1]), size=2000)
    _, _, coverage, _ = ReliabilityTest._eval_regressor(*calibration, X_new, y_new, pred_new)
    assert 0.72 < coverage.mean() < 0.9


CALIB_Y = np.array([0, 0, 1, 1])
CALIB_P = np.array([0.0, 0.25, 0.5, 0.0])  # scores 0, 0.25, 0.5, 1


@pytest.mark.parametrize(
    "alpha, quantile, probabilities, sets, coverage_label, warns",
    # The ceil(5 * (1 - alpha))-th smallest score: the 3rd at 0.5, the 4th (the largest) at 0.2,
    # and at 0.1 the largest for the 5th, which 4 rows lack: a warning says so.
    [(0.5, 0.5, [0.375, 0.625, 0.5, 0.2], [{0}, {1}, {0, 1}, {0}], [0, 1, 1, 1], False),
     (0.6, 0.25, [0.375, 0.625, 0.5, 0.8], [set(), set(), set(), {1}], [0, 1, 1, 1], False),
     (0.1, 1.0, [0.5, 0.1], [{0, 1}, {0, 1}], [1, 0], True),
     (0.2, 1.0, [0.5, 0.0], [{0, 1}, {0, 1}], [1, 0], False)],
)
def test_classification_sets(alpha, quantile, probabilities, sets, coverage_label, warns):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        q = ReliabilityTest._run_classifier(y=CALIB_Y, prediction=CALIB_P, alpha=alpha)
    assert [str(w.message)[:46] for w in caught] == (
        ["Conformal prediction sets at alpha 0.1 need at"] if warns else [])
    assert isinstance(q, float) and q == pytest.approx(quantile)
    assert ReliabilityTest.predict_interval_classifier(q, np.array(probabilities)) == sets
    got_sets, coverage, width = ReliabilityTest._eval_classifier(
        quantile=q, y=np.array(coverage_label).reshape(-1, 1), prediction=np.array(probabilities))
    assert got_sets == sets
    assert coverage.tolist() == [label in s for label, s in zip(coverage_label, sets)]
    assert width.tolist() == [len(s) for s in sets]


def _logistic_rows(rng, n):
    """Labels drawn from a logistic law and the probabilities of a model that misses part of it."""
    x = rng.normal(size=(n, 3))
    signal = 1.5 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] ** 2
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    return y, 1 / (1 + np.exp(-(1.2 * x[:, 0] - 0.8 * x[:, 1] + 0.3)))


@pytest.mark.parametrize("n_calibration", [20, 50])
@pytest.mark.parametrize("alpha", [0.1, 0.2])
def test_classification_sets_cover_at_least_the_target_on_few_calibration_rows(n_calibration, alpha):
    """Split conformal's promise: over many draws a new row's set holds its label with a
    probability of at least 1 - alpha on as few calibration rows as (1 - alpha) / alpha (and,
    for scores without ties, at most 1 - alpha + 1 / (n + 1))."""
    seeds = 400
    coverage = np.empty(seeds)
    for seed in range(seeds):
        y, p = _logistic_rows(np.random.RandomState(seed), 2 * n_calibration)
        q = ReliabilityTest._run_classifier(y=y[:n_calibration], prediction=p[:n_calibration], alpha=alpha)
        coverage[seed] = ReliabilityTest._eval_classifier(q, y[n_calibration:], p[n_calibration:])[1].mean()
    error = coverage.std(ddof=1) / np.sqrt(seeds)
    assert coverage.mean() + error >= 1 - alpha
    assert coverage.mean() <= 1 - alpha + 1 / (n_calibration + 1) + 3 * error


def test_classification_threshold_is_the_conformal_order_statistic():
    scores = np.random.RandomState(1).permutation(np.arange(1, 31) / 31)  # 30 distinct scores
    y = np.zeros(30)
    for alpha, rank in ((0.1, 28), (0.2, 25), (0.3, 22), (0.5, 16), (0.99, 1)):
        assert ReliabilityTest._run_classifier(y, scores, alpha=alpha) == rank / 31
    with pytest.warns(UserWarning, match="at alpha 0.01 need at least 99 calibration rows, got 30"):
        assert ReliabilityTest._run_classifier(y, scores, alpha=0.01) == 30 / 31
    # Thousands of rows: within one score of the plain quantile.
    p = np.random.RandomState(2).uniform(size=3000)
    assert ReliabilityTest._run_classifier(np.zeros(3000), p, alpha=0.1) == pytest.approx(
        np.quantile(p, 0.9), abs=1e-3)


def test_classification_extreme_alphas():
    with pytest.warns(UserWarning, match="at alpha 0 reach 1 - alpha on no number of calibration rows, got 4"):
        assert ReliabilityTest._run_classifier(CALIB_Y, CALIB_P, alpha=0) == 1.0
    assert ReliabilityTest._run_classifier(CALIB_Y, CALIB_P, alpha=1) == 0.0


def _calibration_warnings(calibrate):
    """The texts of the warnings that ``calibrate()`` gives, and its result."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = calibrate()
    return [str(w.message) for w in caught], result


@pytest.mark.parametrize("alpha, least", [(0.05, 19), (0.1, 9), (0.2, 4), (0.3, 3), (0.7, 1)])
def test_classification_warns_below_the_rows_alpha_needs(alpha, least):
    """Below (1 - alpha) / alpha rows the conformal rank is kept at the largest score, so the sets
    may cover less than 1 - alpha: the threshold is still computed, and a warning names the rows
    there are and the least alpha needs. At the bound the largest score is the exact rank."""
    scores = np.random.RandomState(0).permutation(np.arange(1, least + 1)) / (least + 1)
    for n in (least - 1, least):
        if n == 0:
            continue
        caught, q = _calibration_warnings(
            lambda: ReliabilityTest._run_classifier(np.zeros(n), scores[:n], alpha=alpha))
        assert q == scores[:n].max()
        assert caught == ([] if n == least else [
            "Conformal prediction sets at alpha " + repr(alpha) + " need at least " + str(least)
            + " calibration rows, got " + str(n) + ": the threshold is the largest calibration score and "
            "the prediction sets may cover less than 1 - alpha."])


def test_classification_on_too_few_rows_for_its_alpha_gives_the_sets_of_a_larger_one():
    y, p = _logistic_rows(np.random.RandomState(3), 10)
    with pytest.warns(UserWarning, match="at alpha 0.05 need at least 19 calibration rows, got 10"):
        q = ReliabilityTest._run_classifier(y=y, prediction=p, alpha=0.05)
    assert q == ReliabilityTest._run_classifier(y=y, prediction=p, alpha=0.1)


@pytest.mark.parametrize("alpha, least", [(0.05, 19), (0.1, 9), (0.3, 3)])
def test_regression_warns_below_the_rows_alpha_needs(alpha, least):
    """Half the calibration rows, ceil(n / 2), score the correction: below (1 - alpha) / alpha
    of them the level is kept at 1 and a warning names the rows; at 2 * least - 1 rows, none."""
    rng = np.random.RandomState(1)
    X, y = rng.normal(size=(2 * least - 1, 2)), rng.normal(size=2 * least - 1)
    for n in (2 * least - 2, 2 * least - 1):
        caught, _ = _calibration_warnings(
            lambda: ReliabilityTest._run_regressor(X[:n], y[:n], np.zeros(n), alpha=alpha, max_depth=2))
        assert caught == ([] if n == 2 * least - 1 else [
            "Conformal intervals at alpha " + repr(alpha) + " need at least " + str(2 * least - 1)
            + " calibration rows (" + str(least) + " score the correction, the others fit the quantile "
            "models), got " + str(n) + ": the correction is the largest calibration score and the "
            "intervals may cover less than 1 - alpha."])


def test_threshold_below_half_never_gives_both_and_above_never_empty():
    p = np.random.RandomState(0).uniform(size=500)
    assert all(len(s) < 2 for s in ReliabilityTest.predict_interval_classifier(0.49, p))
    assert all(len(s) > 0 for s in ReliabilityTest.predict_interval_classifier(0.5, p))


def test_prediction_set_chart():
    rng = np.random.RandomState(0)
    pred = rng.uniform(size=200)
    y = (rng.uniform(size=200) < pred).astype(int)
    sets = ReliabilityTest.predict_interval_classifier(0.45, pred)
    options = ReliabilityTest._visualize_prediction_set(y=y, pred=pred, prediction_sets=sets)
    names = [series.get("name") for series in options["series"]]
    assert names[0] == "Calib Curve"
    assert set(names[1:]) <= {"Pred Set: {0}", "Pred Set: {1}", "Pred Set: {}"}


def test_base_module_does_not_load_the_reliability_module(module_level_imports):
    # Importing the package entry loads the test suite anyway; what matters is that the model
    # base reaches the reliability module only when an interval operation runs.
    import quorlin.models.base as base

    imports = module_level_imports(base.__file__)
    assert not any("reliability" in name for name in imports)
