"""Geometry scores from the leaf occupancy of an adversarial random forest."""
import math

import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.utils.amif._adversarial_forest import _shuffle_columns
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer

from thread_runs import outputs_at_thread_counts

# Few-tree forests warn about OOB scores.
pytestmark = pytest.mark.filterwarnings("ignore:Some inputs do not have OOB scores:UserWarning")
UNSEEN = 27.631021115928547


def _frame(n=240, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"x": rng.normal(size=n), "y": rng.normal(size=n) * 3,
                         "colour": rng.choice(["red", "green", "blue"], n, p=[0.6, 0.3, 0.1]),
                         "size": pd.Categorical(rng.choice(["S", "M", "L"], n), categories=["S", "M", "L"])})


@pytest.fixture(scope="module")
def fitted():
    df = _frame()
    scorer = ARFScorer(num_trees=6, max_iters=2, random_state=3)
    assert scorer.fit(df) is scorer
    return df, scorer


def test_defaults_and_unfitted():
    scorer = ARFScorer()
    assert (scorer.num_trees, scorer.max_iters, scorer.delta, scorer.min_node_size, scorer.early_stop,
            scorer.verbose, scorer.random_state) == (30, 10, 0, 5, True, False, 0)
    assert scorer.model_ is None and scorer.leaf_probs_ == {}
    with pytest.raises(RuntimeError, match="^Fit ARFScorer before scoring.$"):
        scorer.score_dataframe(_frame(5))


def test_forest_gets_the_scorers_settings(fitted):
    _, scorer = fitted
    model = scorer.model_
    assert model.num_trees == 6 and len(model.clf.estimators_) == 6
    params = model.clf.get_params()
    assert params["random_state"] == 3 and params["min_samples_leaf"] == 5
    assert len(model.acc) <= 3


def test_leaf_table(fitted):
    _, scorer = fitted
    assert sorted(scorer.leaf_probs_) == list(range(6))
    for table in scorer.leaf_probs_.values():
        assert all(isinstance(k, int) and isinstance(p, float) and 0 < p <= 1 for k, p in table.items())
        assert math.isclose(sum(table.values()), 1.0)


def test_fitting_rows_score_their_leaf_shares(fitted):
    df, scorer = fitted
    scores = scorer.score_dataframe(df)
    R = scorer.model_.x_real.to_numpy()
    expected = np.zeros(len(df))
    for tree in scorer.model_.clf.estimators_:
        leaves = tree.apply(R)
        ids, counts = np.unique(leaves, return_counts=True)
        share = dict(zip(ids, counts / len(df)))
        expected += [-math.log(share[leaf]) for leaf in leaves]
    np.testing.assert_allclose(scores, expected / 6, rtol=1e-12)
    assert scores.dtype == np.float64 and scores.shape == (len(df),)
    assert (scores >= 0).all() and (scores <= math.log(len(df))).all()


def test_unseen_leaf_scores_the_cap(fitted):
    df, scorer = fitted
    before = scorer.score_dataframe(df)
    table = scorer.leaf_probs_[0]
    leaf0 = scorer.model_.clf.estimators_[0].apply(scorer.model_.x_real.to_numpy())
    gone = leaf0[0]
    share = table.pop(gone)
    try:
        after = scorer.score_dataframe(df)
    finally:
        table[gone] = share
    moved = leaf0 == gone
    np.testing.assert_allclose(after[moved] - before[moved], (UNSEEN + math.log(share)) / 6)
    np.testing.assert_array_equal(after[~moved], before[~moved])


def test_encoding_repeats_the_forests(fitted):
    df, scorer = fitted
    np.testing.assert_array_equal(scorer._encode_like_arf(df), scorer.model_.x_real.to_numpy())
    new = pd.DataFrame({"x": [0.0, 0.0, 0.0], "y": [1.0, 1.0, 1.0], "colour": ["red", "purple", None],
                        "size": pd.Categorical(["L", None, "S"])})
    copy = new.copy()
    encoded = scorer._encode_like_arf(new)
    levels = list(scorer.model_.levels["colour"])
    np.testing.assert_array_equal(encoded[:, 2], [levels.index("red"), -1, -1])
    np.testing.assert_array_equal(encoded[:, 3], [2, -1, 0])
    pd.testing.assert_frame_equal(new, copy)
    assert scorer.score_dataframe(new).shape == (3,)
    np.testing.assert_array_equal(scorer.score_dataframe(df[df.columns[::-1]]), scorer.score_dataframe(df))
    with pytest.raises(KeyError):
        scorer.score_dataframe(new.rename(columns={"x": "other"}))


def test_arrays_refit_and_failed_fit():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(150, 3))
    scorer = ARFScorer(num_trees=5, max_iters=1).fit(X)
    assert list(scorer.model_.x_real.columns) == [0, 1, 2]
    scores = scorer.score_dataframe(X[:7])
    assert scores.shape == (7,)
    table, model = scorer.leaf_probs_, scorer.model_
    scorer.num_trees = 3
    scorer.fit(X)
    assert scorer.leaf_probs_ is table and sorted(table) == [0, 1, 2] and scorer.model_ is not model
    # The forest's own argument checks reach the caller; the scorer keeps its forest.
    model = scorer.model_
    scorer.delta = 0.9
    with pytest.raises(ValueError, match="^delta must lie in 0 <= delta <= 0.5, got 0.9.$"):
        scorer.fit(X)
    assert scorer.model_ is model and sorted(scorer.leaf_probs_) == [0, 1, 2]


def _global_state():
    kind, keys, pos, has_gauss, cached = np.random.get_state()
    return kind, keys.copy(), pos, has_gauss, cached


def _same_state(a, b):
    return a[0] == b[0] and np.array_equal(a[1], b[1]) and a[2:] == b[2:]


@pytest.mark.parametrize("seed", [lambda: 0, lambda: 11, lambda: np.random.RandomState(5)],
                         ids=["int 0", "int 11", "RandomState"])
def test_same_seed_same_scores_and_the_global_generator_kept(seed):
    df = _frame(160, seed=2)
    np.random.seed(123)
    np.random.uniform(size=3)  # a caller's generator somewhere in its stream
    before = _global_state()
    first = ARFScorer(num_trees=6, max_iters=3, random_state=seed()).fit(df).score_dataframe(df)
    second = ARFScorer(num_trees=6, max_iters=3, random_state=seed()).fit(df).score_dataframe(df)
    np.testing.assert_array_equal(first, second)
    assert _same_state(before, _global_state())


def test_other_seeds_give_other_scores_and_a_failed_fit_keeps_the_global_generator():
    df = _frame(160, seed=2)
    scores = [ARFScorer(num_trees=6, max_iters=3, random_state=s).fit(df).score_dataframe(df) for s in (0, 1)]
    assert not np.array_equal(*scores)
    before = _global_state()
    with pytest.raises(TypeError):  # the forest cannot read date-times, after it drew its synthetic rows
        ARFScorer(num_trees=3, max_iters=1).fit(df.assign(when=pd.Timestamp("2024-01-01")))
    assert _same_state(before, _global_state())


@pytest.mark.parametrize("frame, settings", [
    (_frame(400, seed=4), dict(num_trees=6, max_iters=2, random_state=3)),  # text and categorical columns
    # Two dependent columns with missing values: the adversarial rounds run.
    (pd.DataFrame({"a": np.r_[np.random.default_rng(5).normal(size=1500), [np.nan] * 60],
                   "b": np.r_[np.random.default_rng(5).normal(size=1500) * 0.1, np.zeros(60)]}),
     dict(num_trees=5, max_iters=3, random_state=1)),
    # An array, seeded by a RandomState (each scorer gets its own, in the same state).
    (np.random.default_rng(6).normal(size=(300, 3)), dict(num_trees=4, max_iters=0, random_state="state")),
])
def test_scores_of_the_fitting_rows_without_keeping_the_forest(frame, settings):
    def scorer():
        seed = settings["random_state"]
        return ARFScorer(**dict(settings, random_state=np.random.RandomState(8) if seed == "state" else seed))

    lean, kept = scorer(), scorer()
    expected = kept.fit(frame).score_dataframe(frame)
    ticks = []
    scores = lean.fit_score_rows(frame, progress=lambda: ticks.append(1))
    np.testing.assert_array_equal(scores, expected)
    assert 1 <= len(ticks) == len(kept.model_.acc)
    assert lean.model_ is None and lean.leaf_probs_ == {}


def test_float32_columns_score_as_the_same_rows_in_float64():
    # The forests read float32 rows: a frame that holds them so (as the weakness region hands its
    # rows over) gives the scores, rounds and trees of the float64 frame of the same numbers.
    rng = np.random.default_rng(9)
    a = rng.normal(size=1200)
    wide = pd.DataFrame({"a": a, "b": a + 0.05 * rng.normal(size=1200), "c": rng.integers(0, 4, 1200) * 1.0})
    wide.loc[::13, "b"] = np.nan
    narrow = wide.astype(np.float32)
    wide = narrow.astype(np.float64)  # the same numbers, held in float64
    settings = dict(num_trees=5, max_iters=3, random_state=2)
    kept_wide, kept_narrow = ARFScorer(**settings).fit(wide), ARFScorer(**settings).fit(narrow)
    assert len(kept_wide.model_.acc) > 1  # a round drew from the leaves
    assert kept_narrow.model_.acc == kept_wide.model_.acc
    for tree_wide, tree_narrow in zip(kept_wide.model_.clf.estimators_, kept_narrow.model_.clf.estimators_):
        np.testing.assert_array_equal(tree_narrow.tree_.children_left, tree_wide.tree_.children_left)
        np.testing.assert_array_equal(tree_narrow.tree_.threshold, tree_wide.tree_.threshold)
    expected = kept_wide.score_dataframe(wide)
    np.testing.assert_array_equal(ARFScorer(**settings).fit_score_rows(narrow), expected)
    np.testing.assert_array_equal(kept_narrow.score_dataframe(narrow), expected)


# The geometry scores of the fitting rows (the weakness region's), at one thread and at eight in
# fresh processes, are those of the build before the pruning walks handed on their leaves and the
# first synthetic rows were shuffled column by column: float32 numbers with gaps (no round runs),
# dependent columns (a round draws from the leaves), and text and categorical columns.
_SCORED_FRAMES = """
import hashlib, json
import numpy as np, pandas as pd
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer

rng = np.random.default_rng(21)
n = 9000
plain = pd.DataFrame(rng.normal(size=(n, 6)).astype(np.float32), columns=list("abcdef"))
plain[plain > 2.2] = np.nan
z = rng.normal(size=n)
linked = pd.DataFrame(dict(a=z, b=z + 0.1 * rng.normal(size=n), c=np.round(rng.normal(size=n), 1)))
linked.loc[::17, "b"] = np.nan
coded = pd.DataFrame(dict(x=rng.normal(size=n), colour=rng.choice(["red", "green", "blue"], n, p=[0.6, 0.3, 0.1]),
                          size=pd.Categorical(rng.choice(["S", "M", "L"], n), categories=["S", "M", "L"])))
found = dict()
for name, frame, settings in [("plain", plain, dict(num_trees=6, max_iters=3, random_state=4)),
                              ("linked", linked, dict(num_trees=5, max_iters=3, random_state=1)),
                              ("coded", coded, dict(num_trees=4, max_iters=2, random_state=7))]:
    scores = ARFScorer(**settings).fit_score_rows(frame)
    found[name] = hashlib.sha256(np.ascontiguousarray(scores, dtype=np.float64).tobytes()).hexdigest()[:16]
print(json.dumps(found))
"""


def test_the_scores_of_the_fitting_rows_are_those_first_scored():
    first = {"plain": "e3dd2853d13ddb98", "linked": "67c04f94dc50d8e2", "coded": "b75e08f4e4ad7c1a"}
    assert outputs_at_thread_counts(_SCORED_FRAMES, counts=("1", "8")) == [first, first]


@pytest.mark.parametrize("shape, dtype, order", [((300, 5), np.float32, "C"), ((300, 5), np.float32, "F"),
                                                 ((500, 4), np.float64, "F"), ((1, 3), np.float64, "C"),
                                                 ((0, 3), np.float64, "C")])
def test_columns_shuffled_in_copies_as_permuted_shuffles_them(shape, dtype, order):
    rows = np.asarray(np.random.default_rng(1).normal(size=shape) * 50, dtype=dtype, order=order)
    rows[::7] = np.nan
    ours, theirs = np.random.default_rng(3), np.random.default_rng(3)
    out, before = np.empty(shape, dtype=np.float32), rows.copy()
    _shuffle_columns(rows, ours, out)
    assert out.tobytes() == theirs.permuted(rows, axis=0).astype(np.float32).tobytes()
    np.testing.assert_array_equal(rows, before)  # the rows themselves are left as they were
    assert ours.random() == theirs.random()  # the same draws taken
