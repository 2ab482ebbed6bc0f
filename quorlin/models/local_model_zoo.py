"""The model zoo: the models of one data set by name, their training logs and
leaderboard, and their registry in the tracking store.

Registered models are written with dill (the model's own ``save``) and read back
with the standard ``pickle`` loader: unpickling can run arbitrary code, so only
load registered models from a store you trust.
"""
import contextlib
import datetime
import os
import time
import uuid
from typing import Any, Dict, Optional

import numpy as np
import pandas as pd
from quorlin.utils._progress import progress_bar

from quorlin.data.base import _check_register_name
from quorlin.exceptions import ModelNotSupported
from quorlin.models._checks import column_labels, is_unfitted
from quorlin.models.base import ModelBase
from quorlin.models._model_file import read_back, read_model, storage_refusal
from quorlin.models._task_checks import check_model_task
from quorlin.models._prediction_cache import SplitPredictions
from quorlin.models._metrics import get_scorer_funcs, rows_with_target
from quorlin.utils.constants import (
    CLASSIFICATION,
    CLASSIFICATION_METRICS,
    QUORLIN_MODEL_TAG,
    REGRESSION,
    REGRESSION_METRICS,
)
from quorlin.utils._positive_class import as_positive, reads_as_is
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils._interrupts import ctrl_c_deferred, ctrl_c_kept
from quorlin.utils._store.staging import (STAGING_TAG, clean_up_killed_registrations, create_entry, end_staging,
                                    new_staging_folder)
from quorlin.utils._store.staging_folders import registration_writes
from quorlin.utils.mlflow import (client_lock, get_mlflow_config, local_artifact_folder, log_artifact_whole,
                                  OpenedOnFirstUse)
from quorlin.utils.registry import (MODEL_MODULES_TAG, MODEL_VERSION_TAG, delete_registered_model_, entry_refusal,
                                    is_own_entry, list_registered_models_, undo_registration_)
from quorlin.utils._handed_down import handed_down

__all__ = ["LocalModelZoo", "ModelBase"]

_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
_MODEL_FILE_ENDING = ".pkl"
_STATUS_KEY = "Status"
_STATUS_TRAINED = "trained"
_WRAPPER_HINTS = {
    REGRESSION: "quorlin_sklearn_regressor or quorlin_arbitrary_regressor",
    CLASSIFICATION: "quorlin_sklearn_classifier or quorlin_arbitrary_classifier",
}
# Without a task type there is no family to suggest: name all four factories.
_ANY_WRAPPER_HINT = (
    "quorlin_sklearn_regressor, quorlin_arbitrary_regressor, "
    "quorlin_sklearn_classifier or quorlin_arbitrary_classifier"
)
# The wrapper classes under the names the README gives them, after the factories.
_WRAPPER_CLASSES = {
    REGRESSION: "QoSKLearnRegressor(estimator) or QoRegressor(predict_function)",
    CLASSIFICATION: "QoSKLearnClassifier(estimator) or QoClassifier(predict_proba_function)",
}
_ANY_WRAPPER_CLASS = ("QoSKLearnRegressor(estimator), QoRegressor(predict_function), "
                      "QoSKLearnClassifier(estimator) or QoClassifier(predict_proba_function)")
_TASK_METRICS = {REGRESSION: REGRESSION_METRICS, CLASSIFICATION: CLASSIFICATION_METRICS}
_MSG_NOT_SPLIT = (
    "The data set has no train/test split: call set_random_split() (or set_train_idx and "
    "set_test_idx) before training."
)


def _read_target(model, y):
    """A classification target as its scores read it: 1.0 for the model's positive class."""
    if y is None or reads_as_is(model, y):
        return y
    return as_positive(model, y).reshape(np.shape(y))


class _UnknownColumn(KeyError, ValueError):
    """A leaderboard column that does not exist; its text is shown as written."""

    def __str__(self):
        return str(self.args[0])


def _unknown_column_text(order_by, columns):
    text = "order_by %r is not a leaderboard column" % (order_by,)
    if len(columns) == 0:
        return text + ": no model has been trained yet."
    return text + "; the columns are " + ", ".join(repr(str(c)) for c in columns) + "."


def _clock_text(seconds):
    return datetime.datetime.fromtimestamp(seconds).strftime(_TIME_FORMAT)


def _metric_keys(metrics):
    keys = []
    for metric in metrics:
        keys.extend(["train %s" % metric, "test %s" % metric])
    return keys


def _refuse_unfitted(name, model):
    """Refuse to register a model that was never fitted, in scikit-learn's words and with its
    ``NotFittedError`` (a ``ValueError``)."""
    if not is_unfitted(model):
        return
    from sklearn.exceptions import NotFittedError

    raise NotFittedError(
        "The model " + repr(str(name)) + " (a " + type(model).__name__ + ") is not fitted yet, so it is not "
        "registered: call 'fit' with appropriate arguments first (zoo.train(" + repr(str(name)) + "), or "
        "zoo.train_all() for every model of the zoo), or add a fitted model under that name."
    )


def _failure_text(error):
    message = str(error)
    return "failed: " + type(error).__name__ + (": " + message if message else "")


class LocalModelZoo(OpenedOnFirstUse):
    """A class for managing multiple models, their training, and evaluation.

    Parameters
    ----------
    dataset : DataSet
        The data set whose train and test splits the models are fitted and scored on.
    models : dict, default=None
        Models by name. The dictionary itself becomes the zoo's (no copy, no check).
    name : str, default=None
        Experiment name used when ``experiment_name`` is None.
    random_state : int, default=0
        Stored only.
    experiment_name : str, default=None
        Name of the zoo's experiment in the tracking store; None uses ``name``, else
        "modelzoo-" followed by 8 random hexadecimal digits.

    Examples
    --------
    >>> zoo = ModelZoo(ds)
    >>> zoo.add_model(QoXGBClassifier(n_estimators=50))
    >>> zoo.train_all()
    >>> zoo.leaderboard(order_by="test AUC")
    """

    def __init__(self, dataset, models=None, name=None, random_state=0, experiment_name=None):
        self.__dataset = dataset
        self.__models = models if models is not None else {}
        self.random_state = random_state
        if experiment_name is not None:
            self.experiment_name = experiment_name
        elif name is not None:
            self.experiment_name = name
        else:
            self.experiment_name = "modelzoo-" + str(uuid.uuid4())[:8]
        self._init_mlflow()
        self.run_logs = {}
        # Names of the models that the toolkit built itself (add_model's ``bound_threads``).
        self.__bounded = set()

    def _init_mlflow(self):
        # The store itself opens at its first use.
        self.mlflow_tag = QUORLIN_MODEL_TAG

    # ------------------------------------------------------------------ models

    @property
    def dataset(self):
        """Return the dataset object."""
        return self.__dataset

    @property
    def models(self):
        """Return the model dictionary."""
        return self.__models

    def __task_type(self):
        return getattr(self.__dataset, "task_type", None)

    def __validate_model(self, model):
        if isinstance(model, ModelBase):
            return
        task_type = self.__task_type()
        hint = _WRAPPER_HINTS.get(task_type, _ANY_WRAPPER_HINT)
        raise ModelNotSupported(
            "Model not supported. Make sure to wrap your model using quorlin.models.wrappers.api.%s"
            " (the classes %s of quorlin.models)." % (hint, _WRAPPER_CLASSES.get(task_type, _ANY_WRAPPER_CLASS))
        )

    def add_model(self, model, name: str = None, replace: bool = False, *, bound_threads: bool = False):
        """Add a new model together with its name to models dictionary.

        Parameters
        ----------
        model : ModelBase
            A wrapped model.
        name : str, default=None
            The model's name in the zoo; None uses ``model.name``.
        replace : bool, default=False
            Replace a model of the same name instead of refusing it.
        bound_threads : bool, default=False
            The toolkit built the model itself (the dashboard's model catalogue): unless a thread
            count is set on it, ``train`` gives it one thread per 20,000 train rows, as the
            toolkit's internal fits, and fits and scores it under that bound. Models that users
            construct keep their own settings.

        Returns
        -------
        None
            The model is held under ``name`` (``get_model(name)``), untrained until ``train``.

        Raises
        ------
        NameError
            "Model name ... exists, please provide a new name." for a name the zoo holds,
            unless ``replace``.
        ModelNotSupported
            A model that is not wrapped (not a ``ModelBase``): "Model not supported. Make sure
            to wrap your model using quorlin.models.wrappers.api." and the wrappers of the data
            set's task (``quorlin_sklearn_classifier`` or ``quorlin_arbitrary_classifier`` for
            classification), then the classes (``QoSKLearnClassifier`` or ``QoClassifier``).
        """
        if name is None:
            # An unwrapped model has no name to read: it is refused as such, not by its attributes.
            self.__validate_model(model)
            name = model.name
        if not replace and name in self.__models:
            raise NameError("Model name " + str(name) + " exists, please provide a new name.")
        self.__validate_model(model)
        self.__models[name] = model
        if bound_threads:
            self.__bounded.add(name)
        else:
            self.__bounded.discard(name)

    def list_model_names(self):
        """The names of the zoo's models, in the order they were added (a list of str)."""
        return list(self.__models.keys())

    def get_model(self, name: str):
        """Return a model object.

        Parameters
        ----------
        name : str
            The model's name in the zoo.

        Returns
        -------
        ModelBase
            The model itself (not a copy).

        Raises
        ------
        ValueError
            "Model 'NAME' not found", followed by the names the zoo holds.
        """
        if name not in self.__models:
            raise ValueError("Model " + (repr(name) if isinstance(name, str) else str(name)) + " not found" + self.__held_names())
        return self.__models[name]

    def __held_names(self):
        # A model is named at add_model (``name=``, else its class name): the names held say
        # which one was meant.
        if not self.__models:
            return "; the zoo holds no model yet (add one with add_model(model, name=...))"
        return ("; the zoo holds " + ", ".join(repr(str(held)) for held in self.__models)
                + " (add_model(model, name=...) names a model)")

    # ------------------------------------------------------------------ training

    def __metrics(self):
        task_type = self.__task_type()
        if task_type not in _TASK_METRICS:
            raise ValueError(
                "The data set's task type is " + repr(task_type)
                + "; set a target so that it is 'Regression' or 'Classification' before training."
            )
        return _TASK_METRICS[task_type]

    def __scored_log(self, name, metrics, start, end, train, test):
        log = {
            "start_time": _clock_text(start),
            "end_time": _clock_text(end),
            "Duration": end - start,
        }
        model = self.get_model(name)
        if self.__task_type() == CLASSIFICATION:
            # Targets are read against the model's positive class (its classes_[1]), as its
            # label predictions are scored.
            train, test = [(X, _read_target(model, y), weight) for X, y, weight in (train, test)]
        # Rows without a target value are left out of the scores (with a warning).
        scored = [(split, rows_with_target(*rows, split=split))
                  for split, rows in (("train", train), ("test", test))]
        # Every metric of a split shares one call of each prediction kind.
        predictions = SplitPredictions(model)
        models = {split: predictions.on(split, rows[0]) for split, rows in scored}
        for metric in metrics:
            for split, (X, y, weight) in scored:
                # The prediction function is bound to the model at lookup time.
                _, scoring, predict = get_scorer_funcs(models[split], metric)
                log["%s %s" % (split, metric)] = scoring(
                    y=y, prediction=predict(X), sample_weight=weight
                )
        return log

    def __failed_log(self, metrics, start, error):
        end = time.time()
        log = {"start_time": _clock_text(start), "end_time": _clock_text(end), "Duration": end - start}
        for key in _metric_keys(metrics):
            log[key] = np.nan
        log[_STATUS_KEY] = _failure_text(error)
        return log

    def __target_label(self):
        return repr(getattr(self.__dataset, "target_feature_name", None))

    def __check_trainable(self, y):
        """Refuse, with the target named, what would fail or mislead deep inside the fit."""
        values = pd.Series(np.asarray(y, dtype=object).ravel())
        missing = int(values.isna().sum())
        numbers = pd.to_numeric(values, errors="coerce").to_numpy(dtype=float)
        infinite = int(np.isinf(numbers).sum())
        if missing or infinite:
            raise ValueError(
                "The target column " + self.__target_label() + " holds " + str(missing)
                + " missing (NaN) and " + str(infinite) + " infinite value(s) in the train rows; "
                "impute or remove them, or make those rows inactive, before training."
            )

    def __thread_bound(self, name, model, X):
        if name not in self.__bounded:
            return contextlib.nullcontext()
        n_rows = np.shape(X)[0]
        bound_model_threads(model, n_rows)
        return limit_threads(n_rows)

    def train(self, name: str):
        """Train a model object.

        The model is fitted on the train split and scored on the train and test
        splits with every metric of the task. A model whose fitting or scoring
        fails gets a log marked as failed (its error propagates), so that the
        leaderboard does not show earlier scores as if it were trained. A model added
        with ``bound_threads`` is fitted and scored with its threads bounded by the
        train rows.

        Parameters
        ----------
        name : str
            The model's name in the zoo.

        Returns
        -------
        None
            The model is fitted; its scores are in ``leaderboard()`` (and ``run_logs[name]``).

        Raises
        ------
        ValueError
            A data set whose task is neither regression nor classification (set a target
            first); a model of the other task's kind (a classifier on a regression data set,
            or a regressor on a classification one); "Model 'NAME' not found"; a data set that
            is not split; a target holding missing or infinite values in the train rows.
            An error of the model's own fit or scoring is raised as it is, and the
            leaderboard marks the model as failed.
        """
        metrics = self.__metrics()
        model = self.get_model(name)
        # A model of the other task's kind would be fitted and scored with this task's metrics.
        check_model_task(self.__dataset, model)
        if not self.__dataset.is_splitted():
            raise ValueError(_MSG_NOT_SPLIT)
        start = time.time()
        try:
            train = self.__dataset.get_X_y_data(dataset="train")
            test = self.__dataset.get_X_y_data(dataset="test")
            self.__check_trainable(train[1])
            # The splits are arrays: the model's input checks name their columns as these. A
            # Ctrl-C landing in a finaliser of the model's library as it scores (its predictors'
            # native objects) is raised, not printed as ignored and dropped.
            with ctrl_c_kept(), column_labels(self.__dataset.feature_names), \
                    self.__thread_bound(name, model, train[0]):
                start = time.time()
                model.fit(train[0], train[1], sample_weight=train[2])
                end = time.time()
                log = self.__scored_log(name, metrics, start, end, train, test)
        except Exception as error:
            self.run_logs[name] = self.__failed_log(metrics, start, error)
            raise
        self.run_logs[name] = log

    def train_all(self, silent: bool = False):
        """Train all models, in the order they were added, each as ``train`` does.

        Every model's kind is checked against the data set's task before the first one is
        trained: a classifier on a regression data set (or a regressor on a classification
        one) stops the whole call with no model trained.

        Parameters
        ----------
        silent : bool, default=False
            Draw no progress bar (by default one counts the models trained and
            names the one under way).

        Returns
        -------
        None
            Every model is fitted; ``leaderboard()`` shows their scores.

        Raises
        ------
        ValueError
            "The model ... is a classifier, but the data set ... is a 'Regression' task, so its
            tests would score the classifier with regression metrics." (and the other way
            round), with the way out, before any model is trained; then whatever ``train``
            refuses for a model, the models before it staying trained.
        """
        entries = list(self.__models.items())
        # Every model's kind is checked before the first one is trained.
        for _, model in entries:
            check_model_task(self.__dataset, model)
        if not silent:
            entries = progress_bar(entries, total=len(entries), desc="Training models", unit="model", leave=True)
        for name, _ in entries:
            if not silent:
                entries.set_postfix_str(name)  # the model under way
            self.train(name)

    def leaderboard(self, order_by: str = None, ascending: bool = False):
        """Show the leaderboard of all models.

        Parameters
        ----------
        order_by : str, default=None
            Column to sort by, such as "test AUC".
        ascending : bool, default=False
            Sort direction; the largest value comes first by default.

        Returns
        -------
        pandas.DataFrame
            One row per trained model, one column per log key. When a model's
            last training failed, a "Status" column says so ("trained" for the others).

        Raises
        ------
        KeyError
            An ``order_by`` that is no column of the leaderboard; the message lists its
            columns, or says that no model is trained yet. (Also a ``ValueError``, so either
            may be caught.)
        """
        board = pd.DataFrame(self.run_logs).T
        if _STATUS_KEY in board.columns:
            board[_STATUS_KEY] = board[_STATUS_KEY].fillna(_STATUS_TRAINED)
        if order_by is not None:
            if order_by not in board.columns:
                raise _UnknownColumn(_unknown_column_text(order_by, board.columns))
            board = board.sort_values(order_by, ascending=ascending)
        return board

    # ------------------------------------------------------------------ registry

    def register(
        self,
        name: str,
        register_name: str = None,
        description: str = None,
        tags: Optional[Dict[str, Any]] = None,
        run_id: str = None,
    ):
        """Register a model of the zoo in the tracking store as a new version.

        Parameters
        ----------
        name : str
            The model's name in the zoo.
        register_name : str, default=None
            Registered name; None uses ``name``. It becomes a file name, so it must not
            hold a path separator or "..", an experiment's links must hold it whole, so it must
            not hold ",", and it must not belong to a registered data set.
        description : str, default=None
            Description of the version.
        tags : dict or list, default=None
            Version tags; a list of labels tags each label with itself. The tag
            "dataset" is always the name of the zoo's data set, and "quorlin.model_version"
            marks the version as one the toolkit registered (listings leave it out).
        run_id : str, default=None
            An existing run that receives the model file instead of a new run.

        Returns
        -------
        None
            ``load_registered_model(register_name)`` then loads the new version.

        Raises
        ------
        ValueError
            "Model 'NAME' not found" for a name the zoo does not hold; an invalid register name
            ("Invalid register name ..."); a name that belongs to a registered data set; a
            zoo without a data set; a model that was never fitted (scikit-learn's
            ``NotFittedError``, "... is not fitted yet, so it is not registered: ..."); a model
            fitted on other columns than the features of the zoo's data set (both lists named); a
            model holding what no other process could use ("... is not registered: its attribute
            model.log holds a file handle (...)": a file handle, a generator, a socket, a thread;
            a lock is stored free); a model whose saved file cannot be loaded back as another
            process loads it ("... is not registered: its saved file cannot be loaded back,
            since ..."). Nothing is registered
            then: a refusal comes before anything is written, and a file that cannot be read back
            takes back what the registration wrote.
            Also when the zoo's data set is a registered one (by name) and the model was not
            fitted on the train split of its newest registered version, on which the panels
            score it: fitted on registered test rows, the message gives their share. A model
            fitted on that train split is registered whatever the data set holds now; one of
            which no fit recorded the rows is refused when the zoo's data set has changed
            since it was registered.
        """
        model = self._registrable(name)
        self.__refuse_other_rows(name, model)
        if isinstance(tags, list):
            tags = {label: label for label in tags}
        self._register_model(
            name,
            model,
            register_name=register_name,
            description=description,
            tags=tags,
            experiment_id=self.experiment_id,
            run_id=run_id,
        )

    def _registrable(self, name):
        """The zoo's model ``name``, refused as ``register`` refuses it before anything is written:
        an unknown name, a model that was never fitted or was fitted on other columns than the
        features of the zoo's data set (whose loaded copy no panel could use), or one holding what
        no other process could load (an open file, a generator, a thread)."""
        model = self.get_model(name)
        _refuse_unfitted(name, model)
        self.__refuse_other_columns(name, model)
        refusal = storage_refusal(model)
        if refusal is not None:
            raise ValueError("The model " + repr(str(name)) + " (a " + type(model).__name__ + ") is not registered: "
                             + refusal + ".")
        return model

    def __refuse_other_columns(self, name, model):
        try:
            self.__check_columns(model)
        except ValueError as error:
            raise ValueError("The model " + repr(str(name)) + " (a " + type(model).__name__ + ") is not registered. "
                             + str(error)) from None

    def __check_columns(self, model):
        """Refuse, in ``predict``'s words with both lists named, a model fitted on other columns than
        the features of the zoo's data set: the panels would score it on the wrong columns. Those of
        the data set as registered (newest version), on which the panels score it, count too."""
        from quorlin.utils._fit_names import check_fit_names
        from quorlin.utils._fit_rows import registered_version

        dataset = self.__dataset
        if getattr(dataset, "feature_names", None) is None:
            return
        try:
            check_fit_names(model, dataset)
        except ValueError:
            registered = None
            if getattr(dataset, "name", None) is not None:
                registered = registered_version(self.mlflow_client, dataset.name, type(dataset))
            if registered is None:
                raise
            check_fit_names(model, registered.dataset())

    def __refuse_other_rows(self, name, model):
        from quorlin.data._registered_version import registration_refusal
        from quorlin.utils._fit_rows import registered_version

        dataset = self.__dataset
        if dataset is None or getattr(dataset, "name", None) is None:
            return
        registered = registered_version(self.mlflow_client, dataset.name, type(dataset))
        if registered is None:
            return
        loaded = "a DataSet loaded with load_registered_data(" + repr(str(dataset.name)) + ")"
        refusal = registration_refusal(name, model, dataset, registered, (
            "ds.register(name=...), with ds the data set",
            "train the model on the data set as registered (a model zoo on " + loaded + ")"))
        if refusal is not None:
            raise ValueError(refusal)

    def __refuse_dataset_name(self, register_name):
        from mlflow.exceptions import MlflowException

        try:
            entry = self.mlflow_client.get_registered_model(register_name)
        except MlflowException:
            return
        # A data set's name, or an entry that the toolkit did not make (a user's own).
        refusal = entry_refusal(entry, self.mlflow_tag)
        if refusal is not None:
            raise ValueError(refusal)

    def _register_model(
        self,
        name,
        model,
        register_name: str = None,
        description: str = None,
        tags: Optional[Dict[str, Any]] = None,
        experiment_id: str = None,
        run_id: str = None,
    ):
        if register_name is None:
            register_name = name
        _refuse_unfitted(name, model)
        _check_register_name(register_name, _MODEL_FILE_ENDING, model=True)
        if self.__dataset is None:
            raise ValueError(
                "The model zoo has no data set; a registered model is tagged with the name of "
                "the data set it was trained on."
            )
        version_tags = {} if tags is None else dict(tags)
        version_tags["dataset"] = self.__dataset.name
        # What tells the toolkit's model versions from a user's (whose tags may say "dataset" too).
        version_tags[MODEL_VERSION_TAG] = "True"
        # One step for other processes sharing the store, from the name check to the version.
        with client_lock(self.mlflow_client), registration_writes(self.mlflow_client,
                                                                  "the model " + repr(str(register_name))):
            clean_up_killed_registrations(self.mlflow_client)
            self.__refuse_dataset_name(register_name)

            client = self.mlflow_client
            # Staged in the store, in a folder named by this process (and named by the run this
            # registration creates): what a killed registration leaves is cleaned up later.
            folder, staging = new_staging_folder(client)
            version = self.__register_staged(client, model, register_name, description, version_tags,
                                             experiment_id, run_id, folder, staging)
        # The Leaderboard's scores of the new version, kept after this returns, from the model as
        # stored: its first opening reads them instead of loading and scoring every model
        # registered since.
        record_registration = handed_down("record_registration")

        record_registration(self.mlflow_client, self.__dataset,
                            lambda: self._load_from_source(version.name, version.version, version.source), version)

    def __register_staged(self, client, model, register_name, description, version_tags, experiment_id, run_id,
                          folder, staging):
        created_run = run_id is None
        created_entry = False
        version = None
        undone = True
        try:
            # What the store made is known before a Ctrl-C is raised: the undo takes it back.
            if created_run:
                with ctrl_c_deferred():
                    run_id = client.create_run(self.experiment_id, tags={STAGING_TAG: staging}).info.run_id
            path = folder + "/" + str(register_name) + ".pkl"
            model.save(path)
            # A version that no other process can load is no registration: refused here, before
            # the store lists it, and what was made so far is taken back.
            refusal, modules = read_back(path)
            if refusal is not None:
                raise ValueError("The model " + repr(str(register_name)) + " (a " + type(model).__name__ + ") is not "
                                 "registered: its saved file cannot be loaded back, since " + refusal + ".")
            # What a process needs to load it, read where the model is listed without loading it.
            version_tags = dict(version_tags, **{MODEL_MODULES_TAG: ",".join(modules)})
            # Whole or not at all: a given run may already hold a file of this name.
            log_artifact_whole(client, run_id, path)
            with ctrl_c_deferred():
                created_entry = create_entry(client, folder, register_name,
                                             {"artifact_type": self.mlflow_tag, "experiment_id": experiment_id})
            if experiment_id is None:
                source = "runs:/" + run_id
            else:
                source = str(experiment_id) + "/" + run_id
            with ctrl_c_deferred():
                version = client.create_model_version(
                    register_name, source, run_id, description=description, tags=version_tags
                )
            if created_run:
                client.set_terminated(run_id)
        except BaseException:
            undone = undo_registration_(client, register_name, version, created_entry, run_id, created_run)
            raise
        finally:
            end_staging(folder, undone)
        return version

    def __latest_version(self, name):
        versions = list_registered_models_(mlflow_client=self.mlflow_client, name=name, format="list")
        if len(versions) == 0:
            raise ValueError("Registered model " + str(name) + " has no version.")
        return max(int(entry["version"]) for entry in versions)

    def load_registered_model(self, name: str, version: int = None):
        """Load a registered model back from the tracking store.

        The model file is unpickled, which can run arbitrary code: load only models
        from a trusted store. The model is not added to the zoo.

        Parameters
        ----------
        name : str
            Registered name.
        version : int, default=None
            Version number; None loads the newest version.

        Returns
        -------
        ModelBase
            The stored model, named by the registered name, "-" and the version.

        Raises
        ------
        ValueError
            "Cannot find registered model ..." for a name the store does not hold, "Cannot
            find version ... of registered model ..." for a version it does not hold,
            "Registered model ... has no version.", or an invalid name.
        """
        from mlflow.exceptions import MlflowException

        _, _, mlflow_folder = get_mlflow_config()
        _check_register_name(name, _MODEL_FILE_ENDING, new=False)
        client = self.mlflow_client
        try:
            entry = client.get_registered_model(name)
        except MlflowException:
            raise ValueError("Cannot find registered model " + str(name) + ".") from None
        # A registered model that the toolkit did not make (a user's own) holds none of its files.
        if not is_own_entry(entry):
            raise ValueError("Cannot find registered model " + str(name) + ".")
        if version is None:
            version = self.__latest_version(name)
        try:
            location = client.get_model_version_download_uri(name, version)
        except MlflowException:
            raise ValueError(
                "Cannot find version " + str(version) + " of registered model " + str(name) + "."
            ) from None
        return self._load_from_source(name, version, location)

    def _load_listed_version(self, version):
        """Load the model of a version entity that a registry search returned (its name, version
        and source at hand), with no further request to the store; as ``load_registered_model``."""
        _check_register_name(version.name, _MODEL_FILE_ENDING, new=False)
        return self._load_from_source(version.name, version.version, version.source)

    def _load_from_source(self, name, version, location):
        _, _, mlflow_folder = get_mlflow_config()
        parts = location.split("/")
        experiment_id = self.experiment_id if parts[0] == "runs:" else parts[0]
        run_id = parts[1]
        path = "/".join([mlflow_folder, str(experiment_id), run_id, "artifacts", str(name) + ".pkl"])
        if not os.path.exists(path):
            # Not in the store's own place (where the runs of the toolkit's experiments keep their
            # files, one look, no request): where the run's address says, as in an experiment
            # that a user made with the tracking library's client.
            path = self.__file_of_run(run_id, str(name) + ".pkl", path)
        model = read_model(path, "the model %r (version %s)" % (str(name), version))
        model.name = str(name) + "-" + str(version)
        return model

    def __file_of_run(self, run_id, file_name, otherwise):
        from mlflow.exceptions import MlflowException

        try:
            folder = local_artifact_folder(self.mlflow_client, run_id)
        except MlflowException:
            folder = None
        return otherwise if folder is None else os.path.join(folder, file_name)

    def list_registered_models(self, name: str = None, format: str = "frame", flat: bool = False):
        """List registered models.

        Parameters
        ----------
        name : str, default=None
            None lists every registered model of the store; a name lists its versions.
        format : str, default="frame"
            "frame" for tables, "list" for dictionaries.
        flat : bool, default=False
            Without a name: the versions of the models of this zoo's experiment.

        Returns
        -------
        pandas.DataFrame or list of dict
            One entry per registered model (or per version), as ``format`` says.
        """
        return list_registered_models_(
            mlflow_client=self.mlflow_client,
            name=name,
            experiment_id=self.experiment_id,
            format=format,
            flat=flat,
        )

    def delete_registered_model(self, name: str, dataset: str):
        """Delete the versions of a registered model that were trained on a data set.

        The registered model itself goes when none of its versions is left.

        Parameters
        ----------
        name : str
            Registered name.
        dataset : str
            Name of the data set whose versions are deleted.

        Returns
        -------
        None
            A name the store does not hold, or no version trained on ``dataset``, deletes
            nothing and is not refused.
        """
        delete_registered_model_(
            mlflow_client=self.mlflow_client,
            name=name,
            dataset=dataset,
            experiment_id=self.experiment_id,
        )
