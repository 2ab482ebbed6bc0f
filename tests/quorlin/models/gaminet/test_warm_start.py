"""Warm starts of GAMI-Net from the LightGBM linear-leaf teachers."""
import numpy as np
import pytest
import torch

from gaminet_tables import FEATURES, QUICK, TYPES, make_table
from quorlin.models import QoGAMINetClassifier, QoGAMINetRegressor, QoLGBMRegressor
from quorlin.models.gaminet.api import _teacher_rows
from quorlin.models.gaminet.base import restored_thread_count


def prepared(X, y, estimator=QoGAMINetRegressor, **params):
    model = estimator(**{**QUICK, "feature_names": FEATURES, "feature_types": TYPES, **params})
    model._init_fit(X, y, None, stratified=estimator is QoGAMINetClassifier)
    return model


@pytest.mark.parametrize("depth", [1, 2])
def test_teacher_decomposition_is_exact(depth):
    X, y = make_table(400)
    X[:, 2] = 0.3  # never split on
    teacher = QoLGBMRegressor(linear_trees=True, max_depth=depth, verbose=-1, n_jobs=1, n_estimators=30)
    teacher.fit(X[:300], y[:300])
    teacher.extract_model_info(X=X[:300], feature_names=FEATURES, feature_types=TYPES)
    effects = teacher.quorlin_effects_
    assert "x3" not in effects["main_effect"] and set(effects["main_effect"]) <= set(FEATURES)
    if depth == 1:
        assert effects["interaction"] == {}
    else:
        pairs = [entry["fidx"] for entry in effects["interaction"].values()]
        assert pairs and all(first < second for first, second in pairs)
    held_out = X[300:]
    total = teacher.quorlin_intercept_ + sum(teacher.predict_effect(fidx=e["fidx"], X=held_out)
                                             for group in effects.values() for e in group.values())
    raw = teacher.estimator.booster_.predict(held_out, raw_score=True)
    np.testing.assert_allclose(total, raw, atol=1e-8)
    train = X[:300]
    assert teacher.predict_effect(fidx=2, X=train[:0]).shape == (0,)


def test_main_effect_teacher_functions():
    X, y = make_table(200)
    model = prepared(X, y)
    functions, intercept = model._build_teacher_main_effect()
    assert len(functions) == 4 and np.ndim(intercept) == 0
    rows = X[:30].copy()
    for k, function in enumerate(functions):
        values = function(rows)
        assert values.shape == (30,)
        changed = rows.copy()
        others = [j for j in range(4) if j != k]
        changed[:, others] = 7.0
        np.testing.assert_array_equal(function(changed), values)
        assert function(rows[:0]).shape == (0,)


def test_teacher_rows_are_a_random_subsample():
    x = np.arange(40, dtype=float).reshape(20, 2)
    y = np.r_[np.zeros(10), np.ones(10)]
    sw = np.ones(20)
    model = QoGAMINetRegressor(gam_sample_size=19)
    kept = _teacher_rows(model, x, y, sw, stratify=False)
    assert kept[0].shape == (19, 2) and np.array_equal(kept[0], _teacher_rows(model, x, y, sw, False)[0])
    model.gam_sample_size = 20
    assert _teacher_rows(model, x, y, sw, stratify=True)[0] is x
    # One discarded row cannot hold both classes: the subsample is drawn without strata.
    model.gam_sample_size = 19
    assert _teacher_rows(model, x, y, sw, stratify=True)[0].shape == (19, 2)
    model.gam_sample_size = 10
    strata = _teacher_rows(model, x, y, sw, stratify=True)[1]
    assert sorted(strata) == [0] * 5 + [1] * 5


def test_classifier_with_one_row_over_the_teacher_sample_builds_its_teachers():
    X, y = make_table(120, classification=True)
    # 96 training rows: the teacher keeps 95 and discards a single row.
    model = prepared(X, y, QoGAMINetClassifier, gam_sample_size=95)
    functions, intercept = model._build_teacher_main_effect()
    assert len(functions) == 4 and -2 <= intercept <= 2
    model.interaction_list_ = [(1, 2)]
    functions, _ = model._build_teacher_interaction()
    assert len(functions) == 1 and functions[0](X).shape == (120,)


def test_main_effect_warm_start(capsys):
    X, y = make_table(200)
    X[:, 3] += 1  # categorical codes 1..3: code 0 is never observed
    model = prepared(X, y, verbose=True)
    net = model.net_
    with restored_thread_count():
        model._warm_start_main_effect()
        assert torch.get_num_threads() == 1
    assert "###############Run Warm Initialization for Main Effect###############" in capsys.readouterr().out
    records = model.warm_init_main_effect_data_
    assert sorted(records) == [0, 1, 2, 3]
    for idx in (0, 1, 2):
        record = records[idx]
        assert record["x"].shape == record["gam"].shape == record["gaminet"].shape == (100,)
        assert record["x"][0] == pytest.approx(X[:, idx].min(), rel=1e-6)
        assert record["x"][-1] == pytest.approx(X[:, idx].max(), rel=1e-6)
    categorical = records[3]
    np.testing.assert_array_equal(categorical["x"], [0, 1, 2, 3])
    np.testing.assert_array_equal(categorical["gam"], categorical["gaminet"])
    class_bias = net.main_effect_blocks.csubnets.class_bias[0].detach().numpy().ravel()
    np.testing.assert_allclose(class_bias, categorical["gam"], rtol=1e-6)
    # The numerical subnetworks learned the teacher's curves.
    for idx in (0, 1):
        record = records[idx]
        spread = np.ptp(record["gam"])
        assert np.max(np.abs(record["gam"] - record["gaminet"])) < 0.5 * spread
    train = model.training_generator_.tensors[0]
    np.testing.assert_allclose(model.predict_main_effect(train).mean(axis=0), 0, atol=1e-4)
    assert model.main_effect_norm_.shape == (4,) and model.main_effect_norm_[0] > 0
    seconds = model.time_cost_["warm_start_main_effect"]
    assert 0 < seconds == round(seconds, 2)


def test_warm_start_off_or_only_categorical_features():
    X, y = make_table(120)
    model = prepared(X, y, warm_start=False)
    before = model.get_raw_output(X).clone()
    model._warm_start_main_effect()
    assert not hasattr(model, "warm_init_main_effect_data_")
    assert model.time_cost_["warm_start_main_effect"] == 0
    assert torch.equal(model.get_raw_output(X), before)

    only = QoGAMINetRegressor(**{**QUICK, "n_jobs": 2, "feature_types": ["categorical"]})
    only._init_fit(X[:, [3]], y)
    with restored_thread_count():
        only._warm_start_main_effect()
        assert torch.get_num_threads() == 2
    assert list(only.warm_init_main_effect_data_) == [0]


def test_interaction_warm_start():
    X, y = make_table(200)
    model = prepared(X, y, include_interaction_list=[("x2", "x3"), ("c", "x1")], interact_num=0)
    model.active_main_effect_index_ = np.arange(4)
    model._add_interaction()
    assert sorted(model.interaction_list_) == [(1, 2), (3, 0)]
    with restored_thread_count():
        model._warm_start_interaction()
    records = model.warm_init_interaction_data_
    assert sorted(records) == [0, 1]
    position = model.interaction_list_.index((1, 2))
    numeric = records[position]
    assert numeric["x"].shape == (400, 2) and numeric["gam"].shape == numeric["gaminet"].shape == (400,)
    assert np.all(numeric["x"][:20, 1] == numeric["x"][0, 1])
    assert numeric["x"][0, 1] == pytest.approx(X[:, 2].min(), rel=1e-6)
    assert numeric["x"][19, 0] == pytest.approx(X[:, 1].max(), rel=1e-6)
    mixed = records[1 - position]
    assert mixed["x"].shape == (60, 2)
    assert model.net_.interaction_blocks.max_n_inputs == 4
    assert model.interaction_norm_.shape == (2,)
    train = model.training_generator_.tensors[0]
    np.testing.assert_allclose(model.predict_interaction(train).mean(axis=0), 0, atol=1e-4)
    assert model.time_cost_["warm_start_interaction"] > 0

    none = prepared(X, y, interact_num=0)
    none.active_main_effect_index_ = np.arange(4)
    none._add_interaction()
    none._warm_start_interaction()
    assert not hasattr(none, "warm_init_interaction_data_")
    assert none.time_cost_["warm_start_interaction"] == 0
