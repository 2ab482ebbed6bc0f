"""Wrappers that put any scikit-learn-style estimator behind the model contract."""
import copy
import functools
import inspect

import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin, is_classifier
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import GradientBoostingClassifier, HistGradientBoostingClassifier
from sklearn.ensemble._forest import BaseForest
from sklearn.ensemble._gb import BaseGradientBoosting
from sklearn.linear_model import LogisticRegression, SGDClassifier
from sklearn.model_selection._search import BaseSearchCV
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.tree import BaseDecisionTree
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted

from .. import _checks
from ..base import ModelBaseClassifier, ModelBaseRegressor
from quorlin.utils._interrupts import ctrl_c_kept

from .._inner_parameters import assigned_to_inner, read_inner_parameter
from quorlin.utils.helper import with_columns
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn

# How deep meta-estimators (searches, calibration, bagging) are followed to what they wrap.
_MAX_NESTING = 8


def _fit_accepts_sample_weight(estimator):
    """Whether the estimator's ``fit`` takes ``sample_weight`` (by name or **kwargs)."""
    try:
        parameters = inspect.signature(estimator.fit).parameters
    except (TypeError, ValueError):
        # No signature to read (a built-in): let the estimator decide.
        return True
    if "sample_weight" in parameters:
        return True
    return any(p.kind is inspect.Parameter.VAR_KEYWORD for p in parameters.values())


def _library(estimator):
    """The top-level package of the estimator's class ("xgboost", "sklearn", ...)."""
    return type(estimator).__module__.partition(".")[0]


def _transforms_its_input(estimator):
    """Whether X passes through transformers before any model sees it: a pipeline, a
    column transformer or a feature union, also inside a meta-estimator. What such an
    estimator takes is decided by its steps, which judge their input themselves."""
    return any(isinstance(inner, (Pipeline, ColumnTransformer, FeatureUnion))
               for inner in _inner_estimators(estimator))


def _inner_estimators(estimator):
    """The estimator and those it wraps (searches, calibration, bagging), outermost first."""
    for _ in range(_MAX_NESTING):
        if estimator is None:
            return
        yield estimator
        estimator = getattr(estimator, "estimator", None)


# scikit-learn's trees and the ensembles built on them convert their input to 32-bit floats.
_SINGLE_PRECISION_ESTIMATORS = (BaseDecisionTree, BaseForest, BaseGradientBoosting)


def _reads_single_precision(estimator):
    """Whether the estimator, or one it wraps, reads X as 32-bit floats: XGBoost's, and
    scikit-learn's trees and tree ensembles."""
    return any(_library(inner) == "xgboost" or isinstance(inner, _SINGLE_PRECISION_ESTIMATORS)
               for inner in _inner_estimators(estimator))


def _is_fitted(estimator):
    """Whether scikit-learn's fitted check passes for the estimator.

    An estimator without scikit-learn's tags (CatBoost's) is judged as scikit-learn judges it
    with the default tags, without the deprecation warning that it gives on the way there.
    """
    if (not inspect.isclass(estimator) and hasattr(estimator, "fit")
            and not hasattr(estimator, "__sklearn_tags__")):
        if hasattr(estimator, "__sklearn_is_fitted__"):
            return bool(estimator.__sklearn_is_fitted__())
        try:
            return any(name.endswith("_") and not name.startswith("__") for name in vars(estimator))
        except TypeError:
            return False
    try:
        check_is_fitted(estimator)
    except Exception:
        return False
    return True


# The parameters (of CatBoost's constructor or of its fit) that list columns it encodes itself.
CATBOOST_FEATURE_LISTS = ("cat_features", "text_features", "embedding_features")


def catboost_listed_columns(estimator, fit_params):
    """{parameter: the columns (names or positions) it lists}, from a CatBoost estimator's
    parameters and ``fit``'s."""
    listed = {}
    for source in (estimator.get_params(), fit_params or {}):
        for key in CATBOOST_FEATURE_LISTS:
            value = source.get(key)
            if value is not None:
                listed.setdefault(key, []).extend(np.atleast_1d(np.asarray(value, dtype=object)).tolist())
    return listed


def _catboost_text_columns(estimator, X, fit_params):
    """Per column of X, whether CatBoost takes it as a categorical, text or embedding
    feature: as listed in its parameters or in ``fit``'s, or as the fitted model has them."""
    n = _checks.n_columns(X) or 0
    listed = []
    if fit_params is None and estimator.is_fitted():
        for method in ("get_cat_feature_indices", "get_text_feature_indices",
                       "get_embedding_feature_indices"):
            try:
                listed.extend(getattr(estimator, method)())
            except Exception:
                pass
    else:
        for entries in catboost_listed_columns(estimator, fit_params).values():
            listed.extend(entries)
    # A data set's array names its columns as a frame does.
    names = _checks.labels_for(X) or []
    mask = np.zeros(n, dtype=bool)
    for entry in listed:
        if isinstance(entry, (int, np.integer)) and 0 <= int(entry) < n:
            mask[int(entry)] = True
        elif entry in names:
            mask[names.index(entry)] = True
    return mask


# The boosters that read a data frame's columns by their storage type.
_FRAME_TYPED_LIBRARIES = ("xgboost", "lightgbm", "catboost")


def _learned_categories(estimator, X, fit_params=None):
    """Per column of the frame X, whether the booster takes that column of pandas' categorical
    type as categories: XGBoost with ``enable_categorical``, LightGBM always, CatBoost where its
    lists name the column. At fit (``fit_params`` given) what it will learn, afterwards what it
    learned (a fitted XGBoost by its feature types, LightGBM by the categories it kept)."""
    n = _checks.n_columns(X) or 0
    library = _library(estimator)
    categories = _checks.category_columns(X)
    if library == "catboost":
        return categories & _catboost_text_columns(estimator, X, fit_params)
    if library == "lightgbm":
        if fit_params is not None:
            return categories
        try:
            learned = getattr(estimator.booster_, "pandas_categorical", None)
        except Exception:
            learned = None
        return categories if learned else np.zeros(n, dtype=bool)
    if library == "xgboost":
        if fit_params is not None:
            return categories if estimator.get_params().get("enable_categorical") else np.zeros(n, dtype=bool)
        try:
            types = estimator.get_booster().feature_types
        except Exception:
            types = None
        if types is None or len(types) != n:
            return categories if estimator.get_params().get("enable_categorical") else np.zeros(n, dtype=bool)
        return categories & np.array([kind == "c" for kind in types], dtype=bool)
    return np.zeros(n, dtype=bool)


def _refuse_unlearned_categories(model_name, estimator, X, fit_params):
    """Refuse a frame with a column of pandas' categorical type (of numbers: text is refused by the
    feature check) that the booster would not take as categories at fit, naming the column: XGBoost
    and CatBoost refuse such a column, and the way to take it is the user's choice."""
    if not hasattr(X, "dtypes") or _library(estimator) not in ("xgboost", "catboost"):
        return
    unlearned = np.flatnonzero(_checks.category_columns(X) & ~_learned_categories(estimator, X, fit_params))
    if not unlearned.size:
        return
    label = X.columns[unlearned[0]]
    names = ", ".join(repr(X.columns[j]) for j in unlearned)
    several = unlearned.size > 1
    if _library(estimator) == "xgboost":
        takes = ("XGBoost takes such a column only as categories, with enable_categorical=True: give that "
                 "parameter")
    else:
        takes = ("CatBoost takes such a column only as a categorical feature: list it in cat_features (by name "
                 "for a data frame)")
    raise ValueError(
        "%s cannot be fitted on X: column%s %s %s pandas' categorical type, and %s, or give the values as "
        "numbers (for example X[%r].astype(float)), or encode the column first (with a data set, "
        "DataSet.encode_categorical)."
        % (model_name, "s" if several else "", names, "have" if several else "has", takes, label))


def _library_rows(estimator, X, learned):
    """The frame X as a booster that reads columns by their storage type takes what the other
    models read: a column of general objects holding numbers (Decimal) as floats, and a column of
    pandas' categorical type that the booster does not take as categories (``learned`` false
    there) as its values, not its category codes. Anything else unchanged, X itself when no
    column changes."""
    if not hasattr(X, "iloc") or not hasattr(X, "dtypes") or _library(estimator) not in _FRAME_TYPED_LIBRARIES:
        return X
    changed = {}
    for j, dtype in enumerate(X.dtypes):
        if isinstance(dtype, pd.CategoricalDtype):
            if learned is None or learned[j] or not pd.api.types.is_numeric_dtype(dtype.categories.dtype):
                continue
        elif not (dtype == object and _library(estimator) != "catboost"):
            continue
        try:
            changed[j] = np.asarray(X.iloc[:, j].astype(object), dtype=np.float64)
        except (TypeError, ValueError):
            continue
    return with_columns(X, changed)


def _category_levels(estimator, X, learned):
    """{column position: its categories} of the columns of the frame X that XGBoost learns as
    categories (``learned``): it reads a category by its code, the position in the column's list
    of categories, so that a frame listing them in another order would be answered on other
    categories. LightGBM keeps the lists itself and CatBoost reads the values: None for them, and
    when no column is learned as categories."""
    if _library(estimator) != "xgboost" or learned is None or not np.any(learned) or not hasattr(X, "dtypes"):
        return None
    return {int(j): X.dtypes.iloc[j].categories for j in np.flatnonzero(learned)}


def _recoded_categories(model, X, levels):
    """The frame X with each column of ``levels`` ({position: the categories of fit}) listing the
    categories of fit, in their order, so that the booster reads each row's category by the code
    it learned; a category not seen at fit is a missing value, with a warning naming the column.
    X itself when its columns list them as at fit already."""
    if not levels or not hasattr(X, "dtypes"):
        return X
    changed = {}
    for j, categories in levels.items():
        if j >= X.shape[1]:
            continue
        dtype = X.dtypes.iloc[j]
        if not isinstance(dtype, pd.CategoricalDtype) or dtype.categories.equals(categories):
            continue
        column = X.iloc[:, j]
        recoded = column.cat.set_categories(categories)
        unseen = column.notna().to_numpy() & recoded.isna().to_numpy()
        if unseen.any():
            examples = list(pd.unique(column[unseen].astype(object)))[:_checks._MAX_EXAMPLES]
            warn(
                "Column %r holds categories not seen at fit (%s, in %d of %d rows): %s reads them as missing "
                "values. Map them to categories of fit (or refit on rows that hold them) for another answer."
                % (_checks._as_plain(X.columns[j]), ", ".join(repr(_checks._as_plain(v)) for v in examples),
                   int(np.count_nonzero(unseen)), len(column), _shown_model(model)),
                QuorlinWarning, stacklevel=caller_stacklevel())
        changed[j] = recoded
    return with_columns(X, changed)


def _shown_model(model):
    kind = type(model).__name__
    name = getattr(model, "name", None)
    return kind if name in (None, kind) else "%s %r" % (kind, name)


def _fitted_classes(estimator):
    """The class labels of a fitted estimator; None when it has none to give."""
    try:
        return getattr(estimator, "classes_", None)
    except Exception:
        return None


def _sklearn_log_odds_scale(estimator):
    """The factor that turns a scikit-learn classifier's decision function into the log-odds
    of its second class, for the classifiers whose two-class probabilities are the logistic
    function of it (a pipeline's by its last step, a search's by its best estimator); None for
    any other (an SVM's margin, a bagged average of scores, ...)."""
    for _ in range(_MAX_NESTING):
        if isinstance(estimator, Pipeline) and estimator.steps:
            estimator = estimator.steps[-1][1]
        elif isinstance(estimator, BaseSearchCV):
            estimator = getattr(estimator, "best_estimator_", None)
        else:
            break
    if isinstance(estimator, LogisticRegression):
        # A multinomial fit of two classes gives the softmax of (-score, score).
        return 2.0 if getattr(estimator, "multi_class", None) == "multinomial" else 1.0
    if isinstance(estimator, SGDClassifier):
        return 1.0 if estimator.loss == "log_loss" else None
    if isinstance(estimator, GradientBoostingClassifier):
        return {"log_loss": 1.0, "exponential": 2.0}.get(estimator.loss)
    if isinstance(estimator, HistGradientBoostingClassifier):
        return 1.0 if estimator.loss == "log_loss" else None
    return None


def _log_odds_score(estimator):
    """A function of the estimator's own input giving the log-odds of its second class as the
    estimator has them, unclipped: XGBoost's output margin, LightGBM's raw score, CatBoost's
    raw formula value, a scikit-learn classifier's decision function, for an estimator of two
    classes whose probabilities are the logistic function of that score; None for any other,
    whose log-odds are then taken from its probabilities."""
    classes = _fitted_classes(estimator)
    if classes is None or len(classes) != 2:
        return None
    library = _library(estimator)
    if library == "xgboost":
        if estimator.get_params().get("objective") == "binary:logistic":
            return lambda X: estimator.predict(X, output_margin=True)
        return None
    if library == "lightgbm":
        if getattr(estimator, "objective_", None) == "binary":
            # The binary objective's probability is 1 / (1 + exp(-sigmoid * raw score)).
            sigmoid = float(estimator.get_params().get("sigmoid", 1.0))
            return lambda X: sigmoid * np.asarray(estimator.predict(X, raw_score=True), dtype=float)
        return None
    if library == "catboost":
        try:
            loss = str(estimator.get_all_params().get("loss_function", ""))
        except Exception:
            return None
        if loss.partition(":")[0] in ("Logloss", "CrossEntropy"):
            return lambda X: estimator.predict(X, prediction_type="RawFormulaVal")
        return None
    scale = _sklearn_log_odds_scale(estimator)
    if scale is None or not hasattr(estimator, "decision_function"):
        return None
    return lambda X: scale * np.asarray(estimator.decision_function(X), dtype=float)


@functools.lru_cache(maxsize=None)
def _argument_list_names(cls):
    """The names of the variable argument lists of the class's constructor (``*args``,
    ``**kwargs``); none for a constructor of named arguments only."""
    try:
        parameters = inspect.signature(cls.__init__).parameters.values()
    except (TypeError, ValueError):
        return ()
    return tuple(p.name for p in parameters
                 if p.kind in (inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD))


def _text_held_as_categories_only(X):
    """Whether the frame X holds text only in columns of pandas' categorical type (none of general
    objects or of pandas' text type), and some such column."""
    if not hasattr(X, "dtypes"):
        return False
    dtypes = list(X.dtypes)
    if any(dtype == object or isinstance(dtype, pd.StringDtype) for dtype in dtypes):
        return False
    return any(isinstance(dtype, pd.CategoricalDtype) and not pd.api.types.is_numeric_dtype(dtype.categories.dtype)
               for dtype in dtypes)


class _SKLearnWrapperMixin:
    """Shared behaviour of the regressor and the classifier wrapper."""

    # Attributes that describe the wrapper's own input and so are never read
    # from the estimator (a wrapper that transforms its input first, such as
    # the linear models, feeds the estimator other columns).
    _unforwarded_attributes = ()
    # The wrapper's own parameters: an assignment to any other parameter name of the
    # estimator is the estimator's.
    _own_parameters = ("name", "estimator")

    def __init__(self, estimator, name: str = None):
        self.name = name
        self.estimator = estimator

    def __setattr__(self, name, value):
        # A hyper-parameter is read from the estimator (below), so an assignment of one goes
        # there too, as scikit-learn's estimators take their parameters as attributes: the fit
        # then uses it and get_params reports it, with no second copy on the wrapper.
        if not assigned_to_inner(self, name, value, self._own_parameters):
            super().__setattr__(name, value)

    def __getattr__(self, name):
        # Only reached when ordinary lookup fails. Protocol names (__deepcopy__,
        # __array__ and the like) are not forwarded: answering them with the
        # estimator's would make copy.deepcopy(wrapper) return a bare estimator.
        # The estimator is read from the instance dictionary so that an object
        # without one (during unpickling) answers AttributeError, not recursion.
        if (name.startswith("__") and name.endswith("__")) or name in self._unforwarded_attributes:
            raise AttributeError(
                "'%s' object has no attribute '%s'" % (type(self).__name__, name)
            )
        try:
            estimator = self.__dict__["estimator"]
        except KeyError:
            raise AttributeError(
                "'%s' object has no attribute '%s'" % (type(self).__name__, name)
            ) from None
        try:
            return getattr(estimator, name)
        except AttributeError:
            # A parameter that the estimator keeps elsewhere (CatBoost holds them in a table of
            # its own) reads as its get_params has it; otherwise the estimator's own error stands.
            try:
                return read_inner_parameter(self, name)
            except AttributeError:
                pass
            raise

    def _library_keywords(self, kwargs):
        """The keywords of the constructor's ``**kwargs`` that go to the library estimator: all but
        those named as the constructor's own variable argument lists (``args``, ``kwargs``), which
        scikit-learn's introspection lists among the parameters and no library takes. They are
        held, and ``fit`` refuses them by name."""
        held = {key: kwargs.pop(key) for key in _argument_list_names(type(self)) if key in kwargs}
        if held:
            self.__dict__.setdefault("_held_keywords", {}).update(held)
        return kwargs

    def _refuse_held_keywords(self):
        held = self.__dict__.get("_held_keywords")
        if not held:
            return
        library = type(self.__dict__.get("estimator")).__name__
        raise ValueError(
            "%s was given %s, which %s no parameter of %s: the library's parameters are given by their own "
            "names, as keywords (for example %s(random_state=0)), and nothing is given under the names of the "
            "constructor's argument lists." % (
                type(self).__name__, " and ".join("%s=%r" % item for item in sorted(held.items(), key=str)),
                "is" if len(held) == 1 else "are", library, type(self).__name__))

    def __sklearn_is_fitted__(self):
        # The test suite takes a user's own object as fitted (it may keep its state under any
        # name), and so does the wrapper it puts the object in.
        return self.__dict__.get("_fitted_as_given", False) or _is_fitted(self.estimator)

    def _as_seen_at_fit(self, X):
        """X as the estimator knows its columns: an array with one column per name of the
        data frame it was fitted on (or per name it gave the columns of an array, as LightGBM
        does) goes on as a frame with those names, so that the estimator finds the columns it
        knows and does not warn that X has no feature names."""
        X = _recoded_categories(self, X, self.__dict__.get("_fit_category_levels"))
        X = _library_rows(self.estimator, X, self._categories_learned(X))
        return _checks.estimator_input(self.estimator, X, self._fit_columns_seen()[1])

    def _estimator_answer(self, method, X):
        """``method`` of the estimator on X as it knows its columns (``_as_seen_at_fit``),
        without the estimator's own copies of the model's warnings about column names."""
        given = self._as_seen_at_fit(X)
        # X reaching an estimator fitted with names without them: it would say so again.
        unnamed_input = self._fit_columns_seen()[1] is not None and _checks.column_names(given) is None
        with _checks.unnamed_fit_warned(self._estimator_fitted_unnamed(X), unnamed_input):
            return method(given)

    def _categories_learned(self, X):
        """Per column of X, whether the estimator learned it as categories (None: not known)."""
        if _library(self.__dict__.get("estimator")) not in _FRAME_TYPED_LIBRARIES or not hasattr(X, "dtypes"):
            return None
        try:
            return _learned_categories(self.estimator, X)
        except Exception:
            return None

    def __sklearn_tags__(self):
        # The estimator does the validation, so what it accepts (missing
        # values, sparse input, unvalidated input) is what the wrapper accepts.
        # The kind and the classifier tags stay the wrapper's own: its predict
        # and decision_function are the base's, built on one probability
        # array per row.
        tags = super().__sklearn_tags__()
        if tags.classifier_tags is not None:
            # The wrapper fits two classes: a target with more is refused at fit.
            tags.classifier_tags.multi_class = False
        estimator = self.__dict__.get("estimator")
        if _library(estimator) == "catboost":
            # CatBoost has no tags to read; it takes missing numbers natively.
            tags.input_tags.allow_nan = True
        if not hasattr(estimator, "__sklearn_tags__"):
            # Not a scikit-learn estimator (CatBoost, a user's object): no
            # tags to read, the defaults stand.
            return tags
        try:
            inner = get_tags(estimator)
        except Exception:
            return tags
        tags.input_tags = copy.copy(inner.input_tags)
        tags.target_tags = copy.copy(inner.target_tags)
        tags.no_validation = inner.no_validation
        tags.non_deterministic = inner.non_deterministic
        tags.requires_fit = inner.requires_fit
        tags.array_api_support = inner.array_api_support
        if tags.regressor_tags is not None and inner.regressor_tags is not None:
            tags.regressor_tags = inner.regressor_tags
        if _library(estimator) == "xgboost":
            # XGBoost tags itself as validating nothing because it checks its input in its
            # own core; the wrapper checks it first, so that errors name the columns.
            tags.no_validation = False
        if tags.classifier_tags is not None:
            tags.target_tags.multi_output = False
            if inner.classifier_tags is not None:
                tags.classifier_tags.poor_score = inner.classifier_tags.poor_score
        return tags

    def _checks_input_values(self):
        # A pipeline's steps judge its input (impute, encode) before a model sees it.
        if _transforms_its_input(self.__dict__.get("estimator")):
            return False
        return super()._checks_input_values()

    def _text_columns(self, X, fit_params=None):
        estimator = self.__dict__.get("estimator")
        library = _library(estimator)
        if library == "catboost":
            return _catboost_text_columns(estimator, X, fit_params)
        if library == "lightgbm":
            # LightGBM splits on columns of pandas' categorical type itself; once fitted, only on
            # those it learned as categories.
            if fit_params is None and _is_fitted(estimator):
                return _learned_categories(estimator, X)
            return _checks.category_columns(X)
        if library == "xgboost":
            if estimator.get_params().get("enable_categorical"):
                return _checks.category_columns(X)
            return np.zeros(_checks.n_columns(X) or 0, dtype=bool)
        return super()._text_columns(X, fit_params)

    def _text_hint(self, X=None):
        estimator = self.__dict__.get("estimator")
        library = _library(estimator)
        if (library == "xgboost" and not estimator.get_params().get("enable_categorical")
                and _text_held_as_categories_only(X)):
            # The text is of pandas' categorical type already: only the booster's switch is missing.
            return ("the text columns have pandas' categorical type already, which XGBoost takes as "
                    "categories only with enable_categorical=True: give that parameter (%s(enable_categorical=True, "
                    "...)), or %s" % (type(self).__name__, _checks.ENCODE_HINT))
        if library == "catboost":
            return (_checks.ENCODE_HINT + ", or list them in CatBoost's cat_features (or "
                    "text_features): by name for a data frame or a data set's array, by position "
                    "for other arrays")
        if library in ("xgboost", "lightgbm"):
            return (_checks.ENCODE_HINT + ", or give them pandas' categorical type"
                    + (" with enable_categorical=True" if library == "xgboost" else ""))
        return None

    def _takes_index_labels_only(self):
        # XGBoost's classifiers learn the labels 0 to k - 1 and map no others.
        return _library(self.__dict__.get("estimator")) == "xgboost"

    def _reads_single_precision(self):
        return _reads_single_precision(self.__dict__.get("estimator"))

    def _takes_text_numbers(self, X):
        # XGBoost and LightGBM read a data frame's columns by their storage type, and refuse
        # columns of general objects, whatever they hold; an array they convert to numbers.
        if _library(self.__dict__.get("estimator")) in ("xgboost", "lightgbm"):
            return not hasattr(X, "iloc")
        return True

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Ignored: the wrapped estimator is reported as one object.

        Returns
        -------
        params : dict
            The display name and the wrapped estimator.
        """
        return {"name": self.name, "estimator": self.estimator}

    def set_params(self, **params):
        """Set the parameters of this estimator.

        "name" and "estimator" are taken by the wrapper; every other key goes
        to the wrapped estimator's ``set_params``.

        Parameters
        ----------
        **params
            The parameters by name.

        Returns
        -------
        self
        """
        if "name" in params:
            self.name = params.pop("name")
        params = self._library_keywords(params)
        if "estimator" in params:
            self.estimator = params.pop("estimator")
            # The columns seen at fit were those of the estimator replaced.
            self.__dict__.pop("_fit_columns", None)
            self.__dict__.pop("_fit_category_levels", None)
        # An object that is no estimator is refused when it is fitted, not
        # here: with nothing left to set there is nothing to ask it.
        if params or hasattr(self.estimator, "set_params"):
            self.estimator.set_params(**params)
        return self

    def fit(self, X, y, sample_weight=None, **kwargs):
        """Fits the estimator to the provided data.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,) or (n_samples, n_outputs)
            Target values. A classifier's target given as one column is
            flattened, with scikit-learn's ``DataConversionWarning``.
        sample_weight : array-like of shape (n_samples,), default=None
            Sample weights: one finite number of zero or more per row. An
            estimator whose ``fit`` has neither a ``sample_weight`` parameter
            nor ``**kwargs`` is fitted without them, with a warning; every
            other error of the estimator's fit propagates.
        **kwargs
            Further keyword arguments of the estimator's own ``fit``.

        Returns
        -------
        self

        Raises
        ------
        ValueError
            When X, y or the weights are refused by the model base's checks: no
            rows or no columns, text or dates in columns the estimator does not
            encode, infinite values, missing values the estimator does not take,
            values beyond single precision for an estimator that reads it, a
            target outside the model contract (classifiers: two classes, a label
            in every row; regressors: a number in every row), weights that are not
            one finite, non-negative number per row. The message names the column
            or the argument.
        """
        self._refuse_held_keywords()
        self._check_fit_data(X, y, fit_params=kwargs, sample_weight=sample_weight)
        _refuse_unlearned_categories(type(self).__name__, self.estimator, X, kwargs)
        if is_classifier(self):
            # The wrapper predicts one label per row, whatever the estimator could do.
            y = _checks.flat_column_target(y)
        rows, levels = X, None
        if _library(self.estimator) in _FRAME_TYPED_LIBRARIES and hasattr(X, "dtypes"):
            learned = _learned_categories(self.estimator, X, kwargs)
            levels = _category_levels(self.estimator, X, learned)
            rows = _library_rows(self.estimator, X, learned)
        # Boosters build their data through callbacks from native code, where a Ctrl-C is lost.
        with ctrl_c_kept():
            self._fit_estimator(rows, y, sample_weight, kwargs)
        # The categories of fit, by which every later frame's are read.
        self._fit_category_levels = levels
        self._remember_fit_columns(X)
        self._remember_fit_rows(X, y)
        return self

    def _fit_estimator(self, X, y, sample_weight, kwargs):
        if sample_weight is None:
            # Omitting the keyword equals passing None, and also serves
            # estimators (pipelines, for one) whose fit has no such parameter.
            self.estimator.fit(X=X, y=y, **kwargs)
        elif _fit_accepts_sample_weight(self.estimator):
            self.estimator.fit(X=X, y=y, sample_weight=sample_weight, **kwargs)
        else:
            warn(
                "%s.fit does not accept sample_weight; the model is fitted without weights."
                % type(self.estimator).__name__,
                QuorlinWarning,
                stacklevel=3,
            )
            self.estimator.fit(X=X, y=y, **kwargs)


class QoSKLearnRegressor(_SKLearnWrapperMixin, RegressorMixin, ModelBaseRegressor):
    """A template wrapper for scikit-learn regressors.

    Parameters
    ----------
    estimator : object
        The scikit-learn regressor to wrap.
    name : str, default=None
        The name of the model.
    """

    def _predict(self, X):
        """Makes predictions using the fitted model."""
        return self._estimator_answer(self.estimator.predict, X)


def _gives_probabilities(estimator):
    """Whether the estimator offers ``predict_proba``: scikit-learn hides it where the settings
    give none (an SVC without probability=True, a hinge loss, a search or pipeline around such
    a classifier), so that the attribute itself answers."""
    try:
        return hasattr(estimator, "predict_proba")
    except Exception:
        return False


def _refuse_without_probabilities(estimator):
    if _gives_probabilities(estimator):
        return
    kind = type(estimator).__name__
    raise TypeError(
        kind + " has no predict_proba: the toolkit needs a classifier's class probabilities (its "
        "predictions, decision values, calibration and every test are built on them). Wrap it in "
        "scikit-learn's CalibratedClassifierCV, as in QoSKLearnClassifier(CalibratedClassifierCV("
        + kind + "(...))), or choose settings that give probabilities (SVC(probability=True), "
        "SGDClassifier(loss=\"log_loss\"))."
    )


class QoSKLearnClassifier(_SKLearnWrapperMixin, ClassifierMixin, ModelBaseClassifier):
    """A template wrapper for scikit-learn classifiers.

    Parameters
    ----------
    estimator : object
        The scikit-learn classifier to wrap. It must give class probabilities
        (``predict_proba``): one without them (``LinearSVC``, a hinge-loss
        ``SGDClassifier``, an ``SVC`` without ``probability=True``) is refused
        with a ``TypeError`` when the wrapper is fitted or asked for
        predictions, naming ``CalibratedClassifierCV`` as the way to wrap it.
    name : str, default=None
        The name of the model.
    """

    def fit(self, X, y, sample_weight=None, **kwargs):
        # Refused before anything is fitted: every prediction would fail afterwards.
        _refuse_without_probabilities(self.estimator)
        return super().fit(X, y, sample_weight=sample_weight, **kwargs)

    fit.__doc__ = _SKLearnWrapperMixin.fit.__doc__.replace(
        "        Raises\n        ------\n",
        "        Raises\n        ------\n        TypeError\n            When the estimator has no "
        "``predict_proba`` (see the class).\n")

    def _predict_proba(self, X):
        """Predicts class probabilities for the given input data."""
        # An estimator fitted before it was wrapped reaches here without the wrapper's fit.
        _refuse_without_probabilities(self.estimator)
        return self._estimator_answer(self.estimator.predict_proba, X)

    def _log_odds_function(self):
        """The estimator's own log-odds of the positive class (its raw margin), where its
        probabilities are the logistic function of them; None otherwise."""
        score = _log_odds_score(self.estimator)
        if score is None:
            return None

        def log_odds(X):
            return self._estimator_answer(score, X)

        return log_odds
