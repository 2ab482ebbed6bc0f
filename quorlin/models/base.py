"""Base classes of every model: display name, fit-input validation, saving and
loading, conformal intervals and prediction sets, probability calibration and
the decision function.

The reliability test that computes the conformal intervals lives in the test
package; it is imported only when an interval operation runs, so that loading
this module stays light and free of the test package.
"""
import functools
import inspect

import numpy as np
import sklearn
from packaging import version as _pkg_version
from sklearn.base import BaseEstimator, is_classifier, is_regressor
from sklearn.isotonic import IsotonicRegression
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import LabelBinarizer
from sklearn.utils import column_or_1d, get_tags
from sklearn.utils.extmath import softmax
from sklearn.utils.validation import check_array, check_is_fitted

from quorlin.models import _checks
from quorlin.models._model_file import read_model, write_model
from quorlin.models._task_checks import check_model_names, check_model_task, refuse_date_features
from quorlin.utils._fit_names import check_fit_names, column_labels
from quorlin.utils._fit_rows import record_fit_rows
from quorlin.utils._positive_class import as_positive
from quorlin.utils._threads import limit_threads
from quorlin.utils.arg_valid import check_alpha
from quorlin.utils._own_fits import own_fit

# Log-odds taken from probabilities are clipped here so that probabilities of
# exactly 0 or 1 give finite decision values.
_PROBA_CLIP = 1e-07

# The first sentence is the toolkit's fixed text; the step it names is calibrate_interval here.
_NOT_CALIBRATED_MESSAGE = ("Run fit_conformal first to fit the conformal prediction model. On this model that step is "
                           "calibrate_interval: model.calibrate_interval(X, y) on rows held out from fit, then "
                           "predict_interval(X).")


def _torch():
    """PyTorch, imported on first use so that importing a model package stays fast."""
    import torch

    return torch


def _tensor_helpers():
    """The tensor helpers of the neural families (they import PyTorch), loaded on first use."""
    from quorlin.models import utils

    return utils


def _uses_estimator_validation(sklearn_version):
    """True when the given scikit-learn version predates ``validate_data``.

    scikit-learn 1.6 replaced the estimator method ``_validate_data`` by the
    module function ``sklearn.utils.validation.validate_data``. The comparison
    follows version ordering, so pre-releases of 1.6 count as older.
    """
    return _pkg_version.parse(sklearn_version) < _pkg_version.parse("1.6")


def _validate_X_y(estimator, X, y, **kwargs):
    """Validate X and y together with the route the installed scikit-learn offers."""
    if _uses_estimator_validation(sklearn.__version__):
        return estimator._validate_data(X, y, **kwargs)
    from sklearn.utils.validation import validate_data

    return validate_data(estimator, X, y, **kwargs)


def _validate_X(estimator, X, reset, **kwargs):
    """Validate X alone (shape, kind, number of columns) as scikit-learn does.

    ``reset`` records the number of columns (and text column names) on the
    estimator; otherwise X is checked against what was recorded, an array of the
    recorded width being read as the frame of the recorded names.
    """
    warned = False
    if not reset:
        names_seen = estimator._fit_columns_seen()[1] if isinstance(estimator, ModelBase) else None
        X = _checks.estimator_input(estimator, X, names_seen)
        # The model base has warned already about a named frame for a model fitted on an array,
        # or has no need to (the names of a data set's array).
        warned = isinstance(estimator, ModelBase) and estimator._estimator_fitted_unnamed(X)
    with _checks.unnamed_fit_warned(warned):
        if _uses_estimator_validation(sklearn.__version__):
            if "ensure_all_finite" in kwargs:
                kwargs["force_all_finite"] = kwargs.pop("ensure_all_finite")
            return estimator._validate_data(X, reset=reset, **kwargs)
        from sklearn.utils.validation import validate_data

        return validate_data(estimator, X, reset=reset, **kwargs)


def _attribute(model, name):
    """An attribute of the model (for a wrapper, perhaps of its estimator), or None when it
    has none or cannot give it yet."""
    try:
        return getattr(model, name, None)
    except Exception:
        return None


def _filled_name(name, default):
    """The display name a family stores at construction: ``default`` for None or empty text, any
    other value as given (an array or a number included, judged where it is shown)."""
    if name is None or (isinstance(name, str) and not name):
        return default
    return name


def _reliability_test():
    """The conformal calibrations, looked up at call time."""
    from quorlin.models._conformal import ConformalCalibration

    return ConformalCalibration


def _checked_interpretation(interpret):
    """A family's ``interpret(dataset)`` behind the checks that the suite's interpret_* tests pass
    first: the model fitted, of the data set's task (a classifier on a classification data set, a
    regressor on a regression one), on the data set's features (their names and order, or their
    number for a model fitted without names), and no date feature. The interpretations read the
    data set's columns by position, so that a data set of other columns would be answered under the
    wrong names, or fail deep inside a library."""
    @functools.wraps(interpret)
    def interpret_checked(self, dataset, *args, **kwargs):
        from quorlin.data.local_dataset import LocalDataSet

        if not isinstance(dataset, LocalDataSet):
            # Not a data set: the family's own use of it says what is wrong.
            return interpret(self, dataset, *args, **kwargs)
        # As the suite refuses it before its interpret_* tests: a model not fitted, of the other
        # task, fitted on other columns than the data set's features (other names, another order,
        # or another number of columns for a model fitted without names), or a data set with a
        # date feature.
        _checks.check_fitted(self, "model")
        check_model_task(dataset, self, "model")
        check_model_names(dataset, self, "model")
        refuse_date_features(dataset, type(self).__name__ + ".interpret")
        # The rows the interpretation reads from the data set are known by its feature names.
        with column_labels(dataset.feature_names):
            return interpret(self, dataset, *args, **kwargs)

    interpret_checked._quorlin_checked = True
    return interpret_checked


def _rows_arguments(function):
    """(name, position among the arguments after self) of each argument of ``function`` that takes
    rows of the model's features: ``X`` or ``x``, the names that say X (``X_val``, ``X_query``,
    ``context_X``), and a data set whose feature arrays it reads (``dataset``)."""
    try:
        parameters = list(inspect.signature(function).parameters.values())[1:]
    except (TypeError, ValueError):
        return []
    found = []
    for position, parameter in enumerate(parameters):
        if parameter.kind in (parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD):
            continue
        name = parameter.name
        if name in ("X", "x", "dataset") or name.startswith("X_") or name.endswith("_X"):
            found.append((name, position if parameter.kind != parameter.KEYWORD_ONLY else None))
    return found


def _checked_rows(method, arguments):
    """``method`` behind the names door: each of its ``arguments`` (``_rows_arguments``) that is
    given is checked against the columns seen at fit (``ModelBase._check_columns``) before the
    method reads a row, so that it refuses what ``predict`` refuses, by the same message."""
    @functools.wraps(method)
    def rows_checked(self, *args, **kwargs):
        for name, position in arguments:
            if position is not None and position < len(args):
                rows = args[position]
            else:
                rows = kwargs.get(name)
            if rows is None:
                continue
            if name == "dataset":
                if hasattr(rows, "feature_names"):
                    # A data set's arrays are read by position: its features are compared with
                    # the names of fit, as the suite compares them.
                    check_fit_names(self, rows, "model")
            else:
                self._check_columns(rows)
        return method(self, *args, **kwargs)

    rows_checked._quorlin_rows_checked = True
    return rows_checked


def _checked_probabilities(predict_proba):
    """``predict_proba`` whose answer passes ``_checks.check_probabilities``."""
    @functools.wraps(predict_proba)
    def proba_checked(self, *args, **kwargs):
        # A data frame or a list of lists is handed on as the array of its numbers.
        return _checks.check_probabilities(self.name, predict_proba(self, *args, **kwargs),
                                           _checks.known_classes(self), args[0] if args else kwargs.get("X"))

    proba_checked._quorlin_proba_checked = True
    return proba_checked


NOT_INTERPRETED = "call interpret(dataset) before asking for effects."


def interpreted(model, name):
    """The attribute ``name`` that the model's ``interpret`` sets (its effects); before that
    call, a ``RuntimeError`` that says to make it."""
    try:
        return getattr(model, name)
    except AttributeError:
        raise RuntimeError(NOT_INTERPRETED) from None


class _CheckedEffect:
    """A model's ``predict_effect`` set by its functional-ANOVA extractor, behind the model's names
    door: the rows are checked as ``predict`` checks them before the extractor reads them by
    position."""

    def __init__(self, model, effect):
        self.model = model
        self.effect = effect
        # Its signature is the extractor's (fidx, X).
        self.__wrapped__ = effect

    @property
    def __self__(self):
        """The extractor, as the bound method of it that this wraps gives it."""
        return getattr(self.effect, "__self__", None)

    def __call__(self, fidx, X):
        self.model._check_columns(X)
        return self.effect(fidx, X)


class ModelBase(BaseEstimator):
    """Common base of every model of the system."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # Every family's interpret (its own, or a mixin's) passes one door, as scikit-learn wraps
        # every transform for its output settings: a family added later cannot skip it.
        interpret = getattr(cls, "interpret", None)
        if callable(interpret) and not getattr(interpret, "_quorlin_checked", False):
            cls.interpret = _checked_interpretation(interpret)
        # So does every public method that takes rows (its own or a mixin's), but fit, which
        # learns the columns: the model reads the rows by position, so that a frame of the fit
        # names in another order would be answered on the wrong columns.
        for name in dir(cls):
            if name.startswith("_") or name.startswith("fit") or name == "interpret":
                continue
            method = inspect.getattr_static(cls, name, None)
            if not inspect.isfunction(method) or getattr(method, "_quorlin_rows_checked", False):
                continue
            arguments = _rows_arguments(method)
            if arguments:
                setattr(cls, name, _checked_rows(method, arguments))

    # The message for an X with another number of columns than at fit, for a family
    # whose message is fixed; None gives scikit-learn's wording.
    _feature_count_message = None

    @property
    def name(self):
        """The display name: the name that was set, else the class name."""
        name = getattr(self, "_name", None)
        if name is None:
            return type(self).__name__
        return name

    @name.setter
    def name(self, val):
        self._name = val

    @property
    def version(self):
        """The model format version."""
        return 1

    def reset_calibrate_proba(self):
        """Forget the probability calibration."""
        if hasattr(self, "calibrator_"):
            self.calibrator_ = None

    # ------------------------------------------------------------------ input checks
    #
    # Every model runs these: the toolkit's own families through ``_validate_fit_inputs``,
    # the wrappers in their ``fit``, and all of them in ``predict``, ``predict_proba`` and
    # the operations built on those. They look at the input without changing it.

    def _checks_input_values(self):
        """Whether the feature values are checked (text, missing and infinite values); a
        model whose tags say that it validates nothing is given its input unchecked."""
        return not get_tags(self).no_validation

    def _accepts_missing_values(self):
        """Whether the fitted estimator takes missing values (its ``allow_nan`` tag)."""
        return bool(get_tags(self).input_tags.allow_nan)

    def _text_columns(self, X, fit_params=None):
        """Per column of X, whether the model encodes that column itself and so takes text
        (and judges missing values) in it.

        ``fit_params`` are the further keyword arguments of ``fit`` (a dictionary, perhaps
        empty) when the check runs at fit, None when it runs at prediction.
        """
        n = _checks.n_columns(X) or 0
        tags = get_tags(self).input_tags
        # scikit-learn tags an estimator that takes categories (as text) "categorical".
        return np.full(n, bool(tags.string or tags.categorical))

    def _text_hint(self, X=None):
        """What a message about text columns of X advises; None for the general advice."""
        return None

    def _takes_index_labels_only(self):
        """Whether the estimator fitted on the labels takes only the labels 0 and 1."""
        return False

    # A family whose estimators read X as 32-bit floats (PyTorch networks, XGBoost trees)
    # sets this, so that values beyond their range are refused by name.
    _single_precision = False

    def _reads_single_precision(self):
        """Whether the estimator reads its input as 32-bit floats, so that values beyond
        their range become infinite."""
        return self._single_precision

    def _takes_text_numbers(self, X):
        """Whether the estimator reads numbers stored as text ('1.5') in X as numbers, as
        NumPy's conversion does."""
        return True

    def _fit_columns_seen(self):
        """(number of columns, text column names or None) of the X seen at fit; None for
        what is not known."""
        recorded = self.__dict__.get("_fit_columns")
        if recorded is not None:
            return recorded[0], recorded[1]
        return _attribute(self, "n_features_in_"), _attribute(self, "feature_names_in_")

    def _fit_labels_seen(self):
        """The column labels (of any type) of the data frame seen at fit; None when the model
        was fitted on something else, or when that is not known."""
        recorded = self.__dict__.get("_fit_columns")
        return recorded[2] if recorded is not None and len(recorded) > 2 else None

    def _fit_array_names_seen(self):
        """The column names of the data set's feature array the model was fitted on (arrays carry
        no names of their own, but a data set records those of the arrays it hands out); None
        when the model was fitted on anything else, or when that is not known."""
        recorded = self.__dict__.get("_fit_columns")
        return recorded[3] if recorded is not None and len(recorded) > 3 else None

    def _estimator_fitted_unnamed(self, X):
        """Whether the estimator was fitted on a table without column names and X is a data
        frame with text column names: scikit-learn's estimators then warn that they were fitted
        without them, which the model has said already, or need not say (``_fitted_unnamed``)."""
        recorded = self.__dict__.get("_fit_columns")
        return (recorded is not None and len(recorded) > 2 and recorded[2] is None
                and recorded[1] is None and _checks.column_names(X) is not None)

    def _fitted_unnamed(self, X):
        """Whether the model was fitted on a table without column names, not even those a data
        set gave its feature array, and X is a data frame with text column names. A model fitted
        on a data set's array knows its names: a frame of other names is refused, and one of the
        same goes through without a word."""
        if not self._estimator_fitted_unnamed(X):
            return False
        recorded = self.__dict__["_fit_columns"]
        return len(recorded) < 4 or recorded[3] is None

    def _fitted_named(self, X, names_seen):
        """Whether the model was fitted on a data frame with text column names (``names_seen``)
        and X comes without names known to be those (an array of the user's, say)."""
        return (names_seen is not None and not _checks._made_up(names_seen)
                and not _checks.names_known(X, names_seen))

    def _remember_fit_columns(self, X):
        """Record the columns of the X that the model is fitted on: their number, their text
        names (as scikit-learn reads them), for a data frame its column labels, and for a data
        set's feature array the names the data set gave its columns."""
        self._fit_columns = (_checks.n_columns(X), _checks.column_names(X), _checks.frame_labels(X),
                             _checks.array_names(X))

    def _remember_fit_rows(self, X, y):
        """Record the rows that the model is fitted on (a digest of each row's features and
        target): registering the model compares them with the registered split of its data set."""
        record_fit_rows(self, X, y)

    def _check_dimensions(self, X):
        # The tags are read only for a flat X: a model that validates nothing takes it.
        if _checks.is_flat(X) and self._checks_input_values():
            _checks.check_dimensions(X)

    def _check_feature_values(self, X, labels=None, fit_params=None):
        single_precision = self._reads_single_precision()
        scan = _checks.scan_features(X, bounded=single_precision)
        if scan is None or not self._checks_input_values():
            return
        _checks.refuse_features(
            type(self).__name__, scan, _checks.labels_for(X, labels), self._accepts_missing_values(),
            lambda: self._text_columns(X, fit_params), self._text_hint(X),
            single_precision=single_precision, takes_text_numbers=self._takes_text_numbers(X),
        )

    def _check_fit_data(self, X, y, fit_params=None, sample_weight=None):
        """Refuse, with a message that names the column or the argument, what the model
        cannot be fitted on: no rows or no columns, text or dates it does not encode,
        infinite values, missing values it does not take, a target outside its contract (a
        classifier learns two classes from a label in every row, a regressor from a number
        in every row), and sample weights that are not one finite, non-negative number per
        row.

        A model that is neither a classifier nor a regressor is not checked.
        """
        if is_classifier(self):
            classifier = True
        elif is_regressor(self):
            classifier = False
        else:
            return
        self._check_dimensions(X)
        _checks.check_row_counts(type(self).__name__, X, y)
        self._check_feature_values(X, fit_params={} if fit_params is None else fit_params)
        if classifier:
            _checks.check_binary_target(type(self).__name__, y, self._takes_index_labels_only())
        else:
            _checks.check_numeric_target(y)
        _checks.check_sample_weight(sample_weight, _checks.n_rows(X))

    def _check_columns(self, X):
        """The names door: refuse X when its columns differ from those seen at fit (labels and
        their order for a data frame or a data set's feature array, the number of columns
        otherwise). ``predict`` and every public method that takes rows pass it."""
        n_seen, names_seen = self._fit_columns_seen()
        labels_seen = self._fit_labels_seen()
        _checks.check_columns(type(self).__name__, X, n_seen, names_seen,
                              self._feature_count_message, labels_seen, self._fit_array_names_seen())
        return names_seen, labels_seen

    def _check_predict_data(self, X):
        """Refuse X when its columns differ from those seen at fit (labels and their order
        for a data frame or a data set's feature array, the number of columns otherwise), or
        when it holds values that the model cannot take; warn, as scikit-learn does, when a
        model fitted without column names is given a data frame with names, and when a model
        fitted on a data frame with names is given X without them: it reads them by position."""
        self._check_dimensions(X)
        names_seen, labels_seen = self._check_columns(X)
        if self._fitted_unnamed(X):
            _checks.warn_unnamed_fit(type(self).__name__, X)
        elif self._fitted_named(X, names_seen):
            _checks.warn_unnamed_input(type(self).__name__)
        elif labels_seen is not None and hasattr(X, "columns"):
            # The labels of fit, but of another kind for scikit-learn: text typed as NumPy's str_
            # is no feature name to it, and it warns as for a table without names.
            named_at_fit, named = _checks.sklearn_named(labels_seen), _checks.sklearn_named(X.columns)
            if named_at_fit and not named:
                _checks.warn_unnamed_input(type(self).__name__)
            elif named and not named_at_fit:
                _checks.warn_unnamed_fit(type(self).__name__, X)
        if labels_seen is not None:
            labels = list(labels_seen)
        else:
            labels = None if names_seen is None else list(names_seen)
        self._check_feature_values(X, labels=labels)

    @own_fit()
    def _validate_fit_inputs(self, X, y, sample_weight):
        """Validate and convert the inputs of ``fit``.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,) or (n_samples, 1)
        sample_weight : array-like of shape (n_samples,) or None

        Returns
        -------
        X, y, sample_weight
            The validated features, the target flattened to one dimension
            (for classifiers the 0.0/1.0 indicator of ``classes_[1]``) and the
            weights rescaled to add up to the number of rows (ones when None).

        Raises
        ------
        ValueError
            When X, y or the weights are refused by the checks of
            ``_check_fit_data`` (for a classifier, a target with other than two
            classes; weights that are not one finite, non-negative number per
            row), or the weights add up to zero.
        """
        self._check_fit_data(X, y, sample_weight=sample_weight)
        self._remember_fit_columns(X)
        self._remember_fit_rows(X, y)
        if is_classifier(self):
            X, y = _validate_X_y(self, X, y)
            if y.ndim == 2 and y.shape[1] == 1:
                y = column_or_1d(y, warn=False)
            binarizer = LabelBinarizer().fit(y)
            self.label_binarizer_ = binarizer
            self.classes_ = binarizer.classes_
            y = binarizer.transform(y) * 1.0
        elif is_regressor(self):
            X, y = _validate_X_y(self, X, y, y_numeric=True)
            if y.ndim == 2 and y.shape[1] == 1:
                y = column_or_1d(y, warn=True)

        n_samples = np.shape(X)[0]
        if sample_weight is None:
            sample_weight = np.ones(n_samples)
        else:
            sample_weight = _checks.check_sample_weight(sample_weight, n_samples)
            total = np.sum(sample_weight)
            if total == 0:
                raise ValueError(
                    "sample_weight adds up to zero; give weights whose sum is not zero."
                )
            sample_weight = n_samples * sample_weight / total
        return X, np.ravel(y), sample_weight

    def save(self, file_name: str):
        """Save the whole model object to one file.

        Parameters
        ----------
        file_name : str
            Path of the file to write; an existing file is replaced. Functions and classes of
            the running script or notebook, and of the user's own modules (outside the standard
            library, the installed packages and the toolkit), are written by value, with the
            globals they use, so that a fresh process loads them; a lock is written free.

        Raises
        ------
        ValueError
            A model holding what no other process could use, with the attribute that holds it
            named: a file handle (which loading would open again), a generator, a socket, a
            thread.
        """
        write_model(self, file_name)

    def load(self, file_name: str):
        """Load a model object saved with ``save``.

        The file is unpickled, which can run arbitrary code: load only files
        from a trusted source.

        Parameters
        ----------
        file_name : str
            Path of the saved model file.

        Returns
        -------
        object
            The loaded model; the object this is called on is not changed.
        """
        return read_model(file_name)


class ModelBaseRegressor(ModelBase):
    """Base of every regression model.

    Subclasses provide ``fit`` and the prediction hook ``_predict``.
    """

    # The kind the tests read, with or without estimator tags.
    _quorlin_model_kind = "regressor"

    def reset_calibrate_interval(self):
        """Forget the conformal interval calibration."""
        if hasattr(self, "calibration_qval_"):
            self.calibration_qval_ = None

    def calibrate_interval(self, X, y, alpha=0.1, max_depth=5):
        """Calibrate split-conformal prediction intervals.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            Calibration features.
        y : array-like of shape (n_samples,)
            Calibration targets.
        alpha : float, default=0.1
            Miscoverage rate: 0.1 asks for intervals that hold the target
            nine times in ten. Half the rows score the conformal correction, and
            reaching 1 - alpha takes at least (1 - alpha) / alpha rows in that half
            (17 calibration rows at 0.1, 37 at 0.05); with fewer the intervals may
            cover less, and a warning says so.
        max_depth : int, default=5
            Depth of the two residual-quantile models.
        """
        check_alpha(alpha)
        reliability = _reliability_test()
        prediction = self.predict(X)
        model_qr, calibration_qval = reliability._run_regressor(
            X, y, prediction, alpha=alpha, max_depth=max_depth, random_state=0
        )
        self.model_qr_ = model_qr
        self.calibration_qval_ = calibration_qval

    def predict_interval(self, X):
        """Conformal prediction intervals.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)

        Returns
        -------
        ndarray of shape (n_samples, 2)
            Lower bounds in column 0, upper bounds in column 1: the prediction plus the two
            residual quantiles in order row by row (where the quantile models cross, the band
            between them), minus and plus the correction.
        """
        reliability = _reliability_test()
        if getattr(self, "calibration_qval_", None) is None:
            raise ValueError(_NOT_CALIBRATED_MESSAGE)
        prediction = np.ravel(self.predict(X))
        lower, upper = reliability._bounds_regressor(self.model_qr_, self.calibration_qval_, X, prediction)
        return np.vstack([lower, upper]).T

    def predict(self, X):
        """Predict the target of the rows of X.

        X must have the columns seen at fit: for a data frame the same names in the same
        order, for an array the same number of columns (and, for a data set's feature array
        after a fit on one, the same names in the same order).

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The rows, with the columns seen at fit.

        Returns
        -------
        ndarray of shape (n_samples,)
        """
        self._check_predict_data(X)
        return self._predict(X)


class ModelBaseClassifier(ModelBase):
    """Base of every (binary) classification model.

    Subclasses provide ``fit``, the hook ``_predict_proba`` (one column per
    class in the order of ``classes_``) and the attribute ``classes_``.
    """

    # The kind the tests read, with or without estimator tags.
    _quorlin_model_kind = "classifier"

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        # Every road to a score (each test, the Leaderboard, the panels, predict and
        # decision_function) asks predict_proba: a family's own predict_proba, or one added
        # later, passes the probabilities' check as the base's does.
        method = inspect.getattr_static(cls, "predict_proba", None)
        if inspect.isfunction(method) and not getattr(method, "_quorlin_proba_checked", False):
            cls.predict_proba = _checked_probabilities(method)
        # Every classifier fits two classes (its target check refuses more at fit), and its tags
        # say so for scikit-learn's checks and tools: scikit-learn's ClassifierMixin, ahead of this
        # base in a family's bases, makes its classifier tags anew.
        tags = getattr(cls, "__sklearn_tags__", None)
        if callable(tags) and not getattr(tags, "_quorlin_binary", False):
            cls.__sklearn_tags__ = _binary_tags(tags)

    def reset_calibrate_interval(self):
        """Forget the conformal prediction-set calibration."""
        if hasattr(self, "quantile_"):
            self.quantile_ = None

    def calibrate_interval(self, X, y, alpha=0.1):
        """Calibrate conformal prediction sets of the class indices 0 and 1.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Calibration features.
        y : array-like of shape (n_samples,)
            Calibration labels, of the model's classes; the set index 1 stands for the positive
            class, ``classes_[1]``, and 0 for the other.
        alpha : float, default=0.1
            Miscoverage rate. The sets hold the label with a probability of at least
            1 - alpha when there are at least (1 - alpha) / alpha calibration rows (9 at
            0.1, 19 at 0.05); with fewer they may cover less, and a warning says so.
        """
        check_alpha(alpha)
        reliability = _reliability_test()
        prediction = self.predict_proba(X)[:, 1]
        self.quantile_ = reliability._run_classifier(y=as_positive(self, y), prediction=prediction, alpha=alpha)

    def predict_interval(self, X):
        """Conformal prediction sets.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The rows, with the columns seen at fit.

        Returns
        -------
        ndarray of shape (n_samples,), dtype object
            One set of class indices (0 and/or 1) per row.
        """
        reliability = _reliability_test()
        if getattr(self, "quantile_", None) is None:
            raise ValueError(_NOT_CALIBRATED_MESSAGE)
        prediction = self.predict_proba(X)[:, 1]
        sets = reliability.predict_interval_classifier(self.quantile_, prediction)
        result = np.empty(len(sets), dtype=object)
        result[:] = sets
        return result

    @own_fit()
    def calibrate_proba(self, X, y, sample_weight=None, method="sigmoid"):
        """Calibrate the positive-class probability.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Calibration features.
        y : array-like of shape (n_samples,)
            True labels, of the model's classes; the calibrated probability is that of the
            positive class, ``classes_[1]``.
        sample_weight : array-like of shape (n_samples,), default=None
            Weights handed to the calibrator's fitting.
        method : {"sigmoid", "isotonic"}, default="sigmoid"
            Logistic (Platt) scaling or isotonic regression.

        Returns
        -------
        self
        """
        self._check_predict_data(X)
        raw = self._predict_proba(X)
        raw = _checks.check_probabilities(self.name, raw, _checks.known_classes(self), X)
        raw = raw[:, 1]
        # The calibrators learn the probability of the positive class: 1.0 for classes_[1].
        positive = as_positive(self, y)
        if method == "sigmoid":
            calibrator = LogisticRegression()
            with limit_threads(len(raw)):
                calibrator.fit(raw.reshape(-1, 1), positive, sample_weight=sample_weight)
        elif method == "isotonic":
            calibrator = IsotonicRegression(out_of_bounds="clip")
            calibrator.fit(np.ravel(raw), positive, sample_weight=sample_weight)
        else:
            raise ValueError("Invalid method. Choose either 'sigmoid' or 'isotonic'.")
        # Stored only once fitted, so a failed calibration leaves the model usable.
        self.calibrator_ = calibrator
        return self

    def predict_proba(self, X, calibration: bool = True):
        """Class probabilities, calibrated when a calibrator is set.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        calibration : bool, default=True
            Apply the probability calibration when one is set.

        Returns
        -------
        ndarray of shape (n_samples, n_classes)
            The raw probabilities, or the two calibrated columns (1 - c, c).

        X must have the columns seen at fit: for a data frame the same names in the same
        order, for an array the same number of columns (and, for a data set's feature array
        after a fit on one, the same names in the same order).
        """
        self._check_predict_data(X)
        raw = self._predict_proba(X)
        raw = _checks.check_probabilities(self.name, raw, _checks.known_classes(self), X)
        if not calibration:
            return raw
        return self._calibrated(raw)

    def _calibrated(self, raw):
        """The two probability columns with the fitted calibrator applied to the positive
        one; ``raw`` unchanged when no calibrator is set."""
        calibrator = getattr(self, "calibrator_", None)
        if calibrator is None:
            return raw
        positive = np.asarray(raw)[:, 1]
        if isinstance(calibrator, LogisticRegression):
            calibrated = calibrator.predict_proba(positive.reshape(-1, 1))[:, 1]
        elif isinstance(calibrator, IsotonicRegression):
            calibrated = calibrator.transform(positive)
        else:
            raise ValueError("Calibration method not set properly.")
        return np.column_stack([1 - calibrated, calibrated])

    def predict(self, X, calibration: bool = True):
        """Class labels: the class of the largest probability of each row.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        calibration : bool, default=True
            Apply the probability calibrator fitted by ``calibrate_proba``, if any.
        """
        proba = self.predict_proba(X, calibration=calibration)
        return np.asarray(self.classes_)[np.argmax(proba, axis=1)]

    def _log_odds_function(self):
        """A function of X giving the model's own log-odds of the positive class, unclipped,
        for a binary model whose probabilities are the logistic function of a score it has
        (a wrapped estimator's raw margin); None for a model without one."""
        return None

    def decision_function(self, X, calibration: bool = True):
        """Log-odds of the positive class (two classes), or row-centred
        log-probabilities (more classes).

        A binary wrapper of an estimator whose probabilities are the logistic
        function of a score of its own (a logistic regression's decision function, a
        boosted ensemble's raw margin) returns that score as it is, unless a
        probability calibrator is applied. Otherwise the log-odds are those of the
        probabilities clipped to [1e-07, 1 - 1e-07], so that they lie within
        ±16.118 and a probability of 0 or 1 gives a finite value.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        calibration : bool, default=True
            Apply the probability calibrator fitted by ``calibrate_proba``, if any.
        """
        calibrated = bool(calibration) and getattr(self, "calibrator_", None) is not None
        log_odds = None if calibrated else self._log_odds_function()
        if log_odds is not None:
            self._check_predict_data(X)
            return np.ravel(np.asarray(log_odds(X), dtype=float))
        # Probabilities first: an unfitted model then answers with its own
        # not-fitted error instead of a missing ``classes_``.
        proba = np.asarray(self.predict_proba(X, calibration=calibration))
        n_classes = len(self.classes_)
        if n_classes == 2:
            positive = np.clip(proba[:, 1], _PROBA_CLIP, 1 - _PROBA_CLIP)
            return np.log(positive / (1 - positive))
        if n_classes > 2:
            log_proba = np.log(np.clip(proba, _PROBA_CLIP, 1 - _PROBA_CLIP))
            return log_proba - log_proba.mean(axis=1, keepdims=True)
        raise ValueError(
            "decision_function needs at least two classes, but the model has %d." % n_classes
        )



def _binary_tags(sklearn_tags):
    """``__sklearn_tags__`` of a binary classifier: ``sklearn_tags`` with ``multi_class`` false."""
    @functools.wraps(sklearn_tags)
    def binary_tags(self):
        tags = sklearn_tags(self)
        if tags.classifier_tags is not None:
            tags.classifier_tags.multi_class = False
        return tags

    binary_tags._quorlin_binary = True
    return binary_tags


# The base's predict_proba checks the raw probabilities itself, before the calibrator.
ModelBaseClassifier.predict_proba._quorlin_proba_checked = True


def _proba_from_log_odds(estimator, X):
    """Probabilities of the two classes, in the order of ``classes_``, of a binary classifier
    whose ``_decision_function`` gives the log-odds of the second class."""
    score = estimator._decision_function(X)
    return softmax(np.vstack([-score, score]).T / 2, copy=False)


@own_fit()
def _store_effects(model, extractor, X):
    """Fit the functional-ANOVA extractor on X and give the model its effects, intercept and
    ``predict_effect``. They are assigned only after a successful fit, so a failed extraction
    keeps the attributes of the previous one."""
    extractor.fit(X)
    model.quorlin_effects_ = extractor.effects_
    model.quorlin_intercept_ = extractor.intercept_
    model.predict_effect = _CheckedEffect(model, extractor._predict_effect)


def _tensor_scores(estimator, X, output="get_raw_output"):
    """The raw scores of the rows of X, flat, from the fitted neural model's tensor-valued
    ``output`` method."""
    X = check_array(X)
    check_is_fitted(estimator)
    return getattr(estimator, output)(X).detach().cpu().numpy().ravel()
