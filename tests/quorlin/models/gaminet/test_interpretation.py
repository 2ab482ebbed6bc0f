"""GAMI-Net as a functional-ANOVA model: its effect catalogue, the interpreter on a data set,
the model zoo, and the same effects from two fits on a real table."""
import numpy as np
import pytest
import torch

from gaminet_tables import QUICK, make_frame
from quorlin.models import QoGAMINetClassifier, QoGAMINetRegressor


def dataset_of(frame, name):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def data(module_mlflow_home):
    ds = dataset_of(make_frame(), "gaminet data")
    model = QoGAMINetRegressor(feature_names=ds.feature_names, feature_types=ds.feature_types,
                               include_interaction_list=[("x3", "x2")], **QUICK)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


def test_effect_catalogue(data):
    ds, model = data
    model.extract_model_info(["a", "b", "c", "d"])
    effects = model.quorlin_effects_
    assert list(effects) == ["main_effect", "interaction"]
    assert effects["main_effect"] == {"a": {"fidx": (0,)}, "b": {"fidx": (1,)}, "c": {"fidx": (2,)},
                                      "d": {"fidx": (3,)}}
    assert len(effects["interaction"]) == model.n_interactions_ == len(model.interaction_list_)
    for k, (first, second) in enumerate(model.interaction_list_):
        key = "abcd"[first] + " & " + "abcd"[second]
        assert effects["interaction"][key] == {"fidx": (first, second), "interaction_idx": k}
    assert (2, 1) in model.interaction_list_  # a forced pair keeps its order
    assert model.quorlin_intercept_.dtype == np.float32 and model.quorlin_intercept_.shape == (1,)

    X = ds.test_x
    total = model.quorlin_intercept_ + sum(model.predict_effect(entry["fidx"], X)
                                           for group in effects.values() for entry in group.values())
    np.testing.assert_allclose(total, model.predict(X), atol=1e-5)
    for fidx in (3, [3], (3,)):
        np.testing.assert_array_equal(model.predict_effect(fidx, X), model.predict_main_effect(X)[:, 3])
    first, second = model.interaction_list_[0]
    pair = model.predict_effect((first, second), X)
    np.testing.assert_array_equal(pair, model.predict_interaction(X)[:, 0])
    if (second, first) not in model.interaction_list_:
        assert np.all(model.predict_effect((second, first), X) == 0)
    nothing = model.predict_effect(4, X)
    assert nothing.shape == (len(X),) and np.all(nothing == 0)


def test_pruned_effect_keeps_its_entry(data):
    ds, model = data
    model.extract_model_info(ds.feature_names)
    switcher = model.net_.main_effect_switcher
    saved = switcher.detach().clone()
    try:
        with torch.no_grad():
            switcher.data[1] = 0
        assert "x2" in model.quorlin_effects_["main_effect"]
        assert np.all(model.predict_effect(1, ds.test_x) == 0)
    finally:
        switcher.data = saved


def test_interpreted_through_the_test_suite(data):
    from quorlin import TestSuite

    ds, model = data
    ts = TestSuite(ds, model)
    effects = ts.interpret_effects(features="x1")
    assert effects.key == "interpret_effect" and effects.model == model.name
    grid = np.asarray(effects.value["Value"])
    assert grid.min() >= ds.test_x[:, 0].min() - 1e-9
    pair = ts.interpret_effects(features=("x3", "x2"))
    assert np.shape(pair.value["Effect"]) == (len(pair.value["Value"][0]), len(pair.value["Value"][1]))
    fi = ts.interpret_fi()
    assert list(fi.value["Name"]) != [] and np.sum(fi.value["Score"]) == pytest.approx(1)
    ei = ts.interpret_ei()
    names = list(ei.value["Name"])
    assert "x3 & x2" in names and len(names) == 4 + model.n_interactions_
    local = ts.interpret_local_ei(sample_index=3)
    assert "Intercept" in list(local.value["Name"])
    assert np.sum(local.value["Importance"]) == pytest.approx(model.predict(ds.test_x[3:4])[0], abs=1e-4)
    assert ts.interpret_local_fi(sample_index=3).key == "interpret_fi_local"
    # Relabelled by position with the data set's names.
    assert list(model.quorlin_effects_["main_effect"]) == ds.feature_names


def test_classifier_interpreted_on_the_log_odds_scale(module_mlflow_home):
    from quorlin import TestSuite

    ds = dataset_of(make_frame(classification=True), "gaminet labels")
    model = QoGAMINetClassifier(feature_names=ds.feature_names, feature_types=ds.feature_types,
                                **{**QUICK, "warm_start": False})
    model.fit(ds.train_x, ds.train_y)
    local = TestSuite(ds, model).interpret_local_ei(sample_index=0)
    row = ds.test_x[:1]
    assert np.sum(local.value["Importance"]) == pytest.approx(model._decision_function(row)[0], abs=1e-4)


def test_model_zoo_trains_and_scores_it(data):
    from quorlin import ModelZoo

    ds, _ = data
    zoo = ModelZoo(ds, name="gaminet zoo")
    zoo.add_model(QoGAMINetRegressor(**{**QUICK, "warm_start": False, "max_epochs": (2, 2, 2)}))
    zoo.train_all(silent=True)
    board = zoo.leaderboard()
    assert list(board.index) == ["QoGAMINetRegressor"]
    assert board.notna().all().all()


def test_two_fits_on_a_real_table_give_the_same_effects(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="CaliforniaHousing")
    ds.load("CaliforniaHousing")
    ds.set_random_split()
    ds.set_target("MedHouseVal")
    complete = ~np.isnan(ds.train_x).any(axis=1)  # the table has missing AveBedrms values
    X, y = ds.train_x[complete][:400], np.ravel(ds.train_y)[complete][:400]
    rows = ds.train_x[complete][400:600]
    params = dict(feature_names=ds.feature_names, feature_types=ds.feature_types, **QUICK)

    def effects():
        model = QoGAMINetRegressor(**params).fit(X, y)
        model.extract_model_info(ds.feature_names)
        catalogue = model.quorlin_effects_
        values = {name: model.predict_effect(entry["fidx"], rows)
                  for group in catalogue.values() for name, entry in group.items()}
        return model, values

    first, first_values = effects()
    second, second_values = effects()
    assert list(first_values) == list(second_values)
    assert len(first.interaction_list_) == 2
    for name in first_values:
        np.testing.assert_array_equal(first_values[name], second_values[name])
    np.testing.assert_array_equal(first.quorlin_intercept_, second.quorlin_intercept_)
    assert first.interaction_list_ == second.interaction_list_
