"""Chart defaults: font sizes, grid margins and colour palettes.

The palettes are shared by every chart; readers never change them in place.
"""

# Grid margin beside a legend placed inside the chart area, and the fallback
# margin when a grid does not tell its side.
DEFAULT_MARGIN_WIDTH = "15%"
# Grid margin beside a legend placed outside the grid.
DEFAULT_RIGHT_MARGIN = "20%"
DEFAULT_LABEL_SIZE = 12
DEFAULT_TITLE_SIZE = 15

DEFAULT_QUALITATIVE_PALETTE = [
    "#1f77b4", "#ff7f0e", "#2ca02c", "#e377c2", "#9467bd", "#d62728", "#8c564b", "#bcbd22",
    "#17becf", "#7f7f7f",
]

# Translucent twins of the qualitative colours (alpha 0xb3, about 70 %).
DEFAULT_OPACITY_PALETTE = [color + "b3" for color in DEFAULT_QUALITATIVE_PALETTE]

# Sequential ramp of visual maps, dark violet to yellow. The name keeps its
# historical spelling: callers import it under this name.
DEFAULT_SQUENCIAL_PALETTE = [
    "#440154", "#481467", "#482576", "#453781", "#404688", "#39558c", "#33638d", "#2d718e",
    "#287d8e", "#238a8d", "#1f968b", "#20a386", "#29af7f", "#3dbc74", "#56c667", "#75d054",
    "#95d840", "#bade28", "#dde318", "#fde725",
]

# Rainbow ramp from dark red to dark blue.
TURBO_PALETTE = [
    "#7a0403", "#880802", "#950d01", "#a11201", "#ac1701", "#b71d02", "#c12302", "#ca2a04",
    "#d23105", "#da3907", "#e14109", "#e7490c", "#ec530f", "#f15d13", "#f56918", "#f9751d",
    "#fc8423", "#fe9029", "#fe9b2d", "#fea732", "#fcb136", "#faba39", "#f6c33a", "#f1cb3a",
    "#ebd339", "#e3db38", "#dbe236", "#d2e935", "#c8ef34", "#bef434", "#b4f836", "#a9fb39",
    "#9cfe40", "#8fff49", "#80ff53", "#71fe5f", "#61fc6c", "#52fa7a", "#43f787", "#35f394",
    "#2aefa1", "#20eaac", "#1ae4b6", "#18dec0", "#18d7ca", "#1bd0d5", "#20c7df", "#27bee9",
    "#2fb2f4", "#37a8fa", "#3d9efe", "#4294ff", "#458afc", "#4680f6", "#4776ee", "#466be3",
    "#4661d6", "#4456c7", "#424bb5", "#4040a2", "#3d358b", "#392a73", "#351e58", "#30123b",
]

# Graded blues sampled from the nine-class ColorBrewer Blues scheme: key n
# holds n colours, darkest first.
blues_colormap = {
    1: ["#6aaed6"],
    2: ["#3787c0", "#abd0e6"],
    3: ["#2070b4", "#6aaed6", "#c6dbef"],
    4: ["#1764ab", "#4a98c9", "#94c4df", "#d0e1f2"],
    5: ["#105ba4", "#3787c0", "#6aaed6", "#abd0e6", "#d6e6f4"],
    6: ["#0b559f", "#2b7bba", "#539ecd", "#89bedc", "#bad6eb", "#dbe9f6"],
    7: ["#08509b", "#2070b4", "#4191c6", "#6aaed6", "#9dcae1", "#c6dbef", "#deebf7"],
    8: ["#084d96", "#1b69af", "#3787c0", "#58a1cf", "#82bbdb", "#abd0e6", "#ccdff1", "#e1edf8"],
    9: [
        "#084a91", "#1764ab", "#2e7ebc", "#4a98c9", "#6aaed6", "#94c4df", "#b7d4ea", "#d0e1f2",
        "#e3eef9",
    ],
    10: [
        "#08488e", "#135fa7", "#2676b8", "#3f8fc5", "#5ca4d0", "#7db8da", "#a1cbe2", "#bfd8ed",
        "#d3e4f3", "#e5eff9",
    ],
    11: [
        "#08468b", "#105ba4", "#2070b4", "#3787c0", "#4f9bcb", "#6aaed6", "#8dc1dd", "#abd0e6",
        "#c6dbef", "#d6e6f4", "#e7f0fa",
    ],
    12: [
        "#084488", "#0e58a2", "#1d6cb1", "#3080bd", "#4594c7", "#5fa6d1", "#7ab6d9", "#9ac8e0",
        "#b4d3e9", "#caddf0", "#d9e7f5", "#e8f1fa",
    ],
    13: [
        "#084387", "#0b559f", "#1967ad", "#2b7bba", "#3d8dc4", "#539ecd", "#6aaed6", "#89bedc",
        "#a4cce3", "#bad6eb", "#cde0f1", "#dbe9f6", "#e9f2fa",
    ],
    14: [
        "#084285", "#0a539e", "#1764ab", "#2575b7", "#3787c0", "#4a98c9", "#60a7d2", "#79b5d9",
        "#94c4df", "#abd0e6", "#c1d9ed", "#d0e1f2", "#dceaf6", "#eaf2fb",
    ],
    15: [
        "#084082", "#08509b", "#1460a8", "#2070b4", "#3181bd", "#4191c6", "#56a0ce", "#6aaed6",
        "#84bcdb", "#9dcae1", "#b2d2e8", "#c6dbef", "#d2e3f3", "#deebf7", "#eaf3fb",
    ],
    16: [
        "#084082", "#084f99", "#125ea6", "#1e6db2", "#2d7dbb", "#3c8cc3", "#4e9acb", "#61a7d2",
        "#77b5d9", "#8fc2de", "#a5cde3", "#b8d5ea", "#c9ddf0", "#d4e4f4", "#dfecf7", "#ebf3fb",
    ],
    17: [
        "#083e81", "#084d96", "#105ba4", "#1b69af", "#2979b9", "#3787c0", "#4695c8", "#58a1cf",
        "#6aaed6", "#82bbdb", "#99c7e0", "#abd0e6", "#bdd7ec", "#ccdff1", "#d6e6f4", "#e1edf8",
        "#ecf4fb",
    ],
    18: [
        "#083d7f", "#084b93", "#0e59a2", "#1966ad", "#2474b7", "#3282be", "#4090c5", "#519ccc",
        "#63a8d3", "#75b4d8", "#8cc0dd", "#a0cbe2", "#b2d2e8", "#c2d9ee", "#cee0f2", "#d8e7f5",
        "#e3eef8", "#edf4fc",
    ],
    19: [
        "#083c7d", "#084a91", "#0d57a1", "#1764ab", "#2070b4", "#2e7ebc", "#3b8bc2", "#4a98c9",
        "#5ba3d0", "#6aaed6", "#7fb9da", "#94c4df", "#a6cee4", "#b7d4ea", "#c6dbef", "#d0e1f2",
        "#d9e8f5", "#e3eef9", "#eef5fc",
    ],
    20: [
        "#083c7d", "#084990", "#0b559f", "#1561a9", "#1e6db2", "#2b7bba", "#3787c0", "#4493c7",
        "#539ecd", "#63a8d3", "#75b4d8", "#89bedc", "#9cc9e1", "#abd0e6", "#bad6eb", "#c9ddf0",
        "#d2e3f3", "#dbe9f6", "#e4eff9", "#eef5fc",
    ],
    21: [
        "#083b7c", "#08488e", "#0a539e", "#135fa7", "#1c6bb0", "#2676b8", "#3383be", "#3f8fc5",
        "#4d99ca", "#5ca4d0", "#6aaed6", "#7db8da", "#91c3de", "#a1cbe2", "#b0d2e7", "#bfd8ed",
        "#cadef0", "#d3e4f3", "#dceaf6", "#e5eff9", "#eef5fc",
    ],
    22: [
        "#083b7c", "#08478d", "#09529d", "#125da6", "#1a68ae", "#2373b6", "#2f7fbc", "#3b8bc2",
        "#4896c8", "#56a0ce", "#64a9d3", "#74b3d8", "#85bcdc", "#97c6df", "#a6cee4", "#b5d4e9",
        "#c3daee", "#cddff1", "#d5e5f4", "#ddeaf7", "#e6f0f9", "#eef5fc",
    ],
    23: [
        "#083a7a", "#08468b", "#08509b", "#105ba4", "#1966ad", "#2070b4", "#2c7cba", "#3787c0",
        "#4191c6", "#4f9bcb", "#5da5d1", "#6aaed6", "#7cb7da", "#8dc1dd", "#9dcae1", "#abd0e6",
        "#b9d6ea", "#c6dbef", "#cee0f2", "#d6e6f4", "#deebf7", "#e7f0fa", "#eff6fc",
    ],
    24: [
        "#083a7a", "#08458a", "#084f99", "#0e59a2", "#1764ab", "#1f6eb3", "#2979b9", "#3383be",
        "#3e8ec4", "#4a98c9", "#57a0ce", "#64a9d3", "#74b3d8", "#84bcdb", "#94c4df", "#a3cce3",
        "#b0d2e7", "#bdd7ec", "#c8dcf0", "#d0e1f2", "#d8e7f5", "#dfecf7", "#e7f1fa", "#eff6fc",
    ],
    25: [
        "#083979", "#084488", "#084e98", "#0e58a2", "#1562a9", "#1d6cb1", "#2575b7", "#3080bd",
        "#3a8ac2", "#4594c7", "#529dcc", "#5fa6d1", "#6aaed6", "#7ab6d9", "#8abfdd", "#9ac8e0",
        "#a8cee4", "#b4d3e9", "#c1d9ed", "#caddf0", "#d1e2f3", "#d9e7f5", "#e0ecf8", "#e8f1fa",
        "#f0f6fd",
    ],
    26: [
        "#083979", "#084387", "#084d96", "#0c56a0", "#1460a8", "#1b69af", "#2373b6", "#2d7dbb",
        "#3787c0", "#4090c5", "#4d99ca", "#58a1cf", "#65aad4", "#72b2d8", "#82bbdb", "#91c3de",
        "#a0cbe2", "#abd0e6", "#b8d5ea", "#c3daee", "#ccdff1", "#d3e3f3", "#dae8f6", "#e1edf8",
        "#e9f2fa", "#f0f6fd",
    ],
    27: [
        "#083979", "#084387", "#084c95", "#0b559f", "#125ea6", "#1967ad", "#2070b4", "#2b7bba",
        "#3484bf", "#3d8dc4", "#4896c8", "#539ecd", "#5fa6d1", "#6aaed6", "#7ab6d9", "#89bedc",
        "#97c6df", "#a4cce3", "#afd1e7", "#bad6eb", "#c6dbef", "#cde0f1", "#d4e4f4", "#dbe9f6",
        "#e2edf8", "#e9f2fa", "#f0f6fd",
    ],
    28: [
        "#083877", "#084285", "#084b93", "#0a549e", "#125da6", "#1865ac", "#1f6eb3", "#2777b8",
        "#3181bd", "#3a8ac2", "#4493c7", "#4e9acb", "#5aa2cf", "#65aad4", "#72b2d8", "#81badb",
        "#8fc2de", "#9cc9e1", "#a8cee4", "#b3d3e8", "#bed8ec", "#c8dcf0", "#cfe1f2", "#d5e5f4",
        "#dce9f6", "#e3eef8", "#eaf2fb", "#f1f7fd",
    ],
    29: [
        "#083877", "#084285", "#084a91", "#0a539e", "#105ba4", "#1764ab", "#1d6cb1", "#2575b7",
        "#2e7ebc", "#3787c0", "#3f8fc5", "#4a98c9", "#549fcd", "#60a7d2", "#6aaed6", "#79b5d9",
        "#87bddc", "#94c4df", "#a1cbe2", "#abd0e6", "#b7d4ea", "#c1d9ed", "#caddf0", "#d0e1f2",
        "#d6e6f4", "#dceaf6", "#e3eef9", "#eaf2fb", "#f1f7fd",
    ],
}
