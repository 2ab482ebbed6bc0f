"""The Leaderboard's score of a whole split, with the split's targets made once for several
models, is the slicing scorer's score of all of its rows, the scoring function's where that has none."""
import numpy as np
import pytest
from sklearn.metrics import accuracy_score, mean_absolute_error, mean_squared_error, roc_auc_score

from quorlin.testsuite.utils._board_scores import _score, _SplitTargets
from quorlin.testsuite.utils.slicing_utils import _SegmentScorer

SCORERS = {
    "MSE": lambda y, prediction, sample_weight=None: mean_squared_error(y, prediction, sample_weight=sample_weight),
    "MAE": lambda y, prediction, sample_weight=None: mean_absolute_error(y, prediction, sample_weight=sample_weight),
    "ACC": lambda y, prediction, sample_weight=None: accuracy_score(y, prediction, sample_weight=sample_weight),
    "AUC": lambda y, prediction, sample_weight=None: roc_auc_score(y, prediction, sample_weight=sample_weight),
}

RNG = np.random.RandomState(3)
LABELS = RNG.randint(0, 2, size=60).astype(float)
PROBABILITIES = RNG.uniform(size=60)
WEIGHTS = RNG.uniform(0.5, 2.0, size=60)


def _with(values, position, value):
    values = values.copy()
    values[position] = value
    return values


# (metric, y, predictions of several models, weight)
CASES = {
    "AUC": ("AUC", LABELS, [PROBABILITIES, PROBABILITIES[::-1].copy()], None),
    "AUC weighted": ("AUC", LABELS, [PROBABILITIES, np.round(PROBABILITIES, 1)], WEIGHTS),
    "AUC beyond [0, 1]": ("AUC", LABELS, [PROBABILITIES * 3, PROBABILITIES], None),
    "AUC negative weight": ("AUC", LABELS, [PROBABILITIES], _with(WEIGHTS, 0, -1.0)),
    "ACC": ("ACC", LABELS, [np.round(PROBABILITIES), 1 - LABELS], WEIGHTS),
    "ACC not labels": ("ACC", LABELS, [PROBABILITIES, np.round(PROBABILITIES)], None),
    "MSE with a missing prediction": ("MSE", PROBABILITIES, [_with(PROBABILITIES, 4, np.nan), LABELS], None),
    "MAE weighted": ("MAE", PROBABILITIES * 10, [LABELS, PROBABILITIES], WEIGHTS),
    "MSE of text targets": ("MSE", np.array(["a"] * 60, dtype=object), [PROBABILITIES], None),
}


def _all_rows(metric, y, prediction, weight):
    scorer = _SegmentScorer(metric, SCORERS[metric], y, prediction, weight)
    if scorer.native_targets is not None:
        score = scorer(np.arange(len(scorer.y)))
        if not np.isnan(score):
            return score
    return SCORERS[metric](y, prediction, sample_weight=weight)


@pytest.mark.parametrize("case", list(CASES))
def test_a_splits_score_is_that_of_all_its_rows(case):
    metric, y, predictions, weight = CASES[case]
    targets = _SplitTargets(y, weight)
    for prediction in predictions:
        try:
            expected = _all_rows(metric, y, prediction, weight)
        except ValueError as error:
            with pytest.raises(ValueError, match=str(error)[:20]):
                _score(metric, SCORERS[metric], y, prediction, weight, targets)
            continue
        got = _score(metric, SCORERS[metric], y, prediction, weight, targets)
        assert got == expected or (np.isnan(got) and np.isnan(expected))
