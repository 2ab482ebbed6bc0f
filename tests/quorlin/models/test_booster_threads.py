"""The booster wrappers fit (and LightGBM and XGBoost also score) on the cores other processes
leave free when the user sets no thread count; a count the user sets always wins, and the
parameters read back as given."""
import numpy as np
import pytest

from quorlin.models import (QoCatBoostClassifier, QoCatBoostRegressor, QoLGBMClassifier, QoLGBMRegressor,
                            QoXGBClassifier, QoXGBRegressor)
from quorlin.utils import _threads

QUIET = {QoLGBMClassifier: {"verbose": -1}, QoLGBMRegressor: {"verbose": -1},
         QoCatBoostClassifier: {"verbose": 0, "iterations": 20}, QoCatBoostRegressor: {"verbose": 0, "iterations": 20},
         QoXGBClassifier: {"n_estimators": 20}, QoXGBRegressor: {"n_estimators": 20}}
PARAMETER = {QoCatBoostClassifier: "thread_count", QoCatBoostRegressor: "thread_count"}


@pytest.fixture(scope="module")
def rows():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(300, 4))
    return X, (X[:, 0] + rng.normal(scale=0.5, size=300) > 0).astype(int)


@pytest.fixture
def seen_counts(monkeypatch):
    """The thread counts the wrappers set while the library runs, with a free-core count of 3."""
    seen = []
    original = _threads.library_threads_default

    def recording(estimator, parameter):
        manager = original(estimator, parameter)

        class Recorder:
            def __enter__(self):
                manager.__enter__()
                seen.append(estimator.get_params(deep=False).get(parameter))

            def __exit__(self, *exc):
                return manager.__exit__(*exc)

        return Recorder()

    monkeypatch.setattr(_threads, "free_core_threads", lambda: 3)
    from quorlin.models.wrappers.builtin import _common
    monkeypatch.setattr(_common, "library_threads_default", recording)
    return seen


@pytest.mark.parametrize("cls", list(QUIET), ids=lambda cls: cls.__name__)
def test_an_unset_thread_count_is_the_free_cores_and_reads_back_unset(cls, rows, seen_counts):
    X, y = rows
    model = cls(**QUIET[cls])
    given = dict(model.get_params())
    model.fit(X, y)
    model.predict(X)
    scores_too = PARAMETER.get(cls) is None
    assert seen_counts[0] == 3 and (len(seen_counts) > 1) == scores_too
    assert set(seen_counts) == {3}
    assert dict(model.get_params()) == given


@pytest.mark.parametrize("cls", list(QUIET), ids=lambda cls: cls.__name__)
def test_a_fitted_booster_fits_again(cls, rows, seen_counts):
    X, y = rows
    # CatBoost refuses a parameter change once fitted: the count must still reach its second fit.
    model = cls(**QUIET[cls]).fit(X, y)
    model.fit(X[:200], y[:200])
    fresh = cls(**QUIET[cls]).fit(X[:200], y[:200])
    np.testing.assert_allclose(model.predict(X), fresh.predict(X), rtol=1e-6, atol=1e-9)
    assert dict(model.get_params()) == dict(fresh.get_params())


@pytest.mark.parametrize("cls, setting", [
    (QoLGBMClassifier, {"n_jobs": 2}), (QoLGBMRegressor, {"num_threads": 1}), (QoXGBClassifier, {"n_jobs": 1}),
    (QoXGBRegressor, {"nthread": 2}), (QoCatBoostClassifier, {"thread_count": 1})],
    ids=lambda value: getattr(value, "__name__", str(value)))
def test_a_thread_count_the_user_sets_wins(cls, setting, rows, seen_counts):
    X, y = rows
    model = cls(**QUIET[cls], **setting)
    model.fit(X, y)
    model.predict(X)
    parameter = PARAMETER.get(cls, "n_jobs")
    assert 3 not in seen_counts
    assert dict(model.get_params()).items() >= setting.items()
    assert model.get_params().get(parameter) == setting.get(parameter, model.get_params().get(parameter))


@pytest.mark.parametrize("cls", [QoLGBMClassifier, QoXGBClassifier], ids=lambda cls: cls.__name__)
def test_the_default_scores_as_one_thread_does(cls, rows):
    X, y = rows
    default = cls(**QUIET[cls]).fit(X, y)
    one = cls(**QUIET[cls], n_jobs=1).fit(X, y)
    np.testing.assert_allclose(default.predict_proba(X), one.predict_proba(X), rtol=1e-6, atol=1e-9)


def test_the_free_core_count_keeps_within_the_openmp_limit():
    from threadpoolctl import threadpool_limits

    assert _threads.free_core_threads() >= 1
    with threadpool_limits(limits=1, user_api="openmp"):
        assert _threads.free_core_threads() == 1


# A child pinned to three cores fits XGBoost with its default thread count while busy loops keep
# two of the cores busy, from half a second before the first fit to the end of the last; it
# prints the counts the wrapper gave the library at each fit.
_FITS_BESIDE_A_LOAD = r"""
import json, os, subprocess, sys, time
import numpy as np
from quorlin.models import QoXGBClassifier
from quorlin.models.wrappers.builtin import _common

mask = json.loads(sys.argv[1])
os.sched_setaffinity(0, set(mask))
seen, original = [], _common.library_threads_default

class Recording:
    def __init__(self, estimator, parameter):
        self.estimator, self.parameter = estimator, parameter
        self.manager = original(estimator, parameter)
    def __enter__(self):
        self.manager.__enter__()
        seen.append(self.estimator.get_params(deep=False).get(self.parameter))
    def __exit__(self, *exc):
        return self.manager.__exit__(*exc)

_common.library_threads_default = Recording
rng = np.random.RandomState(0)
X = rng.normal(size=(20000, 8))
y = (X[:, 0] + rng.normal(size=20000) > 0).astype(int)
burn = "import os, sys, time\nos.sched_setaffinity(0, {int(sys.argv[1])})\nend = time.time() + 60\nwhile time.time() < end: pass\n"
burners = [subprocess.Popen([sys.executable, "-S", "-c", burn, str(core)]) for core in mask[1:]]
time.sleep(0.5)
busy = []
for _ in range(4):
    QoXGBClassifier(n_estimators=30).fit(X, y)
    busy.append(seen[-1])
for burner in burners:
    burner.kill()
    burner.wait()
print(json.dumps(busy))
"""


def test_the_default_keeps_off_cores_a_load_took_before_the_fits():
    import json
    import os
    import subprocess
    import sys

    usable = sorted(os.sched_getaffinity(0))
    if len(usable) < 3:
        pytest.skip("needs three usable cores")
    mask = usable[-3:]
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_NUM_THREADS", "QUORLIN_NUM_THREADS")}
    done = subprocess.run([sys.executable, "-c", _FITS_BESIDE_A_LOAD, json.dumps(mask)], env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-3000:]
    # The first fit measures a span in which the load started; the others follow fits whose pool
    # threads may still spin on the busy cores.
    assert json.loads(done.stdout.splitlines()[-1]) == [1] * 4
