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

    # Tokens are matched in the document's own text only: the spans inserted for earlier
    # tokens are kept apart as marks (start, end, colour class) and written out at the end,
    # so a token such as "span" or "class" never reaches into inserted markup.
    marks = []

    def _fits(start, end):
        # A match counts when it lies outside every mark or inside one (a marked word
        # marked again); one that would cut a mark open, or take it in, does not.
        for mark_start, mark_end, _ in marks:
            outside = end <= mark_start or start >= mark_end
            inside = mark_start <= start and end <= mark_end
            if not (outside or inside):
                return False
        return True

    def replacenth(string, sub, color_id, n):
        matches = [m for m in re.finditer(sub, string, flags=re.IGNORECASE)
                   if _fits(m.start(), m.end())]
        if not matches:
            return string
        match = matches[n - 1]
        if color_id != base_color_position:
            marks.append((match.start(), match.end(), color_id))
        return string

    def _written(string, start, end, inner):
        # ``inner``: the marks within [start, end), outer ones first; a word marked again
        # nests its later span inside the earlier one.
        pieces, pos, i = [], start, 0
        while i < len(inner):
            mark_start, mark_end, color_id = marks[inner[i]]
            nested = []
            for k in inner[i + 1:]:
                if marks[k][0] >= mark_start and marks[k][1] <= mark_end:
                    nested.append(k)
                else:
                    break
            pieces.append(html.escape(string[pos:mark_start], quote=False))
            pieces.append(change_color(_written(string, mark_start, mark_end, nested), color_id))
            pos = mark_end
            i += 1 + len(nested)
        pieces.append(html.escape(string[pos:end], quote=False))
        return "".join(pieces)

    counts = {}
    for p, token in enumerate(tokens):
        counts[token] = counts.get(token, 0) + 1
        pattern = r"\b" + token + r"\b"
        replacenth(doc, pattern, int(classes[p]), counts[token])
    # The document is data: it is escaped, so that only the marking spans are markup.
    order = sorted(range(len(marks)), key=lambda k: (marks[k][0], -marks[k][1], k))
    text = _written(doc, 0, len(doc), order)

    result = _style_block(hex_colors) + text
    if not silent:
        from IPython.display import HTML, display

        display(HTML(result))
    return result
