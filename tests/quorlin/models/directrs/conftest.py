"""Small tree ensembles of the three libraries and DirectRS models fitted on them."""
import numpy as np
import pytest
from sklearn.datasets import make_classification


@pytest.fixture(scope="session")
def rs_data():
    """300 rows of 4 features; feature 3 is noise that few splits use."""
    rng = np.random.RandomState(0)
    X = rng.normal(size=(300, 4))
    y = 2.0 * X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 0] * X[:, 2] + 0.1 * rng.normal(size=300) + 3.0
    return X, y


@pytest.fixture(scope="session")
def rs_clf_data():
    X, y = make_classification(n_samples=300, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    return X, y


@pytest.fixture(scope="session")
def xgb_reg(rs_data):
    from quorlin.models import QoXGBRegressor

    return QoXGBRegressor(n_estimators=12, max_depth=3, random_state=0).fit(*rs_data)


@pytest.fixture(scope="session")
def lgbm_reg(rs_data):
    from quorlin.models import QoLGBMRegressor

    return QoLGBMRegressor(n_estimators=12, num_leaves=6, min_child_samples=10, verbose=-1).fit(*rs_data)


@pytest.fixture(scope="session")
def cat_reg(rs_data):
    from quorlin.models import QoCatBoostRegressor

    return QoCatBoostRegressor(iterations=12, depth=3, verbose=0, random_seed=0, thread_count=1).fit(*rs_data)


@pytest.fixture(scope="session")
def xgb_clf(rs_clf_data):
    from quorlin.models import QoXGBClassifier

    return QoXGBClassifier(n_estimators=12, max_depth=3, random_state=0).fit(*rs_clf_data)


@pytest.fixture(scope="session")
def base_models(xgb_reg, lgbm_reg, cat_reg):
    return {"xgboost": xgb_reg, "lightgbm": lgbm_reg, "catboost": cat_reg}


@pytest.fixture(scope="session")
def rs_reg(xgb_reg, rs_data):
    from quorlin.models import QoDirectRSRegressor

    return QoDirectRSRegressor(xgb_reg, n_passes=2).fit(*rs_data)


@pytest.fixture(scope="session")
def rs_clf(xgb_clf, rs_clf_data):
    from quorlin.models import QoDirectRSClassifier

    return QoDirectRSClassifier(xgb_clf).fit(*rs_clf_data)


def _dense_backfit(core, X, y, weights=None, classification=False, n_passes=1):
    from scipy.special import expit
    from sklearn.linear_model import Ridge

    regions = core._extract_regions(X)
    trees = core.n_trees
    preds = np.array([core._leaf_values[t][regions[:, t]] for t in range(trees)])
    total = core.bias + preds.sum(axis=0)
    heads = [None] * trees
    for _ in range(n_passes):
        for t in range(trees):
            phi = core._build_tree_embedding(X, t, regions[:, t])
            if classification:
                target = preds[t] + (y - np.clip(expit(total), 1e-07, 0.9999999))
            else:
                target = y - (total - preds[t])
            heads[t] = Ridge(alpha=core.ridge_alpha).fit(phi, target, sample_weight=weights)
            new = heads[t].predict(phi)
            total = total + new - preds[t]
            preds[t] = new
    return heads, total


@pytest.fixture(scope="session")
def dense_backfit():
    """``dense_backfit(core, X, y, weights, classification, n_passes)``: the plain route, every
    tree refitted with scikit-learn's Ridge on its dense leaf embedding; (heads, total)."""
    return _dense_backfit
