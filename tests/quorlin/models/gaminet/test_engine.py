"""The GAMI-Net training engine: data preparation, inference, ranking, pruning,
screening, the stage loops and the clarity and monotonicity measures."""
import os

import numpy as np
import pytest
import torch

from quorlin.models import QoGAMINetClassifier, QoGAMINetRegressor
from quorlin.models.gaminet.base import patience, pruned_count, resolve_thread_count, selected_pairs

from gaminet_tables import FEATURES, QUICK, TYPES, make_table

STAGE_KEYS = ["warm_start_main_effect", "fit_main_effect", "prune_main_effect", "get_interaction_list",
              "add_interaction", "warm_start_interaction", "fit_interaction", "prune_interaction",
              "fine_tune_all"]


def prepared(X, y, estimator=QoGAMINetRegressor, sample_weight=None, **params):
    """An estimator after fit initialisation: data prepared, network built, nothing trained."""
    model = estimator(**{**QUICK, **params})
    model._init_fit(X, y, sample_weight, stratified=estimator is QoGAMINetClassifier)
    return model


@pytest.fixture(scope="module")
def fitted(table):
    X, y = table
    return QoGAMINetRegressor(feature_names=FEATURES, feature_types=TYPES, **QUICK).fit(X, y)


def test_fit_leaves_a_complete_record(fitted, table):
    X, y = table
    model = fitted
    assert model.is_fitted_
    assert [key for key, _ in model.time_cost_] != [] and len(model.time_cost_) == 9
    assert sorted(key for key, _ in model.time_cost_) == sorted(STAGE_KEYS)
    seconds = [s for _, s in model.time_cost_]
    assert seconds == sorted(seconds, reverse=True)
    assert all(np.round(s, 2) == s for s in seconds)
    for train, val in [("err_train_main_effect_training_", "err_val_main_effect_training_"),
                       ("err_train_interaction_training_", "err_val_interaction_training_"),
                       ("err_train_tuning_", "err_val_tuning_")]:
        assert 0 < len(getattr(model, train)) == len(getattr(model, val)) <= 8
    assert len(model.main_effect_val_loss_) == 5
    assert model.n_interactions_ == len(model.interaction_list_) == 2
    assert (1, 2) in model.interaction_list_  # the true interaction is found
    assert len(model.interaction_val_loss_) == 3
    assert len(model.active_interaction_index_) <= model.n_interactions_
    assert model.main_effect_norm_.shape == (4,) and model.interaction_norm_.shape == (2,)
    # Pruned effects have norm 0 after the last stage.
    pruned = set(range(4)) - set(model.active_main_effect_index_)
    assert all(model.main_effect_norm_[j] == 0 for j in pruned)
    assert np.mean((model.predict(X) - y) ** 2) < 0.2 * np.var(y)
    # The training data is not kept after the fit.
    assert not hasattr(model, "training_generator_") and not hasattr(model, "validation_generator_")


def test_fit_is_reproducible_and_refits_from_scratch(fitted, table):
    X, y = table
    again = QoGAMINetRegressor(feature_names=FEATURES, feature_types=TYPES, **QUICK).fit(X, y)
    np.testing.assert_array_equal(again.predict(X), fitted.predict(X))
    assert again.interaction_list_ == fitted.interaction_list_
    net = again.net_
    again.fit(X, y)
    assert again.net_ is not net
    np.testing.assert_array_equal(again.predict(X), fitted.predict(X))


def test_activation_is_checked_first():
    message = ("The activation 'relu' is not supported. Supported activations are "
               "['ReLU', 'Sigmoid', 'Tanh'].")
    with pytest.raises(ValueError) as error:
        QoGAMINetRegressor(activation_func="relu").fit(np.array([[np.nan]]), [1.0])
    assert str(error.value) == message
    model = prepared(*make_table(40), activation_func="Tanh")
    assert isinstance(model.net_.activation_func, torch.nn.Tanh)


@pytest.mark.parametrize("params, clarity, monotonicity", [
    (dict(reg_clarity=0), False, False),
    (dict(reg_clarity=-1), False, False),
    (dict(mono_increasing_list=("X0",), reg_mono=0), True, False),
    (dict(reg_mono=1), True, False),
    (dict(mono_decreasing_list=("X1",)), True, True),
])
def test_penalty_flags(params, clarity, monotonicity):
    model = prepared(*make_table(40), **params)
    assert model.clarity_ is clarity and model.monotonicity_ is monotonicity
    assert model.main_effect_norm_.shape == (4,) and model.n_interactions_ == 0


def test_data_preparation_defaults():
    X, y = make_table(50)
    model = prepared(X[:, :3], y)
    assert model.feature_names_ == ["X0", "X1", "X2"]
    assert model.feature_types_ == ["numerical"] * 3
    assert model.cfeature_index_list_ == [] and model.dummy_values_ == {}
    assert model.validation_generator_.dataset_len == 10
    assert model.training_generator_.dataset_len == 40


def test_data_preparation_of_mixed_types():
    X, y = make_table(60)
    X[:, 0] = np.where(X[:, 0] > 0, 3.0, 0.0)  # codes 0 and 3 only
    names = ["a", "b", "c", "d"]
    model = prepared(X, y, feature_names=names, feature_types=["categorical", "numerical", "numerical",
                                                                "categorical"])
    assert model.cfeature_index_list_ == [0, 3] and model.nfeature_index_list_ == [1, 2]
    assert model.cfeature_names_ == ["a", "d"] and model.nfeature_names_ == ["b", "c"]
    assert model.num_classes_list_ == [4, 3]
    np.testing.assert_array_equal(model.dummy_values_["a"], [0, 1, 2, 3])
    mu = model.mu_list_.numpy()
    std = model.std_list_.numpy()
    assert mu[0] == 0 and std[0] == 1 and mu[3] == 0 and std[3] == 1
    assert mu[1] == pytest.approx(X[:, 1].mean(), rel=1e-5)
    assert std[1] == pytest.approx(X[:, 1].std(), rel=1e-5)  # population standard deviation
    np.testing.assert_allclose(model.min_value_.numpy(), X.min(axis=0).astype(np.float32))
    np.testing.assert_allclose(model.max_value_.numpy(), X.max(axis=0).astype(np.float32))
    plain = prepared(X, y, feature_names=names, feature_types=TYPES, normalize=False)
    assert np.all(plain.mu_list_.numpy() == 0) and np.all(plain.std_list_.numpy() == 1)


@pytest.mark.parametrize("value", [4.0, 0.1, 2.7, -123.456])
def test_a_constant_column_keeps_scale_one(value):
    # Its deviation is rounding (1.4e-17 for 0.1), not 0: dividing by it would scale any other
    # value of the column by 1e16.
    X, y = make_table(60)
    X[:, 2] = value
    model = prepared(X, y)
    assert model.std_list_.numpy()[2] == 1.0
    assert model.mu_list_.numpy()[2] == pytest.approx(value, rel=1e-6)


@pytest.mark.parametrize("rows, val_ratio, val_rows", [(7, 0.2, 1), (4, 0.2, 1), (20, 0.0, 1), (50, 0.3, 15)])
def test_validation_size(rows, val_ratio, val_rows):
    model = prepared(*make_table(rows), val_ratio=val_ratio, batch_size=1000)
    assert model.validation_generator_.dataset_len == val_rows
    assert model.training_generator_.dataset_len == rows - val_rows
    assert len(model.training_generator_) == 1  # batch size capped at the training rows
    assert model.validation_generator_.batch_size == 10000


def test_same_data_and_seed_give_the_same_split():
    X, y = make_table(50)
    first = prepared(X, y).validation_generator_.tensors[0]
    second = prepared(X, y).validation_generator_.tensors[0]
    assert torch.equal(first, second)
    other = prepared(X, y, random_state=1).validation_generator_.tensors[0]
    assert not torch.equal(first, other)


def test_forced_pairs_and_monotone_names_become_indices():
    X, y = make_table(40)
    model = prepared(X, y, feature_names=FEATURES, feature_types=TYPES,
                     include_interaction_list=[("x1", "x2"), ("x1", "x2"), ("x2", "x1")],
                     mono_increasing_list=["x3", "x1", "x3"])
    assert sorted(model.include_interaction_list_index_) == [(0, 1), (1, 0)]
    assert model.mono_increasing_list_index_ == [2, 0, 2]
    with pytest.raises(ValueError):
        prepared(X, y, feature_names=FEATURES, feature_types=TYPES, mono_decreasing_list=["nothing"])


@pytest.mark.parametrize("types, message", [
    (["numerical", "numerical", "numerical", "date"],
     "The feature type 'date' of feature 'x4' is not supported; use 'numerical' or 'categorical'."),
    (["numerical"] * 3, "feature_types has 3 entries, but X has 4 columns."),
])
def test_unknown_or_missing_feature_types_are_refused(types, message):
    X, y = make_table(40)
    with pytest.raises(ValueError) as error:
        prepared(X, y, feature_names=["x1", "x2", "x3", "x4"], feature_types=types)
    assert str(error.value) == message
    with pytest.raises(ValueError, match="feature_names has 2 entries, but X has 4 columns."):
        prepared(X, y, feature_names=["x1", "x2"])


def test_categorical_codes_must_be_non_negative_integers():
    X, y = make_table(40)
    X[0, 3] = -1
    with pytest.raises(ValueError, match="The categorical feature 'c' must hold non-negative integer codes."):
        prepared(X, y, feature_names=FEATURES, feature_types=TYPES)


def test_constant_numerical_column_gives_finite_inputs():
    X, y = make_table(80)
    X[:, 1] = 2.5
    model = QoGAMINetRegressor(**{**QUICK, "interact_num": 1}).fit(X[:, :2], y)
    assert model.std_list_.numpy()[1] == 1
    assert np.all(np.isfinite(model.predict(X[:, :2])))
    assert np.all(np.isfinite(model.predict_main_effect(X[:, :2])))
    record = model.warm_init_main_effect_data_[1]
    assert np.all(np.isfinite(record["gam"])) and np.all(np.isfinite(record["gaminet"]))


def test_stratified_validation_split_needs_room_for_both_classes():
    X, y = make_table(8, classification=True)
    y[:4] = [0, 1, 0, 1]
    with pytest.raises(ValueError):
        prepared(X, y, estimator=QoGAMINetClassifier)


def test_raw_output_batches_and_checks_the_feature_count():
    X, y = make_table(40)
    model = prepared(X, y)
    one = model.get_raw_output(X)
    model.batch_size_inference = 7
    batched = model.get_raw_output(X)
    assert batched.shape == (40, 1) and batched.dtype == torch.float32 and not batched.requires_grad
    assert torch.allclose(one, batched)
    tensor = torch.tensor(X, dtype=torch.float32)
    assert torch.allclose(model.get_raw_output(tensor), batched)
    bias = model.net_.output_bias.item()
    assert torch.all(model.get_raw_output(X, main_effect=False, interaction=False) == bias)
    # The fixed words, then both counts, in the message itself.
    message = ("The number of features in predict is\n" + " " * 21
               + "different from the number of features in fit: X has 5 features, but QoGAMINetRegressor is "
               "expecting 4 features as input.")
    for operation in (model.get_raw_output, model.predict_main_effect, model.predict_interaction):
        with pytest.raises(ValueError) as error:
            operation(np.zeros((3, 5)))
        assert str(error.value) == message
    empty = model.predict_interaction(X)
    assert empty.shape == (40, 0) and empty.dtype == np.float64
    effects = model.predict_main_effect(X)
    assert effects.shape == (40, 4) and effects.dtype == np.float32


def test_validation_loss_is_the_weighted_row_mean():
    X, y = make_table(40)
    model = prepared(X, y, val_ratio=0.5)
    x, t, _ = model.validation_generator_.tensors
    loss = model.loss_fn(model.get_raw_output(x).ravel(), t).detach().numpy()
    half = np.r_[np.full(10, 2.0), np.zeros(10)].astype(np.float32)
    for weights, expected in [(np.ones(20), loss.mean()), (half, loss[:10].mean()),
                              (np.full(20, 0.5), loss.mean() / 2)]:
        model.validation_generator_.tensors = (x, t, torch.tensor(weights, dtype=torch.float32))
        assert model._evaluate(main_effect=True, interaction=False) == pytest.approx(expected, rel=1e-5)


@pytest.mark.parametrize("main, inter, main_rank, all_rank", [
    ([1, 3], [], [1, 0], [1, 0]),
    ([2, 0, 2], [4], [2, 0, 1], [3, 2, 0, 1]),
    ([0, 0, 0, 0, 0], [], [4, 3, 2, 1, 0], [4, 3, 2, 1, 0]),
])
def test_effect_ranking(main, inter, main_rank, all_rank):
    model = QoGAMINetRegressor()
    model.main_effect_norm_ = np.array(main, dtype=float)
    model.interaction_norm_ = np.array(inter, dtype=float)
    model.n_interactions_ = len(inter)
    index, scales = model._get_main_effect_rank()
    assert list(index) == main_rank and isinstance(scales, list)
    assert list(model._get_all_active_rank()[0]) == all_rank
    if sum(main):
        assert sum(scales) == pytest.approx(1)
    if not inter:
        index, scales = model._get_interaction_rank()
        assert len(index) == 0 and scales == []


@pytest.mark.parametrize("losses, threshold, count", [
    ([1.00, 0.50, 0.45, 0.44], 0.05, 2),
    ([0.75, 0.50], 0.5, 1),
    ([0.75, 0.50], 0.6, 0),
    ([0.5, 0.4, 0.4, 0.41], 0.0, 1),
    ([0.3, 0.0, 0.1], 0.5, 1),
])
def test_pruning_keeps_the_fewest_effects_within_the_tolerance(losses, threshold, count):
    assert pruned_count(losses, threshold) == count


def test_pruning_writes_the_switcher():
    X, y = make_table(60)
    model = prepared(X, y)
    model.main_effect_norm_ = np.array([1.0, 4.0, 2.0, 3.0])
    model.loss_threshold = 10.0  # every count qualifies: all main effects go
    model._prune_main_effect()
    assert len(model.main_effect_val_loss_) == 5
    assert list(model.active_main_effect_index_) == []
    assert torch.all(model.net_.main_effect_switcher == 0)
    assert not model.net_.main_effect_switcher.requires_grad
    model.loss_threshold = -1.0  # nothing qualifies: the first count reaching the best loss
    model._prune_main_effect()
    best = int(np.argmin(model.main_effect_val_loss_))
    assert list(model.active_main_effect_index_) == [1, 3, 2, 0][:best]
    # No interactions: nothing is written.
    model._prune_interaction()
    assert model.interaction_val_loss_ == [] and model.time_cost_["prune_interaction"] == 0


def test_centring_keeps_the_output_and_moves_the_means():
    X, y = make_table(60)
    model = prepared(X, y, feature_names=FEATURES, feature_types=TYPES)
    net = model.net_
    with torch.no_grad():
        net.main_effect_blocks.csubnets.class_bias[0].data = torch.tensor([[1.0], [2.0], [4.0]])
        net.main_effect_blocks.nsubnets.all_biases[-1].data += 0.5
    class_bias = net.main_effect_blocks.csubnets.class_bias[0].detach().clone()
    train_x = model.training_generator_.tensors[0]
    before = model.get_raw_output(X).clone()
    means = model.predict_main_effect(train_x).mean(axis=0)
    assert means[3] > 1
    model._center_main_effects(means)
    assert torch.allclose(model.get_raw_output(X), before, atol=1e-5)
    np.testing.assert_allclose(model.predict_main_effect(train_x).mean(axis=0), 0, atol=1e-5)
    assert torch.equal(net.main_effect_blocks.csubnets.class_bias[0], class_bias)
    assert net.main_effect_blocks.csubnets.global_bias[0].item() == pytest.approx(-means[3], rel=1e-5)


@pytest.mark.parametrize("ranked, forced, given, interact_num, n_features, expected", [
    ([(0, 1), (1, 2), (0, 2)], [], 0, 0, 3, []),
    ([(0, 1)], [], 0, 5, 1, []),
    ([(0, 2), (1, 2), (2, 3), (0, 3)], [(0, 1)], 2, 3, 4, [(0, 1), (0, 2), (1, 2), (2, 3)]),
    ([(0, 1), (1, 2), (0, 2)], [(0, 1)], 1, 2, 4, [(0, 1), (1, 2), (0, 2)]),
    ([(0, 1), (1, 2)], [(1, 0)], 1, 1, 3, [(1, 0), (0, 1)]),
    ([(0, 1)], [(0, 1), (2, 0), (1, 2)], 3, 0, 3, [(0, 1), (2, 0), (1, 2)]),
])
def test_pair_selection(ranked, forced, given, interact_num, n_features, expected):
    assert selected_pairs(ranked, forced, given, interact_num, n_features) == expected


def test_screening_respects_heredity():
    X, y = make_table(80)
    model = prepared(X, y, feature_types=TYPES)
    x, t, w = (tensor.numpy() for tensor in model.training_generator_.tensors)
    scores = model.get_raw_output(x).numpy().ravel()
    model.active_main_effect_index_ = np.array([2])
    ranked = model._get_interaction_list(x, t, w, scores)
    assert sorted(ranked) == [(0, 2), (1, 2), (2, 3)]
    assert model.time_cost_["get_interaction_list"] >= 0
    model.heredity = False
    assert len(model._get_interaction_list(x, t, w, scores)) == 6
    model.heredity = True
    model.active_main_effect_index_ = np.array([], dtype=int)
    model.time_cost_["get_interaction_list"] = "untouched"
    assert model._get_interaction_list(x, t, w, scores) == []
    assert model.time_cost_["get_interaction_list"] == "untouched"


class RowCountingRegressor(QoGAMINetRegressor):
    def _get_interaction_list(self, x, y, w, scores):
        self.screened_rows_ = x.shape[0]
        return super()._get_interaction_list(x, y, w, scores)


def test_screening_sees_the_training_rows_only():
    X, y = make_table(100)
    model = RowCountingRegressor(**{**QUICK, "warm_start": False, "max_epochs": (1, 1, 1),
                                    "heredity": False}).fit(X, y)
    assert model.screened_rows_ == 80
    assert model.n_interactions_ == 2


def test_no_pair_and_no_epochs_skip_every_stage():
    X, y = make_table(60)
    model = QoGAMINetRegressor(**{**QUICK, "warm_start": False, "max_epochs": (0, 0, 0),
                                  "interact_num": 0}).fit(X, y)
    record = dict(model.time_cost_)
    for key in ("warm_start_main_effect", "fit_main_effect", "warm_start_interaction", "fit_interaction",
                "prune_interaction", "fine_tune_all"):
        assert record[key] == 0
    assert model.err_train_main_effect_training_ == [] and model.err_val_tuning_ == []
    assert model.n_interactions_ == 0 and not model.net_.interaction_status
    assert not hasattr(model, "interaction_norm_") and not hasattr(model, "warm_init_main_effect_data_")
    assert model.predict(X).shape == (60,)


@pytest.mark.parametrize("threshold, n_features, n_batches, batch_size, expected", [
    ("auto", 10, 3, 1000, 16),
    ("auto", 1, 100, 1000, 5),
    ("auto", 50, 1, 1000, 100),
    (3, 10, 3, 1000, 3),
])
def test_patience(threshold, n_features, n_batches, batch_size, expected):
    assert patience(threshold, n_features, n_batches, batch_size) == expected


def test_failed_certificate_raises_the_working_strength_only(capsys):
    X, y = make_table(60)
    X[:, 0] = np.linspace(-1, 1, 60)
    y = 3 * X[:, 0]
    model = QoGAMINetRegressor(**{**QUICK, "warm_start": False, "max_epochs": (4, 0, 0),
                                  "learning_rates": (0.0, 0.0, 0.0), "early_stop_thres": (0, 0, 0),
                                  "mono_increasing_list": ("X0",), "mono_decreasing_list": ("X0",),
                                  "verbose": True})
    model.fit(X[:, :1], y)
    out = capsys.readouterr().out
    # An effect cannot be both increasing and decreasing: every certificate fails.
    assert model.reg_mono == 0.1
    assert model.reg_mono_ == pytest.approx(0.1 * 1.2 ** 3)
    assert out.count("Main effect training is terminated as validation loss stops decreasing.") == 3
    assert "Main effect training is terminated as max_epoch is reached." in out
    assert "#### QoGAMINet Training Stage 1: Main Effect Training ####" in out
    assert out.count("Monotonicity loss") == 4
    assert "Stage 2" not in out
    model.verbose = False
    model.fit(X[:, :1], y)
    assert model.reg_mono_ == pytest.approx(0.1 * 1.2 ** 3)  # each fit starts from reg_mono
    model.reg_mono = 90000.0
    model.fit(X[:, :1], y)
    assert model.reg_mono_ == 100000.0


def test_thread_count_is_restored_and_minus_one_means_every_processor(table):
    X, y = table
    assert resolve_thread_count(-1) == os.cpu_count()
    assert resolve_thread_count(3) == 3
    before = torch.get_num_threads()
    try:
        torch.set_num_threads(2)
        QoGAMINetRegressor(**{**QUICK, "n_jobs": -1, "max_epochs": (1, 1, 1)}).fit(X[:80], y[:80])
        assert torch.get_num_threads() == 2
        with pytest.raises(ValueError):
            QoGAMINetRegressor(n_jobs=1, mono_increasing_list=("nothing",)).fit(X[:20], y[:20])
        assert torch.get_num_threads() == 2
    finally:
        torch.set_num_threads(before)


def test_fit_individual_subnet_trains_one_subnetwork_in_place():
    X, y = make_table(40)
    model = prepared(X, y)
    layer = model.net_.main_effect_blocks.nsubnets
    before = [w.detach().clone() for w in layer.all_weights]
    x = np.linspace(-1, 1, 30).reshape(-1, 1)
    model._fit_individual_subnet(x, np.sin(3 * x).ravel(), layer, 1, torch.nn.MSELoss(reduction="none"),
                                 max_epochs=30)
    for old, new in zip(before, layer.all_weights):
        assert torch.equal(old[0], new[0]) and torch.equal(old[2], new[2])
        assert not torch.equal(old[1], new[1])
    assert not model.net_.training
    untouched = [w.detach().clone() for w in layer.all_weights]
    model._fit_individual_subnet(x, x.ravel(), layer, 1, torch.nn.MSELoss(reduction="none"), max_epochs=0)
    assert all(torch.equal(a, b) for a, b in zip(untouched, layer.all_weights))
    # Fewer than five rows still train (one row per batch).
    model._fit_individual_subnet(x[:3], x[:3].ravel(), layer, 0, torch.nn.MSELoss(reduction="none"),
                                 max_epochs=2)


def test_measures_of_clarity_and_monotonicity(fitted, table):
    X, _ = table
    model = fitted
    assert model.certify_mono() is True  # no constraint
    mono = model.get_mono_loss(X)
    assert mono == 0.0
    clarity = model.get_clarity_loss(X)
    assert clarity >= 0 and isinstance(clarity, float)
    assert model.get_clarity_loss(X[:3].ravel()) == model.get_clarity_loss(X[:3])
    weights = np.ones(len(X))
    assert model.get_clarity_loss(X, sample_weight=weights) == pytest.approx(clarity, rel=1e-5)
    with pytest.raises(ValueError, match="sample_weight has 2 entries, but x has 300 rows."):
        model.get_clarity_loss(X, sample_weight=[1, 2])


def test_monotonicity_measure_and_certificate():
    X, y = make_table(120)
    model = QoGAMINetRegressor(**{**QUICK, "warm_start": False, "max_epochs": (3, 3, 3),
                                  "mono_decreasing_list": ("X0",)}).fit(X, y)
    whole = model.get_mono_loss(X)
    model.batch_size_inference = 7
    assert model.get_mono_loss(X) == pytest.approx(whole, rel=1e-4, abs=1e-7)
    assert model.certify_mono(200) == model.certify_mono(200)
    with torch.no_grad():
        layer = model.net_.main_effect_blocks.nsubnets
        for w in layer.all_weights:
            w.data[0] = 0.0
        if model.n_interactions_:
            model.net_.interaction_switcher.data[:] = 0.0
    assert model.get_mono_loss(X) == 0.0
    assert model.certify_mono(200) is True
    assert model.get_clarity_loss(X) == pytest.approx(model.get_clarity_loss(X))


def test_interaction_stage_holds_the_main_effects():
    X, y = make_table(120)
    model = prepared(X, y, feature_types=TYPES, heredity=False, max_epochs=(2, 3, 2))
    model._fit_main_effect()
    model._prune_main_effect()
    model._add_interaction()
    assert model.n_interactions_ == 2
    net = model.net_
    held = [p.detach().clone() for p in net.main_effect_blocks.parameters()]
    held.append(net.main_effect_weights.detach().clone())
    bias = net.output_bias.detach().clone()
    pairs = [p.detach().clone() for p in net.interaction_blocks.parameters()]
    model._fit_interaction()
    after = list(net.main_effect_blocks.parameters()) + [net.main_effect_weights]
    assert all(torch.equal(a, b) for a, b in zip(held, after))
    assert not torch.equal(bias, net.output_bias)
    assert not all(torch.equal(a, b) for a, b in zip(pairs, net.interaction_blocks.parameters()))
    assert len(model.err_val_interaction_training_) == 3
    assert model.interaction_norm_.shape == (2,)


def test_no_seed_means_fresh_randomness():
    X, y = make_table(60)
    model = QoGAMINetRegressor(**{**QUICK, "random_state": None, "max_epochs": (2, 2, 2),
                                  "mono_increasing_list": ("X0",)}).fit(X, y)
    assert model.is_fitted_ and np.all(np.isfinite(model.predict(X)))
