import time

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quorlin.models.fusekernel import QoFuseKernelClassifier, QoFuseKernelRegressor
from quorlin.models.fusekernel.api import _FusedEffectAdapter

GB = {"n_estimators": 10, "max_depth": 3, "learning_rate": 0.3, "random_state": 0}
SP = {"epochs": 3, "d_phi": 16, "m_nlml": 64, "H": 2, "K": 4}
FAST = dict(gbdt_params=GB, spectral_params=SP, interpret_n_grid=8, interpret_ref_size=60,
            max_interaction_features=3, max_interactions=2)


def make_frame(n=220, seed=0, classification=False):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    signal = np.sin(2 * x[:, 0]) + x[:, 1] * x[:, 2]
    y = np.where(signal > 0, 7, 3) if classification else signal + 0.1 * rng.normal(size=n)
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2], "y": y})


def make_dataset(frame, name):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


@pytest.fixture(scope="module")
def reg_data(module_mlflow_home):
    return make_dataset(make_frame(), "fuse regression")


@pytest.fixture(scope="module")
def clf_data(module_mlflow_home):
    return make_dataset(make_frame(classification=True), "fuse labels")


@pytest.fixture(scope="module")
def regressor(reg_data):
    X, y, _ = reg_data.get_X_y_data(dataset="train")
    return QoFuseKernelRegressor(**FAST).fit(X, y)


@pytest.fixture(scope="module")
def classifier(clf_data):
    X, y, _ = clf_data.get_X_y_data(dataset="train")
    return QoFuseKernelClassifier(**FAST).fit(X, y)


@pytest.fixture(scope="module")
def interpreted(regressor, reg_data):
    return regressor.interpret(reg_data)


class TestConfiguration:
    def test_defaults(self):
        reg, clf = QoFuseKernelRegressor(), QoFuseKernelClassifier()
        assert reg.name == "FuseKernel" and clf.name == "FuseKernel-Cls"
        assert QoFuseKernelRegressor(name="").name == "FuseKernel"
        assert QoFuseKernelRegressor(name="mine").name == "mine"
        cfg = reg._build_config("regression")
        assert (cfg.task, cfg.backend, cfg.gbdt_params, cfg.use_xgb, cfg.use_rbf,
                cfg.use_spectral, cfg.tree_depths, cfg.spectral_params, cfg.fit_method,
                cfg.residual_nw, cfg.seed) == ("regression", "xgboost", None, True, False, True,
                                               None, {"solver": "nystrom"}, "grid", False, 0)
        assert clf._build_config("classification").task == "classification"
        assert clf.residual_nw is False and reg.estimator_ is None
        assert "residual_nw" not in clf.get_params() and len(clf.get_params()) == 15
        assert clone(QoFuseKernelRegressor(use_rbf=True)).use_rbf is True

    def test_spectral_parameters(self):
        assert QoFuseKernelRegressor(solver=None)._build_config("regression").spectral_params is None
        given = {"solver": "matfree", "H": 2}
        est = QoFuseKernelRegressor(solver="lanczos", spectral_params=given)
        assert est._build_config("regression").spectral_params == {"solver": "matfree", "H": 2}
        only_h = {"H": 2}
        cfg = QoFuseKernelRegressor(spectral_params=only_h)._build_config("regression")
        assert cfg.spectral_params == {"H": 2, "solver": "nystrom"} and only_h == {"H": 2}

    def test_refusals_at_fit(self):
        X, y = np.zeros((10, 2)), np.arange(10.0)
        with pytest.raises(ValueError) as err:
            QoFuseKernelRegressor(solver="dense").fit(X, y)
        assert str(err.value) == ("solver must be one of ('auto', 'lanczos', 'matfree', "
                                  "'nystrom'), got 'dense'")
        with pytest.raises(ValueError, match="^at least one of use_xgb"):
            QoFuseKernelRegressor(use_xgb=False, use_spectral=False).fit(X, y)
        with pytest.raises(ValueError, match="does not support sample weights"):
            QoFuseKernelRegressor().fit(X, y, sample_weight=np.arange(1.0, 11.0))
        with pytest.raises(RuntimeError, match="^fit the model before calling this method.$"):
            QoFuseKernelRegressor().predict(X)


class TestRegressor:
    def test_prediction_and_intervals(self, regressor, reg_data):
        X, y, _ = reg_data.get_X_y_data(dataset="test")
        pred = regressor.predict(X)
        assert pred.shape == (len(X),) and regressor.score(X, y) > 0.3
        assert regressor.feature_names_ == ["x0", "x1", "x2"]
        mean, var = regressor.predict_dist(X)
        np.testing.assert_allclose(mean, pred)
        band = regressor.predict_interval(X)
        np.testing.assert_allclose(band.mean(axis=1), mean)
        np.testing.assert_allclose((band[:, 1] - band[:, 0]) / 2, 1.6448536 * np.sqrt(var),
                                   rtol=1e-6)
        regressor.calibrate_interval(X, y, alpha=0.05)
        wide = regressor.predict_interval(X)
        np.testing.assert_allclose((wide[:, 1] - wide[:, 0]) / 2, 1.959964 * np.sqrt(var),
                                   rtol=1e-6)
        assert regressor.calibration_qval_ == 0.0
        regressor.reset_calibrate_interval()
        np.testing.assert_allclose(regressor.predict_interval(X), wide)
        del regressor._gp_alpha_

    def test_equal_weights_are_the_unweighted_fit(self, reg_data, regressor):
        X, y, _ = reg_data.get_X_y_data(dataset="train")
        same = QoFuseKernelRegressor(**FAST).fit(X, y, sample_weight=np.full(len(X), 2.0))
        np.testing.assert_allclose(same.predict(X[:20]), regressor.predict(X[:20]))


class TestClassifier:
    def test_labels_seven_and_three(self, classifier, clf_data):
        X, y, _ = clf_data.get_X_y_data(dataset="test")
        assert set(classifier.predict(X)) <= {3, 7}
        P = classifier.predict_proba(X)
        assert P.shape == (len(X), 2) and list(classifier.classes_) == [3, 7]
        np.testing.assert_allclose(P.sum(axis=1), 1.0)
        np.testing.assert_allclose(classifier.decision_function(X), P[:, 1])
        np.testing.assert_allclose(classifier._predict_proba(X), P)
        assert classifier.score(X, y) > 0.6
        assert not hasattr(classifier, "predict_dist")

    def test_effects_are_probabilities(self, classifier, clf_data):
        classifier.interpret(clf_data)
        assert 0.0 <= classifier.quorlin_intercept_ <= 1.0
        X = clf_data.get_X_y_data(dataset="test")[0]
        assert np.abs(classifier.predict_main_effect(X)).max() <= 1.0

    def test_zoo_trains_it(self, clf_data):
        from quorlin import ModelZoo

        zoo = ModelZoo(clf_data)
        zoo.add_model(QoFuseKernelClassifier(**FAST))
        zoo.train_all()
        assert "FuseKernel-Cls" in zoo.leaderboard().index

    def test_text_labels(self):
        frame = make_frame(120, classification=True)
        labels = np.where(frame["y"] == 7, "seven", "three")
        est = QoFuseKernelClassifier(**FAST).fit(frame[["a", "b", "c"]].values, labels)
        assert set(est.predict(frame[["a", "b", "c"]].values[:10])) <= {"seven", "three"}


class TestInterpretation:
    def test_contract(self, regressor, reg_data, interpreted):
        from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA

        assert isinstance(interpreted, InterpretFANOVA)
        eff = regressor.quorlin_effects_
        assert list(eff) == ["main_effect", "interaction"]
        assert eff["main_effect"] == {"a": {"fidx": (0,)}, "b": {"fidx": (1,)}, "c": {"fidx": (2,)}}
        assert len(eff["interaction"]) == 2
        for idx, (name, entry) in enumerate(eff["interaction"].items()):
            j, k = entry["fidx"]
            assert name == ["a", "b", "c"][j] + " & " + ["a", "b", "c"][k]
            assert entry["interaction_idx"] == idx
        X, _, _ = reg_data.get_X_y_data(dataset="test")
        main = regressor.predict_main_effect(X)
        assert main.shape == (len(X), 3)
        for f in (1, (1,), [1], np.int64(1)):
            np.testing.assert_array_equal(regressor.predict_effect(f, X), main[:, 1])
        j, k = next(iter(eff["interaction"].values()))["fidx"]
        np.testing.assert_array_equal(regressor.predict_effect((j, k), X),
                                      regressor.predict_interaction(X)[:, 0])
        with pytest.raises(ValueError, match="^no effect with the feature indices"):
            regressor.predict_effect((k, j), X)
        grid, curve = regressor._eff_main_[0]
        assert len(grid) == 8 and regressor._eff_inter_[0][4].shape == (8, 8)
        assert isinstance(regressor.quorlin_intercept_, float)
        assert np.isfinite(regressor.predict_interaction(X)).all()

    def test_analyses_through_the_test_suite(self, regressor, reg_data, interpreted):
        from quorlin import TestSuite

        ts = TestSuite(reg_data, regressor)
        result = ts.interpret_fi()
        assert result.key.startswith("interpret_fi")

    def test_reference_sample_and_refusals(self, reg_data):
        X, y, _ = reg_data.get_X_y_data(dataset="train")
        est = QoFuseKernelRegressor(**dict(FAST, use_spectral=False)).fit(X, y)
        with pytest.raises(ValueError, match="^inherent FANOVA interpretation needs a spectral"):
            est.interpret(reg_data)
        assert not hasattr(est, "quorlin_effects_")
        with pytest.raises(RuntimeError, match="interpret"):
            est.predict_main_effect(X)
        with pytest.raises(ValueError, match="spectral channel"):
            _FusedEffectAdapter(est.estimator_)


class TestReports:
    def test_channel_report(self, regressor, reg_data):
        X, _, _ = reg_data.get_X_y_data(dataset="test")
        r = regressor.channel_contributions(X)
        assert r.key == "fusekernel_channel_contributions" and r.model == "FuseKernel"
        assert list(r.table.columns) == ["Channel", "MeanAbsContribution"]
        assert r.table["MeanAbsContribution"].is_monotonic_decreasing
        parts = r.value["contributions"]
        assert list(parts) == ["tree", "spectral"]
        np.testing.assert_allclose(sum(parts.values()) + r.value["intercept"],
                                   regressor.predict(X), atol=1e-4)
        assert "chart_id" in r.options

    def test_weak_cluster_report(self, regressor, reg_data):
        r = regressor.diagnose_weak_clusters(reg_data, n_clusters=2)
        assert r.key == "fusekernel_diagnose_weak_clusters"
        assert r.inputs == {"n_clusters": 2, "metric": "r2"}
        assert list(r.value) == ["labels_train", "labels_test", "embedding_train",
                                 "embedding_test", "worst_clusters"]
        assert len(r.value["worst_clusters"]) == 2 and r.table["cluster"].tolist()[-1] == "ALL"

    def test_classifier_reports(self, classifier, clf_data):
        with pytest.raises(NotImplementedError, match="supports regression"):
            classifier.channel_contributions(clf_data.get_X_y_data(dataset="test")[0])
        r = classifier.diagnose_weak_clusters(clf_data, n_clusters=2)
        assert r.inputs["metric"] == "logloss"
        with pytest.raises(RuntimeError, match="fit the model"):
            QoFuseKernelClassifier().diagnose_weak_clusters(clf_data)
        with pytest.raises(NotImplementedError, match="general N-channel path"):
            QoFuseKernelRegressor().channel_contributions(np.zeros((2, 3)))


@pytest.mark.parametrize("call", ["interpret", "diagnose_weak_clusters"])
def test_reading_train_and_test_of_an_unsplit_data_set_names_the_split(call, regressor):
    from quorlin import DataSet
    from quorlin.data._splits import UnknownSplit

    ds = DataSet(name="fuse unsplit")
    ds.load_dataframe(make_frame(n=40))
    ds.set_target("y")
    with pytest.raises(UnknownSplit, match=r"no split 'train'.*not split into 'train' and 'test'"):
        getattr(regressor, call)(ds)


_DRAWN = """
return myChart.getModel().getSeries().map(function (series) {
    var data = series.getData();
    var items = 0;
    data.each(function (i) { if (data.getItemGraphicEl(i)) { items++; } });
    return [series.subType, data.count(), items];
});
"""


def test_report_charts_draw_their_bars(browser, regressor, reg_data, tmp_path):
    from lumaplot.render.utils import lumaplot_plot

    X, _, _ = reg_data.get_X_y_data(dataset="test")
    charts = [(regressor.channel_contributions(X).options, 2),
              (regressor.diagnose_weak_clusters(reg_data, n_clusters=3).options, 3)]
    for n, (options, bars) in enumerate(charts):
        page = tmp_path / ("fuse%d.html" % n)
        page.write_text(lumaplot_plot(options, return_html=True, silent=True), encoding="utf-8")
        browser.get(page.as_uri())
        deadline = time.time() + 20
        drawn = None
        while time.time() < deadline:
            if browser.execute_script("return typeof myChart !== 'undefined'"):
                drawn = browser.execute_script(_DRAWN)
                if drawn and drawn[0][2] == bars:
                    break
            time.sleep(0.1)
        assert drawn == [["bar", bars, bars]]
