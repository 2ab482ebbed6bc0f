import pytest


@pytest.fixture
def layout():
    """The layout helpers that the axis suggestions round their limits with."""
    utils = pytest.importorskip("lumaplot.plot.utils")
    if not all(hasattr(utils, n) for n in ("auto_lim", "auto_round", "auto_round_num")):
        pytest.skip("layout helpers not available yet")
    return utils
