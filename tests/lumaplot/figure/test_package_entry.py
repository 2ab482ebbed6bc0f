import importlib

import pytest

import lumaplot

PUBLIC = [
    "SubPlots", "scatterplot", "lineplot", "barplot", "boxplot", "Figure", "heatmap",
    "histplot", "kdeplot", "graphplot", "treeplot", "barstemplot", "parallel", "scatter3Dplot",
    "radarplot", "add_share_data", "wordcloud", "text", "connect_server", "colored_text",
    "lumaplot_plot", "surface3Dplot", "render_init", "ridgeplot", "kde2Dplot", "lumaplot_save",
]
MODULES = {
    "scatterplot": "plot.charts.scatterplot", "lineplot": "plot.charts.lineplot",
    "barplot": "plot.charts.barplot", "boxplot": "plot.charts.boxplot",
    "heatmap": "plot.charts.heatmapplot", "histplot": "plot.charts.histogramplot",
    "kdeplot": "plot.charts.kdeplot", "kde2Dplot": "plot.charts.kde2Dplot",
    "radarplot": "plot.charts.radarplot", "graphplot": "plot.charts.graphplot",
    "treeplot": "plot.charts.treeplot", "barstemplot": "plot.charts.barstemplot",
    "parallel": "plot.charts.parallelplot", "scatter3Dplot": "plot.charts.scatter3Dplot",
    "surface3Dplot": "plot.charts.surface3Dplot", "wordcloud": "plot.charts.wordcloud",
    "text": "plot.charts.text", "colored_text": "plot.charts.other_widget",
    "ridgeplot": "plot.charts.combination_charts.ridgeplot",
    "add_share_data": "render.local_server.utils", "connect_server": "render.renderer",
    "lumaplot_plot": "render.utils", "lumaplot_save": "render.utils",
}


def test_version_and_public_names():
    assert lumaplot.__version__ == "0.1.1"
    # Published in their fixed order, each the function of its own module.
    assert lumaplot.__all__ == PUBLIC
    for name in lumaplot.__all__:
        assert getattr(lumaplot, name) is not None
    for name, module in MODULES.items():
        assert getattr(lumaplot, name) is getattr(importlib.import_module("lumaplot." + module), name)
    assert not hasattr(lumaplot, "Figure3D")
    assert lumaplot.Figure is lumaplot.plot.container.Figure
    assert lumaplot.plot.config.DEFAULT_SQUENCIAL_PALETTE[0] == "#440154"
    assert callable(lumaplot.plot.utils.auto_round_num) and callable(lumaplot.plot.utils.get_itemheight)


def test_render_init():
    assert lumaplot.render_init.__doc__ == "Init empty lumaplot figure"
    with pytest.raises(TypeError):
        lumaplot.render_init(1)


@pytest.mark.parametrize("front_end", [True, False])
def test_render_init_shows_an_empty_chart_in_a_front_end_only(capsys, monkeypatch, front_end):
    import IPython.display

    from lumaplot.render import renderer

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda page, **how: shown.append(page))
    monkeypatch.setattr(renderer, "in_front_end", lambda: front_end)
    assert lumaplot.render_init() is None
    assert len(shown) == (1 if front_end else 0) and capsys.readouterr().out == ""
