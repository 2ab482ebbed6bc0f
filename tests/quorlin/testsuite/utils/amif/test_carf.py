"""The custom adversarial random forest and its mode normaliser."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import ExtraTreesClassifier
from sklearn.metrics import roc_auc_score

from quorlin.testsuite.utils.amif import carf as carf_module
from quorlin.testsuite.utils.amif.carf import CARF, ModeNormalizer

UNSEEN = 27.631021115928547


def _frame(n=300, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"amount": np.r_[rng.normal(-4, 1, n // 2), rng.normal(4, 0.5, n - n // 2)],
                         "city": rng.choice(["a", "b", "c"], n, p=[0.7, 0.25, 0.05]),
                         "level": rng.integers(0, 3, n),
                         "flag": rng.choice([0.0, 1.0], n)})


@pytest.fixture(scope="module")
def fitted():
    df = _frame()
    scorer = CARF(n_estimators=10, max_depth=6, min_samples_leaf=5, random_state=1)
    assert scorer.fit(df) is scorer
    return df, scorer


# ------------------------------------------------------------------ mode normaliser
@pytest.mark.parametrize("values", [np.full(20, 3.5), np.r_[np.zeros(10), np.ones(10)]])
def test_single_mode_columns(values):
    norm = ModeNormalizer().fit(values)
    assert norm.gmm is None
    # The 1e-6 is relative to the column's spread (1 without one).
    spread = values.std()
    assert norm.mu_ == pytest.approx(values.mean())
    assert norm.sigma_ == pytest.approx(spread + 1e-6 * (spread if spread > 0 else 1.0), rel=1e-12)
    beta, alpha = norm.encode(values)
    assert beta.dtype.kind == "i" and (beta == 0).all()
    np.testing.assert_allclose(alpha, (values - norm.mu_) / norm.sigma_)
    if values.std() == 0:
        assert norm.sigma_ == 1e-6 and (alpha == 0).all()


def test_mixture_column():
    rng = np.random.default_rng(2)
    values = np.r_[rng.normal(-5, 1, 100), rng.normal(5, 2, 100)]
    norm = ModeNormalizer(n_components=2, random_state=3).fit(values)
    assert norm.gmm.n_components == 2 and norm.gmm.random_state == 3 and norm.gmm.covariance_type == "full"
    assert (norm.mu_, norm.sigma_) == (0.0, 1.0)
    # The mixture is fitted on the column standardised by its mean and spread.
    assert (norm.center_, norm.scale_) == pytest.approx((values.mean(), values.std()))
    standard = (values - values.mean()) / values.std()
    beta, alpha = norm.encode(values)
    np.testing.assert_array_equal(beta, norm.gmm.predict_proba(standard[:, None]).argmax(axis=1))
    mean = norm.gmm.means_[beta, 0]
    sd = np.sqrt(norm.gmm.covariances_[beta, 0, 0]) + 1e-6
    np.testing.assert_allclose(alpha, (standard - mean) / sd)
    assert set(beta[:100]) != set(beta[100:])


@pytest.mark.parametrize("scale", [1e-9, 1e-6, 1e-3, 1e6])
@pytest.mark.parametrize("values", [np.r_[np.linspace(-5, -3, 50), np.linspace(4, 9, 50)],
                                    np.r_[np.zeros(10), np.ones(10)]], ids=["two modes", "two values"])
def test_a_column_in_other_units_is_encoded_alike(values, scale):
    expected = ModeNormalizer(n_components=2).fit(values)
    norm = ModeNormalizer(n_components=2).fit(values * scale)
    for got, want in zip(norm.encode(values * scale), expected.encode(values)):
        np.testing.assert_allclose(got, want, rtol=1e-6, atol=1e-9)
    draws = norm.sample(np.random.default_rng(0), 200) / scale
    np.testing.assert_allclose(draws, expected.sample(np.random.default_rng(0), 200), rtol=1e-6, atol=1e-9)


# ------------------------------------------------------------------ encoding and baseline
def test_defaults_and_unfitted():
    scorer = CARF(temperature=2)
    assert (scorer.n_estimators, scorer.max_depth, scorer.min_samples_leaf, scorer.random_state,
            scorer.tbs_log_base, scorer.auc_stop, scorer.max_rounds, scorer.leaf_keep_top_p) == (
        200, 12, 20, 0, 50.0, 0.52, 4, 0.98)
    assert isinstance(scorer.temperature, float) and scorer.temperature == 2.0
    assert (scorer.cat_cols, scorer.cont_cols, scorer.encoder, scorer.mode_norms, scorer.disc_,
            scorer.leaf_probs_, scorer.metric_history) == ([], [], None, {}, None, {}, [])
    with pytest.raises(RuntimeError, match="^Fit CARF before scoring.$"):
        scorer.score_dataframe(_frame(10))
    with pytest.raises(RuntimeError, match="^Fit CARF before scoring.$"):
        scorer.score_points(np.zeros((2, 3)))


def test_encoded_layout(fitted):
    df, scorer = fitted
    assert scorer.cat_cols == ["city", "level"] and scorer.cont_cols == ["amount", "flag"]
    assert scorer.mode_norms["flag"].gmm is None and scorer.mode_norms["amount"].gmm is not None
    new = pd.DataFrame({"amount": [4.0, -4.0], "city": ["b", "zzz"], "level": [2, 7], "flag": [1.0, 0.0]})
    X, meta = scorer._encode(new)
    assert X.shape == (2, 6) and X.dtype == np.float64
    np.testing.assert_array_equal(X[:, :2], [[1, 2], [-1, -1]])
    assert list(meta) == ["amount", "flag"]
    for j, column in ((2, "amount"), (4, "flag")):
        np.testing.assert_array_equal(X[:, j], meta[column][0])
        np.testing.assert_array_equal(X[:, j + 1], meta[column][1])
    assert (X[:, 4] == 0).all()
    assert CARF()._encode(pd.DataFrame(index=range(3)))[0].shape == (3, 0)


def test_baseline_sample(fitted):
    df, scorer = fitted
    first = scorer._baseline_sample(df, 500)
    pd.testing.assert_frame_equal(first, scorer._baseline_sample(df, 500))
    assert list(first.columns) == ["city", "level", "amount", "flag"]
    assert set(first["city"]) <= {"a", "b", "c"} and set(first["level"]) <= {"0", "1", "2"}
    # The same draws as the rule written out: categorical columns first, then the continuous ones.
    rng = np.random.default_rng(1)
    values, counts = np.unique(df["city"].astype(str), return_counts=True)
    np.testing.assert_array_equal(first["city"], rng.choice(values, 500, p=counts / counts.sum()))
    values, counts = np.unique(df["level"].astype(str), return_counts=True)
    rng.choice(values, 500, p=counts / counts.sum())
    gmm = scorer.mode_norms["amount"].gmm
    component = rng.choice(len(gmm.weights_), 500, p=gmm.weights_)
    norm = scorer.mode_norms["amount"]
    expected = norm.center_ + norm.scale_ * rng.normal(gmm.means_[component, 0],
                                                       np.sqrt(gmm.covariances_[component, 0, 0]) + 1e-6)
    np.testing.assert_allclose(first["amount"], expected)
    # A higher temperature flattens the category shares towards uniform.
    share = {}
    for temperature in (1.0, 50.0):
        scorer.temperature = temperature
        share[temperature] = (scorer._baseline_sample(df, 4000)["city"] == "c").mean()
    scorer.temperature = 1.0
    assert share[1.0] < 0.1 < 0.25 < share[50.0]


def test_rarity_weights():
    scorer = CARF()
    df = pd.DataFrame({"only": ["k"] * 5, "x": np.arange(5.0)})
    scorer._fit_encoders(df)
    np.testing.assert_allclose(scorer._rarity_weights(df), np.full(5, 0.2))
    df = pd.DataFrame({"c": ["a", "a", "a", "b"]})
    scorer._fit_encoders(df)
    w = np.log(50 + np.array([4 / 3, 4 / 3, 4 / 3, 4.0]))
    np.testing.assert_allclose(scorer._rarity_weights(df), w / w.sum())


# ------------------------------------------------------------------ fitting and scoring
def test_rounds_follow_the_stated_draw_order():
    df = _frame(200, seed=5)
    scorer = CARF(n_estimators=4, max_depth=4, min_samples_leaf=5, random_state=2, max_rounds=1).fit(df)
    X_real, _ = scorer._encode(df)
    X_syn, _ = scorer._encode(scorer._baseline_sample(df, 200))
    rng = np.random.default_rng(2)
    idx = rng.choice(200, size=200, replace=True, p=scorer._rarity_weights(df))
    X_train = np.vstack([X_real, X_syn, X_real[idx]])
    y_train = np.r_[np.ones(200, dtype=int), np.zeros(400, dtype=int)]
    disc = ExtraTreesClassifier(n_estimators=4, max_depth=4, min_samples_leaf=5, criterion="entropy",
                                random_state=2).fit(X_train, y_train)
    idx_all = rng.choice(600, size=600, replace=False)
    auc = roc_auc_score(y_train[idx_all], disc.predict_proba(X_train[idx_all])[:, 1])
    assert scorer.metric_history == [{"round": 0, "auc": pytest.approx(auc, abs=1e-12)}]
    assert scorer.disc_.estimators_[0].tree_.weighted_n_node_samples[0] == 600


def test_fitted_state_and_repeatable_scores(fitted):
    df, scorer = fitted
    history = scorer.metric_history
    assert 1 <= len(history) <= 4 and [r["round"] for r in history] == list(range(len(history)))
    assert all(isinstance(r["auc"], float) for r in history)
    assert all(r["auc"] > 0.52 for r in history[:-1])
    assert len(history) == 4 or history[-1]["auc"] <= 0.52
    assert sorted(scorer.leaf_probs_) == list(range(10))
    for table in scorer.leaf_probs_.values():
        assert math.isclose(sum(table.values()), 1.0)
    scores = scorer.score_dataframe(df)
    assert scores.shape == (300,) and scores.dtype == np.float64 and (scores > 0).all()
    # One seed, one answer; the unread setting changes nothing.
    other = CARF(n_estimators=10, max_depth=6, min_samples_leaf=5, random_state=1, leaf_keep_top_p=0.1).fit(df)
    np.testing.assert_array_equal(other.score_dataframe(df), scores)
    assert other.metric_history == history
    # Rows that land in the rarest leaves score highest; a rare city scores above a common one.
    assert scores[df["city"] == "c"].mean() > scores[df["city"] == "a"].mean()


def test_unseen_leaf_scores_the_cap(fitted):
    df, scorer = fitted
    X, _ = scorer._encode(df)
    before = scorer.score_points(X)
    leaves = scorer.disc_.estimators_[0].apply(X)
    table = scorer.leaf_probs_[0]
    share = table.pop(leaves[0])
    try:
        after = scorer.score_points(X)
    finally:
        table[leaves[0]] = share
    moved = leaves == leaves[0]
    np.testing.assert_allclose(after[moved] - before[moved], (UNSEEN + math.log(share)) / 10)


def test_continuous_only_table_and_caps():
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"u": rng.normal(size=8100)})
    scorer = CARF(n_estimators=2, max_depth=3, min_samples_leaf=50, max_rounds=2, auc_stop=0.0).fit(df)
    assert scorer.cat_cols == [] and len(scorer.metric_history) == 2
    assert scorer.disc_.estimators_[0].tree_.weighted_n_node_samples[0] == 8100 + 8000
    df = pd.DataFrame({"u": rng.normal(size=4100), "c": rng.choice(["p", "q"], 4100)})
    scorer = CARF(n_estimators=2, max_depth=3, min_samples_leaf=50, max_rounds=1).fit(df)
    assert scorer.disc_.estimators_[0].tree_.weighted_n_node_samples[0] == 4100 + 4100 + 4000


def test_no_rounds_leaves_nothing_to_score(fitted):
    df, _ = fitted
    scorer = CARF(n_estimators=2, max_rounds=2).fit(df.head(60))
    disc = scorer.disc_
    scorer.max_rounds = 0
    scorer.fit(df.head(60))
    assert scorer.metric_history == [] and scorer.leaf_probs_ == {} and scorer.disc_ is disc
    with pytest.raises(RuntimeError, match="^Fit CARF before scoring.$"):
        scorer.score_dataframe(df.head(60))


def test_failed_auc_is_reported(monkeypatch):
    def broken(*args, **kwargs):
        raise ValueError("scores hold NaN")

    monkeypatch.setattr(carf_module, "roc_auc_score", broken)
    df = _frame(80)
    with pytest.warns(UserWarning, match=r"^CARF could not compute the discriminator AUC of round 0 "
                                         r"\(ValueError: scores hold NaN\); it counts as 0.5.$"):
        scorer = CARF(n_estimators=2, min_samples_leaf=5).fit(df)
    assert scorer.metric_history == [{"round": 0, "auc": 0.5}]
    assert scorer.score_dataframe(df).shape == (80,)
    # Below 0.5 the rounds go on, each one reported.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        scorer = CARF(n_estimators=2, min_samples_leaf=5, auc_stop=0.4, max_rounds=3).fit(df)
    assert [r["auc"] for r in scorer.metric_history] == [0.5, 0.5, 0.5]
    assert sum("could not compute the discriminator AUC" in str(c.message) for c in caught) == 3


def test_library_errors_propagate(fitted):
    df, scorer = fitted
    with pytest.raises(KeyError):
        scorer.score_dataframe(df.drop(columns="amount"))


def test_missing_values_are_encoded_drawn_and_scored():
    df = _frame(400, seed=4)
    df.loc[df.index[::8], "amount"] = np.nan
    scorer = CARF(n_estimators=10, max_depth=6, min_samples_leaf=5, random_state=1).fit(df)
    norm = scorer.mode_norms["amount"]
    assert norm.gmm is not None  # fitted on the present values
    beta, alpha = norm.encode(df["amount"].to_numpy())
    missing = df["amount"].isna().to_numpy()
    assert np.isnan(beta[missing]).all() and np.isnan(alpha[missing]).all()
    assert np.isfinite(beta[~missing]).all() and np.isfinite(alpha[~missing]).all()
    # The baseline misses the column as often as the real rows do.
    drawn = scorer._baseline_sample(df, 4000)["amount"]
    assert drawn.isna().mean() == pytest.approx(missing.mean(), abs=0.02)
    scores = scorer.score_dataframe(df)
    assert scores.shape == (400,) and np.isfinite(scores).all()
