"""Dashboard charts in JupyterLab (headless Chromium) at a small window, 800 x 600: each chart fits its
card and its parts stand apart, and the charts follow the side bar collapsed (see chart_sizes_lab.py)."""
import pytest

pytest.importorskip("jupyterlab")
pytest.importorskip("ipykernel")

from chart_sizes_lab import (  # noqa: E402,F401  (the lab fixture serves this module)
    SMALL, _fits, _heat_map, _opened, faults_of, lab)


class TestSmallWindow:
    """800 x 600, JupyterLab's default layout (the file browser open)."""

    @pytest.fixture(scope="class")
    def notebook(self, lab):
        yield from _opened(lab, SMALL)

    def test_charts_fit_their_cards_and_their_parts_stand_apart(self, notebook):
        _fits(notebook)

    def test_charts_follow_the_side_bar_collapsed(self, notebook):
        before = _heat_map(notebook.settled(faults_of))["chart_width"]
        notebook.driver.execute_script("window.jupyterapp.commands.execute('application:toggle-left-area')")
        # Before, the charts kept their width (272 pixels in a 472-pixel area).
        notebook.settled(lambda found: faults_of(found) or (
            [] if _heat_map(found)["chart_width"] > before + 100 else [("heat map kept its width", before)]))
