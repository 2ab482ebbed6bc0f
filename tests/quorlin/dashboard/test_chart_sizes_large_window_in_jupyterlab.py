"""Dashboard charts in JupyterLab (headless Chromium) at a large window, 1920 x 1080: each chart fits
its card and its parts stand apart, and the charts follow the window resized and back (see
chart_sizes_lab.py)."""
import pytest

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

from chart_sizes_lab import (  # noqa: E402,F401  (the lab fixture serves this module)
    LARGE, SMALL, _fits, _heat_map, _opened, faults_of, lab)


class TestLargeWindow:
    """1920 x 1080, then resized to 800 x 600 and back."""

    @pytest.fixture(scope="class")
    def notebook(self, lab):
        yield from _opened(lab, LARGE)

    def test_charts_fit_their_cards_and_their_parts_stand_apart(self, notebook):
        _fits(notebook)

    def test_charts_follow_the_window_resized_and_back(self, notebook):
        notebook.driver.set_window_size(*SMALL)
        small = notebook.settled(faults_of)
        notebook.driver.set_window_size(*LARGE)
        wide = notebook.settled(faults_of)
        # The heat map drew again at its card's width each time (before, it kept its first width
        # and showed 2 of its columns in the small window).
        assert _heat_map(small)["chart_width"] < _heat_map(wide)["chart_width"]
