"""Coloured-text document: words of a text marked by score on a red scale."""
import html
import re

import numpy as np

__all__ = ["colored_text"]

_REDS = None


def _reds_hex():
    """The "Reds" colour map as hex texts, loaded on first use."""
    global _REDS
    if _REDS is None:
        import matplotlib
        from matplotlib import colors as mcolors

        cmap = matplotlib.colormaps["Reds"]
        _REDS = [mcolors.to_hex(rgba) for rgba in cmap(np.arange(cmap.N))]
    return _REDS


def _style_block(hex_colors):
    rules = "".join(
        f"\n        .span_color-{k} {{\n          background-color: {hex_colors[k - 1]}"
        " ! important;\n        }\n        "
        for k in range(1, len(hex_colors) + 1)
    )
    return "<style>" + rules + "</style>"


def _classes(values, color_bar_range, n_colors, base_color_position, top_n_colored):
    """Colour class of every score: the number of scale edges at or below it."""
    low, high = color_bar_range[0], color_bar_range[1]
    edges = low + np.arange(n_colors) * (high - low) / (n_colors - 1)
    classes = np.searchsorted(edges, values, side="right")
    classes = np.where(np.isnan(values), 0, classes)
    if np.count_nonzero(classes != base_color_position) > top_n_colored:
        ranked = np.sort(classes)
        t = ranked[len(ranked) - top_n_colored] - base_color_position
        if t > 0:
            near = (classes > base_color_position - t) & (classes < base_color_position + t)
            classes = np.where(near, base_color_position, classes)
    return classes


def colored_text(doc, tokens, color_value, color_bar_range=[-1, 1], base_color_position=128,
                 top_n_colored=30, silent=False):
    """Mark the words of a document by score with a background colour.

    Parameters
    ----------
    doc : str
        The document (shown as text: markup in it is escaped).
    tokens : list of str
        Words to mark, one per score, in document order; each is matched as a
        whole word, ignoring case, and its k-th appearance in this list marks
        its k-th occurrence in the document.
    color_value : numpy.ndarray
        Scores, any shape, read row by row; score p belongs to token p.
    color_bar_range : list of two numbers
        Low and high end of the colour scale.
    base_color_position : int
        The neutral colour class; tokens in it stay unmarked.
    top_n_colored : int
        Roughly how many tokens stay marked when many are off the neutral class.
    silent : bool
        Do not display the result.

    Returns
    -------
    str
        The HTML fragment: a style block followed by the marked document.
    """
    hex_colors = _reds_hex()
    values = color_value.ravel().astype(float)
    classes = _classes(values, color_bar_range, len(hex_colors), base_color_position,
                       top_n_colored)

    def change_color(token, color_ind):
        if color_ind != base_color_position:
            return f"<span class='span_color-{color_ind}'>{token}</span>"
        return token

    def replacenth(string, sub, color_id, n):
        starts = [m.start() for m in re.finditer(sub, string, flags=re.IGNORECASE)]
        if not starts:
            return string
        where = starts[n - 1]
        before, after = string[:where], string[where:]
        word = re.search(sub, after, flags=re.IGNORECASE).group(0)
        marked = change_color(word, color_id)
        # A function replacement keeps backslashes of the word literal.
        after = re.sub(sub, lambda _: marked, after, count=1, flags=re.IGNORECASE)
        return before + after

    # The document is data: escape it so that only the marking spans are markup.
    text = html.escape(doc, quote=False)
    counts = {}
    for p, token in enumerate(tokens):
        counts[token] = counts.get(token, 0) + 1
        pattern = r"\b" + token + r"\b"
        text = replacenth(text, pattern, int(classes[p]), counts[token])

    result = _style_block(hex_colors) + text
    if not silent:
        from IPython.display import HTML, display

        display(HTML(result))
    return result
