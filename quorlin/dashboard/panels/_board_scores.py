"""The scores of the Leaderboard: the accuracy test's train and test scores of many registered
models at once, and the record that keeps them in the store for the next opening.

Scores: every model is scored as the accuracy test scores it (the same split reader, the same
predictions and the same scoring functions), but a score of a split's rows comes from one pass of
the native segment kernel where the metric and the values allow it ("MSE", "MAE", "ACC" and
"AUC" on finite values): for a few hundred rows the scoring library's input checks cost many times
the score itself. What the native pass leaves undefined, and every other case, is the scoring
function's answer.

The record: the rows of one registered data set version live in the tags of the run that
registered it, one tag per model version, written in batches (a few requests for hundreds of
models). A data set registered again is another run, whose record starts empty, and a model
version is named in its tag's key by its name, number, run and creation time, so a version deleted
and registered again under its name is another key: neither ever reads another's scores.
"""
import hashlib
import json

import numpy as np

from quorlin.models.base import ModelBaseClassifier
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_utils import _NATIVE_METRICS, _SegmentScorer, _group_codes, average_scores
from quorlin.utils._positive_class import model_classes

# Run tags of the record: this prefix and a digest of the model version.
KEPT_TAG_PREFIX = "quorlin.leaderboard."
# The tracking library's limits on a run tag's value and on the tags of one batch call.
RUN_TAG_LIMIT = 8000
_TAGS_PER_BATCH = 100


# ---------------------------------------------------------------------- scores

class _SplitTargets:
    """The target side of the native pass on one split's rows (the targets and weights as floats),
    made once for every model scored on the split rather than once per model and metric."""

    def __init__(self, y, weight):
        try:
            self.y = np.asarray(y).ravel().astype(float)
            self.weight = None if weight is None else np.asarray(weight).ravel().astype(float)
        except (TypeError, ValueError):
            self.y = None
            self.weight = None


def _score(metric, scorer, y, prediction, weight, targets=None):
    """The score of a whole split: the native pass where the metric and the values allow it (as
    ``_SegmentScorer`` scores every row), else the scoring function."""
    if targets is None:
        targets = _SplitTargets(y, weight)
    if np.ndim(prediction) == 1 and metric in _NATIVE_METRICS and targets.y is not None:
        try:
            predicted = np.asarray(prediction).ravel().astype(float)
        except (TypeError, ValueError):
            predicted = None
        native = None if predicted is None else _SegmentScorer._copy_targets(metric, targets.y, predicted,
                                                                             targets.weight)
        if native is not None:
            # Every row in the one segment: the pass over all of the split's rows.
            codes = np.zeros((1, targets.y.shape[0]), dtype=np.int64)
            score = float(average_scores(metric, [_group_codes(codes, [1], native)[1][0]])[0])
            if not np.isnan(score):
                return score
    return scorer(y, prediction, sample_weight=weight)


class _Predictions(SplitPredictions):
    """The kept predictions of one model; a classifier whose labels are those of its largest
    probability (the toolkit's own classifiers) takes them from its kept probabilities: one call
    of the model per split, not two."""

    def get(self, split, kind, X):
        if kind == "predict" and type(self.model).predict is ModelBaseClassifier.predict:
            proba = super().get(split, "predict_proba", X)
            return np.asarray(self.model.classes_)[np.argmax(proba, axis=1)]
        return super().get(split, kind, X)


def accuracy_values(dataset, models, metrics, splits=("train", "test"), refused=None):
    """For each model, ``{metric: {split: score}}`` of the two splits, as the accuracy test's
    value gives them (``AccuracyTable(dataset, model).run(*splits, metric=metrics)``, less the gap).

    A split is read once for all the models of the same classes: its rows depend on the model
    by the class read as positive only. ``refused(model, error)``, when given, is asked about a
    model whose scoring raised: True leaves it out (its value is None), False raises the error.
    """
    read = {}

    def split_of(split, model):
        classes = model_classes(model)
        key = (split, classes.dtype.str, tuple(classes.tolist()))
        if key not in read:
            x, y, weight = scored_split(dataset, split, model)[:3]
            read[key] = x, y, weight, _SplitTargets(y, weight)
        return read[key]

    def value_of(model):
        predictions = _Predictions(model)
        value = {metric: {} for metric in metrics}
        for split in dict.fromkeys(splits):
            x, y, weight, targets = split_of(split, model)
            on_split = predictions.on(split, x)
            for metric in metrics:
                _, scorer, predict = get_scorer_funcs(on_split, metric)
                value[metric][split] = _score(metric, scorer, y, predict(x), weight, targets)
        return value

    values = []
    for model in models:
        try:
            values.append(value_of(model))
        except Exception as error:
            if refused is None or not refused(model, error):
                raise
            values.append(None)
    return values


# ---------------------------------------------------------------------- the record

def version_key(version):
    """The record's tag of a registered model version (name, number, run and creation time)."""
    identity = json.dumps([str(version.name), str(version.version), str(version.run_id or ""),
                           int(version.creation_timestamp or 0)])
    return KEPT_TAG_PREFIX + hashlib.sha256(identity.encode("utf-8")).hexdigest()


def read_record(client, dataset):
    """(run id, tags) of the record of the data set's registered version (two requests), or
    (None, {}) when the store holds no such version."""
    try:
        version = client.get_model_version(str(dataset.name), str(dataset.version))
        run = client.get_run(version.run_id)
    except Exception:
        return None, {}
    return run.info.run_id, dict(run.data.tags)


def write_record(client, run_id, tags):
    """Add the (tag, text) pairs to the record, a batch call per hundred, best effort: a store that
    refuses them only costs the next opening the scoring again."""
    from mlflow.entities import RunTag

    if run_id is None:
        return
    tags = list(tags)
    try:
        for start in range(0, len(tags), _TAGS_PER_BATCH):
            client.log_batch(run_id, tags=[RunTag(key, text) for key, text in tags[start:start + _TAGS_PER_BATCH]])
    except Exception:
        pass
