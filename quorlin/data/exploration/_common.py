"""Helpers shared by the exploration workers: row sampling, the encoded matrix of the
embeddings and the three-dimensional scatter chart."""

import numpy as np
import pandas as pd
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, StandardScaler

import lumaplot
from lumaplot.plot.utils import auto_round_num
from quorlin.data.utils.preprocess import clean_nan_inf
from quorlin.utils._missing import describe_columns, missing_cells
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit

_BOX_SIZE = 120
# Axis names of a 3-D chart keep this many characters (the last an ellipsis): the chart library
# centres a name beside the middle of its axis, where a long one runs over the tick labels, the
# other names and the chart's edge.
_AXIS_NAME_CHARS = 16


def _axis_name(name):
    name = str(name)
    return name if len(name) <= _AXIS_NAME_CHARS else name[:_AXIS_NAME_CHARS - 1] + "\u2026"


def empty_figure(x_name, y_name):
    """A chart with named value axes and no series, for data without any valid value."""
    fig = lumaplot.Figure()
    fig.set_xaxis(axis_type="value", axis_name=x_name)
    fig.set_yaxis(axis_type="value", axis_name=y_name)
    fig.set_grid()
    fig.set_toolbox()
    return fig


def _empty_figure3d():
    fig = lumaplot.plot.container.Figure3D()
    for dim in "xyz":
        getattr(fig, "set_%saxis" % dim)(axis_type="value")
    fig.set_grid()
    fig.set_toolbox()
    return fig


def wholly_missing(rows, positions):
    """The ``positions`` whose columns hold no valid value (every cell missing or infinite)."""
    if rows.shape[0] == 0:
        return []
    invalid = missing_cells(rows[:, list(positions)])
    return [position for position, flag in zip(positions, invalid.all(axis=0)) if flag]


def valid_rows(rows, positions, names, purpose):
    """The rows without a missing or infinite value at ``positions``, with a warning that counts
    the rows left out of ``purpose`` and names their columns."""
    positions = list(positions)
    if rows.shape[0] and positions:
        cells = missing_cells(rows[:, positions])
        dropped = int(cells.any(axis=1).sum())
        if dropped:
            warn(str(dropped) + " of " + str(rows.shape[0]) + " rows hold a missing or infinite value "
                 "(in " + describe_columns(cells, [names[i] for i in positions]) + ") and are left out of "
                 + purpose + ".", QuorlinWarning, stacklevel=3)
    return clean_nan_inf(rows, clean_features=positions)


def sample_rows(n_rows, sample_size, random_state, sample_method="random"):
    """Row positions to use: ``sample_size`` distinct rows drawn at random, or every row.

    A draw re-seeds NumPy's process-wide generator with ``random_state`` and keeps the drawn
    order; without a draw (no ``sample_size``, not more rows than it, or a method other than
    "random") the generator is not touched.
    """
    if sample_size is not None and n_rows > sample_size and sample_method == "random":
        np.random.seed(random_state)
        return np.random.choice(n_rows, sample_size, replace=False)
    return np.arange(n_rows)


def note_sample(fig, sampled, drawn, n_rows):
    """Say on ``fig`` that it is drawn from ``drawn`` of the split's ``n_rows`` rows when a row
    sample of ``sampled`` rows was drawn (a chart of every row needs no note)."""
    if sampled < n_rows:
        fig.set_sample_note(drawn, n_rows)


@own_fit()
def _categorical_block(frame, categorical_encoding):
    if categorical_encoding == "onehot":
        encoder = OneHotEncoder(drop="first")
    elif categorical_encoding == "ordinal":
        encoder = OrdinalEncoder()
    else:
        raise ValueError(
            "categorical_encoding should be 'onehot' or 'ordinal', got "
            + repr(categorical_encoding) + "."
        )
    block = encoder.fit_transform(frame)
    if hasattr(block, "toarray"):
        block = block.toarray()
    return np.asarray(block, dtype=np.float64), list(encoder.get_feature_names_out())


class EncodedRows:
    """The rows an embedding decomposes: encoded categorical block, then standardised
    numerical block, with the untransformed values of the same rows.

    A chosen feature without any valid value among the sampled rows cannot be encoded or
    scaled, and dropping its rows would drop them all: it is left out of the cleaning and
    of the matrix, and stays (missing) in ``original_data``.
    """

    @own_fit()
    def __init__(self, ds, features, dataset, sample_size, categorical_encoding, random_state):
        names = ds.all_feature_names
        types = ds.all_feature_types
        self.features = list(features)
        features_idx = [names.index(name) for name in self.features]
        data = ds.get_data(dataset=dataset)
        sampled = data[sample_rows(data.shape[0], sample_size, random_state)]
        empty = set(wholly_missing(sampled, features_idx))
        used = [i for i in features_idx if i not in empty]
        categorical_idx = [i for i in used if types[i] == CATEGORICAL]
        numerical_idx = [i for i in used if types[i] == NUMERICAL]
        subdata = valid_rows(sampled, used, names, "the embedding")
        if not categorical_idx and not numerical_idx:
            raise ValueError(
                "No numerical or categorical feature with a valid value is chosen: there is "
                "nothing to embed."
            )
        if subdata.shape[0] == 0:
            raise ValueError(
                "No row is left once rows with missing or infinite values in the chosen "
                "features are dropped."
            )
        blocks, features_out = [], []
        if categorical_idx:
            frame = pd.DataFrame(subdata[:, categorical_idx],
                                 columns=[names[i] for i in categorical_idx])
            block, block_names = _categorical_block(frame, categorical_encoding)
            blocks.append(block)
            features_out.extend(block_names)
        if numerical_idx:
            frame = pd.DataFrame(subdata[:, numerical_idx].astype(np.float64),
                                 columns=[names[i] for i in numerical_idx])
            scaler = StandardScaler()
            blocks.append(scaler.fit_transform(frame))
            features_out.extend(scaler.get_feature_names_out())
        self.matrix = np.hstack(blocks)
        self.features_out = [str(name) for name in features_out]
        self.original_data = subdata[:, features_idx]


def embedding_rows(ds, features, n_components, dataset, sample_size, categorical_encoding,
                   random_state):
    """The encoded rows of an embedding run and its number of dimensions: every column of the
    data set when ``features`` is None, as many dimensions as chosen features when
    ``n_components`` is None, and never more than the encoded columns."""
    if features is None:
        features = ds.all_feature_names
    if n_components is None:
        n_components = len(features)
    rows = EncodedRows(ds, features, dataset, sample_size, categorical_encoding, random_state)
    return rows, min(n_components, rows.matrix.shape[1])


def embedding_table(worker, rows, coordinates, prefix):
    """Keep the run's rows on the worker (for colouring its scatter views) and return the
    coordinates as a table with columns prefix1, prefix2, ..."""
    worker.original_data = rows.original_data
    worker._original_features = rows.features
    return pd.DataFrame(coordinates, columns=["%s%d" % (prefix, i + 1) for i in range(coordinates.shape[1])])


def color_type(ds, feature_color):
    """The colour feature's type, which must be numerical or categorical."""
    feature_type = ds.all_feature_types[ds.all_feature_names.index(feature_color)]
    if feature_type not in (NUMERICAL, CATEGORICAL):
        raise ValueError("Unsupported feature_type for coloring variable " + feature_color)
    return feature_type


def scatter3d_options(x, y, z, axis_names, feature_color=None, kind=None, colors=None,
                      title=None, explicit_sampling=False, sample=None):
    """Option dictionary of a three-dimensional scatter chart, optionally coloured; ``sample``
    (rows sampled, rows of the split) says so on the chart when a sample was drawn."""
    extra = {"sampling": False} if explicit_sampling else {}
    if len(x) == 0:
        # No point is left to place: the empty box with its axes.
        fig = _empty_figure3d()
    elif feature_color is None:
        fig = lumaplot.scatter3Dplot(x=x, y=y, z=z, **extra)
    elif kind == NUMERICAL:
        colors = np.asarray(colors, dtype=np.float64)
        fig = lumaplot.scatter3Dplot(x=x, y=y, z=z, samples_color=colors, **extra)
        low, high = (np.min(colors), np.max(colors)) if colors.size else (None, None)
        fig.set_visualmap(map_min=low, map_max=high, calculable=True, title=feature_color,
                          precision=auto_round_num(colors))
    else:
        fig = lumaplot.scatter3Dplot(x=x, y=y, z=z, label=colors, **extra)
        fig.set_legend(title=feature_color)
    fig.set_xaxis(axis_name=_axis_name(axis_names[0]), lim=None)
    fig.set_yaxis(axis_name=_axis_name(axis_names[1]), lim=None)
    fig.set_zaxis(axis_name=_axis_name(axis_names[2]), lim=None)
    fig.grid.boxWidth = _BOX_SIZE
    fig.grid.boxHeight = _BOX_SIZE
    fig.grid.boxDepth = _BOX_SIZE
    # The chart library cuts what it draws at its view's sides: the view spans the chart's width,
    # so that a name beside the box is cut only at the chart's edge (which the page keeps it off).
    fig.grid.left = fig.grid.right = "0%"
    if title is not None:
        fig.set_title(title)
    if sample is not None:
        note_sample(fig, sample[0], len(x), sample[1])
    fig.set_tooltip(precision=4)
    return fig.render()


def _original_column(worker, feature_color):
    """Column of ``original_data`` that holds the colour feature.

    ``original_data`` has the columns of the features the last run used, in their order.
    """
    used = worker._original_features
    if feature_color not in used:
        raise ValueError(
            "feature_color " + repr(feature_color) + " is not among the features of the last "
            "run: " + ", ".join(repr(name) for name in used) + "."
        )
    return used.index(feature_color)


def embedding_scatter(worker, prefix, title, pca_data, x_component_idx, y_component_idx,
                      z_component_idx, feature_color, sample_method, sample_size, random_state):
    """Result of a scatter view of an embedding's components, coloured from the rows the
    worker's last run embedded."""
    x_name = prefix + str(x_component_idx + 1)
    y_name = prefix + str(y_component_idx + 1)
    z_name = prefix + str(z_component_idx + 1)
    inputs = {
        "pca_data": pca_data, "x_component_idx": x_component_idx,
        "y_component_idx": y_component_idx, "z_component_idx": z_component_idx,
        "feature_color": feature_color, "sample_method": sample_method,
        "sample_size": sample_size, "random_state": random_state,
        "x_name": x_name, "y_name": y_name, "z_name": z_name,
    }
    ds = worker.dataset
    points = np.asarray(pca_data)
    rows = sample_rows(points.shape[0], sample_size, random_state, sample_method)
    kind = colors = None
    if feature_color is not None:
        original = worker.original_data
        kind = color_type(ds, feature_color)
        colors = original[rows, _original_column(worker, feature_color)]
    options = scatter3d_options(
        points[rows, x_component_idx], points[rows, y_component_idx],
        points[rows, z_component_idx], (x_name, y_name, z_name), feature_color, kind,
        colors, title=title, explicit_sampling=True, sample=(len(rows), points.shape[0]),
    )
    return ValidationResult(key=worker.key, data=ds.name, inputs=inputs, options=options)
