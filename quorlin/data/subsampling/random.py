"""Random (optionally stratified) subsampling of the rows of one split of a data set."""
import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

from quorlin.utils.arg_valid import check_sample_size
from quorlin.utils.results import ValidationResult

_SPLITS_OF_TABLE = ("train", "test")

_MSG_NOT_SPLIT = ("The data set has no train/test split, so it has no %r split to draw from: call "
                  "set_random_split() (or set_train_idx and set_test_idx) first, or draw from \"main\".")


def _check_strata(labels, uniques, column, split):
    """Refuse a stratifying column with a value (or missing values) in one row only: a stratum
    needs a row for the sample and one for the rest."""
    counts = np.bincount(labels + 1, minlength=len(uniques) + 1)
    single = ["a missing value" if code < 0 else repr(uniques[code]) for code in np.flatnonzero(counts == 1) - 1]
    if single:
        raise ValueError(
            "Column %r cannot stratify the sample of the split %r: %s %s in one row only, and each "
            "value needs at least two rows. Draw without stratify, or stratify by another column."
            % (column, split, ", ".join(single[:5]) + (" and %d more" % (len(single) - 5) if len(single) > 5 else ""),
               "occurs" if len(single) == 1 else "occur")
        )


class SubsampleRandom:
    """Draw a random sample of row positions from one split of a data set."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "subsample_random"

    def __candidates(self, dataset):
        """(table row positions of the split, the split's rows as an array)."""
        if dataset in _SPLITS_OF_TABLE:
            if not self.dataset.is_splitted():
                raise ValueError(_MSG_NOT_SPLIT % dataset)
            # "train" and "test" are parts of the main table: draw from their active rows
            # only, and report the drawn rows by their position in the whole table.
            values = self.dataset.get_data(dataset=dataset, active_sample=True)
            rows = self.dataset.get_active_sample_idx(dataset=dataset)
            return np.asarray(rows, dtype=np.int64), values
        values = self.dataset.get_data(dataset=dataset)
        return np.arange(values.shape[0], dtype=np.int64), values

    def run(self, dataset="main", sample_size=0.2, shuffle=True, stratify=None, random_state=0):
        """Draw a random subsample of one split of the data set.

        Parameters
        ----------
        dataset : str, default="main"
            The split to draw from: "main", "train", "test" or the name of an extra split.
            "main" and extra splits draw from all of their rows; "train" and "test" draw
            from the split's active rows.
        sample_size : int or float, default=0.2
            A float is the share of the split's rows to draw (between 0 and 1, both
            excluded), an integer the number of rows (from 1 to one less than the split's);
            a draw leaves at least one row out, and any other size is refused naming it.
        shuffle : bool, default=True
            Whether to shuffle before drawing; without shuffling the last rows are taken.
        stratify : str, default=None
            Name of a column whose value frequencies the sample keeps (rows without a value
            count as one more value). A name that is not a column of the data set draws
            without stratification.
        random_state : int, default=0
            Seed of the draw.

        Returns
        -------
        ValidationResult
            key "subsample_random"; ``value["sample_idx"]`` holds the drawn row positions
            (positions in the split's table; for "train" and "test", positions in the main
            table).
        """
        inputs = {
            "dataset": dataset,
            "sample_size": sample_size,
            "shuffle": shuffle,
            "stratify": stratify,
            "random_state": random_state,
        }
        positions, values = self.__candidates(dataset)
        check_sample_size(sample_size, len(positions), dataset)
        column_names = list(self.dataset.all_feature_names)
        if stratify is not None and stratify in column_names:
            # Codes in the order of the sorted values, as the split's own classes run; rows
            # without a value are a stratum of their own (-1), whose share is kept as well.
            labels, uniques = pd.factorize(values[:, column_names.index(stratify)], sort=True)
            _check_strata(labels, uniques, stratify, dataset)
            _, sample = train_test_split(
                positions, test_size=sample_size, shuffle=shuffle, stratify=labels,
                random_state=random_state,
            )
        else:
            _, sample = train_test_split(
                positions, test_size=sample_size, shuffle=shuffle, random_state=random_state
            )
        return ValidationResult(
            key=self.key,
            data=self.dataset.name,
            inputs=inputs,
            value={"sample_idx": np.asarray(sample, dtype=np.int64)},
        )
