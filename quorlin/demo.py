"""A demo validation run on a built-in data set.

Runs the road of one request end to end: load a built-in table, split it, preprocess where the
pipeline is available, train a few wrapped models in a model zoo, print the leaderboard, run the
diagnostics, register the results in a local tracking store, and write the HTML report and the
charts (HTML, and PNG where a browser is present) into an output folder.

Usage::

    python -m quorlin.demo [--data TaiwanCredit] [--output demo_output] [--store DIR]
"""
import argparse
import contextlib
import hashlib
import io
import json
import os
import re
import shutil
import sys
import time
import uuid

from tqdm import tqdm

from quorlin.utils._progress import progress_bar
from lumaplot._streams import flush_quietly, lost_text, write_text

_STEPS = 8
# The bar of the demo's steps; text is written above it. A step takes seconds to minutes: the bar
# gives the time gone, not a rate nor a time left.
_steps = None
_STEPS_FORMAT = "{l_bar}{bar}| {n_fmt}/{total_fmt} [{elapsed}{postfix}]"
# The steps begun on the bar.
_begun = 0


def _say(text):
    """A line of the demo's account on standard output, above its progress bars. A reader gone
    (the output piped into ``head``, say) silences the account, not the demo (``write_text``)."""
    with tqdm.external_write_mode(file=sys.stdout):
        write_text(text + "\n", sys.stdout)


def _step(title):
    global _begun
    if _steps is not None:
        # A step is counted once it has ended: the one before this one has.
        if _begun:
            _steps.update(1)
        _begun += 1
        _steps.set_postfix_str(title.split(". ", 1)[-1])
    _say("")
    _say("== " + title)


_PNG_AT_ONCE = 4
# The files a demo run wrote into its output folder, relative to it, each with the SHA-256
# digest of what it wrote: a later run may replace those as they stand, and no other file.
_WRITTEN_LIST = ".quorlin-demo-files.json"
# The keys of the results whose charts the demo saves: a chart's file is named by its result's
# key, alone or followed by "-" and the figure's name.
_RESULT_KEYS = ("data_drift", "diagnose_accuracy_table", "diagnose_residual", "diagnose_residual_cluster")
_CHART_ENDINGS = (".html", ".png")
# Opening a file with this flag fails on a link instead of following it.
_NO_LINK = getattr(os, "O_NOFOLLOW", 0)


class DemoOutputError(ValueError):
    """The output folder cannot take the demo's files without replacing a file of the user's."""


def _is_chart_name(name):
    stem, ending = os.path.splitext(name)
    return ending in _CHART_ENDINGS and any(stem == key or stem.startswith(key + "-") for key in _RESULT_KEYS)


def _refuse_link(output, name):
    """Refuse ``name`` in ``output`` when it is a link: the demo neither writes nor reads
    through one (a link there could lead its files anywhere)."""
    if os.path.islink(os.path.join(output, name)):
        raise DemoOutputError("The output folder " + repr(output) + " holds " + repr(name) + " as a link, "
                              "which the demo does not follow: give another --output, or remove the link.")


def _digest(path):
    """The SHA-256 digest of the file at ``path``, read without following a link."""
    digest = hashlib.sha256()
    with os.fdopen(os.open(path, os.O_RDONLY | _NO_LINK), "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _written_before(output):
    """The files an earlier demo run wrote into ``output``: name -> digest of what it wrote. A
    list it cannot read, or one without digests, vouches for no file."""
    _refuse_link(output, _WRITTEN_LIST)
    try:
        with os.fdopen(os.open(os.path.join(output, _WRITTEN_LIST), os.O_RDONLY | _NO_LINK),
                       encoding="utf-8") as file:
            listed = json.load(file)
    except (OSError, ValueError):
        return {}
    if not isinstance(listed, dict):
        return {}
    return {name: digest for name, digest in listed.items() if isinstance(digest, str)}


def _refuse_theirs(output, names, ours):
    """Refuse, naming them, those of ``names`` (relative to ``output``) that are links, or files
    that are not, as they stand, what the demo wrote (``ours``)."""
    theirs, changed = [], []
    for name in names:
        _refuse_link(output, name)
        path = os.path.join(output, name)
        if not os.path.lexists(path):
            continue
        if name not in ours or not os.path.isfile(path):
            theirs.append(name)
        elif _digest(path) != ours[name]:
            changed.append(name)
    if theirs or changed:
        def shown(names):
            return ", ".join(repr(name) for name in names[:3]) + (" and %d more" % (len(names) - 3)
                                                                 if len(names) > 3 else "")

        held = []
        if theirs:
            held.append(shown(theirs) + ", which the demo did not write and would replace")
        if changed:
            held.append(shown(changed) + (", which was" if len(changed) == 1 else ", which were")
                        + " changed since the demo wrote " + ("it" if len(changed) == 1 else "them")
                        + " and would be replaced")
        raise DemoOutputError("The output folder " + repr(output) + " holds " + "; and ".join(held)
                              + ": give another --output, or move "
                              + ("that file" if len(theirs) + len(changed) == 1 else "those files") + " away.")


def _refuse_dangling(given, what="output", option="--output"):
    """Refuse a folder (the output, or the store) whose nearest existing part is a link that
    leads nowhere: creating the folder would follow it."""
    path = given
    while not os.path.lexists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    if os.path.islink(path) and not os.path.exists(path):
        raise DemoOutputError("The " + what + " " + repr(given) + (" is" if path == given else " lies under "
                              + repr(path) + ",") + " a link that leads nowhere, which the demo does not follow: "
                              "give another " + option + ", or remove the link.")


def _refuse_file(given, what="output", option="--output"):
    """Refuse a folder (the output, or the store) that is a file, a link to one, or lies under
    one: the folder could not be made, or the demo would first run its steps and then fail."""
    path = given
    while not os.path.lexists(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    if not os.path.isdir(path):
        raise DemoOutputError("The " + what + " " + repr(given) + (" is" if path == given else " lies under "
                              + repr(path) + ",") + (" a link to a file" if os.path.islink(path) else " a file")
                              + ", not a folder: give " + option + " a folder (it is created when missing).")


def check_store(store):
    """Refuse, before anything is written, a tracking-store folder at a link that leads nowhere,
    or at (or under) a file or a link to one."""
    if store is not None:
        _refuse_dangling(os.path.abspath(store), "store", "--store")
        _refuse_file(os.path.abspath(store), "store", "--store")


def check_output(output):
    """Refuse, before anything is written, an output that is not a folder, and a folder holding
    a link where the demo writes or reads, or a file of the names the demo writes that is not
    what an earlier demo run wrote there."""
    output = os.path.abspath(output)
    _refuse_dangling(output)
    _refuse_file(output)
    if not os.path.isdir(output):
        return
    for name in (_WRITTEN_LIST, "images", "report.html"):
        _refuse_link(output, name)
    ours = _written_before(output)
    if os.path.isdir(os.path.join(output, "report.html")):
        raise DemoOutputError("The output folder " + repr(output) + " holds a folder 'report.html', where the "
                              "demo writes its report: give another --output.")
    images = os.path.join(output, "images")
    if os.path.lexists(images) and not os.path.isdir(images):
        raise DemoOutputError("The output folder " + repr(output) + " holds a file 'images', where the demo "
                              "writes its charts: give another --output.")
    candidates = ["report.html"]
    if os.path.isdir(images):
        candidates += ["images/" + name for name in sorted(os.listdir(images)) if _is_chart_name(name)]
    _refuse_theirs(output, candidates, ours)


# The run's own folder of drafts in the output folder, and the drafts of its list of files;
# each name is the prefix and a name as a registration's staging folder has, which says which
# process made it.
_WORK_PREFIX = ".quorlin-demo-writing-"
_LIST_DRAFT_PREFIX = ".quorlin-demo-files-"
# Before a run's folder was named by its process, it was this prefix and 8 random characters.
_UNOWNED_WORK = re.compile(re.escape(_WORK_PREFIX) + "[a-z0-9_]{8}")


def _draft_name(prefix):
    from quorlin.utils._process_names import _own_identity

    return prefix + _own_identity() + "-" + uuid.uuid4().hex[:16]


def _left_by_ended_run(name, prefix):
    from quorlin.utils._process_names import _process_gone

    return name.startswith(prefix) and _process_gone(name[len(prefix):])


def _remove_left_drafts(output):
    """Remove the drafts that runs killed while writing left in ``output``: those of processes
    that have ended (a run under way keeps its own), never a link or another file."""
    for name in os.listdir(output):
        path = os.path.join(output, name)
        if _left_by_ended_run(name, _WORK_PREFIX) or _UNOWNED_WORK.fullmatch(name):
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
        elif _left_by_ended_run(name, _LIST_DRAFT_PREFIX) and os.path.isfile(path) and not os.path.islink(path):
            with contextlib.suppress(OSError):
                os.remove(path)


class _WrittenFiles:
    """The demo's list of what it wrote in the output folder, saved again as each file lands.

    Each file is written in a folder of the run's own inside the output, then moved to its
    name: an interrupted write leaves no part of a file under that name, and the move replaces
    the name itself, never the target of a link put there meanwhile.
    """

    def __init__(self, output):
        self.output = output
        self.files = _written_before(output)
        _remove_left_drafts(output)
        self.work = os.path.join(output, _draft_name(_WORK_PREFIX))
        os.mkdir(self.work, 0o700)

    def refuse_theirs(self, names):
        _refuse_theirs(self.output, names, self.files)

    def draft(self, name):
        """Where to write the file that becomes ``name``."""
        return os.path.join(self.work, name.replace("/", os.sep))

    @contextlib.contextmanager
    def writing(self, name):
        """The block that writes the draft of ``name``: an error that names the draft (a full
        disk) names the file it was to become."""
        try:
            yield
        except OSError as error:
            if error.filename != self.draft(name) or error.errno is None:
                raise
            raise OSError(error.errno, error.strerror, os.path.join(self.output, name)) from None

    def said_of(self, name, text):
        """``text`` (why the draft of ``name`` was not written) naming the file it was to become."""
        return str(text).replace(repr(self.draft(name)), repr(os.path.join(self.output, name)))

    def put(self, name):
        """Move the finished draft of ``name`` to its place, and record it."""
        draft = self.draft(name)
        digest = _digest(draft)
        self.refuse_theirs([name])
        try:
            os.replace(draft, os.path.join(self.output, name))
        finally:
            # Recorded once it is in place, also when an interruption comes right after the move.
            if not os.path.lexists(draft):
                self.files[name] = digest
                self._save()

    def _save(self):
        temporary = os.path.join(self.output, _draft_name(_LIST_DRAFT_PREFIX))
        handle = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _NO_LINK, 0o600)
        try:
            with os.fdopen(handle, "w", encoding="utf-8") as file:
                json.dump(dict(sorted(self.files.items())), file, indent=0)
            os.replace(temporary, os.path.join(self.output, _WRITTEN_LIST))
        except BaseException:
            with contextlib.suppress(OSError):
                os.remove(temporary)
            raise

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def _browser_available():
    return any(shutil.which(name) for name in ("chromium", "chromium-browser", "google-chrome"))


def _wait_for_images(record, names, done, failed, bar=None, wait=True):
    """PNG exports run in background threads; wait until each of the images ``names`` is
    written or its export has ended without it (each export waits for its page as long as the
    page shows progress, and then gives up), moving each to its place as it arrives (added to
    ``done``) and counting it on ``bar``; an export that ended without its image adds (name,
    why) to ``failed``, and the demo tells it itself, once. Without ``wait``, only those that
    have ended are taken. Returns the names still under way."""
    from lumaplot.render.local_server.local_endpoints.js2py import wait_for_image
    from lumaplot.render.utils import take_lost_images

    missing = list(names)
    while missing:
        still = []
        for name in missing:
            arrived, error = wait_for_image(record.draft(name), 0)
            if not arrived:
                still.append(name)
            elif error is None:
                record.put(name)
                done.append(name)
            else:
                failed.append((name, record.said_of(name, error)))
                take_lost_images([record.draft(name)])
        if bar is not None:
            bar.update(len(missing) - len(still))
        missing = still
        if missing and not wait:
            break
        if missing:
            time.sleep(0.25)
    return missing


def _models_for(task_type):
    """Two boosted models and one scikit-learn model, small enough for a demo."""
    from quorlin.models import (QoLGBMClassifier, QoLGBMRegressor, QoSKLearnClassifier,
                                QoSKLearnRegressor, QoXGBClassifier, QoXGBRegressor)

    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    if task_type == "Classification":
        from sklearn.linear_model import LogisticRegression

        return [
            QoXGBClassifier(n_estimators=100, max_depth=3, learning_rate=0.1, n_jobs=2),
            QoLGBMClassifier(n_estimators=100, num_leaves=15, learning_rate=0.1, n_jobs=2, verbose=-1),
            QoSKLearnClassifier(
                make_pipeline(SimpleImputer(), StandardScaler(), LogisticRegression(max_iter=500)),
                name="LogisticRegression"),
        ]
    from sklearn.linear_model import Ridge

    return [
        QoXGBRegressor(n_estimators=100, max_depth=3, learning_rate=0.1, n_jobs=2),
        QoLGBMRegressor(n_estimators=100, num_leaves=15, learning_rate=0.1, n_jobs=2, verbose=-1),
        QoSKLearnRegressor(
            make_pipeline(SimpleImputer(), StandardScaler(), Ridge(alpha=1.0)), name="Ridge"),
    ]


def run_demo(data="TaiwanCredit", output="demo_output", store=None, png=None):
    """Run the demo and return a dictionary of what was written where.

    ``data`` is a built-in data-set name or a data frame whose last column is the target;
    ``png`` None writes PNG charts when a browser is found. Progress bars show the steps,
    the training of the model zoo and the chart export. A name that is not built in is
    refused, naming it and the built-in ones, before any folder is created; so is an output
    that is a file, or a folder holding a link where the demo writes or reads, or a file of the
    names the demo writes (``report.html``, its charts in ``images/``) that is not, as it
    stands, what an earlier demo run wrote there, or a store at a link that leads nowhere or
    at a file (``DemoOutputError``). The demo replaces only
    the files it wrote itself, and records each one as it lands, so that an interrupted run
    can be run again. With a tracking store used before, the
    listing shows the results of this run only.
    """
    global _steps, _begun
    if isinstance(data, str):
        from quorlin.data.utils.loading import check_builtin_name

        check_builtin_name(data)
    check_output(output)
    check_store(store)
    _steps = progress_bar(total=_STEPS, desc="demo", unit="step", leave=True, bar_format=_STEPS_FORMAT)
    _begun = 0
    try:
        written = _run_demo(data, output, store, png)
        if _begun:
            _steps.update(1)  # the last step has ended too
        return written
    finally:
        _steps.close()
        _steps = None


def _run_demo(data, output, store, png):
    output = os.path.abspath(output)
    store = os.path.abspath(store or os.path.join(output, "mlflow_home"))
    os.makedirs(output, exist_ok=True)
    if png is None:
        png = _browser_available()
    record = _WrittenFiles(output)
    # The demo's store for its own steps only: the caller's home is theirs again afterwards.
    home = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = store
    try:
        return _run_steps(data, output, store, png, record)
    finally:
        if home is None:
            os.environ.pop("MLFLOW_HOME", None)
        else:
            os.environ["MLFLOW_HOME"] = home
        record.close()


def _run_steps(data, output, store, png, record):

    import pandas as pd

    import quorlin
    from quorlin import DataSet

    written = {"output": output, "store": store, "charts": [], "not_written": []}

    _step("1. Data set")
    ds = DataSet()
    if isinstance(data, str):
        ds.load(data)
    else:
        # A table of the caller's: the last column is the target.
        ds.load_dataframe(data)
        data = "the given table"
    ds.set_random_split()
    _say(f"loaded {data!r}: {ds.shape[0]} rows, {ds.shape[1]} columns; task: {ds.task_type}; "
         f"target: {ds.target_feature_name}")
    _say(f"train rows: {len(ds.train_idx)}, test rows: {len(ds.test_idx)}")
    meta = pd.DataFrame(
        {"type": ds.all_feature_types}, index=pd.Index(ds.all_feature_names, name="feature"))
    _say(meta.to_string())

    _step("2. Preprocessing")
    try:
        ds.impute_missing()
        ds.preprocess()
        _say("missing values imputed")
    except NotImplementedError as exc:
        _say(f"skipped ({exc})")

    _step("3. Data drift between train and test")
    drift = ds.data_drift_test(dataset1="train", dataset2="test", distance_metric="PSI")
    top = drift.table if isinstance(drift.table, pd.DataFrame) else None
    if top is not None:
        _say(top.head(10).to_string())

    _step("4. Model zoo")
    models = _models_for(ds.task_type)
    trained = models
    if hasattr(quorlin, "ModelZoo"):
        zoo = quorlin.ModelZoo(ds)
        for model in models:
            zoo.add_model(model)
        zoo.train_all()
        board = zoo.leaderboard()
        _say(board.to_string())
        trained = [zoo.get_model(model.name) for model in models]
        registered_name = f"demo-{models[0].name}"
        zoo.register(models[0].name, register_name=registered_name)
        _say(f"registered model {models[0].name!r} in the tracking store as {registered_name!r}")
    else:
        X, y, w = ds.get_X_y_data("train")
        for model in models:
            model.fit(X, y, sample_weight=w)
        _say("trained: " + ", ".join(m.name for m in models))

    results = [drift]
    if hasattr(quorlin, "TestSuite"):
        _step("5. Diagnostics")
        ts = quorlin.TestSuite(ds, trained[0], name="demo")
        acc = ts.diagnose_accuracy_table()
        _say(acc.table.to_string() if isinstance(acc.table, pd.DataFrame) else str(acc.table))
        results.append(acc)
        further = [("diagnose_residual_analysis", {"use_prediction": True}),
                   ("diagnose_residual_cluster", {"cluster_method": "rf", "n_clusters": 5})]
        for method, kwargs in further:
            try:
                results.append(getattr(ts, method)(**kwargs))
                _say(f"{method}: done")
            except NotImplementedError as exc:
                _say(f"{method}: skipped ({exc})")

        _step("6. Registry and report")
        # A store used before keeps earlier runs' results: this run's carry a mark of its own.
        run_mark = uuid.uuid4().hex
        for res in results:
            ts.register(res.key, res, tags={"demo_run": run_mark})
        listed = ts.list_registered_tests()
        ours = listed["Tags"].map(lambda tags: isinstance(tags, dict) and tags.get("demo_run") == run_mark)
        _say("registered in the experiment 'demo':")
        _say(listed.loc[ours, ["Name", "Start Time"]].to_string())
        if (~ours).any():
            _say(f"(the store also holds {int((~ours).sum())} results of earlier runs)")
        report = os.path.join(output, "report.html")
        record.refuse_theirs(["report.html"])
        with record.writing("report.html"):
            ts.export_report(record.draft("report.html"))
        record.put("report.html")
        written["report"] = report
        _say(f"report: {report}")

    _step("7. Charts")
    images = os.path.join(output, "images")
    # One chart at a time, each chosen by its name, which saves it under the file name
    # given as it stands.
    charts = [(res, name, "images/" + stem)
              for res in results for name, stem in zip(res.get_figure_names(), _figure_stems(res))]
    endings = (".html", ".png") if png else (".html",)
    # Every name about to be written is guarded before the first is.
    _refuse_link(output, "images")
    record.refuse_theirs([chart + ending for _res, _name, chart in charts for ending in endings])
    os.makedirs(images, exist_ok=True)
    os.makedirs(record.draft("images"), exist_ok=True)
    done, failed = [], []
    pending = []
    with progress_bar(total=len(charts) * len(endings), desc="charts", unit="file", leave=True) as bar:
        for res, name, chart in charts:
            with record.writing(chart + ".html"):
                _save_quietly(res, name, record.draft(chart), "html")
            record.put(chart + ".html")
            done.append(chart + ".html")
            bar.update(1)
        if png:
            for res, name, chart in charts:
                # Each PNG export drives its own headless browser: keep a few running at a time.
                # Those that have ended are taken first, so that the demo tells a lost image
                # itself rather than the next export.
                pending = _wait_for_images(record, pending, done, failed, bar=bar, wait=False)
                while len(pending) >= _PNG_AT_ONCE:
                    time.sleep(0.25)
                    pending = _wait_for_images(record, pending, done, failed, bar=bar, wait=False)
                _save_quietly(res, name, record.draft(chart), "png")
                pending.append(chart + ".png")
        # PNG exports finish in background threads: the demo waits for each to end.
        _wait_for_images(record, pending, done, failed, bar=bar)
    written["charts"] = [os.path.join(output, name) for name in done]
    written["not_written"] = [(os.path.join(output, name), why) for name, why in failed]
    _say(f"{len(written['charts'])} chart files in {images}")
    for path, why in written["not_written"]:
        # The reason is a sentence of its own (its last words often in brackets already).
        _say(f"not written: {path}: {why}" + ("" if str(why).endswith(".") else "."))

    _step("Where everything went")
    _say(f"output folder:  {output}")
    _say(f"tracking store: {store}")
    if "report" in written:
        _say(f"HTML report:    {written['report']}")
    return written


def _save_quietly(res, name, path, format):
    """Save one chart without its own line on where it went, the demo naming the folder once,
    and without its warning of an image not written, which would name the drafts' folder: the
    demo tells each lost image itself, once, at the path it was meant for."""
    from quorlin.utils._warning import quiet_thread

    with contextlib.redirect_stdout(io.StringIO()), quiet_thread():
        res.plot_save(name=name, file_name=path, format=format)


def _figure_stems(res):
    """File stems that ``plot_save`` gives the charts of a result: a figure name (which holds
    feature names) made safe for one file name, as ``plot_save`` makes it."""
    from quorlin.utils.results import _safe_figure_part

    if res.options is None:
        return []
    stems = []
    for name in res.get_figure_names():
        if name is None:
            stems.append(res.key)
        elif isinstance(name, tuple):
            stems.append(res.key + "-" + _safe_figure_part("-".join(name)))
        else:
            stems.append(res.key + "-" + _safe_figure_part(name))
    return stems


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorlin.demo", description="quorlin demo validation run")
    parser.add_argument("--data", default="TaiwanCredit",
                        help="built-in data set: BikeSharing, CaliforniaHousing, TaiwanCredit or SimuCredit "
                             "(default: %(default)s)")
    parser.add_argument("--output", default="demo_output", help="folder for the report and the charts (default: %(default)s); files of the demo's "
                             "names that an earlier demo run did not write are never replaced, and links there "
                             "are refused")
    parser.add_argument("--store", default=None, help="tracking-store folder (default: OUTPUT/mlflow_home)")
    parser.add_argument("--no-png", action="store_true", help="write HTML charts only (default: PNG too, when Chromium is found)")
    args = parser.parse_args(argv)
    from quorlin.data.utils.loading import check_builtin_name

    try:
        check_builtin_name(args.data)
        check_output(args.output)
        check_store(args.store)
    except (RuntimeError, DemoOutputError) as error:
        parser.error(str(error))  # a usage error: said on one line, without a traceback
    from quorlin.utils._interrupts import ctrl_c_kept

    try:
        # A Ctrl-C that lands in a finaliser (a chart's temporary file, a database object's)
        # would be printed as ignored and lost: at any step it ends the run.
        with ctrl_c_kept():
            written = run_demo(args.data, args.output, args.store, png=False if args.no_png else None)
    except DemoOutputError as error:  # a file put in the folder while the demo ran
        parser.error(str(error))
    # Text that another writer left buffered for a stream that has gone would fail Python's flush
    # at exit (status 120): the run's status is that of its files and its account, below.
    flush_quietly(sys.stdout)
    flush_quietly(sys.stderr)
    # Its account on standard output (what each step found, the leaderboard, where everything
    # went) is the demo's own output: one cut short by a failed write while its reader was there
    # (a full disk, say) makes a run that did not do all it should, its files whole all the same.
    # A reader that left (``| head``) had read what it wanted.
    lost = lost_text(sys.stdout)
    if lost is not None:
        why = os.strerror(lost.errno) if getattr(lost, "errno", None) else str(lost)
        write_text(f"{parser.prog}: its account on standard output is incomplete, a write failed ({why}); "
                   f"the files it wrote are whole in {written['output']}\n", sys.stderr)
    # Files it could not write (listed above) make a run that did not do all it should.
    return 1 if written.get("not_written") or lost is not None else 0


if __name__ == "__main__":
    sys.exit(main())
