"""Shared data set of the outlier-detection tests."""
import pytest

from od_fixtures import make_dataset, planted_table


@pytest.fixture(scope="module")
def planted_ds():
    """Five planted outliers among 300 rows, split 80/20."""
    return make_dataset(planted_table(), split=True)
