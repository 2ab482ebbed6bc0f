import os

import numpy as np
import pytest
import torch

from quorlin.models.utils import FastTensorDataLoader, get_torch_device, set_seed


@pytest.mark.parametrize("rows, sizes", [(100, [32, 32, 32, 4]), (64, [32, 32]), (0, [])])
def test_batches_are_contiguous_slices(rows, sizes):
    X = torch.arange(rows * 2, dtype=torch.float32).reshape(rows, 2)
    y = torch.arange(rows)
    loader = FastTensorDataLoader(X, y, batch_size=32)
    assert len(loader) == len(sizes)
    batches = list(loader)
    assert [b[0].shape[0] for b in batches] == sizes
    if rows:
        assert torch.equal(torch.cat([b[1] for b in batches]), y)
        assert batches[0][0].data_ptr() == X.data_ptr()  # a view, not a copy
    with pytest.raises(StopIteration):
        next(loader)
    with pytest.raises(StopIteration):
        next(loader)
    assert len(list(loader)) == len(sizes)  # a second pass starts again


def test_single_tensor_gives_one_element_tuples():
    batch = next(iter(FastTensorDataLoader(torch.zeros(5, 1), batch_size=2)))
    assert isinstance(batch, tuple) and len(batch) == 1


def test_construction_errors():
    with pytest.raises(AssertionError):
        FastTensorDataLoader(torch.zeros(10), torch.zeros(9))
    with pytest.raises(IndexError):
        FastTensorDataLoader()
    with pytest.raises(ZeroDivisionError):
        FastTensorDataLoader(torch.zeros(3), batch_size=0)
    with pytest.raises(AttributeError):
        next(FastTensorDataLoader(torch.zeros(3)))


def test_shuffle_keeps_rows_paired_and_is_reproducible():
    X = torch.arange(50)
    y = X * 10
    loader = FastTensorDataLoader(X, y, batch_size=8, shuffle=True)
    set_seed(3)
    first = [torch.cat(parts) for parts in zip(*list(loader))]
    second = [torch.cat(parts) for parts in zip(*list(loader))]
    assert sorted(first[0].tolist()) == list(range(50))
    assert torch.equal(first[1], first[0] * 10)
    assert not torch.equal(first[0], second[0])
    assert torch.equal(X, torch.arange(50))  # the caller's tensor is untouched
    set_seed(3)
    again = [torch.cat(parts) for parts in zip(*list(FastTensorDataLoader(X, y, batch_size=8, shuffle=True)))]
    assert torch.equal(again[0], first[0])


def test_set_seed_sets_generators_flags_and_environment():
    set_seed(7)
    a = (np.random.rand(), torch.rand(1).item())
    set_seed(7)
    assert (np.random.rand(), torch.rand(1).item()) == a
    assert os.environ["PYTHONHASHSEED"] == "7"
    assert torch.backends.cudnn.deterministic is True
    assert torch.backends.cudnn.benchmark is False


def test_set_seed_none_leaves_the_generators_running(monkeypatch):
    set_seed(5)
    monkeypatch.setenv("PYTHONHASHSEED", "5")
    state = (np.random.get_state()[1].copy(), torch.get_rng_state().clone())
    assert set_seed(None) is None
    assert np.array_equal(np.random.get_state()[1], state[0])
    assert torch.equal(torch.get_rng_state(), state[1])
    assert os.environ["PYTHONHASHSEED"] == "5"


@pytest.mark.parametrize("family", ["reludnn", "neural_tree"])
def test_networks_fit_without_a_seed(family):
    from quorlin.models import QoNeuralTreeRegressor, QoReLUDNNRegressor

    rng = np.random.RandomState(0)
    X = rng.normal(size=(60, 2))
    y = X[:, 0] + 0.1 * rng.normal(size=60)
    if family == "reludnn":
        model = QoReLUDNNRegressor(hidden_layer_sizes=(4,), max_epochs=2, random_state=None)
    else:
        model = QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=1, random_state=None)
    assert model.fit(X, y).predict(X).shape == (60,)


def test_device_choice(monkeypatch):
    sentinel = object()
    assert get_torch_device(sentinel) is sentinel
    assert get_torch_device("") == ""
    monkeypatch.setattr(torch.backends.mps, "is_available", lambda: False)
    monkeypatch.setattr(torch.cuda, "is_available", lambda: False)
    assert get_torch_device(None) == "cpu"
    monkeypatch.setattr(torch.cuda, "is_available", lambda: True)
    assert get_torch_device(None) == "cuda"
    monkeypatch.setattr(torch.backends.mps, "is_available", lambda: True)
    assert get_torch_device(None) == "mps"
