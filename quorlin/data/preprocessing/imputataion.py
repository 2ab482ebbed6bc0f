"""Missing-value imputation: a per-column imputer with indicator columns, and the pipeline step."""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from quorlin.data.preprocessing._common import as_float, as_frame, fit_rows, selected_features
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit

_STRATEGIES = ("mean", "median", "most_frequent", "constant")


def _is_nan(value):
    return isinstance(value, (float, np.floating)) and np.isnan(value)


def _equals(column, value):
    """Rows of ``column`` equal to ``value`` (never true for NaN, which is handled as missing)."""
    if _is_nan(value):
        return pd.Series(False, index=column.index)
    try:
        flags = column == value
    except (TypeError, ValueError):
        flags = pd.Series(np.asarray(column, dtype=object) == value, index=column.index)
    return flags.fillna(False).astype(bool)


def _filled(column, value):
    """``column`` with its gaps set to ``value``, in a storage that can hold it.

    A ``category`` column gains ``value`` as a category, and a ``string`` column that is given
    a value other than text becomes a column of general objects; any other column is filled as
    it stands.
    """
    if not pd.isna(value):
        dtype = column.dtype
        if isinstance(dtype, pd.CategoricalDtype) and value not in dtype.categories:
            column = column.cat.add_categories([value])
        elif isinstance(dtype, pd.StringDtype) and not isinstance(value, str):
            column = column.astype(object)
    return column.fillna(value)


def _text_codes(values):
    """Whether every present value of a column is text (codes such as zip codes, or words)."""
    return pd.api.types.infer_dtype(pd.Series(np.ravel(values), dtype=object), skipna=True) == "string"


class IndicatorImputer(BaseEstimator, TransformerMixin):
    """Fill missing and special values per column, with indicator columns beside them.

    Parameters
    ----------
    strategy : {"mean", "median", "most_frequent", "constant"}, default="mean"
        How each column's fill value is computed; text columns accept only
        "most_frequent" and "constant".
    fill_value : scalar, default=None
        The fill value of "constant".
    add_indicators : bool, default=True
        Whether ``transform`` adds the indicator columns.
    missing_values : scalar, default=np.nan
        A placeholder that counts as missing besides pandas' missing markers.
    special_values : list or tuple, default=None
        Further values that count as missing; each one found at fit gets its own indicator.
    """

    def __init__(self, strategy="mean", fill_value=None, add_indicators=True,
                 missing_values=np.nan, special_values=None):
        self.strategy = strategy
        self.fill_value = fill_value
        self.add_indicators = add_indicators
        self.missing_values = missing_values
        self.special_values = [] if special_values is None else special_values

    # ------------------------------------------------------------------ naming

    def _missing_name(self, label):
        return str(label) + "_missing_" + str(self.missing_values)

    def _special_name(self, label, value):
        return str(label) + "_special_" + str(value)

    def _as_missing(self, column):
        """The column with the placeholder and every special value set to missing."""
        work = column.mask(_equals(column, self.missing_values))
        for value in self.special_values:
            work = work.mask(_equals(work, value))
        return work

    def _fill_value_of(self, work, numerical):
        strategy = self.strategy
        if numerical and strategy == "mean":
            return work.mean()
        if numerical and strategy == "median":
            return work.median()
        if strategy == "most_frequent":
            # mode() is sorted, so the first of equally frequent values is the smallest.
            return work.mode().iloc[0]
        if strategy == "constant":
            if self.fill_value is None:
                raise ValueError("`fill_value` must be specified when `strategy='constant'`.")
            return self.fill_value
        if not numerical:
            raise TypeError(
                "Imputation strategy '" + str(strategy)
                + "' is not supported for non-numeric data types."
            )
        raise ValueError(
            "Imputation strategy '" + str(strategy) + "' is unknown: use one of "
            + ", ".join("'" + name + "'" for name in _STRATEGIES) + "."
        )

    # ------------------------------------------------------------------ estimator

    def fit(self, X, y=None, text_columns=()):
        """Learn each column's fill value and its indicator columns; ``y`` is ignored.

        The labels in ``text_columns`` name columns of text codes: they are read as text even
        where their values spell numbers (zip codes keep their leading zeros), and are filled
        with text.
        """
        if isinstance(X, np.ndarray):
            X = pd.DataFrame(X)
        self.imputation_values_ = {}
        self.indicator_columns_ = {}
        self.text_columns_ = [label for label in X.columns if label in set(text_columns)]
        for position, label in enumerate(X.columns):
            column = X.iloc[:, position]
            work = self._as_missing(column)
            numerical = False
            if label not in self.text_columns_:
                try:
                    work = work.astype(np.float64)
                    numerical = True
                except Exception:  # a text value: the column is not numerical
                    pass
            self.imputation_values_[label] = self._fill_value_of(work, numerical)

            has_missing = bool(column.isna().any() or _equals(column, self.missing_values).any())
            specials = [value for value in self.special_values if _equals(column, value).any()]
            if has_missing or specials:
                names = [self._missing_name(label)] if has_missing else []
                names += [self._special_name(label, value) for value in specials]
                self.indicator_columns_[label] = names
        self.feature_names_ = X.columns
        return self

    def transform(self, X):
        """A filled copy of ``X`` with the indicator columns added at the right end."""
        check_is_fitted(self, "imputation_values_")
        if isinstance(X, np.ndarray):
            X = pd.DataFrame(X, columns=self.feature_names_)
        out = X.copy()
        if self.add_indicators:
            for label, names in self.indicator_columns_.items():
                column = X[label]
                missing_name = self._missing_name(label)
                specials = {self._special_name(label, value): value for value in self.special_values}
                for name in names:
                    if name == missing_name:
                        flags = column.isna() | _equals(column, self.missing_values)
                        out[name] = flags.astype(int)
                    else:
                        out[name] = _equals(column, specials[name])
        for label in self.feature_names_:
            out[label] = _filled(self._as_missing(out[label]), self.imputation_values_[label])
        if getattr(self, "text_columns_", None):
            return out  # text codes are not numbers
        try:
            return out.astype(np.float64)
        except Exception:  # a text column keeps the frame as it is
            return out

    def get_feature_names_out(self, input_features=None):
        """The input names followed by each one's indicator names (when they are added)."""
        check_is_fitted(self, "imputation_values_")
        names = list(self.feature_names_ if input_features is None else input_features)
        out = list(names)
        if self.add_indicators:
            for name in names:
                if name in self.indicator_columns_:
                    out.extend(self.indicator_columns_[name])
        return np.asarray(out, dtype=object)


class DataImputation:
    """The imputation step of the preprocessing pipeline: one ``IndicatorImputer`` per column."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_imputing"
        self.fitted_ = False

    @own_fit()
    def run(self, features=None, dataset="main", method="mean", fill_value=None,
            missing_values=np.nan, special_values=None, add_indicators=True):
        """Fill missing values of the selected columns, with indicator columns.

        Missing values (pandas' markers, ``missing_values`` and each of ``special_values``)
        are filled with a value learned from the active rows of the split ``dataset``; a
        column that held missing or special values gains indicator columns right after it,
        named
        "<column>_missing_<missing_values>" and "<column>_special_<value>".

        Parameters
        ----------
        features : str, tuple or list of str, default=None
            The columns to impute; None imputes every column (target included).
        dataset : str, default="main"
            The split whose active rows the fill values are learned on.
        method : {"mean", "median", "most_frequent", "constant"}, default="mean"
            The fill value; categorical columns take "most_frequent" instead of "mean" and
            "median". A categorical column of text is filled with text, even where its codes
            spell numbers, so zip codes keep their leading zeros.
        fill_value : int, float or str, default=None
            The fill value of "constant".
        missing_values : int, float or str, default=np.nan
            A placeholder that counts as missing.
        special_values : list or tuple, default=None
            Further values that count as missing, each with its own indicator.
        add_indicators : bool, default=True
            Whether the indicator columns are added.

        Returns
        -------
        ValidationResult
            - key: "data_preprocess_imputing"
            - data: the data set's name
            - inputs: the call's arguments
            - value: per imputed column, a dict with "fidx", "imputer" (the fitted
              ``IndicatorImputer``) and "feature_names_out"
        """
        inputs = {
            "features": features, "dataset": dataset, "method": method,
            "fill_value": fill_value, "missing_values": missing_values,
            "special_values": special_values, "add_indicators": add_indicators,
        }
        ds = self.dataset
        selection = selected_features(features, ds)
        self.config = {}
        self.all_feature_names_out_ = []
        self.all_feature_names_in_ = list(ds.all_feature_names)
        _, values, _ = fit_rows(ds, dataset)
        names = ds.all_feature_names
        types = ds.all_feature_types
        for name in self.all_feature_names_in_:
            if name not in selection:
                self.all_feature_names_out_.append(name)
                continue
            fidx = names.index(name)
            strategy = method
            if types[fidx] == CATEGORICAL and method in ("mean", "median"):
                strategy = "most_frequent"
            imputer = IndicatorImputer(
                strategy=strategy, fill_value=fill_value, add_indicators=add_indicators,
                missing_values=missing_values, special_values=special_values,
            )
            column = values[:, [fidx]]
            # A categorical column of text is imputed as text: codes that spell numbers (zip
            # codes) keep their leading zeros whatever their storage.
            text = types[fidx] == CATEGORICAL and _text_codes(column)
            if not text:
                column = as_float(column)
            imputer.fit(pd.DataFrame(column, columns=[name]), text_columns=[name] if text else ())
            names_out = imputer.get_feature_names_out().tolist()
            self.all_feature_names_out_.extend(names_out)
            self.config[name] = {"fidx": fidx, "imputer": imputer, "feature_names_out": names_out}
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=self.config)

    def transform(self, data):
        """Each imputed column's output (itself, then its indicators) by column name."""
        columns = self.all_feature_names_out_
        if not isinstance(data, pd.DataFrame) and np.shape(data)[1] == len(self.all_feature_names_in_):
            columns = self.all_feature_names_in_
        frame = as_frame(data, columns)
        out = {}
        for name, entry in self.config.items():
            filled = entry["imputer"].transform(frame[[name]])
            out[name] = filled.set_axis(entry["feature_names_out"], axis=1)
        return out

    def inverse_transform(self, data):
        """Imputation is not undone: an empty mapping."""
        return {}
