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
import io
import json
import os
import shutil
import sys
import time
import uuid

from tqdm import tqdm

_STEPS = 8
# The bar of the demo's steps; text is written above it.
_steps = None


def _say(text):
    tqdm.write(text)
    sys.stdout.flush()


def _step(title):
    if _steps is not None:
        _steps.update(1)
        _steps.set_postfix_str(title.split(". ", 1)[-1])
    _say("")
    _say("== " + title)


_PNG_AT_ONCE = 4
# The files a demo run wrote into its output folder, relative to it: a later run may replace
# those, and no other file.
_WRITTEN_LIST = ".quorlin-demo-files.json"
# The keys of the results whose charts the demo saves (their files start with the key).
_RESULT_KEYS = ("data_drift_test", "diagnose_accuracy_table", "diagnose_residual_analysis",
                "diagnose_residual_cluster")


class DemoOutputError(ValueError):
    """The output folder cannot take the demo's files without replacing a file of the user's."""


def _written_before(output):
    try:
        with open(os.path.join(output, _WRITTEN_LIST), encoding="utf-8") as file:
            return set(json.load(file))
    except (OSError, ValueError):
        return set()


def check_output(output):
    """Refuse, before anything is written, an output that is not a folder, and a folder holding
    a file of the names the demo writes that an earlier demo run did not write."""
    output = os.path.abspath(output)
    if os.path.exists(output) and not os.path.isdir(output):
        raise DemoOutputError("The output " + repr(output) + " is a file, not a folder: give --output a folder "
                              "(it is created when missing).")
    if not os.path.isdir(output):
        return
    ours = _written_before(output)
    candidates = ["report.html"]
    images = os.path.join(output, "images")
    if os.path.isdir(images):
        candidates += ["images/" + name for name in sorted(os.listdir(images)) if name.startswith(_RESULT_KEYS)]
    if os.path.isdir(os.path.join(output, "report.html")):
        raise DemoOutputError("The output folder " + repr(output) + " holds a folder 'report.html', where the "
                              "demo writes its report: give another --output.")
    theirs = [name for name in candidates if os.path.isfile(os.path.join(output, name)) and name not in ours]
    if theirs:
        shown = ", ".join(repr(name) for name in theirs[:3]) + (" and %d more" % (len(theirs) - 3)
                                                               if len(theirs) > 3 else "")
        raise DemoOutputError("The output folder " + repr(output) + " holds " + shown + ", which the demo did "
                              "not write and would replace: give another --output, or move "
                              + ("that file" if len(theirs) == 1 else "those files") + " away.")


def _remember_written(output, paths):
    names = _written_before(output) | {os.path.relpath(path, output).replace(os.sep, "/") for path in paths}
    with open(os.path.join(output, _WRITTEN_LIST), "w", encoding="utf-8") as file:
        json.dump(sorted(names), file, indent=0)


def _browser_available():
    return any(shutil.which(name) for name in ("chromium", "chromium-browser", "google-chrome"))


def _wait_for_files(paths, timeout=60.0, bar=None):
    """PNG exports run in background threads; wait until their files exist (or time runs out),
    counting each arrival on ``bar``."""
    deadline = time.time() + timeout
    missing = list(paths)
    while missing and time.time() < deadline:
        still = [p for p in missing if not os.path.exists(p)]
        if bar is not None:
            bar.update(len(missing) - len(still))
        missing = still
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
    that is a file, or a folder holding a file of the names the demo writes (``report.html``,
    its charts in ``images/``) that an earlier demo run did not write (``DemoOutputError``).
    The demo replaces only the files it wrote itself. With a tracking store used before, the
    listing shows the results of this run only.
    """
    global _steps
    if isinstance(data, str):
        from quorlin.data.utils.loading import check_builtin_name

        check_builtin_name(data)
    check_output(output)
    _steps = tqdm(total=_STEPS, desc="demo", unit="step", leave=True)
    try:
        return _run_demo(data, output, store, png)
    finally:
        _steps.close()
        _steps = None


def _run_demo(data, output, store, png):
    output = os.path.abspath(output)
    store = os.path.abspath(store or os.path.join(output, "mlflow_home"))
    os.makedirs(output, exist_ok=True)
    os.environ["MLFLOW_HOME"] = store
    if png is None:
        png = _browser_available()

    import pandas as pd

    import quorlin
    from quorlin import DataSet

    written = {"output": output, "store": store, "charts": []}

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
        ts.export_report(report)
        written["report"] = report
        _remember_written(output, [report])
        _say(f"report: {report}")

    _step("7. Charts")
    images = os.path.join(output, "images")
    # One chart at a time, each chosen by its name, which saves it under the file name
    # given as it stands.
    charts = [(res, name, os.path.join(images, stem))
              for res in results for name, stem in zip(res.get_figure_names(), _figure_stems(res))]
    expected = []
    pending, late = [], []
    with tqdm(total=len(charts) * (2 if png else 1), desc="charts", unit="file", leave=True) as bar:
        for res, name, path in charts:
            _save_quietly(res, name, path, "html")
            expected.append(path + ".html")
            bar.update(1)
        if png:
            for res, name, path in charts:
                # Each PNG export drives its own headless browser: keep a few running at a time.
                _save_quietly(res, name, path, "png")
                pending.append(path + ".png")
                expected.append(pending[-1])
                if len(pending) >= _PNG_AT_ONCE:
                    late += _wait_for_files(pending[:1], bar=bar)
                    pending = pending[1:]
        # PNG exports finish in background threads.
        missing = _wait_for_files(late + pending, bar=bar)
    written["charts"] = [p for p in expected if p not in missing]
    _remember_written(output, written["charts"])
    _say(f"{len(written['charts'])} chart files in {images}")
    for path in missing:
        _say(f"not written: {path}")

    _step("Where everything went")
    _say(f"output folder:  {output}")
    _say(f"tracking store: {store}")
    if "report" in written:
        _say(f"HTML report:    {written['report']}")
    return written


def _save_quietly(res, name, path, format):
    """Save one chart without its own line on where it went: the demo names the folder once."""
    with contextlib.redirect_stdout(io.StringIO()):
        res.plot_save(name=name, file_name=path, format=format)


def _figure_stems(res):
    """File stems that ``plot_save`` gives the charts of a result."""
    if res.options is None:
        return []
    stems = []
    for name in res.get_figure_names():
        if name is None:
            stems.append(res.key)
        elif isinstance(name, tuple):
            stems.append(res.key + "-" + "-".join(name))
        else:
            stems.append(res.key + "-" + name)
    return stems


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quorlin.demo", description="quorlin demo validation run")
    parser.add_argument("--data", default="TaiwanCredit",
                        help="built-in data set: BikeSharing, CaliforniaHousing, TaiwanCredit or SimuCredit "
                             "(default: %(default)s)")
    parser.add_argument("--output", default="demo_output", help="folder for the report and the charts (default: %(default)s); files of the demo's "
                             "names that an earlier demo run did not write are never replaced")
    parser.add_argument("--store", default=None, help="tracking-store folder (default: OUTPUT/mlflow_home)")
    parser.add_argument("--no-png", action="store_true", help="write HTML charts only (default: PNG too, when Chromium is found)")
    args = parser.parse_args(argv)
    from quorlin.data.utils.loading import check_builtin_name

    try:
        check_builtin_name(args.data)
        check_output(args.output)
    except (RuntimeError, DemoOutputError) as error:
        parser.error(str(error))  # a usage error: said on one line, without a traceback
    run_demo(args.data, args.output, args.store, png=False if args.no_png else None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
