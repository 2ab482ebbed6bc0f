"""Parsed ensembles and region maps of XGBoost, LightGBM and CatBoost models."""
import json
import os

import numpy as np
import pytest

from quorlin.models.directrs.tree_parsers import (
    CatBoostTreeParser,
    LGBMTreeParser,
    XGBTreeParser,
    _get_parser,
)

KEYS = ["trees", "bias", "n_features", "leaf_id_maps", "tree_n_leaves", "leaf_values"]


def raw_score(model, X):
    """The library's own raw (margin) prediction."""
    import xgboost

    estimator = getattr(model, "estimator", model)
    if hasattr(estimator, "get_booster"):
        return estimator.get_booster().predict(xgboost.DMatrix(X), output_margin=True).astype(float)
    if hasattr(estimator, "booster_"):
        return estimator.booster_.predict(X, raw_score=True)
    return estimator.predict(X, prediction_type="RawFormulaVal")


def parsed_output(parser, model, X):
    """bias plus the leaf value of every tree at each row's routed leaf."""
    parsed = parser.parse(model)
    regions = parser.extract_regions(model, X, len(parsed["trees"]))
    return parsed["bias"] + sum(values[regions[:, t]] for t, values in enumerate(parsed["leaf_values"]))


@pytest.mark.parametrize("library, parser_class", [("xgboost", XGBTreeParser), ("lightgbm", LGBMTreeParser),
                                                   ("catboost", CatBoostTreeParser)])
def test_parsed_ensemble_describes_the_model(base_models, rs_data, library, parser_class):
    model = base_models[library]
    parser = _get_parser(model)
    assert type(parser) is parser_class
    parsed = parser.parse(model)
    assert list(parsed) == KEYS and parsed["n_features"] == 4
    assert len(parsed["trees"]) == len(parsed["leaf_id_maps"]) == len(parsed["tree_n_leaves"]) == 12
    for tree, id_map, count, values in zip(parsed["trees"], parsed["leaf_id_maps"], parsed["tree_n_leaves"],
                                           parsed["leaf_values"]):
        leaves = tree["leaves"]
        assert [leaf["seq_idx"] for leaf in leaves.values()] == list(range(count)) == sorted(id_map.values())
        assert len(values) == count and values.dtype == np.float64
        for raw, leaf in leaves.items():
            assert list(leaf) == ["path", "value", "cover", "seq_idx"]
            assert id_map[raw] == leaf["seq_idx"] and values[leaf["seq_idx"]] == leaf["value"]
            assert all(list(step) == ["feature", "gain", "cover"] and 0 <= step["feature"] < 4 for step in leaf["path"])
    X = rs_data[0]
    regions = parser.extract_regions(model, X, 12)
    assert regions.dtype == np.int64 and regions.shape == (300, 12)
    # Bias and routed leaf values add up to the library's own raw prediction (XGBoost
    # predicts in single precision).
    np.testing.assert_allclose(parsed_output(parser, model, X), raw_score(model, X), rtol=0, atol=1e-5)


def test_xgboost_logistic_bias_is_on_the_margin_scale(xgb_clf, rs_clf_data):
    from quorlin.models import QoXGBClassifier

    X, y = rs_clf_data
    parser = _get_parser(xgb_clf)
    np.testing.assert_allclose(parsed_output(parser, xgb_clf, X), raw_score(xgb_clf, X), atol=1e-5)
    shifted = QoXGBClassifier(n_estimators=3, max_depth=2, base_score=0.25).fit(X, y)
    assert XGBTreeParser().parse(shifted)["bias"] == pytest.approx(np.log(0.25 / 0.75), abs=1e-12)


def test_xgboost_regression_base_score_is_read_as_stored(rs_data):
    from quorlin.models import QoXGBRegressor

    model = QoXGBRegressor(n_estimators=3, max_depth=2, base_score=0.25).fit(*rs_data)
    assert XGBTreeParser().parse(model)["bias"] == 0.25


def test_xgboost_single_leaf_tree_and_one_tree(rs_data):
    from quorlin.models import QoXGBRegressor

    X, y = rs_data
    model = QoXGBRegressor(n_estimators=1, max_depth=3, gamma=1e12).fit(X, y)
    parser = XGBTreeParser()
    parsed = parser.parse(model)
    [tree] = parsed["trees"]
    assert tree == {"leaves": {0: {"path": [], "value": parsed["leaf_values"][0][0],
                                   "cover": tree["leaves"][0]["cover"], "seq_idx": 0}}}
    assert parsed["tree_n_leaves"] == [1] and parsed["leaf_id_maps"] == [{0: 0}]
    regions = parser.extract_regions(model, X, 1)
    assert regions.shape == (300, 1) and not regions.any()


def test_xgboost_leaves_are_numbered_by_node_and_paths_run_from_the_root(xgb_reg):
    parsed = XGBTreeParser().parse(xgb_reg)
    table = xgb_reg.get_booster().trees_to_dataframe()
    first = table[table.Tree == 0]
    leaf_nodes = sorted(first[first.Feature == "Leaf"].Node)
    assert list(parsed["leaf_id_maps"][0]) == leaf_nodes
    root = first[first.Node == 0].iloc[0]
    for leaf in parsed["trees"][0]["leaves"].values():
        assert leaf["path"][0] == {"feature": int(root.Feature[1:]), "gain": root.Gain, "cover": root.Cover}
        assert len(leaf["path"]) <= 3


def test_xgboost_feature_names_of_a_data_frame_map_to_their_columns(rs_data):
    import pandas as pd

    from quorlin.models import QoXGBRegressor

    X, y = rs_data
    plain = QoXGBRegressor(n_estimators=4, max_depth=3, random_state=0).fit(X, y)
    named = QoXGBRegressor(n_estimators=4, max_depth=3, random_state=0).fit(
        pd.DataFrame(X, columns=["age", "income", "tenure", "score"]), y)
    assert XGBTreeParser().parse(named)["trees"] == XGBTreeParser().parse(plain)["trees"]
    parser = XGBTreeParser()
    np.testing.assert_array_equal(parser.extract_regions(named, X, 4), parser.extract_regions(plain, X, 4))


@pytest.mark.parametrize("label, names, expected", [
    ("f0", {}, 0), ("f12", {}, 12), ("0", {}, 0), ("12", {}, 12), ("age", {"age": 2}, 2),
])
def test_xgboost_split_labels(label, names, expected):
    assert XGBTreeParser._feature_index(label, names) == expected


def test_xgboost_unknown_label_fails():
    with pytest.raises(ValueError):
        XGBTreeParser._feature_index("age", {})


def test_parse_cache_is_kept_per_model(xgb_reg, rs_data):
    from quorlin.models import QoXGBRegressor

    parser = XGBTreeParser()
    first = parser.parse(xgb_reg)
    assert parser.parse(xgb_reg) is first
    other = QoXGBRegressor(n_estimators=3, max_depth=2).fit(*rs_data)
    second = parser.parse(other)
    assert second is not first and len(second["trees"]) == 3
    assert parser.extract_regions(other, rs_data[0], 3).shape == (300, 3)
    # The wrapper and its estimator are one model.
    assert parser.parse(other.estimator) is second


def test_leading_trees_are_routed(xgb_reg, rs_data):
    parser = XGBTreeParser()
    full = parser.extract_regions(xgb_reg, rs_data[0], 12)
    np.testing.assert_array_equal(parser.extract_regions(xgb_reg, rs_data[0], 5), full[:, :5])
    assert len(parser.parse(xgb_reg)["trees"]) == 12


def test_unsupported_models_are_named():
    from sklearn.linear_model import LinearRegression

    with pytest.raises(ValueError) as error:
        _get_parser(LinearRegression())
    assert str(error.value) == ("Unsupported model type: <class 'sklearn.linear_model._base.LinearRegression'>. "
                                "DirectRS supports XGBoost, LightGBM, and CatBoost.")

    class Both:
        get_booster = booster_ = None

    assert type(_get_parser(Both())) is XGBTreeParser


def test_several_outputs_are_refused(rs_data):
    import catboost
    import lightgbm
    import xgboost

    X = rs_data[0]
    y = np.arange(300) % 3
    for model in (xgboost.XGBClassifier(n_estimators=2, max_depth=2).fit(X, y),
                  lightgbm.LGBMClassifier(n_estimators=2, num_leaves=4, verbose=-1).fit(X, y),
                  catboost.CatBoostClassifier(iterations=2, depth=2, verbose=0, loss_function="MultiClass",
                                              thread_count=1).fit(X, y)):
        with pytest.raises(ValueError, match="one output .* has 3 outputs"):
            _get_parser(model).parse(model)


@pytest.mark.parametrize("settings, message", [
    ({"boosting_type": "rf", "bagging_freq": 1, "bagging_fraction": 0.5}, "averages its trees"),
    ({"linear_tree": True}, "linear trees"),
])
def test_lightgbm_trees_that_do_not_add_up_are_refused(rs_data, settings, message):
    import lightgbm

    model = lightgbm.LGBMRegressor(n_estimators=3, num_leaves=4, verbose=-1, **settings).fit(*rs_data)
    with pytest.raises(ValueError, match=message):
        LGBMTreeParser().parse(model)


class _Node:
    """Hand-written LightGBM tree: x0 <= 0 goes left (x0 <= -1: leaf 1, else leaf 2), else leaf 0."""

    dump = {"tree_info": [{"tree_structure": {
        "split_feature": 0,
        "left_child": {"split_feature": 0, "split_gain": 2.5, "internal_count": 9,
                       "left_child": {"leaf_index": 1, "leaf_value": 1.0},
                       "right_child": {"leaf_index": 2, "leaf_value": 2.0, "leaf_count": 5}},
        "right_child": {"leaf_index": 0, "leaf_value": 3.0, "leaf_count": 7}}}]}

    def dump_model(self):
        return self.dump

    def predict(self, X, raw_score=False, pred_leaf=False):
        x = np.asarray(X)[:, 0]
        leaf = np.where(x <= 0, np.where(x <= -1, 1, 2), 0)
        return leaf[:, None] if pred_leaf else np.array([3.0, 1.0, 2.0])[leaf]


class _HandWrittenLGBM:
    booster_ = _Node()

    def predict(self, X, pred_leaf=False):
        return self.booster_.predict(X, pred_leaf=pred_leaf)


def test_lightgbm_leaves_in_left_to_right_order():
    model = _HandWrittenLGBM()
    parser = _get_parser(model)
    parsed = parser.parse(model)
    assert parsed["leaf_id_maps"] == [{1: 0, 2: 1, 0: 2}] and parsed["tree_n_leaves"] == [3]
    np.testing.assert_array_equal(parsed["leaf_values"][0], [1.0, 2.0, 3.0])
    assert parsed["n_features"] == 1 and parsed["bias"] == 0.0
    leaves = parsed["trees"][0]["leaves"]
    assert leaves[1] == {"path": [{"feature": 0, "gain": 0.0, "cover": 1.0}, {"feature": 0, "gain": 2.5, "cover": 9.0}],
                         "value": 1.0, "cover": 1.0, "seq_idx": 0}
    assert leaves[0]["path"] == [{"feature": 0, "gain": 0.0, "cover": 1.0}] and leaves[0]["cover"] == 7.0
    regions = parser.extract_regions(model, np.array([[-2.0], [-0.5], [4.0]]), 1)
    np.testing.assert_array_equal(regions[:, 0], [0, 1, 2])


class _HandWrittenCatBoost:
    """A CatBoost stand-in whose model file is the given document."""

    def __init__(self, document, feature_count=None, fail=False):
        self.document, self.fail = document, fail
        if feature_count is not None:
            self.feature_count_ = feature_count

    def calc_leaf_indexes(self, X):
        return np.zeros((len(X), len(self.document.get("oblivious_trees", []))), dtype=np.uint32)

    def save_model(self, path, format):
        if self.fail:
            raise OSError("disk full")
        with open(path, "w") as file:
            json.dump(self.document, file)


def _tree(depth, values, weights=None, feature=None):
    split = {} if feature is None else {"float_feature_index": feature}
    tree = {"splits": [dict(split) for _ in range(depth)], "leaf_values": values}
    if weights is not None:
        tree["leaf_weights"] = weights
    return tree


def test_catboost_document_is_read(tmp_path, monkeypatch):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    features = {"float_features": [{"flat_feature_index": 2}, {"flat_feature_index": 0}]}
    document = {"features_info": features, "scale_and_bias": [2.0, [0.3]],
                "oblivious_trees": [_tree(0, [0.5]), _tree(2, [1.0, 2.0, 3.0], [4, 5, 6, 7], feature=1),
                                    _tree(1, [1.0, -1.0])]}
    model = _HandWrittenCatBoost(document)
    parsed = _get_parser(model).parse(model)
    assert os.listdir(tmp_path) == []
    assert parsed["bias"] == 0.3 and parsed["n_features"] == 2 and parsed["tree_n_leaves"] == [1, 4, 2]
    # The model's raw score is scale * leaves + bias: the values carry the scale.
    np.testing.assert_array_equal(parsed["leaf_values"][1], [2.0, 4.0, 6.0, 0.0])
    assert parsed["trees"][0]["leaves"] == {0: {"path": [], "value": 1.0, "cover": 1.0, "seq_idx": 0}}
    leaf = parsed["trees"][1]["leaves"][3]
    assert leaf["path"] == [{"feature": 0, "gain": 0.0, "cover": 7.0}] * 2 and leaf["cover"] == 7.0
    # A split without a float feature index is float feature 0, column 2 here.
    assert parsed["trees"][2]["leaves"][1]["path"] == [{"feature": 2, "gain": 0.0, "cover": 1.0}]
    assert parsed["leaf_id_maps"][1] == {0: 0, 1: 1, 2: 2, 3: 3}


@pytest.mark.parametrize("scale_and_bias, bias", [([1.0, 0.7], 0.7), (None, 0.0)])
def test_catboost_bias_forms(scale_and_bias, bias):
    document = {"oblivious_trees": [_tree(1, [1.0, 2.0])]}
    if scale_and_bias is not None:
        document["scale_and_bias"] = scale_and_bias
    parsed = CatBoostTreeParser().parse(_HandWrittenCatBoost(document, feature_count=3))
    assert parsed["bias"] == bias and parsed["n_features"] == 3
    assert CatBoostTreeParser().parse(_HandWrittenCatBoost(document))["n_features"] == 0


def test_catboost_file_is_removed_when_saving_fails(tmp_path, monkeypatch):
    monkeypatch.setattr("tempfile.tempdir", str(tmp_path))
    with pytest.raises(OSError):
        CatBoostTreeParser().parse(_HandWrittenCatBoost({}, fail=True))
    assert os.listdir(tmp_path) == []


def test_catboost_scale_set_on_a_real_model(cat_reg, rs_data):
    import copy

    model = copy.deepcopy(cat_reg.estimator)
    model.set_scale_and_bias(2.0, 1.5)
    parser = CatBoostTreeParser()
    assert parser.parse(model)["bias"] == 1.5
    np.testing.assert_allclose(parsed_output(parser, model, rs_data[0]), raw_score(model, rs_data[0]), atol=1e-9)
    regions = parser.extract_regions(model, rs_data[0][:5], 4)
    np.testing.assert_array_equal(regions, model.calc_leaf_indexes(rs_data[0][:5])[:, :4])
