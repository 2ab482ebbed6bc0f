"""Small additive models that publish their functional-ANOVA decomposition."""
import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin

from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor

# x1, x2, x3 numerical, c categorical; x3 has no main effect of its own.
MAIN = {"x1": ((0,), lambda X: np.sin(X[:, 0])),
        "x2": ((1,), lambda X: X[:, 1] ** 2 - 1),
        "c": ((3,), lambda X: 0.5 * X[:, 3])}
INTERACTIONS = {"x2 & x3": ((1, 2), lambda X: X[:, 1] * X[:, 2]),
                "x1 & c": ((0, 3), lambda X: 0.3 * X[:, 0] * X[:, 3])}
INTERCEPT = 0.25


class _Additive:
    """Output: the intercept plus the effects below, evaluated column by column."""

    def __init__(self, main=None, interactions=None, intercept=INTERCEPT):
        self.main = MAIN if main is None else main
        self.interactions = INTERACTIONS if interactions is None else interactions
        self.intercept = intercept

    def interpret(self, dataset):
        from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA

        effects = {}
        if self.main is not False:
            effects["main_effect"] = {name: {"fidx": fidx} for name, (fidx, _) in self.main.items()}
        if self.interactions is not False:
            effects["interaction"] = {name: {"fidx": fidx} for name, (fidx, _) in self.interactions.items()}
        effects["3_way_interaction"] = {"x1 & x2 & x3": {"fidx": (0, 1, 2)}}
        self.quorlin_effects_ = effects
        self.quorlin_intercept_ = np.array([self.intercept])
        self.fitted_ = True
        return InterpretFANOVA(model=self, dataset=dataset)

    def _functions(self):
        for table in (self.main, self.interactions):
            if table is not False:
                yield from table.values()

    def predict_effect(self, fidx, X):
        wanted = (fidx,) if np.ndim(fidx) == 0 else tuple(fidx)
        for entry_fidx, function in self._functions():
            if entry_fidx == wanted:
                return function(np.asarray(X, dtype=float))
        return np.zeros(np.shape(X)[0])

    def raw(self, X):
        X = np.asarray(X, dtype=float)
        return self.intercept + sum(function(X) for _, function in self._functions())


class AdditiveRegressor(_Additive, RegressorMixin, ModelBaseRegressor):
    def _predict(self, X):
        return self.raw(X)


class AdditiveClassifier(_Additive, ClassifierMixin, ModelBaseClassifier):
    classes_ = np.array([0, 1])

    def _predict_proba(self, X):
        p = 1 / (1 + np.exp(-self.raw(X)))
        return np.column_stack([1 - p, p])
