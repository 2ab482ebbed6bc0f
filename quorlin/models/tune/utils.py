"""Scorers of the tuners, the parallel-coordinates chart of a finished search and the run every
tuner shares."""
import difflib
import numbers
from collections.abc import Iterable, Mapping

import numpy as np
import pandas as pd
import sklearn
from packaging import version
from sklearn.base import clone
from sklearn.metrics import (
    accuracy_score,
    brier_score_loss,
    f1_score,
    log_loss,
    make_scorer,
    mean_absolute_error,
    mean_squared_error,
    precision_score,
    r2_score,
    recall_score,
    roc_auc_score,
)
from sklearn.metrics._scorer import _Scorer

import lumaplot as mc
from quorlin.models._task_checks import check_model_task
from quorlin.data._splits import get_split
from quorlin.utils._positive_class import as_positive
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils.constants import (
    CLASSIFICATION,
    CLASSIFICATION_METRIC_DEFAULT,
    REGRESSION,
    REGRESSION_METRIC_DEFAULT,
)
from quorlin.utils.results import ValidationResult

__all__ = ["METRIC_DICT", "visualize_parallel_plot"]


def _probability_scorer_kwargs(sklearn_version):
    """How a scorer of probabilities is declared for the given scikit-learn version.

    scikit-learn 1.6 dropped ``needs_proba`` in favour of ``response_method``; a
    pre-release of 1.6 still takes the older form.
    """
    if version.parse(str(sklearn_version)) < version.parse("1.6"):
        return {"needs_proba": True}
    return {"response_method": "predict_proba"}


class _PositiveClassScorer(_Scorer):
    """A scorer of a classification metric that reads the target and the predicted labels
    against the positive class of the estimator it scores (its ``classes_[1]``), as 1.0 and
    0.0, so that any two labels score as 0/1 do; probabilities are already those of that
    class."""

    def _get_pos_label(self):
        # The response is taken for the estimator's own classes_[1]; the metric's default
        # positive label (1) is the 1.0 of the labels it is then given, not a class to look up.
        return None

    def _score(self, method_caller, estimator, X, y_true, **kwargs):
        def positive_caller(model, response_method, *args, **call_kwargs):
            response = method_caller(model, response_method, *args, **call_kwargs)
            if response_method == "predict":
                return as_positive(model, response, name="The model's predicted labels")
            return response

        return super()._score(positive_caller, estimator, X, as_positive(estimator, y_true), **kwargs)


def _positive_class_scorer(scorer):
    return _PositiveClassScorer(scorer._score_func, scorer._sign, scorer._kwargs, scorer._response_method)


def _build_metric_dict():
    proba = _probability_scorer_kwargs(sklearn.__version__)
    # The metric functions keep their defaults (positive label 1): the classification
    # scorers hand them labels already read as 1.0 for the positive class.
    read = _positive_class_scorer
    return {
        "MSE": make_scorer(mean_squared_error, greater_is_better=False),
        "MAE": make_scorer(mean_absolute_error, greater_is_better=False),
        "R2": make_scorer(r2_score, greater_is_better=True),
        "ACC": read(make_scorer(accuracy_score, greater_is_better=True)),
        "AUC": read(make_scorer(roc_auc_score, greater_is_better=True, **proba)),
        "F1": read(make_scorer(f1_score, greater_is_better=True)),
        "LogLoss": read(make_scorer(log_loss, greater_is_better=False, **proba)),
        "Precision": read(make_scorer(precision_score, greater_is_better=True)),
        "Recall": read(make_scorer(recall_score, greater_is_better=True)),
        "Brier": read(make_scorer(brier_score_loss, greater_is_better=False, **proba)),
    }


# Metric name to its scorer; every scorer returns sign times metric, so that a larger
# score is always better for the searches, and carries that sign as ``_sign``.
METRIC_DICT = _build_metric_dict()


def _plain(value):
    """A NumPy scalar as the interpreter's own number, text or flag; anything else unchanged."""
    if isinstance(value, np.generic):
        return value.item()
    return value


def _category_text(value):
    """A category as the chart can place it: texts stay, anything else (None, a tuple of layer
    sizes) goes by its text, on the axis and in the lines alike."""
    return value if isinstance(value, str) else str(value)


def visualize_parallel_plot(search_result, categorical_params_dict, metric_list, index=False,
                            figsize=(6, 4)):
    """Draw a finished search as a parallel-coordinates chart, one line per candidate.

    Parameters
    ----------
    search_result : dict
        A search record in scikit-learn's ``cv_results_`` layout: "params" and, for
        every metric, "mean_test_" followed by its name.
    categorical_params_dict : dict
        Parameter name to its list of candidates; these parameters get a category axis.
    metric_list : list of str
        Metric names (keys of ``METRIC_DICT``), one value axis each, in natural orientation.
    index : bool, default=False
        Put a first category axis "Index" that numbers the candidates.
    figsize : tuple, default=(6, 4)
        Size of the chart.

    Returns
    -------
    dict
        The chart's option dictionary.
    """
    params_list = search_result["params"]
    n_candidates = len(params_list)
    signed = {m: np.asarray(search_result["mean_test_" + m], dtype=float).reshape(-1, 1)
              * METRIC_DICT[m]._sign for m in metric_list}
    axis_list, rows, labels, metric_columns = [], [], [], []
    for r, params in enumerate(params_list):
        row, label = [], ""
        if index:
            if r == 0:
                axis_list.append({"dim": 0, "name": "Index", "type": "category",
                                  "data": list(range(n_candidates))})
            row.append(r)
            label += "Index:" + str(r) + "; "
        for name, value in params.items():
            if isinstance(value, np.ndarray) and value.size > 1:
                continue
            categorical = name in categorical_params_dict
            if r == 0:
                axis = {"dim": len(axis_list), "name": name}
                if categorical:
                    axis.update({"type": "category",
                                 "data": [_category_text(v) for v in categorical_params_dict[name]]})
                axis_list.append(axis)
            value_shown = _plain(value.reshape(-1)[0] if isinstance(value, np.ndarray) else value)
            row.append(_category_text(value_shown) if categorical else value_shown)
            label += str(name) + ":" + str(value) + "; "
        for metric in metric_list:
            column = signed[metric]
            if r == 0:
                axis_list.append({"dim": len(axis_list), "name": metric})
                metric_columns.append(column)
            label += metric + ":" + str(round(float(column[r, 0]), 4)) + "; "
        rows.append(row)
        labels.append(label)

    if not metric_columns or not rows:
        raise ValueError("A parallel chart needs at least one metric and one evaluated candidate.")
    metrics = np.hstack(metric_columns)
    # One object matrix keeps every parameter's own values (numbers, texts, None, sequences)
    # side by side with the metric values.
    width = len(rows[0])
    data = np.empty((n_candidates, width + metrics.shape[1]), dtype=object)
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            data[r, c] = value
    data[:, width:] = metrics
    fig = mc.parallel(data=data, axis_list=axis_list, labels=labels)
    fig.set_tooltip(formatter="{b}")
    fig.set_figsize(figsize)
    fig.set_grid(show=False)
    return fig.render()


# ---------------------------------------------------------------- the common tuning run

def _is_number(value):
    # Booleans are integers; NumPy scalars and other objects are not the interpreter's numbers.
    return isinstance(value, (int, float))


def check_space(space, argument):
    """The search space must be one dictionary: the table and charts are named after its keys."""
    if not isinstance(space, Mapping):
        raise TypeError(argument + " must be one dictionary from parameter name to its candidates, not "
                        + type(space).__name__ + ".")


def _settable_names(model):
    """The parameter names a search can set on a copy of the model: those its ``get_params``
    holds and, for a wrapper of a scikit-learn-style estimator, the estimator's own (the wrapper
    hands them on to it)."""
    from quorlin.models.wrappers.sklearn import _SKLearnWrapperMixin

    names = set(model.get_params(deep=True))
    if isinstance(model, _SKLearnWrapperMixin):
        estimator = model.__dict__.get("estimator")
        names.update(("name", "estimator"))
        if hasattr(estimator, "get_params"):
            names.update(estimator.get_params(deep=True))
    return names


def check_space_names(model, space, argument):
    """Refuse a parameter name that the model does not hold: a copy would take it (XGBoost keeps
    any name, warning only at fit that it is not used) and every candidate would be the same."""
    known = _settable_names(model)
    unknown = [name for name in space if name not in known]
    if unknown:
        close = {name: difflib.get_close_matches(str(name), sorted(known), n=1) for name in unknown}
        hints = "".join(" (did you mean " + repr(close[name][0]) + "?)" if close[name] else "" for name in unknown[:1])
        raise ValueError(argument + " names " + ", ".join(repr(name) for name in unknown) + ", which "
                         + ("is" if len(unknown) == 1 else "are") + " not a parameter of the model "
                         + type(model).__name__ + hints + ": its parameters are those of its get_params(), "
                         + ", ".join(repr(name) for name in sorted(known)) + ".")


def _candidate_entries(values):
    """The number of candidates a list, tuple or array of them holds; None for anything else
    (a distribution, or a pair of bounds read elsewhere)."""
    if isinstance(values, (list, tuple, range)):
        return len(values)
    if isinstance(values, np.ndarray):
        return values.size
    return None


def _read_once(values):
    """Whether candidates are given as an iterable that the searches do not take as a list of
    them (a generator, an iterator, a pandas Series)."""
    return (isinstance(values, Iterable) and not hasattr(values, "rvs") and not isinstance(
        values, (list, tuple, range, np.ndarray, set, frozenset, str, bytes, Mapping)))


def read_once_listed(space):
    """The search space with candidates given as an iterable that the searches do not take
    (see ``_read_once``) read once into a list: the search copies a candidate before each fit,
    and a generator can be neither copied nor read twice. A space without such candidates, and
    anything but a dictionary, is returned as given."""
    if not isinstance(space, Mapping) or not any(_read_once(values) for values in space.values()):
        return space
    return {name: list(values) if _read_once(values) else values for name, values in space.items()}


def one_value_grids(space):
    """The search space with a parameter given one value (such as {"max_depth": 3}) given it as
    its only candidate, as scikit-learn's searches take it ([3]); lists, tuples, ranges, arrays,
    sets and distributions stay as given. Anything but a dictionary is returned unchanged."""
    if not isinstance(space, Mapping):
        return space
    return {name: values if isinstance(values, (list, tuple, range, np.ndarray, set, frozenset))
            or hasattr(values, "rvs") else [values]
            for name, values in space.items()}


def check_candidates(space, argument):
    """Refuse a parameter given no candidate: the search would have nothing to try."""
    for name, values in space.items():
        if _candidate_entries(values) == 0:
            raise ValueError(argument + " gives the parameter " + repr(name) + " no candidate: give at least one "
                             "value, such as " + repr({name: ["value"]}) + ", or leave the parameter out.")


def check_search_count(value, name, hint=""):
    """Refuse a count of a search (iterations, particles) that is not a whole number of at least 1."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(name + " must be a whole number of at least 1" + hint + "; got " + repr(value) + ".")


# The seeds NumPy's global generator takes.
_SEED_LIMIT = 2 ** 32 - 1


def check_search_seed(random_state, name="random_state", generator=False):
    """Refuse a seed that is neither None nor a whole number from 0 to 2**32 - 1; with
    ``generator``, NumPy's RandomState (which scikit-learn's random search draws from) passes too."""
    if random_state is None or (generator and isinstance(random_state, np.random.RandomState)):
        return
    if (isinstance(random_state, bool) or not isinstance(random_state, numbers.Integral)
            or not 0 <= random_state <= _SEED_LIMIT):
        raise ValueError(name + " must be a whole number from 0 to 2**32 - 1 (" + str(_SEED_LIMIT) + ")"
                         + (", a NumPy RandomState" if generator else "") + " or None, the seed that makes the "
                         "search repeatable; got " + repr(random_state) + ".")


def check_cv(cv):
    """Refuse a cross-validation scheme that scikit-learn's searches do not take: None, a whole
    number of folds of at least 2, a splitter (with ``split`` and ``get_n_splits``) or an
    iterable of (train, test) index pairs."""
    if cv is None or hasattr(cv, "split") or (
            not isinstance(cv, (str, bytes, numbers.Number)) and hasattr(cv, "__iter__")):
        return
    if isinstance(cv, bool) or not isinstance(cv, numbers.Integral) or cv < 2:
        raise ValueError("cv must be a whole number of folds of at least 2 (one fold leaves nothing to fit on), a "
                         "splitter such as KFold(5), a list of (train, test) index pairs, or None for five folds; "
                         "got " + repr(cv) + ".")


def _check_folds(cv, n_rows, split):
    if isinstance(cv, numbers.Integral) and not isinstance(cv, bool) and cv > n_rows:
        raise ValueError("cv=" + repr(cv) + " asks for more folds than the " + str(n_rows) + " rows of the split "
                         + repr(split) + " can fill: give at most " + str(n_rows) + ".")


def metric_list_of(dataset, metric):
    """The metric names to score, the objective first."""
    if metric is None:
        task_type = dataset.task_type
        if task_type == REGRESSION:
            return [REGRESSION_METRIC_DEFAULT]
        if task_type == CLASSIFICATION:
            return [CLASSIFICATION_METRIC_DEFAULT]
        raise ValueError("The data set has no task type to choose a default metric by: set its "
                         "target or give the metric.")
    if isinstance(metric, str):
        return [str(metric)]
    # Names given in an array, an Index or a Series are NumPy's text (np.str_): the table's
    # columns and the result's keys are the plain text they hold.
    return [str(name) if isinstance(name, str) else name for name in metric]


def scorers_of(metric_list):
    """Metric name to its scorer, in metric-list order; an unknown name raises KeyError."""
    return {name: METRIC_DICT[name] for name in metric_list}


def split_data(dataset, split):
    """Features, flattened target and sample weights of one split of the data set.

    A split the data set does not hold, and "train" or "test" of an unsplit one, raise
    ``UnknownSplit`` naming it and the known ones.
    """
    data = dataset.get_X_y_data(split)
    if data is None or data[0] is None:
        # Only a read that gave nothing asks the data set which splits it knows.
        data = get_split(dataset, split)
    X, y, sample_weight = data
    return X, np.asarray(y).ravel(), sample_weight


_FAILURE_DETAILS = "Below are more details about the failures:\n"


def _every_fit_failed(search, error):
    """Whether ``error`` ends a search in which no candidate could be fitted: scikit-learn's
    refusal of a batch whose fits all failed, or a study none of whose trials completed."""
    records = getattr(search, "_trial_records", None)
    if records:
        return all(record is not None for record in records)
    return isinstance(error, ValueError) and _FAILURE_DETAILS in str(error)


def fit_search(search, X, y, sample_weight, space_name="the search space", split=None):
    """Run the search on the split, with threads scaled to its rows.

    The candidates are copies of a copy of the user's model that carries the thread count of
    the toolkit's own fits, unless the model sets one; the user's object is left as it is. A
    search in which every fit failed is refused in the toolkit's words, with the failures.
    """
    n_rows = np.shape(X)[0]
    search.set_params(estimator=bound_model_threads(clone(search.estimator), n_rows))
    try:
        with limit_threads(n_rows):
            search.fit(X, y, sample_weight=sample_weight)
    except ValueError as error:
        if not _every_fit_failed(search, error):
            raise
        details = str(error).partition(_FAILURE_DETAILS)[2]
        records = getattr(search, "_trial_records", None)
        if records and not details:
            details = "\n".join(str(record[2]) for record in records[:1])
        raise ValueError("Every fit of the search failed: no candidate of " + space_name + " could be fitted"
                         + ("" if split is None else " on the split " + repr(split)) + ", so there is nothing "
                         "to rank. Check the candidate values against what the model takes (error_score='raise' "
                         "stops at the first failure with its traceback)."
                         + ("\nThe failures:\n" + details if details else "")) from error
    return search.cv_results_


def scalar_params(search_result, names):
    """The parameters whose record entry holds one value per candidate, in the given order."""
    return [name for name in names if np.ndim(search_result["param_" + name]) == 1]


def categorical_params(space):
    """The parameters whose candidates are a list or tuple holding no number, with that list."""
    return {name: values for name, values in space.items()
            if isinstance(values, (list, tuple)) and not any(_is_number(v) for v in values)}


def _column_values(column):
    """A record entry as a plain column; a masked (absent) parameter value is missing."""
    if isinstance(column, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(column)
        data = np.ma.getdata(column)
        if not mask.any():
            column = data
        else:
            column = np.array([None if m else v for v, m in zip(data, mask)], dtype=object)
    column = np.asarray(column)
    return list(column) if column.dtype == object else column


def result_table(search_result, param_names, metric_list, scorers, time_column):
    """One row per candidate: parameters, metrics in natural orientation, ranks and fit time,
    sorted by the objective's rank with the candidates' positions as row labels."""
    entries = (["param_" + name for name in param_names]
               + ["mean_test_" + m for m in metric_list]
               + ["rank_test_" + m for m in metric_list] + ["mean_fit_time"])
    names = list(param_names) + list(metric_list) + [m + "_rank" for m in metric_list] + [time_column]
    table = pd.DataFrame({name: pd.Series(_column_values(search_result[entry]))
                          for entry, name in zip(entries, names)})
    for m in metric_list:
        table[m] = table[m] * scorers[m]._sign
    return table.sort_values(metric_list[0] + "_rank", kind="stable")


def _is_real(value):
    return isinstance(value, (numbers.Real, np.bool_)) and not isinstance(value, str)


def _box_positions(values):
    """x positions for the box chart and, for values that are not all numbers, the axis names.

    The box chart places boxes at numbers; texts (and None, tuples and other objects) are
    drawn at the positions of their sorted texts and named on the axis.
    """
    if all(_is_real(v) for v in values):
        return np.asarray(values, dtype=np.float64), None
    names, codes = np.unique(np.array([str(v) for v in values], dtype=str), return_inverse=True)
    return codes.ravel().astype(np.float64), [str(name) for name in names]


def is_sequence_value(value):
    return isinstance(value, (list, tuple, np.ndarray))


def box_plots(table, param_names, metric_list, title, skip_sequences=False):
    """One upright box chart per (parameter, metric) pair, keyed by that pair."""
    options = {}
    for param in param_names:
        values = table[param].tolist()
        for metric in metric_list:
            if skip_sequences and len(values) and is_sequence_value(values[0]):
                continue
            positions, names = _box_positions(values)
            fig = mc.boxplot(x=positions, y=table[metric].to_numpy(dtype=np.float64), orient="vertical")
            fig.set_yaxis(axis_name=metric)
            fig.set_xaxis(axis_name=param, **({} if names is None else {"data": names}))
            fig.set_title(title)
            fig.set_tooltip(precision=4)
            options[(param, metric)] = fig.render()
    return options


class _Tuner:
    """A tuner of a model's hyper-parameters on a data set; each tuner names its result key
    in ``_KEY``. The model is copied with other parameter values and never fitted itself."""

    _KEY = None

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = self._KEY


def run_tuning(tuner, space, space_name, split, metric, make_search, inputs, title, time_column,
               scalar_only=False, cv=None, candidates=True):
    """Check the space, cross-validate the search that ``make_search(scorers)`` builds on the
    split and answer with the tuner's result: the search record as value, the ranked table
    (its fit-time column named ``time_column``), one box chart per (parameter, metric) titled
    ``title`` and the parallel-coordinates chart "parallel". With ``scalar_only`` the table and
    the box charts leave out parameters that hold a sequence per candidate.

    Refused by name before anything is fitted: a space that is not one dictionary, a name the
    model's ``get_params()`` does not hold, (with ``candidates``) a parameter without
    candidates, a ``cv`` the searches do not take or one of more folds than the split has rows;
    a search in which every fit failed is refused after it."""
    check_space(space, space_name)
    check_space_names(tuner.model, space, space_name)
    if candidates:
        check_candidates(space, space_name)
    check_cv(cv)
    check_model_task(tuner.dataset, tuner.model)
    metric_list = metric_list_of(tuner.dataset, metric)
    scoring = scorers_of(metric_list)
    X, y, sample_weight = split_data(tuner.dataset, split)
    _check_folds(cv, np.shape(X)[0], split)
    search_result = fit_search(make_search(scoring), X, y, sample_weight, space_name, split)

    names = scalar_params(search_result, list(space)) if scalar_only else list(space)
    table = result_table(search_result, names, metric_list, scoring, time_column)
    options = box_plots(table, names, metric_list, title, skip_sequences=scalar_only)
    options["parallel"] = visualize_parallel_plot(
        search_result=search_result, categorical_params_dict=categorical_params(space),
        metric_list=list(metric_list), index=True)
    return ValidationResult(key=tuner.key, data=tuner.dataset.name, model=tuner.model.name,
                            inputs=inputs, value=search_result, table=table, options=options)
