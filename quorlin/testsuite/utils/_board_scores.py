"""The scores of the Leaderboard: the accuracy test's train and test scores of many registered
models at once, and the record that keeps them in the store for the next opening, written also
when a model is registered on a data set loaded as a registered version (``record_registration``),
so that the Leaderboard's first opening reads them.

Scores: every model is scored as the accuracy test scores it (the same split reader, the same
predictions and the same scoring functions), but a score of a split's rows comes from one pass of
the native segment kernel where the metric and the values allow it ("MSE", "MAE", "ACC" and
"AUC" on finite values): for a few hundred rows the scoring library's input checks cost many times
the score itself. What the native pass leaves undefined, and every other case, is the scoring
function's answer.

The record: the rows of one registered data set version live in the tags of the run that
registered it, one tag per model version, written in batches (a few requests for hundreds of
models). A data set registered again is another run, whose record starts empty, and a model
version is named in its tag's key by its name, number, run and creation time, so a version deleted
and registered again under its name is another key: neither ever reads another's scores.
"""
import contextlib
import hashlib
import json
import math
import os
import threading

import numpy as np

from lumaplot._streams import write_text

from quorlin.models.base import ModelBaseClassifier
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_utils import _NATIVE_METRICS, _SegmentScorer, _group_codes, average_scores
from quorlin.utils._positive_class import model_classes

# The metrics a leaderboard shows, of the ones the accuracy comparison reports.
LEADERBOARD_METRICS = ("MSE", "MAE", "AUC", "ACC")
_SPLITS = ("train", "test")

# Run tags of the record: this prefix and a digest of the model version.
KEPT_TAG_PREFIX = "quorlin.leaderboard."
# The tracking library's limits on a run tag's value and on the tags of one batch call.
RUN_TAG_LIMIT = 8000
_TAGS_PER_BATCH = 100


# ---------------------------------------------------------------------- scores

class _SplitTargets:
    """The target side of the native pass on one split's rows (the targets and weights as floats),
    made once for every model scored on the split rather than once per model and metric."""

    def __init__(self, y, weight):
        try:
            self.y = np.asarray(y).ravel().astype(float)
            self.weight = None if weight is None else np.asarray(weight).ravel().astype(float)
        except (TypeError, ValueError):
            self.y = None
            self.weight = None


def _score(metric, scorer, y, prediction, weight, targets=None):
    """The score of a whole split: the native pass where the metric and the values allow it (as
    ``_SegmentScorer`` scores every row), else the scoring function."""
    if targets is None:
        targets = _SplitTargets(y, weight)
    if np.ndim(prediction) == 1 and metric in _NATIVE_METRICS and targets.y is not None:
        try:
            predicted = np.asarray(prediction).ravel().astype(float)
        except (TypeError, ValueError):
            predicted = None
        native = None if predicted is None else _SegmentScorer._copy_targets(metric, targets.y, predicted,
                                                                             targets.weight)
        if native is not None:
            # Every row in the one segment: the pass over all of the split's rows.
            codes = np.zeros((1, targets.y.shape[0]), dtype=np.int64)
            score = float(average_scores(metric, [_group_codes(codes, [1], native)[1][0]])[0])
            if not np.isnan(score):
                return score
    return scorer(y, prediction, sample_weight=weight)


class _Predictions(SplitPredictions):
    """The kept predictions of one model; a classifier whose labels are those of its largest
    probability (the toolkit's own classifiers) takes them from its kept probabilities: one call
    of the model per split, not two.

    The models scored here are loaded for the scoring and fitted by no one meanwhile: a kept
    result stands for the very matrix it was computed on, without reading the model's state
    again at every call (a walk over its attributes, about as long as its prediction on a few
    hundred rows)."""

    def __init__(self, model):
        super().__init__(model)
        self._kept = {}

    def get(self, split, kind, X):
        if kind == "predict" and type(self.model).predict is ModelBaseClassifier.predict:
            proba = self.get(split, "predict_proba", X)
            return np.asarray(self.model.classes_)[np.argmax(proba, axis=1)]
        kept = self._kept.get((split, kind))
        if kept is None or kept[0] is not X:
            kept = self._kept[(split, kind)] = (X, getattr(self.model, kind)(X))
        return kept[1]


def scoring_threads(n_models, n_rows):
    """Threads that score ``n_models`` models on splits of at most ``n_rows`` rows together.

    A model's prediction and score on a few thousand rows is mostly Python (input checks,
    wrappers) that holds the interpreter's lock: threads would take turns at it, slower than
    one. Only on splits where the models' own native work (tree walks, matrix products,
    boosters), which runs without that lock, takes the most time does a thread pay: one per
    ``ROWS_PER_THREAD`` rows, as for the toolkit's fits, at most one per model and per core
    that other processes leave free."""
    from quorlin.utils._threads import ROWS_PER_THREAD, free_core_threads

    if n_models < 2 or n_rows < 2 * ROWS_PER_THREAD:
        return 1
    return max(1, min(free_core_threads(), n_models, int(n_rows) // ROWS_PER_THREAD))


def accuracy_values(dataset, models, metrics, splits=("train", "test"), refused=None, n_threads=None, read=None):
    """For each model, ``{metric: {split: score}}`` of the two splits, as the accuracy test's
    value gives them (``AccuracyTable(dataset, model).run(*splits, metric=metrics)``, less the gap).

    A split is read once for all the models of the same classes: its rows depend on the model
    by the class read as positive only. ``refused(model, error)``, when given, is asked about a
    model whose scoring raised: True leaves it out (its value is None), False raises the error.

    The models are scored on ``n_threads`` threads (by default ``scoring_threads`` of the
    splits' rows, which the first model's scoring reads), each model by one thread: the values
    are those of one thread, and ``refused`` is asked on the calling thread about the models in
    their order, whatever the number of threads.  ``read``, when given, holds the splits read
    before (of the data set as it is now), and takes those read here.
    """
    import threading

    models = list(models)
    read = {} if read is None else read
    reading = threading.Lock()

    def split_of(split, model):
        classes = model_classes(model)
        key = (split, classes.dtype.str, tuple(classes.tolist()))
        with reading:
            if key not in read:
                x, y, weight = scored_split(dataset, split, model)[:3]
                read[key] = x, y, weight, _SplitTargets(y, weight)
            return read[key]

    def value_of(model):
        predictions = _Predictions(model)
        value = {metric: {} for metric in metrics}
        for split in dict.fromkeys(splits):
            x, y, weight, targets = split_of(split, model)
            on_split = predictions.on(split, x)
            for metric in metrics:
                _, scorer, predict = get_scorer_funcs(on_split, metric)
                value[metric][split] = _score(metric, scorer, y, predict(x), weight, targets)
        return value

    def outcome(model):
        try:
            return value_of(model), None
        except Exception as error:
            return None, error

    def value_or_refusal(model, result):
        value, error = result
        if error is None:
            return value
        if refused is None or not refused(model, error):
            raise error
        return None

    values = []
    if models:
        values.append(value_or_refusal(models[0], outcome(models[0])))
    rest = models[1:]
    if n_threads is None:
        rows = max([len(entry[1]) for entry in read.values() if entry[1] is not None], default=0)
        n_threads = scoring_threads(len(rest), rows)
    if n_threads <= 1 or len(rest) < 2:
        for model in rest:
            values.append(value_or_refusal(model, outcome(model)))
        return values
    # A model listed twice is one object, which two threads must not ask at once (its wrapper
    # sets and puts back its library's thread count around a prediction): its later places are
    # scored on the calling thread.
    firsts = list({id(model): model for model in rest}.values())
    pooled = dict(zip(map(id, firsts), _pooled(outcome, firsts, n_threads)))
    for model in rest:
        result = pooled.pop(id(model), None)
        values.append(value_or_refusal(model, outcome(model) if result is None else result))
    return values


def _pooled(outcome, models, n_threads):
    """``outcome`` of every model, in order, computed on ``n_threads`` threads. A Ctrl-C while
    they run drops the models not yet begun and waits for those under way (a thread cannot be
    stopped), then stands."""
    from concurrent.futures import ThreadPoolExecutor

    from threadpoolctl import threadpool_limits

    from quorlin.utils._threads import free_core_threads

    threads = min(int(n_threads), len(models))
    share = max(1, free_core_threads() // threads)

    def share_cores():
        # The boosters' own teams take the OpenMP limit of the thread that calls them (a limit
        # of each thread's own): the pool's threads share the free cores rather than each
        # taking them all. The thread ends with the pool, and its limit with it.
        threadpool_limits(limits=share, user_api="openmp")

    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="quorlin-board", initializer=share_cores)
    try:
        futures = [pool.submit(outcome, model) for model in models]
        return [future.result() for future in futures]
    finally:
        pool.shutdown(wait=True, cancel_futures=True)


# ---------------------------------------------------------------------- the record

def version_key(version):
    """The record's tag of a registered model version (name, number, run and creation time)."""
    identity = json.dumps([str(version.name), str(version.version), str(version.run_id or ""),
                           int(version.creation_timestamp or 0)])
    return KEPT_TAG_PREFIX + hashlib.sha256(identity.encode("utf-8")).hexdigest()


def read_record(client, dataset):
    """(run id, tags) of the record of the data set's registered version (two requests), or
    (None, {}) when the store holds no such version."""
    from quorlin.utils._store.memo import registry_store, remembered, tracking_store

    def read():
        try:
            version = client.get_model_version(str(dataset.name), str(dataset.version))
            return version.run_id, _run_tags(client, version.run_id)
        except Exception:
            return None, {}

    # Read again at every opening of the Leaderboard: kept while the store is unchanged.
    return remembered([registry_store(client), tracking_store(client)], "record",
                      (str(dataset.name), str(dataset.version)), read)


def _run_tags(client, run_id):
    """The tags of the run ``run_id`` (``get_run(run_id).data.tags``). A run in a SQLite store is read as
    plain rows: the record holds a tag per scored version, and the library's ``get_run`` builds an
    object of its database layer for each of them, its params and metrics too."""
    from mlflow.exceptions import MlflowException
    from mlflow.store.tracking.dbmodels.models import SqlRun, SqlTag
    from mlflow.store.tracking.sqlalchemy_store import SqlAlchemyStore

    from quorlin.utils._store.memo import tracking_store

    store = tracking_store(client)
    if not isinstance(store, SqlAlchemyStore) or store.engine.dialect.name != "sqlite":
        return dict(client.get_run(run_id).data.tags)
    import sqlalchemy

    with store.ManagedSessionMaker() as session:
        if session.execute(sqlalchemy.select(SqlRun.run_uuid).where(SqlRun.run_uuid == run_id)).first() is None:
            raise MlflowException("Run with id=" + str(run_id) + " not found")
        return dict(session.execute(sqlalchemy.select(SqlTag.key, SqlTag.value).where(SqlTag.run_uuid == run_id)).all())


def write_record(client, run_id, tags):
    """Add the (tag, text) pairs to the record, a batch call per hundred, best effort: a store that
    refuses them only costs the next opening the scoring again."""
    from mlflow.entities import RunTag

    if run_id is None:
        return
    tags = list(tags)
    try:
        for start in range(0, len(tags), _TAGS_PER_BATCH):
            client.log_batch(run_id, tags=[RunTag(key, text) for key, text in tags[start:start + _TAGS_PER_BATCH]])
    except Exception:
        pass


# ---------------------------------------------------------------------- the board's rows

def shown_metrics(task_type):
    """The leaderboard's metrics of a data set of the task ``task_type``."""
    from quorlin.utils.constants import CLASSIFICATION_METRICS, REGRESSION, REGRESSION_METRICS

    return [metric for metric in (REGRESSION_METRICS if task_type == REGRESSION else CLASSIFICATION_METRICS)
            if metric in LEADERBOARD_METRICS]


def board_frame(dataset, models, names, refused=None, read=None):
    """The leaderboard's rows (unsorted) of ``models``, named ``names``, on ``dataset``: "Model" and
    a train and test column per shown metric; ``refused`` as for ``accuracy_values`` (a model it
    leaves out has no row)."""
    import pandas as pd

    shown = shown_metrics(dataset.task_type)
    header = ["Model"] + [split + " " + metric for metric in shown for split in _SPLITS]
    rows = []
    for name, value in zip(names, accuracy_values(dataset, models, shown, refused=refused, read=read)):
        if value is None:
            continue
        rows.append([name] + [value[metric][split] for metric in shown for split in _SPLITS])
    frame = pd.DataFrame(rows, columns=header)
    for column in header[1:]:
        frame[column] = pd.to_numeric(frame[column], errors="coerce").astype(float)
    return frame


def cell_value(value):
    """A table cell as the widget channel can carry it: NumPy scalars as plain values, and
    non-finite numbers as their text (the channel's JSON has no NaN)."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else str(value)
    if isinstance(value, tuple):
        return [cell_value(item) for item in value]
    return value


def row_text(columns, row, params, limit=RUN_TAG_LIMIT, model_params=None):
    """The record's text of a leaderboard row (its values, in the order of ``columns``), with its
    parameter table ``params`` (or, without one, ``model_params``: the class and every parameter of
    the model, which the panel narrows to its catalogue) when it fits the limit."""
    entry = {"columns": columns, "row": [cell_value(value) for value in row]}
    for extra in ({"params": params}, {"params": None, "model_params": model_params}):
        if extra["params"] is None and extra.get("model_params") is None:
            continue
        text = json.dumps(dict(entry, **extra))
        if len(text) <= limit:
            return text
    return json.dumps(entry)


# The splits that the last registration read, of the data set in the state it had then: the next
# registration on it reads them again only once the data set has changed. Small splits only: a
# large one would hold a copy of the table for the process's time, for a read that its model's
# predictions outweigh anyway.
_KEPT_SPLITS = {"dataset": None, "state": None, "read": {}}
_KEPT_SPLIT_CELLS = 1 << 20


def _kept_splits(dataset):
    import weakref

    kept = _KEPT_SPLITS
    owner = kept["dataset"]() if kept["dataset"] is not None else None
    if owner is not dataset or kept["state"] != dataset._state_token:
        kept.update(dataset=weakref.ref(dataset), state=dataset._state_token, read={})
    return kept["read"]


def _keep_small(read):
    for key in [key for key, entry in read.items() if np.size(entry[0]) > _KEPT_SPLIT_CELLS]:
        del read[key]


def record_registration(client, dataset, load, version):
    """Keep in the record of the registered data set version that ``dataset`` was loaded as (and
    still holds) the leaderboard row of the model just registered as ``version``: the scores that
    the Leaderboard computes for that version on the data set's splits, with the model's
    parameters, so that its first opening reads them.

    Returns at once: the row is computed on a thread of its own, once the process has
    registered nothing for ``ROW_DELAY`` seconds, from the model as it was stored (``load()``
    reads it back), so that a model fitted again meanwhile, or asked for predictions by its
    owner at the same time, is neither scored nor disturbed.  A data set changed meanwhile keeps no row.  Best effort: a model that does
    not score, a store that refuses the write, or a process that is killed first leaves the
    version to be scored at the opening, as before.  ``wait_for_kept_rows`` waits for the rows
    under way."""
    from quorlin.data._dataset.stored import loaded_registration

    loaded = loaded_registration(dataset) if dataset is not None else None
    if loaded is None or not dataset.is_splitted():
        return
    _row_jobs.submit((client, dataset, load, version, loaded))


def wait_for_kept_rows():
    """Wait until every row that a registration of this process began keeping is kept (or
    given up), starting those still waiting at once: what the Leaderboard does before it reads
    the record, so that it does not score again a version whose row is a moment away."""
    _row_jobs.wait()


# Rows wait until the process has registered nothing for this long (seconds), or until this
# many wait: a loop of registrations runs mostly without a scoring thread taking turns with it at
# the interpreter's lock (its store requests release the lock often and wait to take it back),
# its rows are kept a few at a time, together, and few are left to wait for when it ends.
ROW_DELAY = 0.25
ROWS_WAITING = 16


def _keep_rows(jobs):
    """Keep the rows of ``jobs`` ((client, data set, load, version, loaded) each, in their
    registrations' order): the models of a data set scored together, its splits read once, and
    their rows written in a few batch calls."""
    from quorlin.utils._warning import quiet_thread

    groups = {}
    for client, dataset, load, version, loaded in jobs:
        groups.setdefault((id(client), id(dataset), loaded), (client, dataset, loaded, []))[3].append((load, version))
    with quiet_thread():
        for client, dataset, loaded, entries in groups.values():
            size = _models_per_batch(dataset)
            for start in range(0, len(entries), size):
                rows = _rows_of(dataset, loaded, entries[start:start + size])
                with _store_call():
                    present = _registered(client, [version for version, _ in rows])
                with _store_call():
                    write_record(client, loaded[2], [(version_key(version), text) for version, text in rows
                                                     if (str(version.name), str(version.version)) in present])


def _models_per_batch(dataset):
    # Models loaded back and held together: many small ones share one scoring's overhead, while a
    # large table's models (large themselves, often) come one at a time.
    from quorlin.data._splits import split_rows

    try:
        rows = max(split_rows(dataset, split) for split in _SPLITS)
    except Exception:
        return 1
    return int(min(_TAGS_PER_BATCH, max(1, 50_000 // max(rows, 1))))


def _rows_of(dataset, loaded, entries):
    """(version, record text) of each (load, version) of ``entries`` whose model loads and scores
    here, or none when the data set changed since the registrations."""
    from quorlin.data._dataset.stored import loaded_registration

    models, versions = [], []
    for load, version in entries:
        try:
            # Not one store call: its file is read (a large model takes a while to read) with no
            # session of the store's open, and the sessions that finding the file may make are
            # counted each as one (the store's session maker), so that a fork waits for those
            # only. The end of the process waits for the read all the same.
            with _STORE_CALLS:
                models.append(load())
        except Exception:
            continue
        versions.append(version)
    if not models:
        return []
    try:
        read = _kept_splits(dataset)
        # Named by position: a name registered twice meanwhile has two versions here.
        frame = board_frame(dataset, models, [str(index) for index in range(len(models))],
                            refused=lambda model, error: True, read=read)
        _keep_small(read)
    except Exception:
        return []
    # Every change of a data set first gives it a new state: one made at any time before this
    # look (during the read too) is seen here, and the rows, maybe of other rows, are dropped.
    if loaded_registration(dataset) != loaded:
        return []
    columns = [str(column) for column in frame.columns]
    rows = []
    for row in frame.itertuples(index=False, name=None):
        model, version = models[int(row[0])], versions[int(row[0])]
        try:
            model_params = [type(model).__name__, [[str(key), str(value)] for key, value in model.get_params().items()]]
            rows.append((version, row_text(columns, (str(version.name),) + tuple(row[1:]), None,
                                           model_params=model_params)))
        except Exception:
            continue
    return rows


def _registered(client, versions):
    """(name, version) of those of ``versions`` that the store still holds (one search): a
    version deleted meanwhile (a loop that registers and deletes) leaves no row behind."""
    from quorlin.utils.registry import _search_all

    run_ids = sorted({str(version.run_id) for version in versions if version.run_id})
    if not run_ids:
        return set()
    try:
        found = _search_all(client.search_model_versions,
                            filter_string="run_id IN (" + ", ".join("'" + run_id + "'" for run_id in run_ids) + ")")
    except Exception:
        return set()
    return {(str(version.name), str(version.version)) for version in found}


class _RowJobs:
    """The rows under way and the thread that keeps them, in the registrations' order, once
    the process has registered nothing for ``ROW_DELAY`` seconds or ``ROWS_WAITING`` rows wait
    (at once when they are waited for). The thread ends when no row is left, and starts again with the next.

    A script that ends right after its registrations waits for their rows as it exits
    (``_wait_at_exit``), for a bounded time; the thread is a daemon, so that nothing else (a model
    whose predictions never end) holds the exit. A child forked meanwhile starts with none (the
    parent's thread is not in it), and never inside one of the thread's store requests
    (``_store_call``)."""

    def __init__(self):
        self._changed = threading.Condition()
        self._jobs = []
        self._thread = None
        self._last = 0.0
        self._hurry = False
        self._submitted = 0
        self._done = 0

    def submit(self, job):
        import time

        with self._changed:
            self._jobs.append(job)
            self._submitted += 1
            self._last = time.monotonic()
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, name="quorlin-kept-rows", daemon=True)
                try:
                    _wait_at_exit_once()
                    self._thread.start()
                except RuntimeError:
                    # The interpreter is exiting: the opening scores these versions instead.
                    self._thread = None
                    self._done += len(self._jobs)
                    self._jobs = []
            self._changed.notify_all()

    def _run(self):
        import time

        while True:
            with self._changed:
                while True:
                    if not self._jobs:
                        self._thread = None
                        self._changed.notify_all()
                        return
                    quiet = time.monotonic() - self._last
                    if self._hurry or quiet >= ROW_DELAY or len(self._jobs) >= ROWS_WAITING:
                        break
                    self._changed.wait(ROW_DELAY - quiet)
                jobs, self._jobs, self._hurry = self._jobs, [], False
            try:
                _keep_rows(jobs)
            except Exception:
                pass  # best effort: these versions are scored at the opening
            finally:
                with self._changed:
                    self._done += len(jobs)
                    self._changed.notify_all()

    def wait(self, timeout=None):
        """Wait for the rows submitted so far (at most ``timeout`` seconds): whether they are kept."""
        import time

        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            target = self._submitted
            while self._done < target:
                self._hurry = True
                self._changed.notify_all()
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return False
                self._changed.wait(left)
        return True

    def waiting(self):
        with self._changed:
            return self._submitted - self._done

    def forget(self):
        self.__init__()


_row_jobs = _RowJobs()


# What the end of the process gives the rows under way (started at once), in seconds, the last
# ``_STOP_WAIT`` of them for a store request of the row thread under way to end (``_stop_rows``);
# those left then are scored at the Leaderboard's next opening, as those of a process killed
# first. A wait longer than ``_EXIT_NOTICE`` says so. What the interpreter's own exit takes after
# it (other exit handlers, its teardown) is not bounded here, and the line says what is.
EXIT_WAIT = 10.0
_EXIT_NOTICE = 1.0
_STOP_WAIT = 1.0
_EXIT_WAIT_SET = []


def _wait_at_exit_once():
    if _EXIT_WAIT_SET:
        return
    # Before the interpreter joins its threads (also in a child that ``multiprocessing`` forked),
    # where a Ctrl-C would be printed as ignored and the script would end as a success.
    register = getattr(threading, "_register_atexit", None)
    if register is None:  # pragma: no cover - CPython has it
        import atexit

        register = atexit.register
    register(_wait_at_exit)
    _EXIT_WAIT_SET.append(True)


def _wait_at_exit():
    """Keep the rows under way before the process ends, waiting for them at most ``EXIT_WAIT``
    seconds in all, with a line on the standard error when it takes more than a second. A Ctrl-C
    meanwhile ends the process at once as an interrupted script (``_end_interrupted``): the rows
    left are scored at the Leaderboard's next opening."""
    import sys
    import time

    deadline = time.monotonic() + EXIT_WAIT
    try:
        if _row_jobs.wait(_EXIT_NOTICE):
            return
        count = _row_jobs.waiting()
        if count:
            write_text("quorlin: keeping the Leaderboard rows of %d registered model%s before exiting (the "
                       "wait for them lasts at most %d s more); Ctrl-C leaves them to the Leaderboard's "
                       "next opening.\n"
                       % (count, "" if count == 1 else "s", math.ceil(deadline - time.monotonic())), sys.stderr)
        if _row_jobs.wait(max(0.0, deadline - _STOP_WAIT - time.monotonic())):
            return
    except KeyboardInterrupt:
        _stop_rows(_STOP_WAIT)
        _end_interrupted()
    _stop_rows(max(0.0, deadline - time.monotonic()))


def _stop_rows(wait):
    """No store request of the row thread begins any more, and none is under way when the process
    ends (as at a kill, the version is left to the opening), waiting ``wait`` seconds at most for
    one under way."""
    try:
        _STORE_CALLS.acquire(timeout=wait)
    except KeyboardInterrupt:
        pass


def _end_interrupted():
    """End the process as Python ends a script that a Ctrl-C stopped, without a traceback: the
    exit handlers run, then the process stops by the signal (status 130 in a shell)."""
    import atexit
    import signal
    import sys

    try:
        atexit._run_exitfuncs()
    except BaseException:
        pass
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass
    if os.name == "posix":
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    os._exit(130)


# The row thread holds this around each of its store requests, as one call of the store
# (``store_call``), which a fork waits for: a child forked inside one would hold the store's
# connection (maybe its write transaction) of a thread that the child does not have; and around
# each read of a stored model, outside any store call. The end of the process takes it for good
# (``_stop_rows``).
_STORE_CALLS = threading.Lock()


@contextlib.contextmanager
def _store_call():
    from quorlin.utils._store.calls import store_call

    with _STORE_CALLS, store_call():
        yield


def _after_fork_in_child():
    global _STORE_CALLS
    _STORE_CALLS = threading.Lock()
    _row_jobs.forget()


os.register_at_fork(after_in_child=_after_fork_in_child)
