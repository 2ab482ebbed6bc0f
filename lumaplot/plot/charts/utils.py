"""Shared input, label, colour and style helpers of the chart functions."""
import datetime

import numpy as np
import pandas as pd

from ..config import DEFAULT_OPACITY_PALETTE, DEFAULT_QUALITATIVE_PALETTE


def plain_number(value):
    """A NumPy scalar as the Python number it holds; anything else unchanged."""
    return value.item() if isinstance(value, np.generic) else value

__all__ = [
    "check_input",
    "handle_datetime_array",
    "format_datetime",
    "initialize_opacity",
    "initialize_label",
    "get_unique_label",
    "ColorSetter",
    "StyleSetter",
]


def format_datetime(dt):
    """Text form of a date and time ("%Y-%m-%d" at midnight); NaN for a missing value."""
    if pd.isna(dt):
        return np.nan
    if isinstance(dt, (pd.Timestamp, datetime.datetime)):
        if dt.hour == 0 and dt.minute == 0 and dt.second == 0:
            return dt.strftime("%Y-%m-%d")
        return dt.strftime("%Y-%m-%d %H:%M:%S")
    return dt


def handle_datetime_array(arr):
    """Turn the date and time values of a non-numeric array into texts.

    Numeric arrays (booleans included) come back as the same object; when the
    conversion fails the array is returned unchanged.
    """
    if pd.api.types.is_numeric_dtype(arr.dtype):
        return arr
    if arr.dtype.kind in "US":
        # Fixed-width texts hold no date: the generic objects the conversion would give.
        return arr.astype(object)
    try:
        return pd.Series(arr).apply(format_datetime).values
    except Exception:
        return arr


def check_input(check_list):
    """Normalise chart arguments: lists and Series become arrays, dates become texts.

    Anything else passes unchanged. A list of one item gives that item alone.
    """
    out = []
    for item in check_list:
        if isinstance(item, list):
            item = np.array(item)
        elif isinstance(item, pd.Series):
            item = item.values
        if isinstance(item, np.ndarray):
            item = handle_datetime_array(item)
        out.append(item)
    if len(out) == 1:
        return out[0]
    return out


def initialize_opacity(x, opacity, opacity_default):
    """One float opacity per row for a single number; anything else unchanged."""
    if opacity is None:
        opacity = opacity_default
    if isinstance(opacity, float):
        return np.full(len(x), opacity, dtype=float)
    if isinstance(opacity, int):
        return np.full(len(x), float(opacity), dtype=float)
    return opacity


def initialize_label(x, label):
    """The label array (one text per row) and whether the caller gave no label."""
    without_name = label is None
    if without_name:
        label = "Serie 0"
    if isinstance(label, str):
        # (No rows: the empty array of a list, as before.)
        return (np.full(len(x), label) if len(x) else np.array([label] * 0)), without_name
    return np.array(label).astype(str), without_name


def get_unique_label(label, label_order=None):
    """Distinct labels in order of first appearance, or in the caller's ``label_order``."""
    values, first = np.unique(label, return_index=True)
    if label_order is None:
        return label[np.sort(first)]
    order = np.array(label_order).astype(str)
    if set(order.tolist()) != set(values.tolist()):
        raise ValueError("value of label_order should be match to label value")
    return order


class ColorSetter:
    """Colours of a chart's labels (by label index) or single elements (by position)."""

    def __init__(self, color, valid_length, single_color=None,
                 default_palette=DEFAULT_QUALITATIVE_PALETTE,
                 opacity_palette=DEFAULT_OPACITY_PALETTE):
        self.color = color
        self.single_color = single_color
        self.valid_length = valid_length
        self.default_palette = default_palette
        self.opacity_palette = opacity_palette

    def get_color(self, label_idx, single_idx=None):
        """Colour of the label at ``label_idx``, or of single element ``single_idx``."""
        if self.single_color:
            return self.single_color[single_idx]
        if isinstance(self.color, list):
            if len(self.color) != self.valid_length:
                raise ValueError("Color list length must match unique labels")
            return self.color[label_idx]
        if self.color:
            return self.color
        return self.default_palette[label_idx % len(self.default_palette)]

    def get_box_colors(self, label_idx):
        """(fill, border) of a label's boxes; the fill is the border with alpha "b3"."""
        if self.color:
            from matplotlib import colors as mcolors  # loaded only when a box chart needs it

            base = self.color[label_idx] if isinstance(self.color, list) else self.color
            base = mcolors.to_hex(base)
            return base + "b3", base
        return (
            self.opacity_palette[label_idx % len(self.opacity_palette)],
            self.default_palette[label_idx % len(self.default_palette)],
        )


class StyleSetter:
    """Bar layout by ``multiple`` mode and the area style of density curves."""

    @staticmethod
    def set_bar_style(x, unique_label, bar_width, multiple):
        """Return (stack, bar_gap, bar_width, show_background, itemstyle)."""
        n = len(unique_label)
        stack = "total" if multiple == "stack" else ""
        bar_gap = "-100%" if multiple == "layer" else "0"
        show_background = bool(x.dtype != float)
        if multiple == "dodge":
            # No label (a chart of no bars) has the width of one.
            bar_width = str(int(90 / max(n, 1))) + "%"
        elif bar_width is None:
            bar_width = "80%" if show_background else "100%"
        itemstyle = {"opacity": 0.8} if multiple == "layer" and n > 1 else {}
        return stack, bar_gap, bar_width, show_background, itemstyle

    @staticmethod
    def get_kde_style(fill_area, unique_label):
        """{"opacity": 0.8} for several filled labels, {} for one, None without fill."""
        if fill_area and len(unique_label) > 1:
            return {"opacity": 0.8}
        if fill_area and len(unique_label) == 1:
            return {}
        return None
