"""The dashboard's whole road on a large table, driven by the panels' own handlers: seconds and
peak memory of each step at a million rows beside the same road on 10,000 rows.

The table: 9 numerical columns with 1% of their values missing, a date column kept inactive (as
the models' message advises), two text columns encoded as ordinals, a 0/1 label. It is registered
once through ``DataSet.register`` (the yardstick) and once through ``exp.data_load``; two models
(XGBoost, a decision tree) are fitted on the train split and registered. Then, step by step, as a
user would: the registry hub's 10-row preview of the test split, Data Summary (opening and each
tab), EDA 2D, Model Test (opening, then each tab, then the other model chosen), Compare (opening, then each tab), Weakness
(opening, then a comparison model ticked). Last, the Weakness comparison again on the same table with its date
column active, with two models that read the date as its days since 1970 (``--dated-only`` runs this step
alone): the models are asked once each however many features are compared.

Each size runs in a child process of its own, which first walks the road on 2,000 rows
unmeasured (imports and first-use costs fall on no figure). A step's "peak" is the highest
resident memory while it runs above what the process held when it began (the kernel's
high-water mark, reset before each step). Last come the process's size after the registrations
and after every panel, their difference as a multiple of the table's memory, and the aims at a
million rows: Weakness with a comparison at most 20 s, Model Test's first tab and its change of
model within 10 s each, every
other step at most 5 s, the registration through ``exp.data_load`` at most 2x ``DataSet.register``,
the growth after the panels at most 3x the table and at most +450 MB. The machine may be shared: "load" says how
busy it was.

``--code DIR`` walks the road with the code tree at DIR instead of the installed one (several may
be given, each walked in turn; DIR holds the sources with the built native modules and the
chart library's scripts copied beside them, as for ``bench_road.py``), for two builds side by side.

    OMP_NUM_THREADS=2 QUORLIN_NUM_THREADS=2 python benchmarks/bench_dashboard_rows.py [--rows 10000 1000000]
        [--code /tmp/before --code installed]
"""
import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

from bench_scale import PeakMemory

# Aims at a million rows, in seconds; steps not named here aim at DEFAULT_AIM.
AIMS = {"weakness + comparison": 20, "weakness + comparison, active date": 20, "model test open": 10,
        "model test model change": 10}
DEFAULT_AIM = 5
# What the panels may hold above the registrations at a million rows, in MB.
PANELS_HELD_MB = 450
UNTIMED = ("DataSet.register", "fit models", "register models", "fit dated models")  # the yardstick and the set-up


def table(n_rows, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_rows, 9))
    logit = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] - 0.5 * X[:, 4] ** 2
    X[rng.random(X.shape) < 0.01] = np.nan
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(9)])
    frame["when"] = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, n_rows), unit="D")
    for name, levels in (("region", 6), ("product", 40)):
        codes = rng.integers(0, levels, size=n_rows)
        logit += 0.1 * (codes % 5 - 2)
        frame[name] = np.array(["%s_%d" % (name, k) for k in range(levels)], dtype=object)[codes]
    frame["y"] = (logit + rng.logistic(size=n_rows) > 0).astype(np.int64)
    return frame


def dataset(frame, name):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_inactive_features(["when"])
    ds.encode_categorical(features=["region", "product"], method="ordinal")
    ds.preprocess()
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


def _held_memory():
    """The process's resident size once the allocator has handed back what it keeps free (glibc
    keeps the pages of freed tables, so that the registrations' would otherwise hide what the
    panels hold)."""
    import ctypes

    gc.collect()
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass
    return PeakMemory().current()


def road(n_rows, tag, steps):
    """Walk the road once; ``steps(name, action)`` runs and measures each step."""
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.registry_panel import RegistryPanel
    from quorlin.models import QoDecisionTreeClassifier, QoXGBClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

    frame = table(n_rows)
    # The same table, encoded and split alike, registered both ways (the preparation is not timed).
    plain, own = dataset(frame, "plain" + tag), dataset(frame, "road" + tag)
    del frame
    steps("DataSet.register", plain.register)
    exp = Experiment(name="road" + tag)
    steps("exp.data_load", lambda: exp.data_load(own, register_name="road" + tag))
    del plain, own
    zoo = ModelZoo(exp.get_dataset())
    zoo.add_model(QoXGBClassifier(n_estimators=50, max_depth=3, random_state=0), name="xgb")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=6, random_state=0), name="tree")
    steps("fit models", zoo.train_all)
    steps("register models", lambda: [exp.register_model(name, zoo) for name in ("xgb", "tree")])
    del zoo
    gc.collect()
    held = {"registered": _held_memory()}

    hub = RegistryPanel()
    hub.show_panel()
    hub._view_dataset_({"Name": "road" + tag})
    steps("hub preview", lambda: hub.ds_registry_widget.handle_view_processing_item({"Name": "test"}))

    panels = {}

    def opened(key, opener):
        def run():
            panels[key] = opener()
        return run

    def tab(key, index):
        # The page's change of the tab list, as a click on a tab sends it.
        return lambda: panels[key].selected_item.fire_event("change", index)

    def changed(key):
        # The page's choice of the other model in the panel's "Select Model".
        def run():
            select = panels[key].target_model_select
            model_name = next(name for name in select.items if name != select.v_model)
            select.v_model = model_name
            select.fire_event("change", model_name)
        return run

    from quorlin.dashboard.panels.compare_panel import ModelComparePanel
    from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
    from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel
    from quorlin.dashboard.panels.test_panel import ModelTestPanel
    from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel

    def shown(panel_class):
        def open_panel():
            panel = panel_class(exp, data_select_disable=exp._locked())
            panel.show_panel()
            return panel
        return open_panel

    steps("data summary open", opened("summary", shown(DataSummaryPanel)))
    for index, name in enumerate(("overall", "numerical", "categorical")):
        steps("data summary " + name, tab("summary", index))
    steps("eda 2d open", opened("eda", shown(EDA2DPanel)))
    steps("model test open", opened("test", shown(ModelTestPanel)))
    for index in (1, 2, 3, 0):
        steps("model test tab %d" % index, tab("test", index))
    steps("model test model change", changed("test"))
    steps("compare open", opened("compare", shown(ModelComparePanel)))
    for index in (1, 2, 3, 0):
        steps("compare tab %d" % index, tab("compare", index))
    steps("weakness open", opened("weakness", shown(WeaknessSlicingPanel)))
    weakness = panels["weakness"]
    others = [name for name in weakness.model_list if name != weakness.target_model_select.v_model]
    steps("weakness + comparison", lambda: weakness.model_select.vue_change_func(others[:1]))
    gc.collect()
    held["panels"] = _held_memory()
    for key, panel in panels.items():
        errors = [str(child.children[0]) for child in panel._main_area().children
                  if getattr(child, "type", None) == "error"]
        if errors:
            print("  %s shows an error: %s" % (key, errors[0][:200]), file=sys.stderr)
    return held


def _days_and_numbers(rows):
    """The rows as numbers, the date column (the last feature) as its days since 1970."""
    import numpy as np
    import pandas as pd

    values = np.asarray(rows, dtype=object)
    numbers = np.empty(values.shape, dtype=float)
    numbers[:, :-1] = values[:, :-1].astype(float)
    stamps = pd.to_datetime(pd.Series(values[:, -1]))
    numbers[:, -1] = (stamps.astype("int64") / 8.64e13).where(stamps.notna(), np.nan).to_numpy(dtype=float)
    return np.nan_to_num(numbers)


def dated_road(n_rows, steps):
    """The Weakness comparison on the table with its date column active."""
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer
    from sklearn.tree import DecisionTreeClassifier

    from quorlin import DataSet
    from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing
    from quorlin.models import QoSKLearnClassifier

    frame = table(n_rows)
    ds = DataSet(name="dated")
    ds.load_dataframe(frame[[name for name in frame.columns if name not in ("when", "y")] + ["when", "y"]])
    del frame
    ds.set_target("y")
    ds.encode_categorical(features=["region", "product"], method="ordinal")
    ds.preprocess()
    ds.set_random_split(test_ratio=0.2, random_state=0)
    models = {}

    def fit():
        for name, estimator in (("linear", LogisticRegression(max_iter=200)),
                                ("tree", DecisionTreeClassifier(max_depth=6, random_state=0))):
            model = QoSKLearnClassifier(make_pipeline(FunctionTransformer(_days_and_numbers), estimator), name=name)
            models[name] = model.fit(ds.train_x, ds.train_y)

    steps("fit dated models", fit)
    analysis = WeaknessSlicing(dataset=ds, model=models["linear"])
    steps("weakness + comparison, active date",
          lambda: analysis.slicing_diagnose(compared_models=[models["tree"]], bins=5))


def child(n_rows, home):
    os.environ["MLFLOW_HOME"] = home
    import warnings

    warnings.simplefilter("ignore")
    dated_only = bool(os.environ.get("_BENCH_DATED_ONLY"))
    if not dated_only:
        road(2000, "warm", lambda name, action: action())
    dated_road(2000, lambda name, action: action())
    gc.collect()
    from quorlin.data.local_dataset import LocalDataSet

    mark = PeakMemory()
    figures = {}

    def steps(name, action):
        gc.collect()
        start_memory = mark.current()
        mark.reset()
        start = time.perf_counter()
        action()
        figures[name] = (time.perf_counter() - start, max(0, mark.peak() - start_memory))

    if dated_only:
        dated_road(n_rows, steps)
        print(json.dumps({"steps": figures}))
        return
    held = road(n_rows, "", steps)
    gc.collect()
    dated_road(n_rows, steps)
    probe = LocalDataSet()
    probe.load_registered_data(name="road")
    table_bytes = int(probe._stored("data").memory_usage(deep=True).sum())
    print(json.dumps({"steps": figures, "held": held, "table": table_bytes}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[10000, 1000000])
    parser.add_argument("--dated-only", action="store_true",
                        help="run only the Weakness comparison with the date column active")
    parser.add_argument("--code", action="append", default=[],
                        help="a code tree to walk, or 'installed' (the default); may be given more than once")
    arguments = parser.parse_args()
    if os.environ.get("_BENCH_CHILD"):
        child(int(os.environ["_BENCH_CHILD"]), os.environ["MLFLOW_HOME"])
        return
    print("load %.1f %.1f %.1f" % os.getloadavg(), "threads", os.environ.get("QUORLIN_NUM_THREADS", "(all)"))
    with tempfile.TemporaryDirectory() as site:
        for code in arguments.code or ["installed"]:
            if arguments.code:
                print("code tree %s, load %.1f" % (code, os.getloadavg()[0]))
            walk_tree(arguments, None if code == "installed" else code, site)
    print("load %.1f %.1f %.1f" % os.getloadavg())


def _code_environment(code, site):
    """This process's environment, set to run the code tree ``code`` (None: the installed one)."""
    if code is None:
        return dict(os.environ)
    from bench_road import _SITE

    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write(_SITE)
    return dict(os.environ, QUORLIN_CODE=os.path.abspath(code),
                PYTHONPATH=site + os.pathsep + os.environ.get("PYTHONPATH", ""))


def walk_tree(arguments, code, site):
    """The road at each size with the code tree ``code``, and its table of figures."""
    results = {}
    for n_rows in arguments.rows:
        with tempfile.TemporaryDirectory() as home:
            environment = dict(_code_environment(code, site), _BENCH_CHILD=str(n_rows), MLFLOW_HOME=home)
            if arguments.dated_only:
                environment["_BENCH_DATED_ONLY"] = "1"
            done = subprocess.run([sys.executable, __file__], env=environment, stdout=subprocess.PIPE, text=True,
                                  cwd=os.path.dirname(os.path.abspath(__file__)))
            if done.returncode:
                raise SystemExit("the road at %d rows failed" % n_rows)
            results[n_rows] = json.loads(done.stdout.strip().splitlines()[-1])
    sizes = list(results)
    names = list(results[sizes[0]]["steps"])
    print("%-24s" % "step" + "".join("%12s %9s" % ("%d s" % n, "MB") for n in sizes) + "   aim")
    largest = sizes[-1]
    for name in names:
        line = "%-24s" % name
        for n in sizes:
            seconds, peak = results[n]["steps"][name]
            line += "%12.2f %9.0f" % (seconds, peak / 1e6)
        if name not in UNTIMED and largest >= 1000000:
            aim = AIMS.get(name, DEFAULT_AIM)
            if name == "exp.data_load":
                aim = 2 * results[largest]["steps"]["DataSet.register"][0]
            seconds = results[largest]["steps"][name][0]
            line += "   %s %.0f s" % ("ok  " if seconds <= aim else "OVER", aim)
        print(line)
    for n in sizes:
        if "held" not in results[n]:
            continue
        held, table_bytes = results[n]["held"], results[n]["table"]
        grown = held["panels"] - held["registered"]
        print("%d rows: table %.0f MB; process %.0f MB after the registrations, %.0f MB after the panels "
              "(+%.0f MB, %.1fx the table; aim 3x%s)" % (
                  n, table_bytes / 1e6, held["registered"] / 1e6, held["panels"] / 1e6, grown / 1e6,
                  grown / table_bytes, "" if n < 1000000 else ", and at most +%d MB: %s" % (
                      PANELS_HELD_MB, "ok" if grown <= PANELS_HELD_MB * 1e6 else "OVER")))


if __name__ == "__main__":
    main()
