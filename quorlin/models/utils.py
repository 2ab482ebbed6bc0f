"""Tensor helpers of the neural model families: device choice, seeding, a
mini-batch loader that slices whole tensors and a thread bound for small fits."""
import contextlib
import os
import random

import numpy as np
import torch


def get_torch_device(device):
    """Choose the compute device.

    Parameters
    ----------
    device : object
        None for the automatic choice ("mps", then "cuda", then "cpu");
        any other value is returned unchanged.
    """
    if device is None:
        if torch.backends.mps.is_available():
            return "mps"
        if torch.cuda.is_available():
            return "cuda"
        return "cpu"
    return device


@contextlib.contextmanager
def torch_threads_for(n_rows):
    """Bound the tensor library's intra-operation threads by the size of the data (one
    thread per ``ROWS_PER_THREAD`` rows, never more than it had) and restore its count."""
    from quorlin.utils._threads import threads_for

    before = torch.get_num_threads()
    torch.set_num_threads(max(1, min(before, threads_for(n_rows))))
    try:
        yield
    finally:
        torch.set_num_threads(before)


def set_seed(seed):
    """Seed every random generator the model families draw from and ask
    cuDNN for deterministic algorithms without auto-tuning.

    A seed of None asks for fresh randomness: nothing is seeded or changed.
    """
    if seed is None:
        return
    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)
    if torch.cuda.is_available():
        torch.cuda.manual_seed(seed)
        torch.cuda.manual_seed_all(seed)
    torch.backends.cudnn.deterministic = True
    torch.backends.cudnn.benchmark = False
    os.environ["PYTHONHASHSEED"] = str(seed)


class FastTensorDataLoader:
    """Mini-batches of one or more tensors, each batch one contiguous slice.

    Parameters
    ----------
    *tensors : torch.Tensor
        Tensors with the same number of rows; rows stay paired.
    batch_size : int, default=32
    shuffle : bool, default=False
        Permute the rows (all tensors alike) at the start of every pass.
    """

    def __init__(self, *tensors, batch_size=32, shuffle=False):
        assert all(t.shape[0] == tensors[0].shape[0] for t in tensors)
        self.tensors = tensors
        self.dataset_len = self.tensors[0].shape[0]
        self.batch_size = batch_size
        self.shuffle = shuffle
        n_batches, remainder = divmod(self.dataset_len, self.batch_size)
        if remainder > 0:
            n_batches += 1
        self.n_batches = n_batches

    def __iter__(self):
        if self.shuffle:
            permutation = torch.randperm(self.dataset_len)
            self.tensors = [t[permutation] for t in self.tensors]
        self.i = 0
        return self

    def __next__(self):
        if self.i >= self.dataset_len:
            raise StopIteration
        batch = tuple(t[self.i:self.i + self.batch_size] for t in self.tensors)
        self.i += self.batch_size
        return batch

    def __len__(self):
        return self.n_batches
