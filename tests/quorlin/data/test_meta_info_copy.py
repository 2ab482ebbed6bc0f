"""A deep copy of a data set's metadata: its row lists copied as lists, every other part deeply."""
import copy

import numpy as np
import pandas as pd

from quorlin import DataSet


def _meta():
    ds = DataSet(name="copied")
    ds.load_dataframe(pd.DataFrame({"a": np.arange(50.0), "c": ["x", "y"] * 25, "y": [0, 1] * 25}))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    return ds.meta_info


def test_a_copy_holds_its_own_row_lists_and_features():
    meta = _meta()
    meta.set_inactive_sample_idx([3, 4])
    copied = copy.deepcopy(meta)
    assert copied.to_dict() == meta.to_dict()
    for name in ("raw_train_idx", "raw_test_idx", "inactive_sample_idx"):
        assert getattr(copied, name) == getattr(meta, name)
        assert getattr(copied, name) is not getattr(meta, name)
    copied.raw_train_idx.append(10_000)
    copied.get_feature("a")._active = False
    assert 10_000 not in meta.raw_train_idx
    assert meta.get_feature("a").is_active()
    assert copied.features is not meta.features and copied.get_feature("a") is not meta.get_feature("a")


def test_row_lists_of_other_items_are_copied_deeply():
    meta = _meta()
    inner = [1, 2]
    meta.set_inactive_sample_idx([inner, np.int64(3)])
    copied = copy.deepcopy(meta)
    assert copied.inactive_sample_idx == meta.inactive_sample_idx
    assert copied.inactive_sample_idx[0] is not inner
