"""The "Model Weakness" panel at a million rows, driven as the page drives it: seconds of each step
for one or more code trees side by side, and whether every tree drew the same tables and charts.

The table is the dashboard road's (``bench_dashboard_rows.table``: 9 numerical columns with 1%
missing, an inactive date column, two text columns encoded as ordinals, a 0/1 label), registered
through ``exp.data_load`` with four models fitted on its train split (XGBoost, a decision tree, a
random forest, LightGBM); with ``--text`` the two category columns stay text (a table of about
220 MB) and the four models are scikit-learn pipelines that encode them (gradient boosting, a tree,
a forest, a logistic regression). The steps, each through the handler the page's event calls: the panel
built and shown (Performance); each other weakness type alone (Overfit, Reliability, Robustness),
the Overfit tab's split changed to train (refused) and back, Performance again; a comparison model
ticked in the select (the issue's step); each other type with the comparison; a second comparison
model ticked; the comparison taken away; Slice Method Auto-XGB1 alone (Performance), and with one
comparison model. A run made once is answered again from the suite's memory, so the types alone
come before the comparisons (a comparison step's own target run is answered from it).
While each step runs, the running card's line is read every 0.1 s: the child prints the texts it
showed, and whether the content area showed what it showed before (or the new result) once done.

Each tree runs in a child process of its own (``--code DIR``; "installed" for the editable
install), which first walks the road on 2,000 rows unmeasured. DIR needs the native modules
beside its sources. The parent prints one column of seconds per tree and says whether each
step's segment table and chart data are those of the first tree.

    OMP_NUM_THREADS=2 QUORLIN_NUM_THREADS=2 taskset -c 0-6 python benchmarks/bench_weakness_panel_rows.py \
        [--rows 1000000] [--code /tmp/before --code installed] [--first N] [--steps "STEP;STEP"] [--profile "STEP;STEP"]
"""
import argparse
import gc
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_road import _SITE  # noqa: E402

WEAKNESS_TYPES = ("Performance", "Overfit", "Reliability", "Robustness")


def _digest(panel):
    """A digest of what the panel shows: the segment table and the chart's data (options)."""
    analysis = panel.segmented_analysis
    result = panel.switch_dict["diagnose"]["latest_result"]
    parts = []
    if analysis is not None and analysis.result is not None:
        parts.append(analysis.result.table.to_csv())
    if result is not None:
        parts.append(json.dumps(result.options, sort_keys=True, default=str))
    return hashlib.sha256("\n".join(parts).encode()).hexdigest()[:16]


def _text_dataset(frame, name):
    """The table with its two category columns kept as text (the models encode them)."""
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_inactive_features(["when"])
    ds.preprocess()
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds


def _text_models():
    """Four scikit-learn pipelines that encode the two text columns (features 9 and 10) themselves."""
    from sklearn.compose import make_column_transformer
    from sklearn.ensemble import HistGradientBoostingClassifier, RandomForestClassifier
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OrdinalEncoder
    from sklearn.tree import DecisionTreeClassifier

    from quorlin.models import QoSKLearnClassifier

    def encoded(estimator, impute=False):
        encoder = make_column_transformer((OrdinalEncoder(), [9, 10]), remainder="passthrough")
        steps = [encoder] + ([SimpleImputer()] if impute else []) + [estimator]
        return QoSKLearnClassifier(make_pipeline(*steps))

    return {"hgb": encoded(HistGradientBoostingClassifier(max_iter=50, max_depth=3, random_state=0)),
            "tree": encoded(DecisionTreeClassifier(max_depth=6, random_state=0)),
            "forest": encoded(RandomForestClassifier(n_estimators=20, max_depth=6, random_state=0)),
            "linear": encoded(LogisticRegression(max_iter=200), impute=True)}


def road(n_rows, tag, steps):
    from bench_dashboard_rows import dataset, table

    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel
    from quorlin.models import QoDecisionTreeClassifier, QoLGBMClassifier, QoRandomForestClassifier, QoXGBClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

    text = bool(os.environ.get("_BENCH_TEXT"))
    own = _text_dataset(table(n_rows), "weak" + tag) if text else dataset(table(n_rows), "weak" + tag)
    exp = Experiment(name="weak" + tag)
    exp.data_load(own, register_name="weak" + tag)
    del own
    zoo = ModelZoo(exp.get_dataset())
    if text:
        for name, model in _text_models().items():
            zoo.add_model(model, name=name)
    else:
        zoo.add_model(QoXGBClassifier(n_estimators=50, max_depth=3, random_state=0), name="xgb")
        zoo.add_model(QoDecisionTreeClassifier(max_depth=6, random_state=0), name="tree")
        zoo.add_model(QoRandomForestClassifier(n_estimators=20, max_depth=6, random_state=0), name="forest")
        zoo.add_model(QoLGBMClassifier(n_estimators=50, max_depth=3, random_state=0, verbose=-1), name="lgbm")
    zoo.train_all()
    for name in ("hgb", "tree", "forest", "linear") if text else ("xgb", "tree", "forest", "lgbm"):
        exp.register_model(name, zoo)
    del zoo
    gc.collect()
    held = {}

    def opened():
        panel = WeaknessSlicingPanel(exp, data_select_disable=exp._locked())
        panel.show_panel()
        held["panel"] = panel

    steps("open", opened, lambda: held["panel"])
    panel = held["panel"]
    others = [name for name in panel.model_select.items if name != panel.target_model_select.v_model]

    def choose(names):
        # What the page's select sends on a change: the ticked names.
        return lambda: panel.model_select.vue_change_func(list(names))

    def weakness(kind):
        widget = panel.param_widgets_dict["diagnose"]["weakness_type"]
        return lambda: widget.fire_event("change", kind)

    def split(name):
        return lambda: panel.data_select.fire_event("change", name)

    look = lambda: panel  # noqa: E731
    # Each weakness type alone first: a run made once is answered again from the suite's memory.
    for kind in WEAKNESS_TYPES[1:]:
        steps(kind.lower(), weakness(kind), look)
    steps("overfit, train split", lambda: (weakness("Overfit")(), split("train")()), look)
    steps("overfit, test split", split("test"), look)
    steps("performance", weakness("Performance"), look)
    steps("comparison chosen", choose(others[:1]), look)
    for kind in WEAKNESS_TYPES[1:]:
        steps(kind.lower() + " + comparison", weakness(kind), look)
    steps("second comparison model", choose(others[:2]), look)
    steps("comparison removed", choose([]), look)

    def slice_method(name):
        widget = panel.param_widgets_dict["diagnose"]["slice_method"]
        return lambda: widget.fire_event("change", name)

    steps("auto-xgb1", lambda: (weakness("Performance")(), slice_method("Auto-XGB1")()), look)
    steps("auto-xgb1 + comparison", choose(others[:1]), look)


class _LineWatch:
    """The texts that the panel's running card shows while a step runs, read every 0.1 s."""

    def __init__(self, panel):
        import threading

        self.panel, self.texts, self._stop = panel, [], threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.wait(0.1):
            card = self.panel.circular_progress
            if card is None or not self.panel.tab_runs.is_running_card(list(self.panel._main_area().children)):
                continue
            text = "".join(str(part) for part in card.children[-1].children)
            if not self.texts or self.texts[-1] != text:
                self.texts.append(text)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.texts


def child(n_rows, profile, first=None, only=None):
    import warnings

    warnings.simplefilter("ignore")
    road(2000, "warm", lambda name, action, look: action())
    figures = {}

    def steps(name, action, look):
        if (first is not None and len(figures) >= first) or (only and name not in only):
            return
        gc.collect()
        panel = look() if name != "open" else None
        watch = None if panel is None else _LineWatch(panel)
        start = time.perf_counter()
        if name in profile:
            import cProfile
            import pstats

            profiler = cProfile.Profile()
            profiler.enable()
            action()
            profiler.disable()
            elapsed = time.perf_counter() - start
            print("=== profile of", name, file=sys.stderr)
            pstats.Stats(profiler, stream=sys.stderr).sort_stats("cumulative").print_stats(70)
        else:
            action()
            elapsed = time.perf_counter() - start
        figures[name] = (elapsed, _digest(look()))
        print("  %-26s %8.2f s" % (name, elapsed), file=sys.stderr, flush=True)
        if watch is not None:
            texts = watch.stop()
            shown = panel._main_area().children
            print("    running line: %d texts%s; after: %s" % (
                len(texts), (": " + " | ".join(texts[:3] + (["..."] if len(texts) > 5 else []) + texts[3:][-2:]))
                if texts else "", "running card" if panel.tab_runs.is_running_card(list(shown))
                else ", ".join(type(child).__name__ + (repr(child.children) if type(child).__name__ == "Alert" else "")
                               for child in shown)), file=sys.stderr, flush=True)

    road(n_rows, "", steps)
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--code", action="append", default=[],
                        help="a code tree to run, or 'installed' (the default); may be given more than once")
    parser.add_argument("--text", action="store_true",
                        help="keep the two category columns as text, with models that encode them")
    parser.add_argument("--first", type=int, default=None, help="run only the first FIRST steps")
    parser.add_argument("--steps", default=None, help="run only these steps, separated by ';' (in the road's order)")
    parser.add_argument("--profile", default=None, help="steps to run under cProfile, separated by ';' (their profiles go to stderr)")
    args = parser.parse_args()
    if os.environ.get("_BENCH_CHILD"):
        child(int(os.environ["_BENCH_CHILD"]), (os.environ.get("_BENCH_PROFILE") or "").split(";"),
              int(os.environ.get("_BENCH_FIRST") or 0) or None,
              [step for step in (os.environ.get("_BENCH_STEPS") or "").split(";") if step])
        return
    site = tempfile.mkdtemp(prefix="bench-weak-site-")
    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write(_SITE)
    codes = args.code or ["installed"]
    print("weakness panel on %d rows, threads %s, load %.1f %.1f %.1f"
          % ((args.rows, os.environ.get("QUORLIN_NUM_THREADS", "(all)")) + os.getloadavg()))
    results = []
    for code in codes:
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, _BENCH_CHILD=str(args.rows), MLFLOW_HOME=home, _BENCH_PROFILE=args.profile or "",
                       _BENCH_FIRST=str(args.first or ""), _BENCH_STEPS=args.steps or "",
                       _BENCH_TEXT="1" if args.text else "")
            if code != "installed":
                env["QUORLIN_CODE"] = os.path.abspath(code)
                env["PYTHONPATH"] = site + os.pathsep + env.get("PYTHONPATH", "")
            done = subprocess.run([sys.executable, os.path.abspath(__file__)], env=env, stdout=subprocess.PIPE,
                                  text=True, cwd=os.path.dirname(os.path.abspath(__file__)))
            if done.returncode:
                raise SystemExit("the panel's road failed for " + code)
            results.append(json.loads(done.stdout.strip().splitlines()[-1]))
    print("%-26s" % "step" + "".join("%16s" % os.path.basename(code.rstrip("/")) for code in codes) + "   same")
    for name in results[0]:
        line = "%-26s" % name + "".join("%14.2f s" % figures[name][0] for figures in results)
        line += "   " + ("yes" if all(figures[name][1] == results[0][name][1] for figures in results) else "NO")
        print(line)
    print("load %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
