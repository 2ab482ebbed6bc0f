"""The adversarial forest of the "arf" geometry score: its native leaf draw, and arfpy's algorithm.

arfpy draws the same synthetic rows with pandas; the two are compared in distribution over
seeds, on small tables of every column kind, never bit for bit.
"""
import copy

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.ensemble import RandomForestClassifier

from quorlin import _native
from quorlin.testsuite.utils.amif._adversarial_forest import AdversarialForest
from quorlin.testsuite.utils.amif._leaf_occupancy import leaf_tables, surprise_scores
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer

from thread_runs import outputs_at_thread_counts

# arfpy calls np.in1d, which NumPy 2 deprecates; few-tree forests warn about OOB scores.
pytestmark = pytest.mark.filterwarnings("ignore:.*in1d.*:DeprecationWarning",
                                        "ignore:Some inputs do not have OOB scores:UserWarning")
SEEDS = range(20)
# Two-sample tests over fixed seeds: a correct draw passes by far, a wrong one fails by far.
ALPHA = 1e-3
# arfpy draws from NumPy's global generator. Seeded with the forests' own seed, its draws would
# share their random bits with the forests' bootstrap (the same Mersenne Twister stream), which
# shifts its scores a little; so it is seeded apart.
ARFPY_DRAWS = 7919


def _table(n=200, seed=0):
    """Two dependent numbers (one with gaps), a constant, a category and a text column."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = a + 0.4 * rng.normal(size=n)
    b[::9] = np.nan
    kind = pd.Categorical(np.where(a > 0.4, "high", np.where(a < -0.4, "low", "mid")),
                          categories=["low", "mid", "high"])
    colour = np.where(rng.random(n) < 0.8, np.where(b > 0, "red", "blue"), "green").astype(object)
    return pd.DataFrame({"a": a, "b": b, "flat": 1.0, "kind": kind, "colour": colour})


def test_each_drawn_row_comes_from_one_leaf_in_proportion_to_its_rows():
    # Value j of real row r is r + 1000 j, so every drawn value names its source row. Tree 0 has
    # a leaf of rows 0-9 and one of rows 10-99; in tree 1 each row is a leaf of its own.
    n, p, draws = 100, 3, 40000
    X = np.arange(n)[:, None] + 1000.0 * np.arange(p)
    leaves = np.column_stack([np.where(np.arange(n) < 10, 7, 3), 2 * np.arange(n) + 1]).astype(np.int64)
    out = _native.draw_from_leaves(X, leaves, draws, 11, n_threads=2)
    source = (out - 1000.0 * np.arange(p)).astype(int)
    whole = (source == source[:, :1]).all(axis=1)
    small = (source < 10).all(axis=1)
    assert (whole | small | (source >= 10).all(axis=1)).all()  # never two leaves of tree 0 in one row
    # Half the rows come from tree 1 (whole real rows), a tenth from the small leaf of tree 0.
    for share, expected in ((whole.mean(), 0.5 + 0.5 * (0.1 ** 3 + 0.9 / 90 ** 2)), (small.mean(), 0.1)):
        assert abs(share - expected) < 5 * np.sqrt(expected * (1 - expected) / draws)
    # Inside a leaf each column picks its row uniformly, and on its own.
    spread = source[~whole & ~small]
    for column in spread.T:
        assert stats.chisquare(np.bincount(column - 10, minlength=90)).pvalue > ALPHA
    assert abs(np.mean(spread[:, 0] == spread[:, 1]) - 1 / 90) < 5 * np.sqrt(1 / 90 / len(spread))

    np.testing.assert_array_equal(_native.draw_from_leaves(X, leaves, draws, 11, n_threads=1), out)
    assert not np.array_equal(_native.draw_from_leaves(X, leaves, draws, 12, n_threads=1), out)


class _KeptForest(RandomForestClassifier):
    """A forest that keeps a copy of itself as fitted, with its training rows (arfpy prunes
    the forest it keeps afterwards, in place)."""

    fitted = []

    def fit(self, X, y, sample_weight=None):
        super().fit(X, y, sample_weight)
        _KeptForest.fitted.append((copy.deepcopy(self), np.asarray(X, dtype=float)))
        return self


@pytest.fixture(scope="module")
def arfpy_rounds():
    """Per seed, arfpy's first one-tree forest, its encoded real rows and the synthetic rows
    that arfpy drew from that forest's leaves."""
    import arfpy.arf

    df, rounds = _table(), []
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(arfpy.arf, "RandomForestClassifier", _KeptForest)
        for seed in SEEDS:
            _KeptForest.fitted.clear()
            np.random.seed(ARFPY_DRAWS + seed)
            arfpy.arf.arf(x=df, num_trees=1, max_iters=1, early_stop=False, verbose=False, random_state=seed)
            (first, trained_on), (_, next_trained_on) = _KeptForest.fitted
            real = np.ascontiguousarray(trained_on[:len(df)])
            rounds.append((first.estimators_[0], real, next_trained_on[len(df):]))
    return rounds


def test_leaf_draws_match_arfpys_leaf_by_leaf(arfpy_rounds):
    # Both draw from the same forest; with one tree a drawn row lies in the box of the leaf
    # it came from, so the tree routes it back there and its leaf is known.
    counts, ranks, same_row = [], {"arfpy": [], "native": []}, {"arfpy": [], "native": []}
    for seed, (tree, real, arfpy_rows) in zip(SEEDS, arfpy_rounds):
        real_leaf = tree.apply(real.astype(np.float32))
        native_rows = _native.draw_from_leaves(real, real_leaf.reshape(-1, 1).astype(np.int64), len(real), seed,
                                               n_threads=1)
        ids = np.unique(real_leaf)
        for name, rows in (("arfpy", arfpy_rows), ("native", native_rows)):
            leaf = tree.apply(rows.astype(np.float32))
            counts.append([np.count_nonzero(leaf == i) for i in ids])
            # Where each value lies among the values of its leaf's real rows (missing last).
            position = np.empty(rows.shape)
            for i in ids:
                inside, own = leaf == i, np.sort(np.nan_to_num(real[real_leaf == i], nan=np.inf), axis=0)
                for j in range(rows.shape[1]):
                    value = np.nan_to_num(rows[inside, j], nan=np.inf)
                    position[inside, j] = (np.searchsorted(own[:, j], value) + np.searchsorted(own[:, j], value, "right")
                                           ) / (2 * len(own))
            ranks[name].append(position)
            # Columns "a" and "b" taken from one real row ("a" names its row; a gap never counts).
            order = np.argsort(real[:, 0])
            source = order[np.searchsorted(real[order, 0], rows[:, 0])]
            same_row[name].append(real[source, 1] == rows[:, 1])
    # The leaves chosen: the per-leaf counts of the two draws, seed by seed.
    arfpy_counts, native_counts = np.concatenate(counts[0::2]), np.concatenate(counts[1::2])
    both = arfpy_counts + native_counts
    chi = np.sum((arfpy_counts - native_counts)[both > 0] ** 2 / both[both > 0])
    assert stats.chi2.sf(chi, np.count_nonzero(both) - len(SEEDS)) > ALPHA
    # Each column's values inside its leaf.
    arfpy_ranks, native_ranks = np.vstack(ranks["arfpy"]), np.vstack(ranks["native"])
    for j in range(arfpy_ranks.shape[1]):
        assert stats.ks_2samp(arfpy_ranks[:, j], native_ranks[:, j]).pvalue > ALPHA
    # Columns drawn on their own: as often from one real row as arfpy's.
    together = [[np.count_nonzero(np.concatenate(same_row[name])), np.count_nonzero(~np.concatenate(same_row[name]))]
                for name in ("arfpy", "native")]
    assert stats.chi2_contingency(together)[1] > ALPHA


def test_geometry_scores_match_arfpys_over_seeds():
    import arfpy.arf

    df = _table(seed=1)
    summaries = {"arfpy": [], "native": []}
    for seed in SEEDS:
        np.random.seed(ARFPY_DRAWS + seed)
        theirs = arfpy.arf.arf(x=df, num_trees=5, max_iters=3, verbose=False, random_state=seed)
        real = theirs.x_real.to_numpy()
        their_scores = surprise_scores(theirs.clf.estimators_, leaf_tables(theirs.clf.estimators_, real), real)
        ours = ARFScorer(num_trees=5, max_iters=3, random_state=seed).fit(df)
        if seed == 0:  # the same encoding of the rows, flags and levels
            pd.testing.assert_frame_equal(ours.model_.x_real, theirs.x_real)
            pd.testing.assert_series_equal(ours.model_.factor_cols, theirs.factor_cols)
            pd.testing.assert_series_equal(ours.model_.object_cols, theirs.object_cols)
            assert {k: list(v) for k, v in ours.model_.levels.items()} == {k: list(v) for k, v in theirs.levels.items()}
        for name, scores, acc in (("arfpy", their_scores, theirs.acc),
                                  ("native", ours.score_dataframe(df), ours.model_.acc)):
            summaries[name].append((scores.mean(), scores.std(), acc[0], acc[-1], len(acc)))
    theirs, ours = np.array(summaries["arfpy"]), np.array(summaries["native"])
    for k in range(theirs.shape[1]):
        if np.ptp(np.concatenate([theirs[:, k], ours[:, k]])) > 0:
            assert stats.mannwhitneyu(theirs[:, k], ours[:, k]).pvalue > ALPHA, k


def test_same_scores_on_one_and_several_threads():
    child = """
import json, sys
import numpy as np, pandas as pd
sys.path.insert(0, {here!r})
from test_adversarial_forest import _table
from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer
df = _table(400)
scorer = ARFScorer(num_trees=8, max_iters=4, random_state=5).fit(df)
print(json.dumps([scorer.model_.acc, scorer.score_dataframe(df).tolist()]))
"""
    found = outputs_at_thread_counts(child)
    assert found[0] == found[1] and len(found[0][0]) > 1


@pytest.mark.parametrize("change, message", [
    (dict(num_trees=0), "^num_trees must be greater than 0, got 0.$"),
    (dict(min_node_size=0), "^min_node_size must be greater than 0, got 0.$"),
    (dict(max_iters=-1), "^max_iters must be >= 0, got -1.$"),
    (dict(delta=0.6), "^delta must lie in 0 <= delta <= 0.5, got 0.6.$"),
    (dict(random_state=-3), "^random_state must be an integer from 0 to 2\\*\\*32 - 1, a RandomState or None, got -3.$"),
])
def test_bad_settings_are_refused_by_name(change, message):
    with pytest.raises(ValueError, match=message):
        AdversarialForest(**change).fit(_table(20))


def test_a_table_with_repeated_column_names_is_refused():
    df = _table(20)
    df.columns = ["a", "a", "flat", "kind", "colour"]
    with pytest.raises(ValueError, match="^every column of x must have a unique name.$"):
        AdversarialForest().fit(df)
