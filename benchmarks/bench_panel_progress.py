"""Every long run of the dashboard's test panels on a large table, driven through the handlers the
page's events call: the seconds of each run, what the running card's line said while it ran (the
steps it named, "model 2 of 3", "feature 7 of 11"), and what the content area showed once done.

The table is the dashboard road's (``bench_dashboard_rows.table``), registered through
``exp.data_load`` with two protected columns (gender, age) and three models fitted on its train
split (XGBoost of depth 2, which the inherent interpretation can take apart, a decision tree and
a random forest). The runs: Model Test (its opening, each other tab, each other resilience method),
Compare (its opening and each other tab), Explainability (the inherent interpretation of
the XGBoost model, the post-hoc one, the local tab, each way), Fairness (two groups, then each tab).
The texts are those the card was given, heard as they are set (not sampled in time).

    OMP_NUM_THREADS=2 QUORLIN_NUM_THREADS=2 python benchmarks/bench_panel_progress.py [--rows 200000] [--only PANEL]
"""
import argparse
import gc
import os
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def _experiment(n_rows):
    import numpy as np
    import pandas as pd
    from bench_dashboard_rows import dataset, table

    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoDecisionTreeClassifier, QoRandomForestClassifier, QoXGBClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

    own = dataset(table(n_rows), "progress")
    rng = np.random.default_rng(0)
    own.set_protected_data(pd.DataFrame({"gender": rng.choice(["F", "M"], n_rows),
                                         "age": rng.integers(18, 80, n_rows)}))
    own.preprocess()
    own.set_random_split(test_ratio=0.2, random_state=0)
    exp = Experiment(name="progress")
    exp.data_load(own, register_name="progress")
    del own
    zoo = ModelZoo(exp.get_dataset())
    zoo.add_model(QoXGBClassifier(n_estimators=50, max_depth=2, random_state=0), name="xgb")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=6, random_state=0), name="tree")
    zoo.add_model(QoRandomForestClassifier(n_estimators=20, max_depth=6, random_state=0), name="forest")
    zoo.train_all(silent=True)
    for name in ("xgb", "tree", "forest"):
        exp.register_model(name, zoo)
    gc.collect()
    return exp


class _Heard:
    """The texts the running card's line is given while a run goes on."""

    def __init__(self, panel):
        self.texts = []
        panel.circular_progress.children[-1].observe(
            lambda change: self.texts.append("".join(map(str, change["new"]))), names="children")

    def steps(self):
        return [text.split("... ", 1)[1].rsplit(" (", 1)[0] for text in self.texts if text.endswith("%)")]


def _tab(panel, key):
    index = list(panel.switch_dict).index(key)
    panel.selected_item.v_model = index
    return lambda: panel.selected_item.fire_event("change", index)


def _setting(panel, tab, key, value):
    from quorlin.dashboard.custom_widgets import QuorlinNumberField

    def run():
        widget = panel.param_widgets_dict[tab][key]
        widget.v_model = value
        if isinstance(widget, QuorlinNumberField):
            widget.vue_change_func(value)
        else:
            widget.fire_event("change", value)
    return run


def _add_group(panel, feature):
    # The group editor's own choice of sets: the first two categories, or the range cut at its median.
    panel.select_feature.v_model = feature
    panel.category_change(panel.select_feature, "change", feature)
    panel.add_one_line(panel.add_but, "click", None)


def road(exp, only, report):
    from quorlin.dashboard.panels.compare_panel import ModelComparePanel
    from quorlin.dashboard.panels.explainability_panel import INHERENT, POST_HOC, ExplainabilityPanel
    from quorlin.dashboard.panels.fairness_panel import FairnessPanel
    from quorlin.dashboard.panels.test_panel import ModelTestPanel

    def run(panel_name, name, panel, action):
        if only and panel_name not in only:
            return
        heard = _Heard(panel)
        start = time.perf_counter()
        action()
        seconds = time.perf_counter() - start
        area = panel._main_area().children
        after = ("running card" if panel.tab_runs.is_running_card(list(area))
                 else ", ".join(type(child).__name__ + (repr(child.children)[:120] if type(child).__name__ == "Alert"
                                                        else "") for child in area))
        report(panel_name + ": " + name, seconds, heard.steps(), after)

    def opened(panel_class):
        panel = panel_class(exp, data_select_disable=exp._locked())
        panel.show_panel()
        return panel

    if not only or "test" in only:
        # The opening runs the first tab behind the card the widget shows once it is drawn.
        start = time.perf_counter()
        test = opened(ModelTestPanel)
        report("test: open (performance)", time.perf_counter() - start, [], "")
        for key in ("reliability", "robustness", "resilience"):
            run("test", key, test, _tab(test, key))
        for method in ("worst-cluster", "outer-sample", "hard-sample"):
            run("test", "resilience " + method, test, _setting(test, "resilience", "method", method))
        run("test", "other model", test, lambda: (setattr(test.target_model_select, "v_model", "tree"),
                                                  test.target_model_select.fire_event("change", "tree")))
    if not only or "compare" in only:
        compare = opened(ModelComparePanel)
        compare.model_select.v_models = ["xgb", "tree", "forest"]
        run("compare", "three models (performance)", compare,
            lambda: compare.model_select.vue_change_func(["xgb", "tree", "forest"]))
        for key in ("reliability", "robustness", "resilience"):
            run("compare", key, compare, _tab(compare, key))
    if not only or "explain" in only:
        explain = opened(ExplainabilityPanel)
        explain.model_select.v_model = "xgb"
        run("explain", "xgb (global inherent)", explain, lambda: explain.model_select.fire_event("change", "xgb"))
        run("explain", "global post-hoc", explain, _setting(explain, "global", "method", POST_HOC))
        run("explain", "local", explain, _tab(explain, "local"))
        run("explain", "local post-hoc", explain, _setting(explain, "local", "method", POST_HOC))
        run("explain", "local inherent", explain, _setting(explain, "local", "method", INHERENT))
    if not only or "fairness" in only:
        fair = opened(FairnessPanel)
        _add_group(fair, "gender")
        _add_group(fair, "age")
        for key in ("metrics", "diagnose"):
            run("fairness", key + " (3 models)", fair, _tab(fair, key))
        fair.model_select.v_model = ["xgb"]
        run("fairness", "one model", fair, lambda: fair.connect_model(fair.model_select, "change", ["xgb"]))
        for key in ("metrics", "diagnose", "two_sample_test", "thresholding", "binning"):
            run("fairness", key, fair, _tab(fair, key))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--only", action="append", default=[], choices=["test", "compare", "explain", "fairness"])
    arguments = parser.parse_args()
    warnings.simplefilter("ignore")
    print("panel runs on %d rows, threads %s, load %.1f %.1f %.1f"
          % ((arguments.rows, os.environ.get("QUORLIN_NUM_THREADS", "(all)")) + os.getloadavg()), flush=True)
    with tempfile.TemporaryDirectory() as home:
        os.environ["MLFLOW_HOME"] = home
        exp = _experiment(arguments.rows)

        def report(name, seconds, steps, after):
            said = "-" if not steps else "%d steps: %s" % (len(steps), " | ".join(
                steps[:2] + (["..."] if len(steps) > 3 else []) + steps[2:][-1:]))
            print("%-40s %8.2f s  %s%s" % (name, seconds, said, ("; after: " + after) if after else ""), flush=True)

        road(exp, arguments.only, report)
    print("load %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
