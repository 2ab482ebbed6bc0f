"""Linear-model wrappers that one-hot encode their categorical columns themselves."""
import copy

import numpy as np
import pandas as pd
from scipy import sparse
from sklearn.base import is_classifier
from sklearn.linear_model import ElasticNet, LogisticRegression
from sklearn.preprocessing import OneHotEncoder
from sklearn.utils.validation import check_is_fitted

from ....utils.constants import CATEGORICAL, NUMERICAL
from ... import _checks
from ...base import _validate_X
from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor, _log_odds_score, _SKLearnWrapperMixin
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down

# Keys of the wrapper's own parameters, reported and set beside the estimator's.
_OWN_PARAMS = ("feature_names", "feature_types")


def _column(data, idx):
    """Column ``idx`` of an array or data frame as a one-column 2-D array, every missing marker
    but None (pd.NA, as ``string_column.astype(object)`` holds it, or NaT) as NaN among general
    objects: the encoder takes None and NaN as missing values, and no other marker."""
    if hasattr(data, "iloc"):
        values = data.iloc[:, [idx]].to_numpy()
    else:
        values = np.asarray(data)[:, [idx]]
    if values.dtype == object:
        other = pd.isna(values) & (values != None)  # noqa: E711 (NumPy's elementwise test)
        if other.any():
            values = values.copy()
            values[other] = np.nan
    return values


def wrapper_func(encoders):
    """Build the encoding function of an encoder table.

    Parameters
    ----------
    encoders : dict
        Feature name to {"fidx", "encoder", "feature_names_out"}.

    Returns
    -------
    callable
        ``transform(data)`` mapping an input array to its encoded data frame:
        pass-through features keep their raw column, categorical features give
        one indicator column per category with the first category's column
        held at zero.
    """

    def transform(data):
        blocks = []
        for name, entry in encoders.items():
            values = _column(data, entry["fidx"])
            encoder = entry["encoder"]
            if encoder is None:
                blocks.append((values, entry["feature_names_out"]))
                continue
            categories = encoder.categories_[0]
            if values.dtype.kind != "O" and categories.dtype.kind == "O":
                # Numbers (the zeros of an effect's other columns) against categories kept as
                # general objects, such as text: compared as objects, an unknown one encodes as zeros.
                values = values.astype(object)
            if values.dtype.kind == "O":
                # Every missing marker (None, NaN) is the one missing category seen at fit.
                marker = [category for category in categories if bool(pd.isna(category))]
                missing = np.asarray(pd.isna(values), dtype=bool)
                if marker and missing.any():
                    values = values.copy()
                    values[missing] = marker[0]
            indicators = encoder.transform(pd.DataFrame(values, columns=[name])).toarray()
            # The first category is the reference level.
            indicators[:, 0] = 0
            blocks.append((indicators, entry["feature_names_out"]))
        names = [name for _, block_names in blocks for name in block_names]
        if blocks and len({values.dtype for values, _ in blocks}) == 1:
            # One type throughout (numbers and their indicators): one block, which the
            # estimator's input checks read many times faster than a frame of many.
            return pd.DataFrame(np.hstack([values for values, _ in blocks]), columns=names)
        return pd.concat([pd.DataFrame(values, columns=block_names) for values, block_names in blocks], axis=1)

    return transform


class QoLinearModelBase:
    """Categorical encoding and main effects shared by the linear wrappers."""

    # The estimator sees the encoded columns; these describe the input columns.
    _unforwarded_attributes = ("n_features_in_", "feature_names_in_")
    _own_parameters = ("name", "estimator") + _OWN_PARAMS

    def __init__(self, feature_names=None, feature_types=None):
        self.feature_names = feature_names
        self.feature_types = feature_types

    @own_fit()
    def _encode_categorical(self, X, names_seen=None):
        """Build the encoder table of X, whose columns are named ``feature_names``, else
        ``names_seen`` (those of the frame or data set's array fitted on), else X0, X1, ...

        Returns
        -------
        tuple
            (encoder table, list of encoded-name lists, list of category lists).
        """
        if self.feature_names is None:
            if (names_seen is not None and len(names_seen) == self.n_features_in_
                    and len(set(names_seen)) == len(names_seen)):
                self.feature_names_ = list(names_seen)
            else:
                self.feature_names_ = ["X%d" % i for i in range(self.n_features_in_)]
        else:
            self.feature_names_ = copy.deepcopy(self.feature_names)
        if self.feature_types is None:
            self.feature_types_ = [NUMERICAL] * self.n_features_in_
        else:
            self.feature_types_ = copy.deepcopy(self.feature_types)

        encoders, names_out_list, categories_list = {}, [], []
        for idx, (name, ftype) in enumerate(zip(self.feature_names_, self.feature_types_)):
            if ftype == CATEGORICAL:
                encoder = OneHotEncoder(handle_unknown="ignore")
                encoder.fit(pd.DataFrame(_column(X, idx), columns=[name]))
                names_out = list(encoder.get_feature_names_out())
                categories = list(encoder.categories_[0])
            else:
                encoder, names_out, categories = None, [name], None
            encoders[name] = {"fidx": idx, "encoder": encoder, "feature_names_out": names_out}
            names_out_list.append(names_out)
            categories_list.append(categories)
        return encoders, names_out_list, categories_list

    def predict_effect(self, fidx, X):
        """Additive effect of one input column.

        Only the chosen column is encoded: the other columns are left out, so
        that no value put in their place is read as one of their categories (a
        zero would be category 0 of a column coded -1, 0, 1). The effects of all
        columns and the intercept therefore add up to the linear predictor.

        Parameters
        ----------
        fidx : int or list of one int
            The input column index.
        X : ndarray of shape (n_samples, n_features)

        Returns
        -------
        ndarray of shape (n_samples,)
            The feature's contribution to the linear predictor (no intercept):
            its coefficient times the value, or its category's coefficient (0
            for the first category and for a category not seen at fit).
        """
        X = np.asarray(X)
        wanted = {int(i) for i in np.atleast_1d(fidx)}
        flat_coef = self._flat_coef()
        chosen, coefs, position = {}, [], 0
        for name, entry in self.encoders_.items():
            n_out = len(entry["feature_names_out"])
            if entry["fidx"] in wanted:
                chosen[name] = entry
                coefs.append(flat_coef[position:position + n_out])
            position += n_out
        if not chosen:
            return np.zeros(X.shape[0])
        encoded = wrapper_func(chosen)(X)
        return encoded.to_numpy(dtype=float) @ np.concatenate(coefs)

    def extract_model_info(self, X, feature_names=None):
        """Extract the main effects of the fitted model as functional ANOVA format.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            Rows over which the mean effect of each feature is taken.
        feature_names : list of str, optional
            The names the effects are kept under, one per column; the model's own
            (``feature_names_``: X0, X1, ... for a model fitted without names) when None.
        """
        main_effect_mean = np.zeros(np.shape(X)[1])
        effects = {}
        position = 0
        names = self.feature_names_ if feature_names is None else list(feature_names)
        flat_coef = self._flat_coef()
        for idx, name in enumerate(names):
            item = {
                "fidx": [idx],
                "type": self.feature_types_[idx],
                "categories": self.categories_list_[idx],
                "coefs": None,
                "feature_names_out": self.feature_names_out_list_[idx],
            }
            n_out = len(item["feature_names_out"])
            item["coefs"] = flat_coef[position:position + n_out]
            position += n_out
            effects[name] = item
            main_effect_mean[idx] = np.mean(self.predict_effect(idx, X))
        self.main_effect_mean_ = main_effect_mean
        self.quorlin_effects_ = {"main_effect": effects}
        # Each effect leaves the other columns out, so the fitted intercept
        # completes them to the model's linear predictor.
        self.quorlin_intercept_ = float(self.intercept_[0])

    def interpret(self, dataset):
        """Interpret the linear model with given dataset.

        Parameters
        ----------
        dataset : DataSet
            The data set whose training split gives the effects.

        Returns
        -------
        InterpretLinearModel
            An instance of InterpretLinearModel
        """
        InterpretLinearModel = handed_down("InterpretLinearModel")

        # Under the data set's names, which the interpretation's results show: a model fitted
        # without names calls the same columns X0, X1, ...
        self.extract_model_info(X=dataset.train_x, feature_names=dataset.feature_names)
        return InterpretLinearModel(model=self, dataset=dataset)

    def fit(self, X, y, sample_weight=None):
        """Fit the encoding and the estimator.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Passed to the estimator's fit.

        Returns
        -------
        self
        """
        return self._fit_encoded(X, y, sample_weight)

    def _checked_input(self, X, reset):
        """X after scikit-learn's checks of shape and kind.

        Values are left for the encoder and the estimator to judge (text
        categories, missing values), so a data frame is handed on as given.
        """
        if not reset:
            check_is_fitted(self, "encoders_")
        checked = _validate_X(
            self, X, reset=reset, dtype=None, accept_sparse=False, ensure_all_finite=False
        )
        return X if hasattr(X, "iloc") else checked

    def _text_columns(self, X, fit_params=None):
        # The categorical columns are one-hot encoded here, so they may hold text.
        types = self.feature_types if fit_params is not None else getattr(self, "feature_types_", None)
        mask = np.zeros(np.shape(X)[1] if np.ndim(X) == 2 else 0, dtype=bool)
        if types is not None:
            flags = [feature_type == CATEGORICAL for feature_type in types][:len(mask)]
            mask[:len(flags)] = flags
        return mask

    def _text_hint(self, X=None):
        # The wrapper encodes the columns it is told are categorical: say how to tell it.
        return (_checks.ENCODE_HINT + ", or tell this model the columns' types: "
                + type(self).__name__ + "(feature_types=ds.feature_types), with ds the data set, one-hot "
                "encodes the categorical columns itself (a missing value is a category of its own)")

    def _flat_coef(self):
        """The coefficients of the encoded columns as one dense row, also after ``sparsify``."""
        coef = self.coef_
        return np.ravel(coef.toarray()) if sparse.issparse(coef) else np.ravel(coef)

    def _fit_encoded(self, X, y, sample_weight):
        self._refuse_held_keywords()
        self._check_fit_data(X, y, sample_weight=sample_weight)
        if is_classifier(self):
            y = _checks.flat_column_target(y)
        given = X
        X = self._checked_input(X, reset=True)
        self.n_features_in_ = np.shape(X)[1]
        # The names the model knows its columns by (a data frame's, or those a data set gave its
        # feature array) name its coefficients and effects.
        names_seen = _checks.column_names(given)
        if names_seen is None:
            names_seen = _checks.array_names(given)
        self.encoders_, self.feature_names_out_list_, self.categories_list_ = (
            self._encode_categorical(X, names_seen)
        )
        self.estimator.fit(wrapper_func(self.encoders_)(X), y, sample_weight)
        self.coef_ = np.ravel(self.estimator.coef_)
        self.intercept_ = np.ravel(self.estimator.intercept_)
        self._remember_fit_columns(given)
        self._remember_fit_rows(given, y)
        return self

    def _encode(self, X):
        X = self._checked_input(X, reset=False)
        return wrapper_func(self.encoders_)(X)

    def __sklearn_tags__(self):
        tags = _SKLearnWrapperMixin.__sklearn_tags__(self)
        # The encoding works on dense columns only.
        tags.input_tags.sparse = False
        return tags

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        The feature names and types are reported beside the estimator's
        hyper-parameters, so that a clone encodes the same columns.

        Parameters
        ----------
        deep : bool, default=True
            If True, will return the parameters for this estimator and
            contained subobjects that are estimators.

        Returns
        -------
        params : dict
            Parameter names mapped to their values.
        """
        params = self.estimator.get_params(deep=deep)
        params["feature_names"] = self.feature_names
        params["feature_types"] = self.feature_types
        return params

    def set_params(self, **params):
        """Set the parameters of this estimator.

        "feature_names" and "feature_types" are kept by the wrapper, "name" and
        "estimator" replace the wrapper's, every other key goes to the estimator.

        Parameters
        ----------
        **params
            The parameters by name.

        Returns
        -------
        self
        """
        for key in _OWN_PARAMS:
            if key in params:
                setattr(self, key, params.pop(key))
        return _SKLearnWrapperMixin.set_params(self, **params)


class QoElasticNet(QoSKLearnRegressor, QoLinearModelBase):
    """A lightweight wrapper of :class:`sklearn.linear_model.ElasticNet`.

    Note that categorical features are preprocessed by one-hot encoding in this wrapper.

    Parameters
    ----------
    name : str, default=None
        Identifier for the model instance.
    feature_names : list of str, default=None
        Names of the input columns, by position.
    feature_types : list of str, default=None
        Types of the input columns; "categorical" columns are one-hot encoded.
    *args
        Variable length argument list passed to the underlying ElasticNet model.
    **kwargs
        Arbitrary keyword arguments passed to the underlying ElasticNet model.
    """

    def __init__(self, name: str = None, feature_names=None, feature_types=None, *args, **kwargs):
        QoLinearModelBase.__init__(self, feature_names=feature_names, feature_types=feature_types)
        super().__init__(name=name, estimator=ElasticNet(*args, **self._library_keywords(kwargs)))

    get_params = QoLinearModelBase.get_params
    set_params = QoLinearModelBase.set_params
    fit = QoLinearModelBase.fit
    _text_columns = QoLinearModelBase._text_columns
    _text_hint = QoLinearModelBase._text_hint
    __sklearn_tags__ = QoLinearModelBase.__sklearn_tags__
    _unforwarded_attributes = QoLinearModelBase._unforwarded_attributes
    _own_parameters = QoLinearModelBase._own_parameters

    def _predict(self, X):
        """Makes predictions using the fitted model."""
        return self.estimator.predict(self._encode(X))


class QoLogisticRegression(QoSKLearnClassifier, QoLinearModelBase):
    """A lightweight wrapper of :class:`sklearn.linear_model.LogisticRegression`.

    Note that categorical features are preprocessed by one-hot encoding in this wrapper.

    Parameters
    ----------
    name : str, default=None
        Identifier for the model instance.
    feature_names : list of str, default=None
        Names of the input columns, by position.
    feature_types : list of str, default=None
        Types of the input columns; "categorical" columns are one-hot encoded.
    *args
        Variable length argument list passed to the underlying LogisticRegression model.
    **kwargs
        Arbitrary keyword arguments passed to the underlying LogisticRegression model.
    """

    def __init__(self, name: str = None, feature_names=None, feature_types=None, *args, **kwargs):
        QoLinearModelBase.__init__(self, feature_names=feature_names, feature_types=feature_types)
        super().__init__(name=name, estimator=LogisticRegression(*args, **self._library_keywords(kwargs)))

    get_params = QoLinearModelBase.get_params
    set_params = QoLinearModelBase.set_params
    fit = QoLinearModelBase.fit
    _text_columns = QoLinearModelBase._text_columns
    _text_hint = QoLinearModelBase._text_hint
    __sklearn_tags__ = QoLinearModelBase.__sklearn_tags__
    _unforwarded_attributes = QoLinearModelBase._unforwarded_attributes
    _own_parameters = QoLinearModelBase._own_parameters

    def sparsify(self):
        """Convert the coefficients to a sparse matrix, in the estimator and in ``coef_``.

        As scikit-learn's linear classifiers do: ``coef_`` becomes a matrix of one row, in
        scipy's compressed sparse row format, and the predictions stay the same.

        Returns
        -------
        self
        """
        self.estimator.sparsify()
        self.coef_ = sparse.csr_matrix(self.coef_.reshape(1, -1)) if not sparse.issparse(self.coef_) else self.coef_
        return self

    def densify(self):
        """Convert the coefficients back to a dense array, the flat ``coef_`` of a fit.

        Returns
        -------
        self
        """
        self.estimator.densify()
        self.coef_ = self._flat_coef()
        return self

    def _decision_function(self, X):
        """Logits of the estimator on the encoded rows."""
        return self.estimator.decision_function(self._encode(X))

    def _log_odds_function(self):
        """The estimator's log-odds of the encoded rows, as ``decision_function`` returns
        them."""
        score = _log_odds_score(self.estimator)
        return None if score is None else (lambda X: score(self._encode(X)))

    def _predict_proba(self, X):
        """Predicts class probabilities for the input features."""
        return self.estimator.predict_proba(self._encode(X))
