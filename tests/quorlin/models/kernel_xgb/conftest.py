"""Small fitted XGBoost models and leaf-kernel engines shared by the leaf-kernel tests."""
import pytest
import xgboost
from sklearn.datasets import make_classification, make_regression

from quorlin.models.kernel_xgb.core import LeafKernelCore


class Split:
    def __init__(self, X, y, n_train):
        self.X, self.y = X[:n_train], y[:n_train]
        self.X_val, self.y_val = X[n_train:], y[n_train:]


@pytest.fixture(scope="session")
def reg_split():
    X, y = make_regression(n_samples=300, n_features=4, noise=5.0, random_state=0)
    return Split(X, y, 200)


@pytest.fixture(scope="session")
def clf_split():
    X, y = make_classification(n_samples=300, n_features=4, n_informative=3, n_redundant=0, random_state=0)
    return Split(X, y.astype(float), 200)


@pytest.fixture(scope="session")
def xgb_reg(reg_split):
    return xgboost.XGBRegressor(n_estimators=12, max_depth=3, learning_rate=0.3, random_state=0,
                                n_jobs=1).fit(reg_split.X, reg_split.y)


@pytest.fixture(scope="session")
def xgb_clf(clf_split):
    return xgboost.XGBClassifier(n_estimators=12, max_depth=3, learning_rate=0.3, random_state=0,
                                 n_jobs=1).fit(clf_split.X, clf_split.y)


ENGINE_SETTINGS = dict(kernel_topk=40, n_clusters=4, nystrom_landmarks=60)


@pytest.fixture(scope="session")
def reg_core(xgb_reg, reg_split):
    """A regression engine with a residual repair (treat as read-only)."""
    return LeafKernelCore(xgb_reg, **ENGINE_SETTINGS).fit(reg_split.X, reg_split.y, reg_split.X_val,
                                                          reg_split.y_val)


@pytest.fixture(scope="session")
def clf_core(xgb_clf, clf_split):
    """A classification engine with a residual repair (treat as read-only)."""
    return LeafKernelCore(xgb_clf, classification=True, **ENGINE_SETTINGS).fit(
        clf_split.X, clf_split.y, clf_split.X_val, clf_split.y_val)
