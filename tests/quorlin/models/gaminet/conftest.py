"""Fixtures of the GAMI-Net tests."""
import pytest
from gaminet_tables import make_table


@pytest.fixture(scope="module")
def table():
    return make_table()


@pytest.fixture(scope="module")
def labels_table():
    return make_table(classification=True)
