"""Every wrapper family survives registration: loaded back, it predicts the same."""
import numpy as np
import pytest
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from quorlin.models import (
    QoCatBoostClassifier,
    QoCatBoostRegressor,
    QoClassifier,
    QoElasticNet,
    QoGLMTreeBoostClassifier,
    QoGLMTreeBoostRegressor,
    QoGLMTreeClassifier,
    QoGLMTreeRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
    QoLogisticRegression,
    QoRegressor,
    QoScoredClassifier,
    QoScoredRegressor,
    QoSKLearnClassifier,
    QoSKLearnRegressor,
    QoXGBClassifier,
    QoXGBRegressor,
)
from quorlin.models.local_model_zoo import LocalModelZoo

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _reg_function(X):
    return np.asarray(X)[:, 0] * 2.0 - 1.0


def _clf_function(X):
    p = 1.0 / (1.0 + np.exp(-np.asarray(X)[:, 0]))
    return np.column_stack([1.0 - p, p])


REGRESSORS = {
    "xgboost": lambda ds: QoXGBRegressor(n_estimators=10, max_depth=3, n_jobs=1),
    "lightgbm": lambda ds: QoLGBMRegressor(n_estimators=10, n_jobs=1, verbose=-1),
    "catboost": lambda ds: QoCatBoostRegressor(iterations=10, depth=3, thread_count=1, verbose=False,
                                                 allow_writing_files=False),
    "sklearn": lambda ds: QoSKLearnRegressor(estimator=RandomForestRegressor(n_estimators=5, random_state=0)),
    "linear": lambda ds: QoElasticNet(alpha=0.01),
    "glmtree": lambda ds: QoGLMTreeRegressor(max_depth=2, min_samples_leaf=20),
    "glmtreeboost": lambda ds: QoGLMTreeBoostRegressor(n_estimators=4, min_samples_leaf=20),
    "function": lambda ds: QoRegressor(predict_function=_reg_function),
    "lambda": lambda ds: QoRegressor(predict_function=lambda X: np.asarray(X)[:, 1] + 0.5),
    "scored": lambda ds: QoScoredRegressor(dataset=ds, prediction_name="pred"),
}
CLASSIFIERS = {
    "xgboost": lambda ds: QoXGBClassifier(n_estimators=10, max_depth=3, n_jobs=1),
    "lightgbm": lambda ds: QoLGBMClassifier(n_estimators=10, n_jobs=1, verbose=-1),
    "catboost": lambda ds: QoCatBoostClassifier(iterations=10, depth=3, thread_count=1, verbose=False,
                                                 allow_writing_files=False),
    "sklearn": lambda ds: QoSKLearnClassifier(estimator=RandomForestClassifier(n_estimators=5, random_state=0)),
    "linear": lambda ds: QoLogisticRegression(),
    "glmtree": lambda ds: QoGLMTreeClassifier(max_depth=1, min_samples_leaf=20),
    "glmtreeboost": lambda ds: QoGLMTreeBoostClassifier(n_estimators=4, min_samples_leaf=20),
    "function": lambda ds: QoClassifier(predict_proba_function=_clf_function),
    "scored": lambda ds: QoScoredClassifier(dataset=ds, prediction_proba_name="proba"),
}


def _with_scores(make_dataset, task, name):
    ds = make_dataset(task, name, weighted=False)
    frame = ds.to_df()
    ds.load_dataframe(frame.assign(pred=frame["x0"] * 0.7, proba=1.0 / (1.0 + np.exp(-frame["x1"]))))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_target("y")
    ds.set_inactive_features(["w", "pred", "proba"])
    return ds


@pytest.fixture(scope="module")
def zoos(dataset_factory):
    return {
        "reg": LocalModelZoo(_with_scores(dataset_factory, "reg", "family-reg"), experiment_name="zoo-families"),
        "clf": LocalModelZoo(_with_scores(dataset_factory, "clf", "family-clf"), experiment_name="zoo-families"),
    }


@pytest.mark.parametrize(
    "task, family",
    [("reg", family) for family in REGRESSORS] + [("clf", family) for family in CLASSIFIERS],
)
def test_registered_model_predicts_the_same(zoos, task, family):
    zoo = zoos[task]
    builder = (REGRESSORS if task == "reg" else CLASSIFIERS)[family]
    name = task + "-" + family
    zoo.add_model(builder(zoo.dataset), name=name)
    if family not in ("function", "lambda", "scored"):
        zoo.train(name)
    zoo.register(name)
    loaded = zoo.load_registered_model(name)
    assert loaded.name == name + "-1"
    assert type(loaded) is type(zoo.get_model(name))
    X = zoo.dataset.get_X_y_data(dataset="test")[0]
    np.testing.assert_allclose(loaded.predict(X), zoo.get_model(name).predict(X))
    if task == "clf":
        np.testing.assert_allclose(loaded.predict_proba(X), zoo.get_model(name).predict_proba(X))
