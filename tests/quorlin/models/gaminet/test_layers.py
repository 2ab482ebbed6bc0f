"""The GAMI-Net tensor modules: batched subnetworks, categorical lookup, blocks, network, penalties."""
import pytest
import torch

from quorlin.models.gaminet.layers import (
    TensorLayer,
    UnivariateOneHotEncodingLayer,
    pyGAMINet,
    pyGAMNet,
    pyInteractionNet,
)

RELU = torch.nn.ReLU()


@pytest.mark.parametrize("arch", [[], [4], [5, 3]])
def test_tensor_layer_shapes_and_single_subnetwork_agree(arch):
    torch.manual_seed(0)
    layer = TensorLayer(3, arch, 2, torch.nn.Tanh(), "cpu")
    assert len(layer.all_weights) == len(arch) + 1 == len(layer.all_biases)
    widths = [2] + arch + [1]
    for depth, (w, b) in enumerate(zip(layer.all_weights, layer.all_biases)):
        assert w.shape == (3, widths[depth], widths[depth + 1]) and b.shape == (3, widths[depth + 1])
        assert w.dtype == torch.float32 and w.requires_grad and torch.all(b == 0)
    inputs = torch.randn(3, 7, 2)
    out = layer(inputs)
    assert out.shape == (7, 3)
    for k in range(3):
        single = layer.individual_forward(inputs[k], k)
        assert single.shape == (7, 1)
        assert torch.allclose(single[:, 0], out[:, k], atol=1e-6)
    # One row and one subnetwork keep both axes.
    one = TensorLayer(1, arch, 2, RELU, "cpu")
    assert one(torch.randn(1, 1, 2)).shape == (1, 1)


def test_tensor_layer_weights_are_orthogonal_and_fixed_by_the_seed():
    torch.manual_seed(3)
    first = TensorLayer(2, [6], 3, RELU, "cpu")
    torch.manual_seed(3)
    second = TensorLayer(2, [6], 3, RELU, "cpu")
    for a, b in zip(first.all_weights, second.all_weights):
        assert torch.equal(a, b)
    w = first.all_weights[0][1].detach()  # 3 x 6: orthonormal rows
    assert torch.allclose(w @ w.T, torch.eye(3), atol=1e-5)


def test_individual_forward_trains_only_its_subnetwork():
    layer = TensorLayer(3, [4], 1, RELU, "cpu")
    layer.individual_forward(torch.randn(5, 1), 1).sum().backward()
    for w in layer.all_weights:
        assert torch.all(w.grad[0] == 0) and torch.all(w.grad[2] == 0)
        assert torch.any(w.grad[1] != 0)


def test_one_hot_layer_looks_up_codes():
    layer = UnivariateOneHotEncodingLayer([3], "cpu")
    assert torch.all(layer(torch.tensor([[0.0], [2.0]])) == 0)
    with torch.no_grad():
        layer.class_bias[0].data = torch.tensor([[1.0], [2.0], [3.0]])
        layer.global_bias[0].data = torch.tensor([[-2.0]])
    out = layer(torch.tensor([[0.0], [1.0], [2.0], [1.7]]))
    assert out.shape == (4, 1)
    assert out[:, 0].tolist() == [-1.0, 0.0, 1.0, 0.0]  # 1.7 is read as code 1
    with pytest.raises(RuntimeError):
        layer(torch.tensor([[3.0]]))


@pytest.mark.parametrize("rows, classes", [(1, [4]), (5, [4]), (1, [2, 3, 2])])
def test_one_hot_layer_keeps_two_axes(rows, classes):
    layer = UnivariateOneHotEncodingLayer(classes, "cpu")
    assert layer(torch.zeros(rows, len(classes))).shape == (rows, len(classes))


def test_one_hot_layer_biases_are_registered_so_categorical_effects_train():
    layer = UnivariateOneHotEncodingLayer([3, 2], "cpu")
    params = list(layer.parameters())
    assert len(params) == 4
    assert all(cb.requires_grad for cb in layer.class_bias)
    assert not any(gb.requires_grad for gb in layer.global_bias)
    opt = torch.optim.Adam(params, lr=0.1)
    codes = torch.tensor([[0.0, 1.0], [2.0, 0.0]])
    (layer(codes).sum() - 10).abs().backward()
    opt.step()
    assert layer.class_bias[0][0, 0] != 0 and layer.class_bias[0][1, 0] == 0
    assert layer.global_bias[0][0, 0] == 0


def test_main_effect_block_places_effects_in_their_columns():
    torch.manual_seed(0)
    block = pyGAMNet([2, 0], [3], [3], [4], RELU, "cpu")
    with torch.no_grad():
        block.csubnets.class_bias[0].data = torch.tensor([[5.0], [6.0], [7.0]])
    x = torch.tensor([[0.3, 9.0, -0.2, 2.0], [1.0, 9.0, 0.5, 0.0]])
    out = block(x)
    assert out.shape == (2, 4)
    assert torch.all(out[:, 1] == 0)
    assert torch.allclose(out[:, 2], block.nsubnets.individual_forward(x[:, [2]], 0)[:, 0])
    assert torch.allclose(out[:, 0], block.nsubnets.individual_forward(x[:, [0]], 1)[:, 0])
    assert out[:, 3].tolist() == [7.0, 5.0]
    # A fresh block gives 0 for an all-zero numerical column (zero biases) and categorical codes.
    fresh = pyGAMNet([0], [1], [2], [4], torch.nn.Tanh(), "cpu")
    assert torch.all(fresh(torch.tensor([[0.0, 1.0], [0.0, 0.0]])) == 0)


@pytest.mark.parametrize("numerical, categorical", [([0, 1], []), ([], [0, 1]), ([], [])])
def test_main_effect_block_builds_only_the_layers_it_needs(numerical, categorical):
    block = pyGAMNet(numerical, categorical, [2] * len(categorical), [3], RELU, "cpu")
    assert hasattr(block, "nsubnets") == bool(numerical)
    assert hasattr(block, "csubnets") == bool(categorical)
    assert block(torch.ones(1, 2)).shape == (1, 2)


def test_interaction_block_pair_layouts():
    # Features: a=0 numerical, b=1 numerical, c=2 categorical with 3 classes.
    block = pyInteractionNet([(0, 2), (0, 1), (2, 0)], [0, 1], [2], [3], [4], RELU, "cpu")
    assert block.n_inputs1 == [1, 1, 3] and block.n_inputs2 == [3, 1, 1]
    assert block.max_n_inputs == 4
    x = torch.tensor([[0.5, -1.0, 2.7], [0.1, 2.0, 0.0]])
    layout = block.preprocessing(x).reshape(2, 3, 4)
    assert layout[0].tolist() == [[0.5, 0, 0, 1], [0.5, -1.0, 0, 0], [0, 0, 1, 0.5]]
    assert layout[1, 0].tolist() == pytest.approx([0.1, 1, 0, 0])
    out = block(x)
    assert out.shape == (2, 3)
    assert torch.allclose(out[:, 1], block.subnets.individual_forward(layout[:, 1], 1)[:, 0])
    assert block(x[:1]).shape == (1, 3)
    numeric_only = pyInteractionNet([(0, 1)], [0, 1], [], [], [4], RELU, "cpu")
    assert numeric_only.max_n_inputs == 2
    with pytest.raises(ValueError):
        pyInteractionNet([], [0], [], [], [4], RELU, "cpu")


def make_net(clip=True, mono_inc=(), mono_dec=(), categorical=False):
    torch.manual_seed(0)
    n_features = 3
    cidx = [2] if categorical else []
    nidx = [0, 1] if categorical else [0, 1, 2]
    return pyGAMINet(
        nfeature_index_list=nidx, cfeature_index_list=cidx, num_classes_list=[3] if categorical else [],
        subnet_size_main_effect=[5], subnet_size_interaction=[4], activation_func=torch.nn.Tanh(),
        heredity=True, mono_increasing_list=list(mono_inc), mono_decreasing_list=list(mono_dec),
        boundary_clip=clip, min_value=torch.tensor([-1.0, -1.0, 0.0]),
        max_value=torch.tensor([1.0, 1.0, 2.0]), mu_list=torch.tensor([0.1, 0.0, 0.0]),
        std_list=torch.tensor([2.0, 1.0, 1.0]), device="cpu")


def test_fresh_network_adds_up_the_main_effects():
    net = make_net()
    x = torch.tensor([[0.2, -0.5, 1.0], [0.9, 0.4, 0.0]])
    z = (x - net.mu_list) / net.std_list
    expected = net.main_effect_blocks(z).sum(1, keepdim=True)
    assert torch.allclose(net(x.clone()), expected)
    assert torch.allclose(net(x.clone(), interaction=True), expected)
    with torch.no_grad():
        net.output_bias.data = torch.tensor([0.7])
    assert torch.allclose(net(x.clone(), main_effect=False, interaction=False), torch.full((2, 1), 0.7))
    leaf = x.clone()
    net(leaf)
    assert leaf.requires_grad
    assert torch.allclose(net.forward_main_effect(x), net.main_effect_blocks(z))


def test_switches_and_clipping():
    net = make_net()
    net.init_interaction_blocks([(0, 1)])
    x = torch.tensor([[0.2, -0.5, 1.0]])
    with torch.no_grad():
        net.main_effect_switcher.data = torch.zeros(3, 1)
    pair_only = net.output_bias + net.forward_interaction(x).sum()
    assert torch.allclose(net(x.clone()), pair_only)
    assert torch.all(net.forward_main_effect(x) == 0)

    clipped = make_net(clip=True)
    free = make_net(clip=False)
    above = torch.tensor([[5.0, 0.0, 0.0]])
    at_max = torch.tensor([[1.0, 0.0, 0.0]])
    assert torch.allclose(clipped(above.clone()), clipped(at_max.clone()))
    assert not torch.allclose(free(above.clone()), free(at_max.clone()))


def test_installing_pairs():
    net = make_net()
    assert not net.interaction_status
    with pytest.raises(AttributeError):
        net.forward_interaction(torch.zeros(1, 3))
    net.init_interaction_blocks([(0, 1), (1, 2)])
    assert net.interaction_status and net.n_interactions == 2
    assert net.forward_interaction(torch.zeros(4, 3)).shape == (4, 2)
    with torch.no_grad():
        net.interaction_weights.data = torch.full((2, 1), 3.0)
        net.interaction_switcher.data = torch.tensor([[0.0], [1.0]])
    blocks = net.interaction_blocks
    net.init_interaction_blocks([])
    assert net.interaction_blocks is blocks and net.n_interactions == 2
    assert net.interaction_weights[0, 0] == 3.0
    net.init_interaction_blocks([(0, 2)])
    assert net.n_interactions == 1 and net.interaction_blocks is not blocks
    assert torch.all(net.interaction_weights == 1) and torch.all(net.interaction_switcher == 1)
    assert not net.interaction_switcher.requires_grad and not net.main_effect_switcher.requires_grad


def test_penalties_are_differentiable_zeros_when_off():
    net = make_net(mono_inc=[0])
    net.init_interaction_blocks([(0, 1)])
    net(torch.randn(5, 3))
    for loss in (net.mono_loss, net.clarity_loss):
        assert loss.ndim == 0 and loss.item() == 0 and loss.requires_grad and loss.device.type == "cpu"
    # Monotonicity on but no listed feature: the gradient is taken, the loss stays 0.
    plain = make_net()
    plain(torch.randn(5, 3), monotonicity=True)
    assert plain.mono_loss.item() == 0
    # Clarity without the interaction part, or without main effects, is 0.
    net(torch.randn(5, 3), clarity=True, interaction=False)
    assert net.clarity_loss.item() == 0
    net(torch.randn(5, 3), clarity=True, main_effect=False)
    assert net.clarity_loss.item() == 0


def increasing_effect_net(mono_inc=(), mono_dec=()):
    """One numerical feature whose effect is 5 tanh(x): increasing everywhere."""
    net = pyGAMINet(
        nfeature_index_list=[0], cfeature_index_list=[], num_classes_list=[],
        subnet_size_main_effect=[5], subnet_size_interaction=[4], activation_func=torch.nn.Tanh(),
        heredity=True, mono_increasing_list=list(mono_inc), mono_decreasing_list=list(mono_dec),
        boundary_clip=False, min_value=torch.tensor([-1.0]), max_value=torch.tensor([1.0]),
        mu_list=torch.tensor([0.0]), std_list=torch.tensor([1.0]), device="cpu")
    layer = net.main_effect_blocks.nsubnets
    with torch.no_grad():
        layer.all_weights[0].data = torch.ones(1, 1, 5)
        layer.all_weights[1].data = torch.ones(1, 5, 1)
    return net


def test_monotonicity_penalty_measures_wrong_way_slopes():
    x = torch.linspace(-1, 1, 11).reshape(-1, 1)
    increasing = increasing_effect_net(mono_inc=[0])
    increasing(x.clone(), monotonicity=True)
    assert increasing.mono_loss.item() == 0
    decreasing = increasing_effect_net(mono_dec=[0])
    decreasing(x.clone(), monotonicity=True)
    slopes = 5 * (1 - torch.tanh(x.ravel()) ** 2)
    assert decreasing.mono_loss.item() == pytest.approx(slopes.mean().item(), rel=1e-5)
    weights = torch.linspace(0, 2, 11)
    decreasing(x.clone(), monotonicity=True, sample_weight=weights)
    assert decreasing.mono_loss.item() == pytest.approx((slopes * weights).mean().item(), rel=1e-5)
    decreasing(x.clone(), monotonicity=True, sample_weight=torch.ones(11))
    assert decreasing.mono_loss.item() == pytest.approx(slopes.mean().item(), rel=1e-5)
    # The penalty is differentiable in the parameters.
    decreasing.mono_loss.backward()
    assert decreasing.main_effect_blocks.nsubnets.all_weights[1].grad is not None


def test_clarity_penalty_sums_the_terms_of_every_pair():
    net = make_net()
    net.init_interaction_blocks([(0, 1), (1, 2)])
    x = torch.randn(20, 3)
    w = torch.rand(20) + 0.5
    net(x.clone(), clarity=True, sample_weight=w)
    main = net.forward_main_effect(x).detach()
    pairs = net.forward_interaction(x).detach()
    expected = sum(abs(torch.mean(main[:, k] * pairs[:, i] * w))
                   for i, pair in enumerate([(0, 1), (1, 2)]) for k in pair)
    assert net.clarity_loss.item() == pytest.approx(expected.item(), rel=1e-5)
    net(x.clone(), clarity=True, sample_weight=torch.ones(20))
    weighted = net.clarity_loss.item()
    net(x.clone(), clarity=True)
    assert weighted == pytest.approx(net.clarity_loss.item())


def test_network_with_categorical_feature_trains_its_class_biases():
    net = make_net(categorical=True)
    x = torch.tensor([[0.1, 0.2, 0.0], [0.3, -0.1, 2.0]])
    params = list(net.main_effect_blocks.parameters())
    assert any(p is net.main_effect_blocks.csubnets.class_bias[0] for p in params)
    opt = torch.optim.Adam(params + [net.main_effect_weights, net.output_bias], lr=0.1)
    before = net.main_effect_blocks.csubnets.class_bias[0].detach().clone()
    loss = ((net(x.clone()).ravel() - torch.tensor([1.0, -1.0])) ** 2).mean()
    loss.backward()
    opt.step()
    after = net.main_effect_blocks.csubnets.class_bias[0].detach().clone()
    assert after[0] != before[0] and after[2] != before[2]
    assert after[1] == before[1]  # code 1 was not in the batch
    net.to(dtype=torch.float64)
    assert net.main_effect_blocks.csubnets.class_bias[0].dtype == torch.float64
