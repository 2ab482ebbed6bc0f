"""GLM trees: binary trees whose splits are chosen by how well a linear model fits on either
side, and whose leaves hold penalised linear (regression) or logistic (classification) models.

The tree is grown depth first from the root; the fitted tree is the flat map ``tree_`` from
node id to node record. The split search of a node, the routing of rows to leaves and the
path matrix run in the native core; leaf models are scikit-learn's.
"""
import contextlib
import numbers
import threading

import numpy as np
import sklearn
from packaging import version as _pkg_version
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, is_regressor
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import Lasso, LassoCV, LinearRegression, LogisticRegression, LogisticRegressionCV
from sklearn.linear_model._base import LinearModel
from sklearn.utils.validation import _check_sample_weight, _deprecate_positional_args, check_is_fitted

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models.base import (ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds, _store_effects,
                                 _validate_X, _validate_X_y)
from quorlin.utils._threads import limit_threads
from quorlin.utils._tolerance import without_spread
from quorlin.utils._warning import ignoring
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down

# Least spread and least gap between sorted values, least improvement of a split, and the
# clipping margin of probabilities.
EPSILON = 1e-7
_PROBA_CLIP = 1e-07
# Added to the standard deviations that scale the leaf inputs, so that a constant column
# divides by a tiny number instead of zero.
_SCALE_FLOOR = 1e-07

_WEIGHTS_XFAIL = "zero sample_weight is not equivalent to removing samples"

# The inverse penalty of logistic leaves when no penalty is asked for.
_UNPENALISED_C = 1e7
# The least loss of a side of the logistic split search: every probability clipped on its side.
_LEAST_LOGISTIC_LOSS = _native.glmtree_least_logistic_loss

# Set while a fit runs under a thread limit, so that the many small fits inside it (the trees
# of a booster) do not each inspect the thread pools again.
_LIMIT = threading.local()


@contextlib.contextmanager
def bounded_threads(n_rows):
    """The thread limit of internal fits on ``n_rows`` rows, unless one is already in force."""
    if getattr(_LIMIT, "active", False):
        yield
        return
    with limit_threads(n_rows):
        _LIMIT.active = True
        try:
            yield
        finally:
            _LIMIT.active = False


def _no_split():
    inf = float("inf")
    return {"feature": None, "threshold": None, "left": None, "right": None, "impurity": inf,
            "left_impurity": inf, "right_impurity": inf}


def _candidate(row):
    """A candidate row with absent entries as None (position, feature, threshold)."""
    if np.isnan(row[0]):
        inf = float("inf")
        return [None, None, inf, inf, inf, None]
    return [int(row[0]), int(row[1]), float(row[2]), float(row[3]), float(row[4]), float(row[5])]


def _rank_candidates(rows):
    """Order of candidate rows (best first): by impurity, the earlier row first among equals.

    Rows of the native logistic search carry a seventh entry: for a feature whose best cut ties
    at the least loss, the penalised objective of the leaf models on its sides, NaN otherwise.
    Those rows come first (no impurity is lower), ranked by that entry.
    """
    impurity = np.array(rows[:, 2], dtype=np.float64)
    if rows.shape[1] < 7:
        return np.argsort(impurity, kind="stable")
    key = rows[:, 6]
    tied = ~np.isnan(key)
    impurity[tied] = -np.inf
    return np.lexsort((np.where(tied, key, 0.0), impurity))


def _penalty(reg_lambda):
    """The leaf penalty: None (no penalty), one number, or a list of two or more numbers.

    The engine records an absent penalty as [0.0]; a list of one value is that value.
    """
    message = ("reg_lambda must be None, a non-negative number or a list of non-negative numbers; got %r."
               % (reg_lambda,))
    if reg_lambda is None:
        return None
    if isinstance(reg_lambda, numbers.Real) and not isinstance(reg_lambda, bool):
        values = [float(reg_lambda)]
    else:
        try:
            values = [float(v) for v in np.ravel(np.asarray(reg_lambda, dtype=float))]
        except (TypeError, ValueError):
            raise ValueError(message) from None
    if not values or any(not np.isfinite(v) or v < 0 for v in values):
        raise ValueError(message)
    if len(values) == 1:
        return values[0] if values[0] > 0 else None
    return values


def _side_C(reg_lambda):
    """The inverse penalty C of the leaf models that rank the classifier's cuts tied at the
    least loss: the leaves' own.

    No penalty gives the leaves' C = 1e7 and one penalty C = 1 / reg_lambda. A list is searched
    by cross-validation at each leaf, after the cuts are chosen; its least penalty, clipped as
    the list's leaves clip it, is the one whose leaf comes nearest to the unpenalised model.
    """
    penalty = _penalty(reg_lambda)
    if penalty is None:
        return _UNPENALISED_C
    if isinstance(penalty, list):
        return 1 / float(np.clip(min(penalty), 1e-07, 1e7))
    return 1 / penalty


def _sklearn_renamed_checks():
    """scikit-learn 1.6 split the zero-weight case of check_sample_weights_invariance into
    checks of dense and sparse data."""
    return _pkg_version.parse(sklearn.__version__) >= _pkg_version.parse("1.6")


def expected_failed_checks(estimator):
    """The expected failures among scikit-learn's estimator checks, named as the installed
    scikit-learn names its checks.

    The models declare them under "_xfail_checks" of ``_more_tags()``; from scikit-learn 1.6
    on, tags no longer carry them and ``check_estimator`` and ``parametrize_with_checks`` take
    them as ``expected_failed_checks`` instead (this function is such a callable).

    Parameters
    ----------
    estimator : GLM-tree model

    Returns
    -------
    dict
        Check name to reason.
    """
    declared = dict(estimator._more_tags().get("_xfail_checks", {}))
    if not _sklearn_renamed_checks():
        return declared
    renamed = {}
    for check, reason in declared.items():
        if check == "check_sample_weights_invariance":
            renamed["check_sample_weight_equivalence_on_dense_data"] = reason
            renamed["check_sample_weight_equivalence_on_sparse_data"] = reason
        else:
            renamed[check] = reason
    return renamed


def sklearn_tags(estimator, tags):
    """The scikit-learn tags of ``tags`` updated with the model's ``_more_tags``."""
    more = estimator._more_tags()
    if more.get("binary_only") and tags.classifier_tags is not None:
        tags.classifier_tags.multi_class = False
    if more.get("poor_score"):
        if tags.classifier_tags is not None:
            tags.classifier_tags.poor_score = True
        if tags.regressor_tags is not None:
            tags.regressor_tags.poor_score = True
    return tags


class xLinearRegression(RegressorMixin, LinearModel):
    """Marginal least squares: each slope is that of a regression of the target on its
    feature alone, so features are not adjusted for one another.

    Parameters
    ----------
    fit_intercept : bool, default=True
        Centre the features and the target first and fit an intercept.
    copy_X : bool, default=True
        Work on a copy of X.
    """

    @_deprecate_positional_args
    def __init__(self, *, fit_intercept=True, copy_X=True):
        self.fit_intercept = fit_intercept
        self.copy_X = copy_X

    def fit(self, X, y, sample_weight=None):
        """Fit the marginal slopes.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,) or (n_samples, 1)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        X, y = _validate_X_y(self, X, y, y_numeric=True, multi_output=True)
        X = np.asarray(X, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        raw = X
        weighted = sample_weight is not None
        if weighted:
            sample_weight = _check_sample_weight(sample_weight, X, dtype=X.dtype)
            sample_weight = sample_weight / np.sum(sample_weight)
        if self.fit_intercept:
            x_offset = np.average(X, axis=0, weights=sample_weight)
            y_offset = np.average(y, axis=0, weights=sample_weight)
            X = X - x_offset
            y = y - y_offset
        targets = y.reshape(len(y), -1)
        with np.errstate(divide="ignore", invalid="ignore"):
            if weighted:
                xy = X.T @ (sample_weight[:, None] * targets)
                shift = sample_weight @ X
                spread = np.einsum("ij,ij,i->j", X, X, sample_weight) - shift ** 2
                variance = spread / (1 - np.sum(sample_weight ** 2))
            else:
                xy = X.T @ targets / len(X)
                variance = np.var(X, axis=0, ddof=1)
            # A constant column's variance is rounding (1e-34 for a column of 0.1), not 0:
            # dividing by it gave slopes of 1e15.
            nonzero = ~without_spread(np.sqrt(np.maximum(variance, 0.0)), raw)[:, None]
            slopes = np.where(nonzero, xy / np.where(nonzero, variance[:, None], 1.0), 0.0).T
        one_target = slopes.shape[0] == 1
        # One slope per feature; only an unweighted fit of a column target keeps one row.
        self.coef_ = slopes[0] if one_target and (weighted or y.ndim == 1) else slopes
        if self.fit_intercept:
            intercept = np.ravel(y_offset) - slopes @ x_offset
            self.intercept_ = float(intercept[0]) if one_target else intercept
        else:
            self.intercept_ = 0.0
        return self


def impurity_unit(y, sample_weight):
    """The unit of the squared-error impurities of a tree fitted on target ``y``: its weighted
    variance, or, for a target without spread, its largest square (1 when that is 0 too)."""
    y = np.ravel(np.asarray(y, dtype=np.float64))
    w = np.ravel(np.asarray(sample_weight, dtype=np.float64))
    total = float(np.sum(w))
    if len(y) and total > 0:
        mean = float(np.sum(w * y)) / total
        variance = float(np.sum(w * (y - mean) ** 2)) / total
        if not without_spread(np.sqrt(variance), y):
            return variance
    largest = float(np.max(np.abs(y))) ** 2 if len(y) else 0.0
    return largest if np.isfinite(largest) and largest > 0 else 1.0


class GLMTree(BaseEstimator):
    """Engine of the GLM trees: grows the tree; the concrete estimators supply the root and
    leaf models and the loss.

    Parameters
    ----------
    base_estimator : estimator
        Fitted on all training rows at the root; the refitting split search refits it.
    max_depth : int, default=3
        A node at this depth becomes a leaf.
    min_samples_leaf : int, default=50
        Least number of rows on each side of a split.
    min_impurity_decrease : float, default=0
        Least decrease of the impurity that a split must bring, plus 1e-7 of the target's
        variance (of 1 for a classifier's log-loss); cuts whose impurities lie closer than
        that count as tied, the earliest winning.
    split_custom : dict or None, default=None
        Feature index to that feature's own split values; only its keys are searched.
    n_screen_grid : int, default=1
        Grid size of the split search that screens the features at the root.
    n_feature_search : int, default=5
        Number of features that the screening keeps.
    n_split_grid : int, default=20
        Grid size of the split search at every node.
    reg_lambda : float, list or None, default=None
        Penalty of the leaf models; a list is searched by cross-validation.
    clip_predict : bool, default=False
        Hold each leaf's linear part within the range it reached in training.
    simplified : bool, default=True
        Score a regressor's splits from running sums instead of refits.
    random_state : int, default=0
        Seed of NumPy's process-wide generator at ``fit``; given to the leaf models.
    """

    def __init__(self, base_estimator, max_depth=3, min_samples_leaf=50, min_impurity_decrease=0,
                 split_custom=None, n_screen_grid=1, n_feature_search=5, n_split_grid=20, reg_lambda=None,
                 clip_predict=False, simplified=True, random_state=0):
        self.base_estimator = base_estimator
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_impurity_decrease = min_impurity_decrease
        self.split_custom = split_custom
        self.n_screen_grid = n_screen_grid
        self.n_feature_search = n_feature_search
        self.n_split_grid = n_split_grid
        self.reg_lambda = reg_lambda
        self.clip_predict = clip_predict
        self.simplified = simplified
        self.random_state = random_state

    def _build_root(self):
        """Fit the root model on all training rows; return its impurity."""
        raise NotImplementedError("%s supplies no root model." % type(self).__name__)

    def _build_leaf(self, sample_indice):
        """Fit a leaf model; return (prediction record, leaf model, impurity)."""
        raise NotImplementedError("%s supplies no leaf model." % type(self).__name__)

    # ------------------------------------------------------------------ split search
    def _uses_running_sums(self):
        return bool(self.simplified) and is_regressor(self)

    def _uses_native_logistic(self):
        """Whether the sides of a cut are refits of an unpenalised logistic regression with an
        intercept (the classifier's own side model), which the native search fits to
        convergence by Newton steps instead.

        A side that a model separates has no finite unpenalised fit: its loss is the least the
        clipped loss can take, and all cuts whose sides are so separated tie. The native search
        ranks such cuts (within a feature, and ``_rank_candidates`` across features) by the
        penalised objective of the leaf models the classifier would fit on their sides."""
        estimator = self.base_estimator
        return (not is_regressor(self) and type(estimator) is LogisticRegression and estimator.penalty is None
                and estimator.fit_intercept and estimator.class_weight is None)

    def _native_search(self):
        """The native split search of this model's side models, or None where they are refitted."""
        if self._uses_running_sums():
            return _native.glmtree_split_search
        if self._uses_native_logistic():
            return _native.glmtree_logistic_split_search
        return None

    def _get_split_position(self, feature_indice, sorted_feature, sorted_indice, n_split_grid):
        """Candidate positions (numbers of rows on the left) of one feature of a node.

        Custom values keep their order; a value that would leave a side empty (at or beyond the
        node's range) is no candidate.
        """
        sorted_feature = np.ascontiguousarray(sorted_feature, dtype=np.float64)
        n = len(sorted_feature)
        if self.split_custom is not None:
            values = np.ravel(np.asarray(self.split_custom[feature_indice], dtype=np.float64))
            positions = np.searchsorted(sorted_feature, values, side="right")
            return [int(k) for k in positions if 0 < k < n]
        return _native.glmtree_grid_positions(sorted_feature, int(n_split_grid), int(self.min_samples_leaf)).tolist()

    def _evaluate_splits_simplified(self, node_x, node_y, node_sw, sorted_indice, split_position):
        """Side losses of the candidates from the running sums of the marginal least squares."""
        node_x = np.ascontiguousarray(node_x, dtype=np.float64)
        rows = np.arange(len(node_x), dtype=np.int64)
        left, right = _native.glmtree_side_losses(
            node_x, np.ascontiguousarray(node_y, dtype=np.float64), np.ascontiguousarray(node_sw, dtype=np.float64),
            rows, np.ascontiguousarray(sorted_indice, dtype=np.int64), np.asarray(split_position, dtype=np.int64),
            n_threads=native_threads())
        return left.tolist(), right.tolist()

    @own_fit()
    def _side_loss_refit(self, x, y, sample_weight):
        estimator = self.base_estimator
        try:
            estimator.fit(x, y, sample_weight)
        except Exception:
            # One class only (or another refusal): the constant model of the side's share.
            q = np.clip(np.mean(y), EPSILON, 1 - EPSILON)
            estimator.coef_ = np.zeros((1, self.n_features_in_))
            estimator.intercept_ = np.log(q / (1 - q))
        return self._evaluate_estimator(estimator, x, np.ravel(y), sample_weight)

    def _evaluate_splits_estimator(self, node_x, node_y, node_sw, sorted_indice, split_position):
        """Side losses of the candidates from refits of ``base_estimator`` on each side."""
        left, right = [], []
        for k in split_position:
            for part, losses in ((sorted_indice[:k], left), (sorted_indice[k:], right)):
                losses.append(self._side_loss_refit(node_x[part], node_y[part], node_sw[part]))
        return left, right

    def _evaluate_split(self, node_x, node_y, node_sw, n_split_grid, feature_indice):
        """The candidate row of one feature: (position, feature, impurity, left loss, right
        loss, threshold), with None and infinite losses when it has no admissible cut."""
        if self._native_search() is not None:
            rows = self._search_rows(node_x, node_y, node_sw, None, [feature_indice], n_split_grid)
            return _candidate(rows[0])
        column = np.asarray(node_x)[:, feature_indice]
        sorted_indice = np.argsort(column, kind="stable")
        sorted_feature = column[sorted_indice]
        split_position = self._get_split_position(feature_indice, sorted_feature, sorted_indice, n_split_grid)
        left, right = self._evaluate_splits_estimator(node_x, node_y, node_sw, sorted_indice, split_position)
        total = np.sum(node_sw)
        inf = float("inf")
        best = [None, None, inf, inf, inf, None]
        for k, left_loss, right_loss in zip(split_position, left, right):
            impurity = (np.sum(node_sw[sorted_indice[:k]]) * left_loss
                        + np.sum(node_sw[sorted_indice[k:]]) * right_loss) / total
            if impurity < best[2] - self._margin():
                threshold = (sorted_feature[k - 1] + sorted_feature[k]) / 2
                best = [int(k), int(feature_indice), float(impurity), float(left_loss), float(right_loss),
                        float(threshold)]
        return best

    def _custom_arrays(self, features):
        if self.split_custom is None:
            return None, None
        values = [np.ravel(np.asarray(self.split_custom[f], dtype=np.float64)) for f in features]
        offsets = np.concatenate([[0], np.cumsum([len(v) for v in values])]).astype(np.int64)
        flat = np.concatenate(values) if values else np.zeros(0)
        return np.ascontiguousarray(flat, dtype=np.float64), offsets

    def _search_rows(self, x, y, sample_weight, rows, features, grid, orders=None, tie_break=True):
        """Candidate rows of the features (one per feature, NaN where absent) for the node
        made of ``rows`` of (x, y, sample_weight), all rows when ``rows`` is None. ``orders``
        holds the node's rows ranked by each feature, when known. The native logistic search
        adds a seventh entry, which ranks cuts tied at the least loss (``tie_break`` false: not
        ranked, the earliest wins)."""
        features = np.asarray(features, dtype=np.int64).reshape(-1)
        x = np.ascontiguousarray(x, dtype=np.float64)
        if rows is None:
            rows = np.arange(len(x), dtype=np.int64)
        search = self._native_search()
        if search is not None:
            values, offsets = self._custom_arrays(features)
            kept = getattr(self, "_root_search", None)
            if (kept is not None and search is _native.glmtree_split_search and values is None and x is self.x_
                    and len(rows) == len(x) == kept.n_rows):
                # The root of a booster's tree: what its features alone decide is kept from
                # the trees before.
                return kept.search(np.ascontiguousarray(y, dtype=np.float64),
                                   np.ascontiguousarray(sample_weight, dtype=np.float64), features, int(grid),
                                   tie_margin=self._margin(), n_threads=native_threads())
            options = {"n_threads": native_threads()}
            if search is _native.glmtree_logistic_split_search:
                if tie_break:
                    options["tie_break_C"] = _side_C(getattr(self, "reg_lambda_", self.reg_lambda))
            else:
                options["tie_margin"] = self._margin()
            return search(
                x, np.ascontiguousarray(y, dtype=np.float64), np.ascontiguousarray(sample_weight, dtype=np.float64),
                np.asarray(rows, dtype=np.int64), features, int(grid), int(self.min_samples_leaf), values, offsets,
                orders, **options)
        node_x, node_y, node_sw = x[rows], np.asarray(y)[rows], np.asarray(sample_weight)[rows]
        found = [self._evaluate_split(node_x, node_y, node_sw, grid, int(f)) for f in features]
        return np.array(found, dtype=np.float64).reshape(-1, 6)

    # ------------------------------------------------------------------ growth
    def _rank_rows(self, sample_indice, features):
        """The rows ``sample_indice`` ranked by each of ``features`` (the native searches reuse
        them from node to node), or None where the search sorts for itself."""
        if self._native_search() is None or len(features) == 0:
            return None
        return _native.glmtree_rank_columns(self.x_, np.asarray(sample_indice, dtype=np.int64),
                                            np.asarray(features, dtype=np.int64), n_threads=native_threads())

    def _screen_features(self, sample_indice, orders=None):
        """The ``n_feature_search`` features whose coarse best cut is best, best first."""
        features = np.asarray(self.split_features_, dtype=np.int64)
        rows = self._search_rows(self.x_, self.y_, self.sample_weight_, sample_indice, features, self.n_screen_grid,
                                 orders)
        return features[_rank_candidates(rows)][:max(int(self.n_feature_search), 0)]

    def _node_split(self, sample_indice, orders=None, impurity=None):
        """The split record of the node holding the training rows ``sample_indice``.

        Features without an admissible cut at this node take no part; the node has no split
        only when no searched feature has one. ``orders`` ranks the node's rows by each
        searched feature, when known. ``impurity`` is the node's own: where no cut can improve
        on it enough, cuts tied at the least loss need no ranking.
        """
        features = np.asarray(self.important_split_features_, dtype=np.int64).reshape(-1)
        if len(features) == 0:
            return _no_split()
        # A cut tied at the least loss improves on the node by impurity - least at most: where
        # that cannot pass the engine's test, the node becomes a leaf whichever tied cut wins.
        tie_break = impurity is None or not impurity - _LEAST_LOGISTIC_LOSS < self.min_impurity_decrease + EPSILON
        rows = self._search_rows(self.x_, self.y_, self.sample_weight_, sample_indice, features, self.n_split_grid,
                                 orders, tie_break=tie_break)
        usable = np.flatnonzero(~np.isnan(rows[:, :6]).any(axis=1))
        if len(usable) == 0:
            return _no_split()
        best = usable[_rank_candidates(rows[usable])[0]]
        position, feature = int(rows[best, 0]), int(rows[best, 1])
        if orders is not None:
            ranked = orders[best]
        else:
            ranked = sample_indice[np.argsort(self.x_[sample_indice, feature], kind="stable")]
        return {"feature": feature, "threshold": float(rows[best, 5]),
                "left": ranked[:position], "right": ranked[position:],
                "impurity": float(rows[best, 2]), "left_impurity": float(rows[best, 3]),
                "right_impurity": float(rows[best, 4])}

    def _child_orders(self, orders, child):
        """A parent's rankings restricted to the rows of one child (in the same order)."""
        if orders is None:
            return None
        member = np.zeros(len(self.x_), dtype=bool)
        member[child] = True
        return np.ascontiguousarray(orders[member[orders]].reshape(len(orders), len(child)))

    def _add_node(self, parent_id, is_left, is_leaf, depth, feature, threshold, impurity, sample_indice):
        """Register one node; return its id."""
        self.node_count_ += 1
        node_id = self.node_count_
        if parent_id is not None:
            self.tree_[parent_id]["left_child_id" if is_left else "right_child_id"] = node_id
        n_samples = int(len(sample_indice))
        value = float(np.mean(self.y_[sample_indice]))
        if is_leaf:
            predict_func, estimator, leaf_impurity = self._build_leaf(sample_indice)
            node = {"node_id": node_id, "parent_id": parent_id, "depth": depth, "feature": None,
                    "impurity": leaf_impurity, "n_samples": n_samples, "is_left": is_left, "is_leaf": True,
                    "value": value, "predict_func": predict_func, "estimator": estimator}
            self.leaf_estimators_[node_id] = estimator
        else:
            node = {"node_id": node_id, "parent_id": parent_id, "depth": depth, "feature": feature,
                    "impurity": impurity, "n_samples": n_samples, "is_left": is_left, "is_leaf": False,
                    "value": value, "left_child_id": None, "right_child_id": None, "threshold": threshold}
        self.tree_[node_id] = node
        return node_id

    def _searched_custom_features(self):
        keys = list(self.split_custom.keys())
        for key in keys:
            if not isinstance(key, numbers.Integral) or isinstance(key, bool) or not 0 <= key < self.n_features_in_:
                raise ValueError("split_custom keys must be feature indices between 0 and %d; got %r."
                                 % (self.n_features_in_ - 1, key))
        return keys

    def fit(self, X, y, sample_weight=None):
        """Grow the tree.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        return self._grow(X, y, sample_weight)

    # Leaf and refit models are fitted to convergence as far as their solver goes; a warning per
    # leaf would only bury the caller's own output.
    @ignoring(ConvergenceWarning)
    def _grow(self, X, y, sample_weight, orders=None, root_search=None, unit=None):
        # ``orders``: the rows of X ranked by every feature, when the caller fits many trees on
        # the same rows (a booster); computed here otherwise. ``root_search``: the booster's
        # native search of all of X's rows (GLMTreeRowsSearch), used at the root while growing.
        # ``unit``: what the impurities are measured in (``impurity_unit`` of the booster's
        # target), else that of y.
        self._root_search = root_search
        self._impurity_unit = unit
        try:
            return self._grow_tree(X, y, sample_weight, orders)
        finally:
            del self._root_search, self._impurity_unit

    def _margin(self):
        """The least improvement that counts, in the units of the impurities: EPSILON of the
        target's spread for least squares (so that the tree does not change with the target's
        units), EPSILON itself for a logistic loss."""
        unit = getattr(self, "_impurity_unit", None)
        if unit is None and is_regressor(self) and hasattr(self, "y_"):
            # A node searched again after growth: the unit of the target it was grown on.
            unit = impurity_unit(self.y_, self.sample_weight_)
        return EPSILON * (1.0 if unit is None else unit)

    def _grow_tree(self, X, y, sample_weight, orders):
        self.tree_ = {}
        self.leaf_estimators_ = {}
        self.node_count_ = 0
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        self.x_ = np.ascontiguousarray(X, dtype=np.float64)
        self.y_ = np.ascontiguousarray(y, dtype=np.float64)
        self.sample_weight_ = np.ascontiguousarray(sample_weight, dtype=np.float64)
        if self._impurity_unit is None and is_regressor(self):
            self._impurity_unit = impurity_unit(self.y_, self.sample_weight_)
        n = len(self.x_)
        root = np.arange(n, dtype=np.int64)
        self.reg_lambda_ = self.reg_lambda if self.reg_lambda is not None else [0.0]
        _penalty(self.reg_lambda_)
        with bounded_threads(n):
            if self.split_custom is None:
                self.split_features_ = list(range(self.n_features_in_))
                searched = self.split_features_
            else:
                searched = self._searched_custom_features()
            if self._native_search() is None:
                orders = None
            elif orders is None:
                orders = self._rank_rows(root, searched)
            elif self.split_custom is not None:
                orders = orders[searched]
            if self.split_custom is None:
                if self.n_feature_search > self.n_features_in_ and self.max_depth >= 1:
                    self.important_split_features_ = self.split_features_
                else:
                    self.important_split_features_ = self._screen_features(root, orders)
                    if orders is not None:
                        orders = orders[self.important_split_features_]
            else:
                self.important_split_features_ = searched
            np.random.seed(self.random_state)
            root_impurity = self._build_root()
            stack = [{"sample_indice": root, "parent_id": None, "depth": 0, "impurity": root_impurity,
                      "is_left": False, "orders": orders}]
            while stack:
                pending = stack.pop()
                indices, depth = pending["sample_indice"], pending["depth"]
                is_leaf = depth >= self.max_depth or len(indices) < 2 * self.min_samples_leaf
                if not is_leaf:
                    split = self._node_split(indices, pending["orders"], pending["impurity"])
                    improvement = pending["impurity"] - split["impurity"]
                    is_leaf = (improvement < self.min_impurity_decrease + self._margin() or split["left"] is None
                               or split["right"] is None)
                if is_leaf:
                    self._add_node(pending["parent_id"], pending["is_left"], True, depth, None, None,
                                   pending["impurity"], indices)
                    continue
                node_id = self._add_node(pending["parent_id"], pending["is_left"], False, depth, split["feature"],
                                         split["threshold"], pending["impurity"], indices)
                deeper = depth + 1 < self.max_depth
                for side, is_left in (("left", True), ("right", False)):
                    child = split[side]
                    stack.append({"sample_indice": child, "parent_id": node_id, "depth": depth + 1,
                                  "impurity": split[side + "_impurity"], "is_left": is_left,
                                  "orders": self._child_orders(pending["orders"], child) if deeper else None})
        self.leaf_idx_list_ = sorted(node_id for node_id, node in self.tree_.items() if node["is_leaf"])
        return self

    # ------------------------------------------------------------------ routing
    def get_raw_output(self, x):
        """The raw output of every row: the linear model of the leaf it reaches (its linear part
        held within the leaf's bounds); 0 for a row that reaches no leaf.

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        x = np.ascontiguousarray(x, dtype=np.float64)
        arrays = _node_arrays([self])
        return _native.glmtree_forest_output(x, *arrays[:6], np.ones(1), *arrays[6:], n_threads=native_threads())

    def decision_path(self, x):
        """Row-by-node indicator (n_samples by ``node_count_``) of the nodes on each row's path.

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        check_is_fitted(self)
        x = np.ascontiguousarray(x, dtype=np.float64)
        return _native.glmtree_decision_path(x, *_node_arrays([self]), n_threads=native_threads())

    def decision_path_indice(self, x, node_id):
        """Positions of the rows of x whose path passes through node ``node_id``.

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        node_id : int
            The node, numbered from 1 as ``decision_rule`` numbers them.
        """
        return np.flatnonzero(self.decision_path(x)[:, node_id - 1])

    # ------------------------------------------------------------------ rules and effects
    def decision_rule(self, node_id):
        """The split conditions from the root to a node, one text per feature.

        Parameters
        ----------
        node_id : int

        Returns
        -------
        list of str
            Such as "0.5<f2<=1.25" and "f0<=3.0", nearest split first.
        """
        rules = {}
        node = self.tree_[node_id]
        while node["parent_id"] is not None:
            parent = self.tree_[node["parent_id"]]
            key, threshold = str(parent["feature"]), parent["threshold"]
            record = rules.setdefault(key, {})
            side = "left" if node["is_left"] else "right"
            if side not in record:
                record[side] = threshold
            elif side == "left":
                record[side] = min(threshold, record[side])
            else:
                record[side] = max(threshold, record[side])
            node = parent
        texts = []
        for key, record in rules.items():
            text = ""
            if "right" in record:
                text += repr(round(float(record["right"]), 3)) + "<"
            text += "f" + key
            if "left" in record:
                text += "<=" + repr(round(float(record["left"]), 3))
            texts.append(text)
        return texts

    def extract_model_info(self, X, feature_names, feature_types):
        """Decompose the tree into an intercept, main effects and interactions.

        Sets ``quorlin_effects_``, ``quorlin_intercept_`` and ``predict_effect``.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            The training features.
        feature_names, feature_types : list of str
        """
        from quorlin.models._unwrap.tree_linear.extractor.glmtreeboost import InterpretBGLMTree

        unwrapper = InterpretBGLMTree(model=self, feature_names=feature_names, feature_types=feature_types,
                                      purification=True, is_boost=False)
        _store_effects(self, unwrapper, X)

    def interpret(self, dataset):
        """Decompose the tree on a data set's training features and return the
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


def _node_arrays(trees):
    """Flat node and leaf arrays of fitted GLM trees, tree after tree: feature, threshold,
    left, right, leaf, tree offsets, then the leaf models' coefficients, intercepts and the
    bounds of their linear parts. A node's position in its tree is its id minus 1."""
    feature, threshold, left, right, leaf, offsets = [], [], [], [], [], [0]
    coef, intercept, lower, upper = [], [], [], []
    for tree in trees:
        nodes = tree.tree_
        for position, node_id in enumerate(nodes):
            node = nodes[node_id]
            if position != node_id - 1:
                raise ValueError("The node ids of a GLM tree must count 1, 2, ... in registration order.")
            if node["is_leaf"]:
                record = node["predict_func"]
                feature.append(-2)
                threshold.append(0.0)
                left.append(-1)
                right.append(-1)
                leaf.append(len(coef))
                coef.append(np.ravel(np.asarray(record["coef"], dtype=np.float64)))
                intercept.append(float(np.ravel(record["intercept"])[0]))
                lower.append(float(record["min"]))
                upper.append(float(record["max"]))
            else:
                feature.append(int(node["feature"]))
                threshold.append(float(node["threshold"]))
                left.append(int(node["left_child_id"]) - 1)
                right.append(int(node["right_child_id"]) - 1)
                leaf.append(-1)
        offsets.append(len(feature))
    width = len(coef[0]) if coef else 0
    return (np.asarray(feature, dtype=np.int64), np.asarray(threshold, dtype=np.float64),
            np.asarray(left, dtype=np.int64), np.asarray(right, dtype=np.int64), np.asarray(leaf, dtype=np.int64),
            np.asarray(offsets, dtype=np.int64),
            np.ascontiguousarray(np.vstack(coef) if coef else np.zeros((0, width)), dtype=np.float64),
            np.asarray(intercept, dtype=np.float64), np.asarray(lower, dtype=np.float64),
            np.asarray(upper, dtype=np.float64))


def _scaled_rows(x):
    """Columns centred on their means and divided by their standard deviations (plus a floor)."""
    mean = np.mean(x, axis=0)
    z = x - mean
    scale = np.sqrt(np.einsum("ij,ij->j", z, z) / len(z)) + _SCALE_FLOOR
    z /= scale
    return z, mean, scale


def _to_raw_scale(model, mean, scale):
    """Rewrite a model fitted on standardised columns to the raw columns."""
    model.coef_ = model.coef_ / scale
    model.intercept_ = model.intercept_ - np.ravel(model.coef_) @ mean


def _regressor_root(simplified):
    """The regressor's root model: least squares from running sums unless ``simplified`` is false.
    Any other value (one that is no truth value) is judged when the fit reads it."""
    if isinstance(simplified, (bool, np.bool_, int, float)) and not simplified:
        return LinearRegression()
    return xLinearRegression()


class QoGLMTreeRegressor(RegressorMixin, GLMTree, ModelBaseRegressor):
    """GLM tree with penalised linear regressions in its leaves.

    Parameters
    ----------
    name : str, default=None
        Display name; the class name when None.
    max_depth : int, default=3
    min_samples_leaf : int, default=50
    min_impurity_decrease : float, default=0
    split_custom : dict or None, default=None
        Feature index to that feature's own split values.
    n_screen_grid : int, default=1
    n_feature_search : int, default=10
    n_split_grid : int, default=20
    clip_predict : bool, default=False
        Hold each leaf's linear part within the range it reached in training.
    reg_lambda : float, list or None, default=0.1
        L1 penalty of the leaf regressions (Lasso); a list is searched by 5-fold
        cross-validation; None fits plain least squares.
    simplified : bool, default=True
        Score splits by marginal least squares from running sums instead of refits.
    random_state : int, default=0
    """

    def __init__(self, name=None, max_depth=3, min_samples_leaf=50, min_impurity_decrease=0, split_custom=None,
                 n_screen_grid=1, n_feature_search=10, n_split_grid=20, clip_predict=False, reg_lambda=0.1,
                 simplified=True, random_state=0):
        self.name = name
        base_estimator = _regressor_root(simplified)
        super().__init__(base_estimator=base_estimator, max_depth=max_depth, min_samples_leaf=min_samples_leaf,
                         min_impurity_decrease=min_impurity_decrease, split_custom=split_custom,
                         n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
                         n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict,
                         simplified=simplified, random_state=random_state)
        self.simplified = simplified

    def _more_tags(self):
        return {"_xfail_checks": {"check_sample_weights_invariance": _WEIGHTS_XFAIL}}

    def __sklearn_tags__(self):
        return sklearn_tags(self, super().__sklearn_tags__())

    @own_fit()
    def _build_root(self):
        # The root model of this fit's settings: one assigned since construction is the one used.
        root = _regressor_root(self.simplified)
        if type(root) is not type(self.base_estimator):
            self.base_estimator = root
        self.base_estimator.fit(self.x_, self.y_, self.sample_weight_)
        return self._evaluate_estimator(self.base_estimator, self.x_, np.ravel(self.y_), self.sample_weight_)

    def _leaf_model(self):
        penalty = _penalty(self.reg_lambda_)
        if penalty is None:
            return LinearRegression()
        if isinstance(penalty, list):
            return LassoCV(alphas=penalty, cv=5, precompute=False, random_state=self.random_state)
        return Lasso(alpha=penalty, precompute=False, random_state=self.random_state)

    @own_fit()
    def _build_leaf(self, sample_indice):
        x, y, w = self.x_[sample_indice], self.y_[sample_indice], self.sample_weight_[sample_indice]
        z, mean, scale = _scaled_rows(x)
        model = self._leaf_model()
        model.fit(z, y, sample_weight=w)
        _to_raw_scale(model, mean, scale)
        if self.clip_predict:
            linear = x @ np.ravel(model.coef_)
            low, high = float(np.min(linear)), float(np.max(linear))
        else:
            low, high = -np.inf, np.inf
        predict_func = {"coef": model.coef_, "intercept": model.intercept_, "min": low, "max": high}
        return predict_func, model, self._get_loss(y, model.predict(x), w)

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """Weighted mean squared error."""
        return np.average((np.asarray(label) - np.asarray(pred)) ** 2, axis=0, weights=sample_weight)

    def _evaluate_estimator(self, estimator, x, y, sample_weight=None):
        return self._get_loss(np.ravel(y), np.ravel(estimator.predict(x)), sample_weight)

    def _predict(self, X):
        X = _validate_X(self, X, reset=False)
        check_is_fitted(self)
        return self.get_raw_output(X)


class QoGLMTreeClassifier(ClassifierMixin, GLMTree, ModelBaseClassifier):
    """GLM tree with penalised logistic regressions in its leaves (binary classification).

    Parameters
    ----------
    name : str, default=None
        Display name; the class name when None.
    max_depth : int, default=3
    min_samples_leaf : int, default=50
    min_impurity_decrease : float, default=0
    split_custom : dict or None, default=None
    n_screen_grid : int, default=1
    n_feature_search : int, default=10
    n_split_grid : int, default=20
    clip_predict : bool, default=False
    reg_lambda : float, list or None, default=0.1
        Penalty of the leaf models: C = 1 / reg_lambda; a list is searched with the L1 penalty
        by 5-fold cross-validation on the area under the ROC curve.
    random_state : int, default=0
    """

    def __init__(self, name=None, max_depth=3, min_samples_leaf=50, min_impurity_decrease=0, split_custom=None,
                 n_screen_grid=1, n_feature_search=10, n_split_grid=20, clip_predict=False, reg_lambda=0.1,
                 random_state=0):
        self.name = name
        base_estimator = LogisticRegression(penalty=None, random_state=random_state)
        super().__init__(base_estimator=base_estimator, max_depth=max_depth, min_samples_leaf=min_samples_leaf,
                         min_impurity_decrease=min_impurity_decrease, split_custom=split_custom,
                         n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
                         n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict,
                         random_state=random_state)

    def _more_tags(self):
        return {"binary_only": True, "poor_score": True,
                "_xfail_checks": {"check_sample_weights_invariance": _WEIGHTS_XFAIL}}

    def __sklearn_tags__(self):
        return sklearn_tags(self, super().__sklearn_tags__())

    @own_fit()
    def _build_root(self):
        # The seed of this fit's settings: one assigned since construction is the one used.
        self.base_estimator.set_params(random_state=self.random_state)
        self.base_estimator.fit(self.x_, self.y_, self.sample_weight_)
        return self._evaluate_estimator(self.base_estimator, self.x_, np.ravel(self.y_), self.sample_weight_)

    def _leaf_model(self):
        penalty = _penalty(self.reg_lambda_)
        if penalty is None:
            return LogisticRegression(C=1e7, random_state=self.random_state)
        if isinstance(penalty, list):
            cs = [1 / np.clip(v, 1e-07, 1e7) for v in penalty]
            return LogisticRegressionCV(Cs=cs, penalty="l1", solver="liblinear", scoring="roc_auc", cv=5,
                                        random_state=self.random_state)
        return LogisticRegression(C=1 / penalty, random_state=self.random_state)

    @own_fit()
    def _build_leaf(self, sample_indice):
        x, y, w = self.x_[sample_indice], self.y_[sample_indice], self.sample_weight_[sample_indice]
        if np.std(y) == 0 or np.sum(y) < 5 or np.sum(1 - y) < 5:
            p = float(np.mean(y))
            q = float(np.clip(p, _PROBA_CLIP, 1 - _PROBA_CLIP))
            predict_func = {"coef": np.zeros(self.x_.shape[1]), "intercept": np.log(q / (1 - q)),
                            "min": -np.inf, "max": np.inf}
            return predict_func, None, self._get_loss(y, np.full(len(y), p), w)
        model = self._leaf_model()
        z, mean, scale = _scaled_rows(x)
        model.fit(z, y, sample_weight=w)
        _to_raw_scale(model, mean, scale)
        coef = np.ravel(model.coef_)
        linear = x @ coef
        predict_func = {"coef": coef, "intercept": model.intercept_,
                        "min": float(np.min(linear)) if self.clip_predict else -np.inf,
                        "max": float(np.max(linear)) if self.clip_predict else np.inf}
        return predict_func, model, self._get_loss(y, model.predict_proba(x)[:, 1], w)

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """Weighted mean binary cross-entropy of class-1 probabilities."""
        with np.errstate(divide="ignore", over="ignore"):
            p = np.clip(pred, _PROBA_CLIP, 1 - _PROBA_CLIP)
            return -np.average(label * np.log(p) + (1 - label) * np.log(1 - p), axis=0, weights=sample_weight)

    def _evaluate_estimator(self, estimator, x, y, sample_weight=None):
        return self._get_loss(np.ravel(y), estimator.predict_proba(x)[:, 1], sample_weight)

    def _decision_function(self, X):
        X = _validate_X(self, X, reset=False)
        check_is_fitted(self)
        return self.get_raw_output(X)

    _predict_proba = _proba_from_log_odds

