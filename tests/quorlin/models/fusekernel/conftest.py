"""The spectral kernel tests run on one tensor-library thread: the tensors are
tiny and the cores are shared with other test processes."""
import pytest
import torch


@pytest.fixture(scope="session", autouse=True)
def one_torch_thread():
    before = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(before)
