"""Every chart of the comparisons, drawn by a real browser (one session for the module)."""
import numpy as np

from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.compare.reliability import CompareReliability
from quorlin.utils.helper import hash_list_dict

NAMES = ["xgb", "lgbm", "sk"]


def _finite(values):
    return int(np.sum(np.isfinite(np.asarray(values, dtype=float))))


def test_model_comparison_charts(reg_models, clf_models, groups, draw_chart):
    ds, models = reg_models
    comparer = Comparer(ds, models)
    accuracy = comparer.compare_accuracy_table()
    for metric in ("MSE", "MAE", "R2"):
        drawn = draw_chart(accuracy.options[metric])
        assert [(kind, items, shown) for kind, items, shown, _ in drawn] == [("bar", 3, 3)] * 2

    for key in ("width", "coverage"):
        [(kind, items, shown, _)] = draw_chart(comparer.compare_reliability().options[key])
        assert (kind, items, shown) == ("bar", 3, 3)

    lines = draw_chart(comparer.compare_resilience().options)
    assert [(kind, items) for kind, items, _, _ in lines] == [("line", 10)] * 3
    assert all(elements >= 1 for *_, elements in lines)

    boxes = draw_chart(comparer.compare_robustness(n_repeats=3, noise_levels=(0.1, 0.4)).options)
    assert [(kind, items, shown) for kind, items, shown, _ in boxes] == [("boxplot", 3, 3)] * 3

    clusters = comparer.compare_residual_cluster(n_clusters=4, n_estimators=8, max_depth=2)
    drawn = draw_chart(clusters.options["cluster_performance"])
    assert [kind for kind, *_ in drawn] == ["bar"] * 4
    for (_, items, shown, _), name in zip(drawn[:3], NAMES):
        assert items == 4 and shown == _finite(clusters.table[(name, "MSE")])
    assert drawn[3][1] == 4 and drawn[3][2] == int(np.sum(clusters.table[("xgb", "size")] > 0))
    [(kind, items, shown, _)] = draw_chart(clusters.options["feature_importance"])
    assert (kind, items, shown) == ("bar", 3, 3)

    cds, cmodels = clf_models
    fairness = Comparer(cds, cmodels).compare_fairness(groups, threshold=0.8)
    drawn = draw_chart(fairness.options["fairness"])
    assert [(kind, items, shown) for kind, items, shown, _ in drawn] == [("bar", 3, 3)] * 3
    drawn = draw_chart(fairness.options["distance"])
    # The group given by weights has no distance: two bars of three per model.
    assert [(kind, items, shown) for kind, items, shown, _ in drawn] == [("bar", 3, 2)] * 3

    top = CompareReliability._visualize_1D_categorical_multi(
        {"a": [3.0, 2.0, 1.0], "b": [6.0, 5.0, 4.0]}, ["s1", "s2", "s3"], {"a": ["a"] * 3, "b": ["b"] * 3},
        "Top", "Width", top_n=2)
    assert [(kind, shown) for kind, _, shown, _ in draw_chart(top)] == [("bar", 2), ("bar", 2)]


def test_slicing_comparison_charts(reg_models, clf_models, groups, draw_chart):
    ds, models = reg_models
    comparer = Comparer(ds, models)

    def check_lines(chart, segments):
        drawn = draw_chart(chart)
        assert [(kind, items) for kind, items, _, _ in drawn[:-1]] == [("line", 1000)] * len(NAMES)
        assert all(elements >= 1 for *_, elements in drawn[:-1])
        assert drawn[-1][:3] == ["bar", segments, segments]

    check_lines(comparer.compare_slicing_accuracy("x1", bins=5).options, 5)
    check_lines(comparer.compare_slicing_overfit("x2", bins=4).options, 4)
    check_lines(comparer.compare_slicing_reliability("x1", bins=3).options, 3)
    check_lines(comparer.compare_slicing_robustness("x1", bins=3, n_repeats=2).options, 3)
    drawn = draw_chart(comparer.compare_slicing_accuracy("c", threshold=0.2).options)
    assert [(kind, items, shown) for kind, items, shown, _ in drawn] == [("bar", 3, 3)] * 4

    cds, cmodels = clf_models
    sliced = Comparer(cds, cmodels).compare_slicing_fairness(hash_list_dict({"g": groups["g"]}), "c")
    drawn = draw_chart(sliced.options["g"])
    scores = [sliced.table["g"][(name, "AIR")] for name in NAMES]
    assert [(kind, items) for kind, items, _, _ in drawn] == [("bar", 3)] * 4
    assert [shown for _, _, shown, _ in drawn[:3]] == [_finite(s) for s in scores]
