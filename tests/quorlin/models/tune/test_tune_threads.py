"""The tuners fit their candidates at the toolkit's bounded thread count, never changing the
user's model."""
import copy

import pytest
from lightgbm import LGBMClassifier

from quorlin.models import (
    ModelTuneGridSearch,
    ModelTuneOptuna,
    ModelTunePSO,
    ModelTuneRandomSearch,
    quorlin_sklearn_classifier,
)
from quorlin.utils._threads import threads_for

# The thread count of every candidate fit, as LightGBM trained it.
TRAINED_THREADS = []


class RecordingLGBMClassifier(LGBMClassifier):
    """LightGBM's classifier, noting the thread count each fit ran with."""

    def fit(self, X, y, **kwargs):
        super().fit(X, y, **kwargs)
        TRAINED_THREADS.append(self.booster_.params["num_threads"])
        return self


TUNERS = {
    "grid": lambda ds, model: ModelTuneGridSearch(ds, model).run({"num_leaves": [3, 7]}, cv=2),
    "random": lambda ds, model: ModelTuneRandomSearch(ds, model).run({"num_leaves": [3, 7]}, n_iter=2, cv=2),
    "optuna": lambda ds, model: ModelTuneOptuna(ds, model).run({"num_leaves": [3, 7]}, n_iter=2, cv=2,
                                                               sampler_args={"seed": 0}),
    "pso": lambda ds, model: ModelTunePSO(ds, model).run({"num_leaves": [3, 7]}, {"num_leaves": "int"},
                                                         n_iter=1, n_particles=2, cv=2),
}


@pytest.mark.parametrize("tuner", list(TUNERS))
@pytest.mark.parametrize("user_threads, expected", [(None, "bounded"), (2, 2)])
def test_lightgbm_candidates_fit_at_the_bounded_thread_count(clf_ds, tuner, user_threads, expected):
    model = quorlin_sklearn_classifier(
        "lgbm", RecordingLGBMClassifier(n_estimators=5, verbose=-1, n_jobs=user_threads))
    before = copy.deepcopy(model.get_params(deep=False)["estimator"].get_params())
    TRAINED_THREADS.clear()
    result = TUNERS[tuner](clf_ds, model)
    rows = clf_ds.get_X_y_data("train")[0].shape[0]
    assert TRAINED_THREADS
    assert set(TRAINED_THREADS) == {threads_for(rows) if expected == "bounded" else expected}
    assert result.table["AUC"].notna().all()
    # The user's own object is neither fitted nor given a thread count.
    assert model.estimator.get_params() == before
    assert not hasattr(model.estimator, "booster_")
