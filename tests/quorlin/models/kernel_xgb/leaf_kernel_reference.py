"""Plain NumPy references of the leaf-kernel quantities."""
import numpy as np


def count_matrix(a, b):
    """Leaf co-occurrence counts of every row of a with every row of b, by broadcasting."""
    return (np.asarray(a)[:, None, :] == np.asarray(b)[None, :, :]).sum(axis=2)


def topk_reference(counts, k):
    """Columns of the k largest counts per row: count descending, then column ascending."""
    cols = np.arange(counts.shape[1])
    order = np.array([np.lexsort((cols, -row))[:k] for row in counts]).reshape(len(counts), -1)
    return order, np.take_along_axis(counts, order, axis=1)
