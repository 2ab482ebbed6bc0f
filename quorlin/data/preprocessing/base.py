"""The preprocessing pipeline of one data set.

Requests are recorded as step records ({"name", "test_obj", "kwargs"}) and run in recording
order by ``preprocess``; each step's output replaces the data set's data and, when the columns
change, the data set's metadata is rebuilt to match.  Executed steps are replayed on other
frames by ``transform`` and undone in reverse order by ``inverse_transform``.  ``snapshot``
and ``restore`` put the pipeline and the data set back as they were before a run.
"""
import copy

import numpy as np
import pandas as pd

from quorlin.data._step_pipeline import load_state, replay, run_pending, save_state
from quorlin.data.preprocessing.binning import NumericalBinning
from quorlin.data.preprocessing.encoding import CategoricalEncoding
from quorlin.data.preprocessing.imputataion import DataImputation
from quorlin.data.preprocessing.scaling import NumericalScaling


def _renumbered(piece):
    return piece.reset_index(drop=True)


class _RunSnapshot:
    """The state of a pipeline and its data set, taken by ``Preprocessing.snapshot``."""

    def __init__(self, dataset, raw_meta_info, pending_steps, executed_steps):
        self.raw_meta_info = raw_meta_info
        self.pending_steps = list(pending_steps)
        self.executed_steps = list(executed_steps)
        self.data = dataset._stored("data")
        self.extra_data = dataset._stored("extra")
        # Absent until the data set has taken data.
        self.meta_info = getattr(dataset, "meta_info", None)
        # A step may change the column records of the installed metadata in place.
        self.meta_copy = copy.deepcopy(self.meta_info)

    def restore_dataset(self, dataset):
        dataset._set_data(data=self.data)
        for name in dataset.get_extra_data_list():
            if name in self.extra_data:
                dataset._set_extra_data(name=name, data=self.extra_data[name])
        if self.meta_info is None:
            return
        unchanged = self.meta_info.to_dict() == self.meta_copy.to_dict()
        dataset._set_meta_info(meta_info=self.meta_info if unchanged else self.meta_copy)


class Preprocessing:
    """Recorded preprocessing steps of one data set, with replay, undo, save and load.

    Parameters
    ----------
    dataset : DataSet
        The data set the pipeline belongs to; every step is built with it and fits on it.
    """

    def __init__(self, dataset):
        self.__dataset = dataset
        self.__raw_meta_info = None
        self.__pending_steps = []
        self.__executed_steps = []

    # ------------------------------------------------------------------ recorders

    def __record(self, name, step_class, kwargs):
        step = step_class(dataset=self.__dataset)
        self.__pending_steps.append({"name": name, "test_obj": step, "kwargs": kwargs})

    def impute_missing(self, features=None, dataset="main", method="mean", fill_value=None,
                       missing_values=np.nan, special_values=None, add_indicators=True):
        """Record a missing-value imputation step (run by the next ``preprocess``)."""
        self.__record("impute_missing", DataImputation, {
            "features": features, "dataset": dataset, "method": method,
            "fill_value": fill_value, "missing_values": missing_values,
            "special_values": special_values, "add_indicators": add_indicators,
        })

    def scale_numerical(self, features=None, dataset="main", method="minmax",
                        minmax_range=(0, 1), n_quantiles=1000):
        """Record a numerical scaling step (run by the next ``preprocess``)."""
        self.__record("scale_numerical", NumericalScaling, {
            "features": features, "dataset": dataset, "method": method,
            "minmax_range": minmax_range, "n_quantiles": n_quantiles,
        })

    def bin_numerical(self, features=None, dataset="main", method="uniform", bins=10):
        """Record a numerical binning step (run by the next ``preprocess``)."""
        self.__record("numerical_binning", NumericalBinning, {
            "features": features, "dataset": dataset, "method": method, "bins": bins,
        })

    def encode_categorical(self, features=None, dataset="main", method="ordinal", target=None):
        """Record a categorical encoding step (run by the next ``preprocess``)."""
        self.__record("categorical_encoding", CategoricalEncoding, {
            "features": features, "dataset": dataset, "method": method, "target": target,
        })

    # ------------------------------------------------------------------ running and replaying

    @staticmethod
    def preprocess_one_step(data, step):
        """Fit the step of ``step`` if needed and put its output in place of its columns.

        Parameters
        ----------
        data : pandas.DataFrame
            The frame before the step (not modified).
        step : dict
            A step record.

        Returns
        -------
        pandas.DataFrame
            Each changed column replaced where it stood by its output columns, every other
            column kept; the row index runs from 0 to n-1.
        """
        worker = step["test_obj"]
        if not worker.fitted_:
            worker.run(**step["kwargs"])
        out = worker.transform(data)
        pieces = []
        for position, name in enumerate(data.columns):
            piece = out[name] if name in out else data.iloc[:, [position]]
            pieces.append(_renumbered(piece))
        if not pieces:
            return data.reset_index(drop=True)
        return pd.concat(pieces, axis=1)

    def preprocess(self, data):
        """Run every pending step in recording order, starting from ``data``.

        Each step fits on the data set as the step before it left it; its output becomes the
        data set's data, and the metadata is rebuilt whenever the columns differ from the raw
        data's.  The metadata at the start of the first run is kept for ``reset``.  While
        executed steps remain from an earlier run, ``data`` is first passed through them, so
        that the data set's data stays every executed step applied to ``data``.  When a step
        fails, the steps before it stay executed and it stays pending with those after it.

        Parameters
        ----------
        data : pandas.DataFrame
            The frame to start from in the raw layout (the data set passes its raw data).
        """
        ds = self.__dataset
        if self.__executed_steps:
            # The snapshot that ``reset`` reinstalls describes the data before the first run.
            if not self.__pending_steps:
                return
            frame = self.transform(data)
        else:
            self.__raw_meta_info = copy.deepcopy(ds.meta_info)
            frame = data
        run_pending(ds, self.__pending_steps, self.__executed_steps, frame, self.preprocess_one_step,
                    lambda: ds._stored("raw").columns)

    def transform(self, data):
        """Replay every executed step on ``data`` (raw layout); ``data`` itself when none ran.

        Parameters
        ----------
        data : pandas.DataFrame

        Returns
        -------
        pandas.DataFrame
        """
        return replay(self.__executed_steps, data, self.preprocess_one_step)

    def inverse_transform(self, data):
        """Undo the executed steps, last first.

        The result has exactly the columns the first executed step was fitted on; imputed
        values stay imputed and columns added by steps are dropped.

        Parameters
        ----------
        data : pandas.DataFrame
            A frame in the layout after the executed steps.

        Returns
        -------
        pandas.DataFrame
        """
        frame = data
        for record in reversed(self.__executed_steps):
            worker = record["test_obj"]
            back = worker.inverse_transform(frame)
            pieces = []
            for name in worker.all_feature_names_in_:
                if name in back:
                    piece = back[name]
                    piece = piece.to_frame() if isinstance(piece, pd.Series) else piece
                    piece = piece.set_axis([name], axis=1)
                else:
                    piece = frame[[name]]
                pieces.append(_renumbered(piece))
            frame = pd.concat(pieces, axis=1) if pieces else frame.iloc[:, :0]
        return frame

    # ------------------------------------------------------------------ state

    def get_status(self):
        """The live state: {"raw_meta_info", "pending_steps", "executed_steps"} (not copies)."""
        return {
            "raw_meta_info": self.__raw_meta_info,
            "pending_steps": self.__pending_steps,
            "executed_steps": self.__executed_steps,
        }

    def snapshot(self):
        """What a ``preprocess`` run can change, for ``restore`` to put back.

        That is the pipeline's own state (step lists and metadata snapshot) and the data set's
        data, metadata and extra splits.  The step objects are kept as they are, not copied.
        """
        return _RunSnapshot(self.__dataset, self.__raw_meta_info, self.__pending_steps,
                            self.__executed_steps)

    def restore(self, snapshot):
        """Put the pipeline and its data set back to the state of ``snapshot``."""
        self.__raw_meta_info = snapshot.raw_meta_info
        # In place: the lists handed out by ``get_status`` stay the pipeline's own.
        self.__pending_steps[:] = snapshot.pending_steps
        self.__executed_steps[:] = snapshot.executed_steps
        snapshot.restore_dataset(self.__dataset)

    def reset(self):
        """Forget every step and reinstall the metadata taken by the latest ``preprocess``."""
        self.__pending_steps = []
        self.__executed_steps = []
        if self.__raw_meta_info is not None:
            self.__dataset._set_meta_info(meta_info=self.__raw_meta_info)

    def save(self, path_or_buf):
        """Write the pipeline state to a file (dill serialisation of one dictionary).

        The dictionary holds "raw_meta_info", "pending_steps" and "executed_steps"; the step
        objects are stored with their settings and fitted state, without the data set they
        belong to (a load gives them the loading data set).  The state is serialised
        before the file is touched, and the file is replaced only once it is fully written.

        Parameters
        ----------
        path_or_buf : str or path-like
            The file path.
        """
        save_state(self.get_status(), path_or_buf, self.__dataset)

    def load(self, path_or_buf):
        """Replace the pipeline state with the one saved in a file; nothing is run.

        Loading unpickles the file, which can run arbitrary code: load only files that you
        trust.  The loaded steps belong to this pipeline's data set, also those of a file
        written when files held a copy of the data set.  The state changes only when the file
        holds all three entries.

        Parameters
        ----------
        path_or_buf : str or path-like
            A file written by ``save``.
        """
        raw_meta_info, pending, executed = load_state(path_or_buf, self.__dataset)
        self.__raw_meta_info = raw_meta_info
        self.__pending_steps = pending
        self.__executed_steps = executed
