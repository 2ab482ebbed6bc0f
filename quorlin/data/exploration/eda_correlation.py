"""Pairwise association of the numerical and categorical features of a split, as a heat map."""
import lumaplot
import numpy as np
import pandas as pd

from quorlin.data.exploration._common import sample_rows, valid_rows, wholly_missing
from quorlin.data.utils.correlation import calculate_corr
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult


def _categories_as_codes(rows, positions, types):
    """``rows`` (the caller's own array) with each text-valued categorical column replaced by
    integer codes, written in place where it can be: a copy of a million rows costs as much as
    the table.

    The association measures read categories as numbers; codes in order of first appearance
    give the same partition, and the same codes that the measures derive themselves.
    """
    if not rows.flags.writeable:  # a frame's values under pandas' copy-on-write
        rows = rows.copy()
    for i in positions:
        if types[i] != CATEGORICAL:
            continue
        try:
            rows[:, i].astype(np.float64)
        except (TypeError, ValueError):
            rows[:, i] = pd.factorize(rows[:, i])[0].astype(np.float64)
    return rows


class EDACorrelation:
    """Correlation exploration of a split."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_correlation"

    def run(self, features=None, dataset="main", method="pearson", sample_size=None,
            random_state=0):
        """Compute and draw the association matrix of features.

        Two numerical features are correlated by ``method``, two categorical features by the
        symmetric Theil's U, and a numerical with a categorical feature by the correlation
        ratio.  Mixed and date features are left out of the matrix, but rows with a missing
        or infinite value in any named feature are left out of every cell.  A feature
        without any valid value drops no row; its cells off the diagonal are missing.

        Parameters
        ----------
        features : list or tuple of str, default=None
            The features to correlate; None takes every column of the data set.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        method : {"pearson", "spearman", "kendall", "xicor"}, default="pearson"
            The coefficient of two numerical features.
        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.
        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "data_eda_correlation"
            - data: the data set's name
            - inputs: the call's arguments
            - table: the square association matrix of the kept features
            - options: the heat map
        """
        inputs = {"features": features, "dataset": dataset, "method": method,
                  "sample_size": sample_size, "random_state": random_state}
        ds = self.dataset
        names = ds.all_feature_names
        types = ds.all_feature_types
        chosen = list(names if features is None else features)
        positions = [names.index(name) for name in chosen]
        kept = [names[i] for i in positions if types[i] in (CATEGORICAL, NUMERICAL)]
        data = ds.get_data(dataset=dataset)
        drawn = sample_rows(data.shape[0], sample_size, random_state)
        # Every row in order (no sample drawn): the rows themselves, a copy of its own already.
        rows = data if np.array_equal(drawn, np.arange(data.shape[0])) else data[drawn]
        del data  # the rows are all that is read below: the whole array is not kept beside them
        # A feature without any valid value would drop every row: it is left out of the
        # cleaning, and its associations are undefined (missing).
        empty = set(wholly_missing(rows, positions))
        rows = valid_rows(rows, [i for i in positions if i not in empty], names, "the correlations")
        valid = [name for name in kept if names.index(name) not in empty]
        rows = _categories_as_codes(rows, [names.index(name) for name in valid], types)
        table = calculate_corr(rows, features=valid, feature_names=names, feature_types=types,
                               method=method)
        if len(valid) < len(kept):
            table = table.reindex(index=kept, columns=kept)
            values = table.to_numpy(copy=True)
            np.fill_diagonal(values, 1.0)
            table = pd.DataFrame(values, index=kept, columns=kept)
        fig = lumaplot.heatmap(table.values, row_names=kept, col_names=kept)
        fig.set_xaxis(axis_label_rotate=90)
        fig.set_tooltip(precision=4)
        fig.set_title("Correlation Heatmap")
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, table=table,
                                options=fig.render())
