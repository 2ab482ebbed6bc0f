import dataclasses
import math
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import torch

from quorlin.models.fusekernel._impl.backends import ParsedForest
from quorlin.models.fusekernel._impl.config import FuseConfig
from quorlin.models.fusekernel._impl.explain import (
    FuseExplainer,
    FuseExplanation,
    _interpret,
    _rank_compare,
)
from quorlin.models.fusekernel._impl.model import FuseKernelModel

XP = {"n_estimators": 10, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(200, 4))
    y = np.sin(2 * X[:, 0]) + X[:, 1] + 0.1 * rng.normal(size=200)
    return X, y


@pytest.fixture(scope="module")
def model(data):
    X, y = data
    return FuseKernelModel(FuseConfig(xgb_params=dict(XP), residual_nw=True)).fit(X[:160], y[:160])


@pytest.fixture(scope="module")
def explainer(model):
    return FuseExplainer(model, background_size=12, seed=0)


@pytest.fixture(scope="module")
def with_shap(explainer, data):
    return explainer.explain(data[0][160:162], shap_nsamples=40)


class TestExplainer:
    def test_setup(self, explainer, model):
        assert explainer.feature_names == ["x0", "x1", "x2", "x3"]
        assert explainer.task == "regression" and explainer.classes is None
        assert explainer.X_background.shape == (12, 4)
        assert explainer.forest is not None and explainer.m == model.K_ss_.shape[0]
        few = FuseExplainer(model, X_background=model.Xs_raw[:7], seed=1)
        np.testing.assert_array_equal(few.X_background, model.Xs_raw[:7])
        again = FuseExplainer(model, background_size=12, seed=0)
        np.testing.assert_array_equal(again.X_background, explainer.X_background)

    def test_prediction_parts_match_the_model(self, explainer, model, data):
        x = data[0][170]
        e = explainer.explain(x, with_shap=False)
        assert isinstance(e, FuseExplanation)
        assert e.pred == pytest.approx(float(model.predict(x[None, :])[0]), abs=1e-4)
        assert e.pred == pytest.approx(e.pred_base + e.pred_corr)
        assert e.feature_table.columns.tolist() == ["feature", "R_j", "A_j_std", "B_j",
                                                    "tree_use_T_j"]
        assert e.neighbors.columns.tolist() == ["support_i", "y_i", "w_i", "infl_s_i",
                                                "tree_sim", "rbf_sim", "d2_rbf"]
        assert len(e.neighbors) == 10 and e.comparison["rho_geom"] is None
        d = e.diagnostics
        assert list(d) == ["n_eff", "entropy", "w_max", "delta_y", "delta_x", "tree_mass",
                           "rbf_mass"]
        assert d["tree_mass"] + d["rbf_mass"] == pytest.approx(1.0, abs=1e-6)
        assert e.feature_table["tree_use_T_j"].sum() == pytest.approx(1.0, abs=1e-3)
        many = explainer.explain(data[0][170:171], with_shap=False, top_k=0)
        assert isinstance(many, list) and len(many[0].neighbors) == 0

    def test_shap_values_explain_the_prediction(self, with_shap):
        for e in with_shap:
            assert e.shap_base + e.feature_table["shap"].sum() == pytest.approx(e.pred, abs=2e-3)
            assert list(e.feature_table.columns)[-2:] == ["shap", "abs_shap"]
            assert e.comparison["rho_geom"] is not None and e.shap_error is None
            assert "SHAP vs mechanism rho_geom=" in e.summary()

    def test_shap_failure_is_reported(self, explainer, data, monkeypatch):
        monkeypatch.setitem(sys.modules, "shap", None)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            e = explainer.explain(data[0][165])
        assert any("SHAP attribution" in str(w.message) for w in caught)
        assert "ModuleNotFoundError" in explainer._shap_error and e.shap_base is None
        assert "shap" not in e.feature_table.columns
        assert e.summary().endswith("  SHAP attribution failed: " + explainer._shap_error)

    def test_tree_feature_usage(self, explainer):
        forest = ParsedForest(split_feat=[2, 0, 1], split_thr=[0.0, 1.0, 5.0],
                              L_rows=[0, 0, 1, 3], L_cols=[0, 1, 0, 2], R_rows=[1, 2, 4],
                              R_cols=[1, 0, 2], T=2, Ltot=5)
        probe = FuseExplainer.__new__(FuseExplainer)
        probe.forest, probe.p = forest, 4
        np.testing.assert_allclose(probe._tree_feature_usage([2.0, 0.0, -1.0, 0.0]),
                                   [1 / 3, 1 / 3, 1 / 3, 0])
        # a value at the threshold and a missing value go right
        np.testing.assert_allclose(probe._tree_feature_usage([1.0, np.nan, 0.0, 0.0]),
                                   [0, 1 / 2, 1 / 2, 0])
        # a forest that knows each split's side for missing values sends them there
        np.testing.assert_allclose(probe._tree_feature_usage([2.0, 0.0, np.nan, 0.0]), [0, 1 / 2, 1 / 2, 0])
        probe.forest = dataclasses.replace(forest, split_missing_left=[True, False, False])
        np.testing.assert_allclose(probe._tree_feature_usage([2.0, 0.0, np.nan, 0.0]),
                                   [1 / 3, 1 / 3, 1 / 3, 0])
        probe.forest = ParsedForest([], [], [], [], [], [], 2, 2)
        assert probe._tree_feature_usage([0, 0, 0, 0]).tolist() == [0, 0, 0, 0]
        probe.forest = None
        assert probe._tree_feature_usage([0, 0, 0, 0]).tolist() == [0, 0, 0, 0]

    def test_single_channel_and_class_like_targets(self, data):
        X, y = data
        rbf_only = FuseKernelModel(FuseConfig(xgb_params=dict(XP), use_xgb=False)).fit(X[:120],
                                                                                       y[:120])
        e = FuseExplainer(rbf_only).explain(X[150], with_shap=False)
        assert e.diagnostics["tree_mass"] == 0.0 and (e.neighbors["tree_sim"] == 0).all()
        labels = (y > 0).astype(float)
        tree_only = FuseKernelModel(FuseConfig(xgb_params=dict(XP), use_rbf=False,
                                               task="regression")).fit(X[:120], labels[:120])
        ex = FuseExplainer(tree_only)
        assert ex.task == "binary" and ex.classes.tolist() == [0.0, 1.0]
        e = ex.explain(X[150], with_shap=False)
        assert (e.feature_table["R_j"] == 0).all() and (e.neighbors["d2_rbf"] == 0).all()
        assert list(e.local_class_proba) == [0, 1]
        assert sum(e.local_class_proba.values()) == pytest.approx(1.0, abs=1e-6)
        assert "  local class prob  P(0)=" in e.summary()

    def test_model_entry_point(self, model, data):
        X = data[0]
        e = model.explain(X[170], with_shap=False, background_size=5)
        assert isinstance(e, FuseExplanation) and e.shap_base is None
        assert len(model.explain(X[170:173], with_shap=False)) == 3

    def test_refusals(self, data):
        X, y = data
        with pytest.raises(AssertionError, match="^fit the model first$"):
            FuseExplainer(FuseKernelModel())


class TestRankCompare:
    @pytest.mark.parametrize("R, rho, overlap", [((0.9, 0.5, 0.1, 0.0), 1.0, 1.0),
                                                 ((0.0, 0.1, 0.5, 0.9), -1.0, 2 / 3)])
    def test_examples(self, R, rho, overlap):
        r = _rank_compare(np.array([3, 2, 1, 0.5]), np.array(R), np.ones(4), np.ones(4), 4)
        assert list(r) == ["m", "rho_geom", "rho_contrast", "rho_hetero", "overlap_geom"]
        assert r["rho_geom"] == pytest.approx(rho) and r["overlap_geom"] == pytest.approx(overlap)
        assert r["rho_contrast"] == 0.0

    def test_ties_and_small_p(self):
        r = _rank_compare(np.array([1, 1, 2.0]), np.array([1, 2, 3.0]), np.zeros(3), np.zeros(3), 3)
        assert r["rho_geom"] == pytest.approx(math.sqrt(3) / 2) and r["overlap_geom"] == 1.0

    @pytest.mark.parametrize("c, text", [
        ({"rho_geom": 0.3, "rho_contrast": 0.1}, "SHAP mainly tracks neighbourhood formation (rho=+0.30)"),
        ({"rho_geom": 0.5, "rho_contrast": 0.5, "rho_hetero": 0.1},
         "SHAP mainly tracks neighbourhood formation (rho=+0.50)"),
        ({"rho_geom": -0.8, "rho_contrast": -0.9, "rho_hetero": 0.29},
         "SHAP weakly aligned with local mechanisms -> likely background/nonlocal effect"),
        ({}, "SHAP weakly aligned with local mechanisms -> likely background/nonlocal effect"),
        ({"rho_hetero": 0.7}, "SHAP mainly tracks local label heterogeneity (rho=+0.70)"),
    ])
    def test_interpret(self, c, text):
        assert _interpret(c) == text


def test_summary_layout():
    neigh = pd.DataFrame({"support_i": [3, 1], "y_i": [1.0, 2.0], "w_i": [0.6, 0.4],
                          "infl_s_i": [0.1, 0.2], "tree_sim": [0.5, 0.2], "rbf_sim": [0.1, 0.2],
                          "d2_rbf": [0.3, 0.4]})
    ft = pd.DataFrame({"feature": ["x0", "x1"], "R_j": [0.1, -0.7], "A_j_std": [0, 0],
                       "B_j": [0, 0], "tree_use_T_j": [0.5, 0.5]})
    diag = {"n_eff": 1.9, "entropy": 0.67, "w_max": 0.6, "delta_y": 0.25, "delta_x": 0.35,
            "tree_mass": 0.7, "rbf_mass": 0.3}
    comp = {"m": 2, "rho_geom": 0.4, "rho_contrast": 0.1, "rho_hetero": -0.2, "overlap_geom": 1.0}
    e = FuseExplanation(np.zeros(2), 1.5, 1.25, 0.25, 1.4, "binary", diag, neigh, ft, comp,
                        {0: 0.4, 1: 0.6})
    lines = e.summary(k=1).split("\n")
    assert lines[0] == "[fuseKernel explanation]  task=binary"
    assert lines[1] == ("  prediction        = 1.5000   (base 1.2500 + correction 0.2500);  "
                        "local-measure y_nw = 1.4000")
    assert lines[2] == "  neighbourhood     n_eff=1.9  w_max=0.600  entropy=0.670"
    assert lines[5] == "  local class prob  P(0)=0.40  P(1)=0.60"
    assert lines[8].startswith("     ") and "3" in lines[8] and len(lines) == 14
    assert "x1" in lines[11] and "x0" not in "\n".join(lines[10:12])
    assert lines[12] == ("  SHAP vs mechanism rho_geom=+0.40  rho_contrast=+0.10  "
                         "rho_hetero=-0.20  top2_overlap(geom)=1.00")
    assert lines[13] == "    -> SHAP mainly tracks neighbourhood formation (rho=+0.40)"
    assert repr(e) == e.summary()
