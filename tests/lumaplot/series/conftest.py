import pytest


@pytest.fixture
def layout():
    """The layout helpers that the axis suggestions round their limits with."""
    from lumaplot.plot import utils

    return utils
