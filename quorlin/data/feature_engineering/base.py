"""The feature-engineering pipeline of one data set.

Requests are recorded as step records ({"name", "test_obj", "kwargs"}) and run in recording
order by ``engineer``; each step is fitted on the data set as the steps before it left it and
its new columns are appended to the right of the table, which then replaces the data set's
table (the metadata is rebuilt when the columns change). Executed steps are replayed on other
tables by ``transform``. The pipeline only appends columns; it never removes, renames or
rewrites one.
"""
import copy

import pandas as pd

from quorlin.data._step_pipeline import load_state, replay, run_pending, save_state
from quorlin.data.feature_engineering.bivector import FEBivector, FEWedgeBivector
from quorlin.data.feature_engineering.kinematics import FEKinematics
from quorlin.data.feature_engineering.phase import FEPhaseEncoder
from quorlin.data.feature_engineering.rotation import FEShear, FEWhitening
from quorlin.data.feature_engineering.row_geometry import FEBladeSpectrum, FEDensity
from quorlin.data.feature_engineering.shape import FEGradeRatio, FEMultiGradeShape
from quorlin.data.feature_engineering.tree_features import (
    FEDirectRS,
    FERFProximity,
    FESpectralProximity,
)


class FeatureEngineering:
    """Recorded feature-engineering steps of one data set, with replay, reset, save and load.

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

    def fe_bivector(self, features=None, dataset="main", max_features=300, selection="variance"):
        """Record a pairwise-product step (run by the next ``engineer``)."""
        self.__record("fe_bivector", FEBivector, {
            "features": features, "dataset": dataset, "max_features": max_features,
            "selection": selection,
        })

    def fe_wedge_bivector(self, features=None, dataset="main", max_features=300, selection="variance"):
        """Record a wedge-weighted pair-product step (run by the next ``engineer``)."""
        self.__record("fe_wedge_bivector", FEWedgeBivector, {
            "features": features, "dataset": dataset, "max_features": max_features,
            "selection": selection,
        })

    def fe_whitening(self, features=None, dataset="main", regularization=1e-08):
        """Record a whitening step (run by the next ``engineer``)."""
        self.__record("fe_whitening", FEWhitening, {
            "features": features, "dataset": dataset, "regularization": regularization,
        })

    def fe_shear(self, features=None, dataset="main", threshold=0.0):
        """Record a pairwise-shear step (run by the next ``engineer``)."""
        self.__record("fe_shear", FEShear, {
            "features": features, "dataset": dataset, "threshold": threshold,
        })

    def fe_grade_ratio(self, features=None, dataset="main", max_triplets=50, regularization=1e-08):
        """Record a grade-ratio step (run by the next ``engineer``)."""
        self.__record("fe_grade_ratio", FEGradeRatio, {
            "features": features, "dataset": dataset, "max_triplets": max_triplets,
            "regularization": regularization,
        })

    def fe_multi_grade_shape(self, features=None, dataset="main", grades=None, n_bins=5,
                             regularization=1e-08):
        """Record a multi-grade context-distance step (run by the next ``engineer``)."""
        self.__record("fe_multi_grade_shape", FEMultiGradeShape, {
            "features": features, "dataset": dataset, "grades": grades, "n_bins": n_bins,
            "regularization": regularization,
        })

    def fe_density(self, features=None, dataset="main", bandwidth="median", n_reference=500,
                   log_density=True):
        """Record a kernel-density step (run by the next ``engineer``)."""
        self.__record("fe_density", FEDensity, {
            "features": features, "dataset": dataset, "bandwidth": bandwidth,
            "n_reference": n_reference, "log_density": log_density,
        })

    def fe_blade_spectrum(self, features=None, dataset="main", n_neighbors=10):
        """Record a blade-spectrum step (run by the next ``engineer``)."""
        self.__record("fe_blade_spectrum", FEBladeSpectrum, {
            "features": features, "dataset": dataset, "n_neighbors": n_neighbors,
        })

    def fe_rf_proximity(self, features=None, dataset="main", n_estimators=100, max_depth=6,
                        n_landmarks=50):
        """Record a forest-proximity Nystrom step (run by the next ``engineer``)."""
        self.__record("fe_rf_proximity", FERFProximity, {
            "features": features, "dataset": dataset, "n_estimators": n_estimators,
            "max_depth": max_depth, "n_landmarks": n_landmarks,
        })

    def fe_spectral_proximity(self, features=None, dataset="main", n_estimators=100, max_depth=6,
                              n_components=10):
        """Record a forest-proximity spectral-embedding step (run by the next ``engineer``)."""
        self.__record("fe_spectral_proximity", FESpectralProximity, {
            "features": features, "dataset": dataset, "n_estimators": n_estimators,
            "max_depth": max_depth, "n_components": n_components,
        })

    def fe_direct_rs(self, features=None, dataset="main", n_estimators=50, max_depth=4,
                     regularization=1e-08):
        """Record a forest leaf-geometry stretch step (run by the next ``engineer``)."""
        self.__record("fe_direct_rs", FEDirectRS, {
            "features": features, "dataset": dataset, "n_estimators": n_estimators,
            "max_depth": max_depth, "regularization": regularization,
        })

    def fe_phase_encoder(self, features=None, dataset="main", n_thresholds=5, include_original=False):
        """Record a phase-encoding step (run by the next ``engineer``)."""
        self.__record("fe_phase_encoder", FEPhaseEncoder, {
            "features": features, "dataset": dataset, "n_thresholds": n_thresholds,
            "include_original": include_original,
        })

    def fe_kinematics(self, features=None, dataset="main", n_timesteps=None, n_features_per_step=None):
        """Record a kinematics step (run by the next ``engineer``)."""
        self.__record("fe_kinematics", FEKinematics, {
            "features": features, "dataset": dataset, "n_timesteps": n_timesteps,
            "n_features_per_step": n_features_per_step,
        })

    # ------------------------------------------------------------------ running and replaying

    @staticmethod
    def engineer_one_step(data, step):
        """Fit the step of ``step`` if needed and append its new columns to ``data``.

        Parameters
        ----------
        data : pandas.DataFrame
            The table before the step (not modified).
        step : dict
            A step record.

        Returns
        -------
        pandas.DataFrame
            The columns of ``data``, then the step's new columns, paired by row position; the
            row index runs from 0 to n-1 and no column is renamed.
        """
        worker = step["test_obj"]
        if not worker.fitted_:
            worker.run(**step["kwargs"])
        new = worker.transform(data)
        return pd.concat([data.reset_index(drop=True), new.reset_index(drop=True)], axis=1)

    def engineer(self, data):
        """Run every pending step in recording order, starting from ``data``.

        Each step is fitted on the data set as the step before it left it, so a later step
        sees (and by default uses) the numerical columns that earlier steps added; after each
        step the grown table becomes the data set's table and the metadata is rebuilt when the
        column list changed. The metadata at the start of the call is kept for ``reset``. When
        a step fails, the steps before it stay executed and it stays pending, first in line,
        with those after it.

        Parameters
        ----------
        data : pandas.DataFrame
            The table to start from (the data set passes its current table).
        """
        ds = self.__dataset
        self.__raw_meta_info = copy.deepcopy(ds.meta_info)
        run_pending(ds, self.__pending_steps, self.__executed_steps, data, self.engineer_one_step,
                    lambda: ds._stored("data").columns)

    def transform(self, data):
        """Replay every executed step on ``data``; ``data`` itself when none ran.

        Parameters
        ----------
        data : pandas.DataFrame
            A table holding, by name, every column an executed step reads.

        Returns
        -------
        pandas.DataFrame
        """
        return replay(self.__executed_steps, data, self.engineer_one_step)

    # ------------------------------------------------------------------ state

    def get_status(self):
        """The live state: {"raw_meta_info", "pending_steps", "executed_steps"} (not copies)."""
        return {
            "raw_meta_info": self.__raw_meta_info,
            "pending_steps": self.__pending_steps,
            "executed_steps": self.__executed_steps,
        }

    def reset(self):
        """Forget every step and reinstall the metadata taken by the latest ``engineer``."""
        self.__pending_steps = []
        self.__executed_steps = []
        if self.__raw_meta_info is not None:
            self.__dataset._set_meta_info(meta_info=self.__raw_meta_info)

    def save(self, path_or_buf):
        """Write the pipeline state to a file (dill serialisation of one dictionary).

        The dictionary holds "raw_meta_info", "pending_steps" and "executed_steps"; the step
        objects are stored with their settings and fitted state, without the data set they
        belong to (a load gives them the loading data set). The state is serialised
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
        trust. The loaded steps belong to this pipeline's data set, also those of a file
        written when files held a copy of the data set. The state changes only when the file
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
