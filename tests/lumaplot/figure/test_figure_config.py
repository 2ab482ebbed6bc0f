import re

import lumaplot.plot.config as config

HEX6 = re.compile(r"^#[0-9a-f]{6}$")


def test_module_binds_exactly_the_nine_defaults():
    public = sorted(name for name in vars(config) if not name.startswith("__"))
    assert public == sorted([
        "DEFAULT_MARGIN_WIDTH", "DEFAULT_RIGHT_MARGIN", "DEFAULT_LABEL_SIZE",
        "DEFAULT_TITLE_SIZE", "DEFAULT_QUALITATIVE_PALETTE", "DEFAULT_OPACITY_PALETTE",
        "DEFAULT_SQUENCIAL_PALETTE", "TURBO_PALETTE", "blues_colormap",
    ])
    assert (config.DEFAULT_MARGIN_WIDTH, config.DEFAULT_RIGHT_MARGIN) == ("15%", "20%")
    assert (config.DEFAULT_LABEL_SIZE, config.DEFAULT_TITLE_SIZE) == (12, 15)


def test_palettes_exact():
    assert config.DEFAULT_QUALITATIVE_PALETTE == [
        "#1f77b4", "#ff7f0e", "#2ca02c", "#e377c2", "#9467bd",
        "#d62728", "#8c564b", "#bcbd22", "#17becf", "#7f7f7f",
    ]
    assert config.DEFAULT_OPACITY_PALETTE == [c + "b3" for c in config.DEFAULT_QUALITATIVE_PALETTE]
    assert config.DEFAULT_SQUENCIAL_PALETTE == [
        "#440154", "#481467", "#482576", "#453781", "#404688", "#39558c", "#33638d",
        "#2d718e", "#287d8e", "#238a8d", "#1f968b", "#20a386", "#29af7f", "#3dbc74",
        "#56c667", "#75d054", "#95d840", "#bade28", "#dde318", "#fde725",
    ]
    turbo = config.TURBO_PALETTE
    assert len(turbo) == 64
    assert turbo[:3] == ["#7a0403", "#880802", "#950d01"]
    assert turbo[31:34] == ["#a9fb39", "#9cfe40", "#8fff49"]
    assert turbo[-1] == "#30123b"
    for palette in (config.DEFAULT_QUALITATIVE_PALETTE, config.DEFAULT_SQUENCIAL_PALETTE, turbo):
        assert all(HEX6.match(c) for c in palette)


def test_blues_colormap():
    blues = config.blues_colormap
    assert sorted(blues) == list(range(1, 30))
    for n, colors in blues.items():
        assert len(colors) == n
        assert all(HEX6.match(c) for c in colors)
    assert blues[1] == ["#6aaed6"]
    assert blues[2] == ["#3787c0", "#abd0e6"]
    assert blues[3] == ["#2070b4", "#6aaed6", "#c6dbef"]
    assert blues[4] == ["#1764ab", "#4a98c9", "#94c4df", "#d0e1f2"]
    assert blues[10] == ["#08488e", "#135fa7", "#2676b8", "#3f8fc5", "#5ca4d0",
                         "#7db8da", "#a1cbe2", "#bfd8ed", "#d3e4f3", "#e5eff9"]
