"""Shared data set of the feature-selection tests."""
import pytest

from fs_fixtures import TYPES, make_dataset, selection_table


@pytest.fixture(scope="module")
def numeric_ds():
    """A regression data set on ``selection_table``, split 80/20."""
    return make_dataset(selection_table(), TYPES)
