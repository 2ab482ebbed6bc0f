"""Boosting of shallow GLM trees: regressor trees added one by one on the residual (regression)
or on the Newton working response of the log-likelihood (classification), with a validation
split and early stopping."""
import copy
import time

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.model_selection import train_test_split
from sklearn.utils.validation import check_is_fitted

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds, _store_effects, _validate_X
from quorlin.models.glmtree.glmtree import (
    _WEIGHTS_XFAIL,
    QoGLMTreeRegressor,
    _node_arrays,
    bounded_threads,
    impurity_unit,
    sklearn_tags,
)
from quorlin.utils._handed_down import handed_down
from lumaplot._streams import say

# Probabilities are clipped to [EPSILON, 1 - EPSILON] before logarithms.
EPSILON = 1e-07
# Training scores are held within [-8, 8] before the logistic function, so that the working
# response and the adaptive weights stay finite.
_SCORE_CLIP = 8


def _weighted_mean(values, weights):
    """The weighted mean of ``values``; NaN when the weights add up to zero (validation rows
    that all weigh nothing have no loss, and a NaN loss never counts as a gain)."""
    if weights is None:
        return np.mean(values, axis=0)
    total = np.sum(weights)
    if total == 0:
        return np.nan
    return np.sum(np.asarray(weights) * np.asarray(values), axis=0) / total


class BaseGLMTreeBooster(BaseEstimator):
    """Common base of the boosted GLM-tree models.

    Parameters
    ----------
    n_estimators : int, default=100
        Number of boosting iterations at most.
    learning_rate : float, default=1.0
        Weight of every tree after the first (the first counts in full).
    n_epoch_no_change : int, default=5
        Patience of the early stop on the validation loss.
    max_depth, min_samples_leaf, min_impurity_decrease, split_custom, n_screen_grid,
    n_feature_search, n_split_grid, reg_lambda, clip_predict
        Handed to every tree (see ``QoGLMTreeRegressor``).
    verbose : bool, default=True
        Print the training progress.
    val_ratio : float, default=0.2
        Share of the rows held out for validation.
    random_state : int, default=0
        Seed of the validation split; also given to every tree.
    """

    def __init__(self, n_estimators=100, learning_rate=1.0, n_epoch_no_change=5, max_depth=1, min_samples_leaf=50,
                 min_impurity_decrease=0, split_custom=None, n_screen_grid=1, n_feature_search=5, n_split_grid=20,
                 reg_lambda=None, clip_predict=True, verbose=True, val_ratio=0.2, random_state=0):
        self.n_estimators = n_estimators
        self.learning_rate = learning_rate
        self.n_epoch_no_change = n_epoch_no_change
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_impurity_decrease = min_impurity_decrease
        self.split_custom = split_custom
        self.n_screen_grid = n_screen_grid
        self.n_feature_search = n_feature_search
        self.n_split_grid = n_split_grid
        self.reg_lambda = reg_lambda
        self.clip_predict = clip_predict
        self.verbose = verbose
        self.val_ratio = val_ratio
        self.random_state = random_state

    def _new_tree(self):
        return QoGLMTreeRegressor(max_depth=self.max_depth, min_samples_leaf=self.min_samples_leaf,
                                  min_impurity_decrease=self.min_impurity_decrease, split_custom=self.split_custom,
                                  n_screen_grid=self.n_screen_grid, n_feature_search=self.n_feature_search,
                                  n_split_grid=self.n_split_grid, reg_lambda=self.reg_lambda,
                                  clip_predict=self.clip_predict, simplified=self.simplified,
                                  random_state=self.random_state)

    def _training_orders(self, X):
        """The training rows ranked by every feature, shared by the trees of every round."""
        if not self.simplified:
            return None
        x = np.ascontiguousarray(X[self.tr_idx_], dtype=np.float64)
        return _native.glmtree_rank_columns(x, np.arange(len(x), dtype=np.int64),
                                            np.arange(x.shape[1], dtype=np.int64), n_threads=native_threads())

    def _rows_search(self, X, orders):
        """The native search of the training rows that every tree starts from, or None where
        the trees search otherwise (custom split values, refitted side models)."""
        if orders is None or self.split_custom is not None:
            return None
        x = np.ascontiguousarray(X[self.tr_idx_], dtype=np.float64)
        return _native.GLMTreeRowsSearch(x, orders, int(self.min_samples_leaf))

    def fit(self, X, y, sample_weight=None):
        """Validate, split into training and validation rows, and boost.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        start = time.time()
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        X = np.ascontiguousarray(X, dtype=np.float64)
        self.estimators_ = []
        self.learning_rates_ = [1] + [self.learning_rate] * (self.n_estimators - 1)
        self.tr_idx_, self.val_idx_ = train_test_split(np.arange(len(X)), test_size=self.val_ratio,
                                                       random_state=self.random_state)
        with bounded_threads(len(X)):
            self._fit(X, y, sample_weight)
        self.time_cost_ = time.time() - start
        self.is_fitted_ = True
        return self

    def get_raw_output(self, x):
        """The ensemble's raw output: the first tree in full plus each later tree times its rate
        (zeros while the ensemble holds no tree).

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        x = np.ascontiguousarray(x, dtype=np.float64)
        if not self.estimators_:
            return np.zeros(len(x))
        arrays = _node_arrays(self.estimators_)
        rates = np.asarray(self.learning_rates_[:len(self.estimators_)], dtype=np.float64)
        return _native.glmtree_forest_output(x, *arrays[:6], rates, *arrays[6:], n_threads=native_threads())

    def extract_model_info(self, X, feature_names, feature_types):
        """Decompose the ensemble into an intercept, main effects and interactions.

        Sets ``quorlin_effects_``, ``quorlin_intercept_`` and ``predict_effect``.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
        feature_names, feature_types : list of str
        """
        from quorlin.models._unwrap.tree_linear.extractor.glmtreeboost import InterpretBGLMTree

        unwrapper = InterpretBGLMTree(model=self, feature_names=feature_names, feature_types=feature_types,
                                      purification=True, is_boost=True)
        _store_effects(self, unwrapper, X)

    def interpret(self, dataset):
        """Decompose the ensemble on a data set's training features and return the
        functional-ANOVA interpreter over the model.

        Parameters
        ----------
        dataset : DataSet

        Returns
        -------
        InterpretFANOVA
        """
        InterpretFANOVA = handed_down("InterpretFANOVA")

        self.extract_model_info(X=dataset.train_x, feature_names=dataset.feature_names,
                                feature_types=dataset.feature_types)
        return InterpretFANOVA(model=self, dataset=dataset)


class QoGLMTreeBoostRegressor(RegressorMixin, BaseGLMTreeBooster, ModelBaseRegressor):
    """Boosted GLM-tree regressor: shallow GLM trees fitted one by one on the residual.

    Parameters
    ----------
    name : str, default=None
    n_estimators : int, default=100
    max_depth : int, default=1
    learning_rate : float, default=1.0
    n_epoch_no_change : int, default=5
    min_samples_leaf : int, default=50
    min_impurity_decrease : float, default=0
    split_custom : dict or None, default=None
    n_screen_grid : int, default=1
    n_feature_search : int, default=5
    n_split_grid : int, default=20
    reg_lambda : float, list or None, default=0.1
    clip_predict : bool, default=False
    simplified : bool, default=True
    verbose : bool, default=False
    val_ratio : float, default=0.2
    random_state : int, default=0
    """

    def __init__(self, name: str = None, n_estimators=100, max_depth=1, learning_rate=1.0, n_epoch_no_change=5,
                 min_samples_leaf=50, min_impurity_decrease=0, split_custom=None, n_screen_grid=1,
                 n_feature_search=5, n_split_grid=20, reg_lambda=0.1, clip_predict=False, simplified=True,
                 verbose=False, val_ratio=0.2, random_state=0):
        self.name = name
        super().__init__(n_estimators=n_estimators, learning_rate=learning_rate,
                         n_epoch_no_change=n_epoch_no_change, max_depth=max_depth,
                         min_samples_leaf=min_samples_leaf, min_impurity_decrease=min_impurity_decrease,
                         split_custom=split_custom, n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
                         n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict,
                         verbose=verbose, val_ratio=val_ratio, random_state=random_state)
        self.simplified = simplified

    def _more_tags(self):
        return copy.deepcopy({"_xfail_checks": {"check_sample_weights_invariance": _WEIGHTS_XFAIL}})

    def __sklearn_tags__(self):
        return sklearn_tags(self, super().__sklearn_tags__())

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """Weighted mean squared error."""
        return _weighted_mean((np.asarray(label) - np.asarray(pred)) ** 2, sample_weight)

    def _fit(self, X, y, sample_weight):
        z = np.array(y, dtype=np.float64)
        loss_opt = np.inf
        early_stop_count = 0
        tr, val = self.tr_idx_, self.val_idx_
        x_train = X[tr]
        orders = self._training_orders(X)
        root_search = self._rows_search(X, orders)
        # Every tree measures its impurities in the units of the target, not of what is left.
        unit = impurity_unit(z[tr], sample_weight[tr])
        if self.verbose:
            say("#### QoGLMTreeBoost Training ####")
        stopped = False
        for indice in range(self.n_estimators):
            estimator = self._new_tree()
            estimator._grow(x_train, z[tr], sample_weight[tr], orders, root_search, unit)
            # X is validated already: the tree's raw output is its prediction.
            z = z - self.learning_rates_[indice] * estimator.get_raw_output(X)
            loss_new = self._get_loss(z[val], np.zeros(len(val)), sample_weight[val])
            if self.verbose:
                say("Iteration %d with validation loss %0.5f" % (indice + 1, loss_new))
            if loss_opt > loss_new:
                loss_opt = loss_new
                early_stop_count = 0
            else:
                early_stop_count += 1
            if early_stop_count > self.n_epoch_no_change:
                if self.verbose:
                    say("Training is terminated as validation loss stops decreasing.")
                stopped = True
                break
            self.estimators_.append(estimator)
        if not stopped and self.verbose:
            say("Training is terminated as max_epoch is reached.")

    def _predict(self, X):
        X = _validate_X(self, X, reset=False)
        check_is_fitted(self)
        return self.get_raw_output(X)


class QoGLMTreeBoostClassifier(ClassifierMixin, BaseGLMTreeBooster, ModelBaseClassifier):
    """Boosted GLM-tree classifier (binary): regression GLM trees fitted one by one on the
    Newton working response of the log-likelihood with the matching adaptive weights.

    The caller's sample weights enter every round: the adaptive weights of a round are the
    caller's weights times p (1 - p).

    Parameters
    ----------
    name : str, default=None
    n_estimators : int, default=100
    learning_rate : float, default=1.0
    n_epoch_no_change : int, default=5
    max_depth : int, default=1
    min_samples_leaf : int, default=50
    min_impurity_decrease : float, default=0
    split_custom : dict or None, default=None
    n_screen_grid : int, default=1
    n_feature_search : int, default=5
    n_split_grid : int, default=20
    reg_lambda : float, list or None, default=0.1
    clip_predict : bool, default=False
    simplified : bool, default=True
    verbose : bool, default=False
    val_ratio : float, default=0.2
    random_state : int, default=0
    """

    def __init__(self, name: str = None, n_estimators=100, learning_rate=1.0, n_epoch_no_change=5, max_depth=1,
                 min_samples_leaf=50, min_impurity_decrease=0, split_custom=None, n_screen_grid=1,
                 n_feature_search=5, n_split_grid=20, reg_lambda=0.1, clip_predict=False, simplified=True,
                 verbose=False, val_ratio=0.2, random_state=0):
        self.name = name
        super().__init__(n_estimators=n_estimators, learning_rate=learning_rate,
                         n_epoch_no_change=n_epoch_no_change, max_depth=max_depth,
                         min_samples_leaf=min_samples_leaf, min_impurity_decrease=min_impurity_decrease,
                         split_custom=split_custom, n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
                         n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict,
                         verbose=verbose, val_ratio=val_ratio, random_state=random_state)
        self.simplified = simplified

    def _more_tags(self):
        return copy.deepcopy({"binary_only": True,
                              "_xfail_checks": {"check_sample_weights_invariance": _WEIGHTS_XFAIL}})

    def __sklearn_tags__(self):
        return sklearn_tags(self, super().__sklearn_tags__())

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """Weighted binary cross-entropy of class-1 probabilities."""
        with np.errstate(divide="ignore", over="ignore"):
            pred = np.clip(pred, EPSILON, 1 - EPSILON)
            return -_weighted_mean(label * np.log(pred) + (1 - label) * np.log(1 - pred), sample_weight)

    def _fit(self, X, y, sample_weight):
        tr, val = self.tr_idx_, self.val_idx_
        x_train, x_val = X[tr], X[val]
        orders = self._training_orders(X)
        root_search = self._rows_search(X, orders)
        z = 4 * y - 2
        loss_opt = np.inf
        pred_train, pred_val = 0, 0
        early_stop_count = 0
        sw_adaptive = np.array(sample_weight, dtype=np.float64)
        for indice in range(self.n_estimators):
            estimator = self._new_tree()
            # Working responses of the log-odds have no units.
            estimator._grow(x_train, z[tr], sw_adaptive[tr], orders, root_search, 1.0)
            # The rows are validated already: the tree's raw output is its prediction.
            pred_train = pred_train + self.learning_rates_[indice] * estimator.get_raw_output(x_train)
            proba_train = 1 / (1 + np.exp(-np.clip(np.ravel(pred_train), -_SCORE_CLIP, _SCORE_CLIP)))
            pred_val = pred_val + self.learning_rates_[indice] * estimator.get_raw_output(x_val)
            proba_val = 1 / (1 + np.exp(-np.clip(np.ravel(pred_val), -_SCORE_CLIP, _SCORE_CLIP)))
            loss_new = self._get_loss(np.ravel(y[val]), proba_val, sample_weight[val])
            if self.verbose:
                say("Iteration %d with validation loss %0.5f" % (indice + 1, loss_new))
            if loss_opt > loss_new:
                loss_opt = loss_new
                early_stop_count = 0
            else:
                early_stop_count += 1
            if early_stop_count > self.n_epoch_no_change:
                if self.verbose:
                    say("Early stop as validation loss does not decrease for certain iterations.")
                break
            self.estimators_.append(estimator)
            # Newton weights of the log-likelihood, combined with the caller's weights.
            adaptive = sample_weight[tr] * proba_train * (1 - proba_train)
            adaptive = adaptive / np.sum(adaptive)
            sw_adaptive[tr] = np.maximum(adaptive, 2 * np.finfo(np.float64).eps)
            with np.errstate(divide="ignore", over="ignore"):
                working = np.where(y[tr] == 1, 1 / proba_train, -1 / (1 - proba_train))
            z[tr] = np.clip(working, -_SCORE_CLIP, _SCORE_CLIP)

    def _decision_function(self, X):
        X = _validate_X(self, X, reset=False)
        check_is_fitted(self)
        return self.get_raw_output(X)

    _predict_proba = _proba_from_log_odds
