"""The public data set: the data-set core with one forwarding method per data operation.

Each family of operations is served by one delegate that the data set builds on itself at
construction (exploration, preprocessing, feature engineering, feature selection, outlier
detection, subsampling, data testing) and forwards its arguments to by name.
"""
import os

import numpy as np

from quorlin.data._step_pipeline import rebuilt_meta_info
from quorlin.data.base import DataSetBase
from quorlin.data.data_tests.data_drift import DataDriftTest
from quorlin.data.exploration.base import DataExplorer
from quorlin.data.exploration.eda1d import EDA1D
from quorlin.data.exploration.eda2d import EDA2D
from quorlin.data.exploration.eda3d import EDA3D
from quorlin.data.exploration.eda_correlation import EDACorrelation
from quorlin.data.exploration.eda_pca import EDAPCA
from quorlin.data.exploration.eda_umap import EDAUMAP
from quorlin.data.exploration.summary import DataSummary
from quorlin.data.feature_engineering.base import FeatureEngineering
from quorlin.data.feature_engineering.bivector import FEBivector, FEWedgeBivector
from quorlin.data.feature_engineering.kinematics import FEKinematics
from quorlin.data.feature_engineering.phase import FEPhaseEncoder
from quorlin.data.feature_engineering.rotation import FEShear, FEWhitening
from quorlin.data.feature_engineering.row_geometry import FEBladeSpectrum, FEDensity
from quorlin.data.feature_engineering.shape import FEGradeRatio, FEMultiGradeShape
from quorlin.data.feature_engineering.tree_features import FEDirectRS, FERFProximity, FESpectralProximity
from quorlin.data.feature_selection.base import FeatureSelection
from quorlin.data.feature_selection.correlation import FeatureSelectCORR
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT
from quorlin.data.feature_selection.xgbpfi import FeatureSelectXGBPFI
from quorlin.data.outlier_detection.base import OutlierDetection
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA
from quorlin.data.preprocessing.base import Preprocessing
from quorlin.data.preprocessing.binning import NumericalBinning
from quorlin.data.preprocessing.encoding import CategoricalEncoding
from quorlin.data.preprocessing.imputataion import DataImputation
from quorlin.data.preprocessing.scaling import NumericalScaling
from quorlin.data.subsampling.base import SubSampling
from quorlin.data.subsampling.random import SubsampleRandom
from quorlin.utils.helper import add_docs, file_name_problem

_PIPELINE_SUFFIX = ".pkl"


def _arguments(scope):
    """The call's own arguments by name, taken from the method's local names at entry."""
    return {name: value for name, value in scope.items() if name != "self"}


def _check_file_name(name):
    """Refuse a data-set name that cannot name one file inside the working folder."""
    text = str(name)
    problem = file_name_problem(text, _PIPELINE_SUFFIX)
    if problem is not None:
        raise ValueError("Invalid data set name " + repr(text) + " for a file name: " + problem + ".")


def _pipeline_file(path_or_buf, dataset_name):
    if path_or_buf is None:
        _check_file_name(dataset_name)
        return "./" + str(dataset_name) + _PIPELINE_SUFFIX
    path = os.fspath(path_or_buf)
    # A path that already carries the suffix keeps a single one.
    return path if path.endswith(_PIPELINE_SUFFIX) else path + _PIPELINE_SUFFIX


class LocalDataSet(DataSetBase):

    def __init__(self, name="dataset", experiment_name="default"):
        super().__init__(name=name, experiment_name=experiment_name)
        self.__explorer = DataExplorer(dataset=self)
        self.__preprocessing = Preprocessing(dataset=self)
        self.__feature_engineering = FeatureEngineering(dataset=self)
        self.__feature_selection = FeatureSelection(dataset=self)
        self.__outlier_detection = OutlierDetection(dataset=self)
        self.__subsampling = SubSampling(dataset=self)
        self.__data_testing = DataDriftTest(dataset=self)
        self._init_mlflow_settings()
        self.plot = self.eda_1d

    # ------------------------------------------------------------------ subsampling and drift

    @add_docs(SubsampleRandom.run.__doc__)
    def subsample_random(self, dataset="main", sample_size=0.2, shuffle=True, stratify=None,
                         random_state=0):
        return self.__subsampling.subsample_random(**_arguments(locals()))

    @add_docs(DataDriftTest.run.__doc__)
    def data_drift_test(self, dataset1="train", dataset2="test", sample_idx1=None,
                        sample_idx2=None, name1=None, name2=None, distance_metric="PSI",
                        psi_method="uniform", psi_bins=10):
        return self.__data_testing.run(**_arguments(locals()))

    # ------------------------------------------------------------------ summary and exploration

    # The column arguments of the exploration charts: one name each, or a list of names.
    _NAMED_COLUMNS = ("feature", "feature_x", "feature_y", "feature_z", "feature_color")

    def __checked_exploration(self, arguments, chart):
        """Refuse, by name and before any row is read, a column the data set lacks (and a name
        given twice among ``features``), and a column whose cells hold several values, which no
        chart ``chart`` draws (every column where ``features`` is None, as the charts take it).
        Before any load there are no names to check against: the exploration itself says that no
        data is loaded."""
        if self._stored("raw") is None:
            return arguments
        named = []
        for key in self._NAMED_COLUMNS:
            if arguments.get(key) is not None:
                self._checked_columns([arguments[key]], key)
                named.append(arguments[key])
        if arguments.get("features") is not None:
            self._checked_columns(arguments["features"], "features")
            features = arguments["features"]
            named += [features] if isinstance(features, str) else list(features)
        elif "features" in arguments:
            named += list(self.all_feature_names)  # every column is charted
        from quorlin.utils._feature_checks import SEVERAL_VALUES, refuse_feature_kinds

        refuse_feature_kinds(self, chart, named, kinds=(SEVERAL_VALUES,))
        return arguments

    @add_docs(DataSummary.run.__doc__)
    def summary(self, dataset="main"):
        return self.__explorer.summary(**_arguments(locals()))

    @add_docs(EDA1D.run.__doc__)
    def eda_1d(self, feature, dataset="main", plot_type="density", bins=10, sample_size=None,
               random_state=0):
        return self.__explorer.eda_1d(**self.__checked_exploration(_arguments(locals()), "eda_1d"))

    @add_docs(EDA2D.run.__doc__, without=("sample_method",))
    def eda_2d(self, feature_x, feature_y, feature_color=None, dataset="main", sample_size=None,
               smoother_order=None, random_state=0):
        return self.__explorer.eda_2d(**self.__checked_exploration(_arguments(locals()), "eda_2d"))

    @add_docs(EDA3D.run.__doc__, without=("sample_method",))
    def eda_3d(self, feature_x, feature_y, feature_z, feature_color=None, dataset="main",
               sample_size=1000, random_state=0):
        return self.__explorer.eda_3d(**self.__checked_exploration(_arguments(locals()), "eda_3d"))

    @add_docs(EDACorrelation.run.__doc__)
    def eda_correlation(self, features=None, dataset="main", method="pearson", sample_size=None,
                        random_state=0):
        return self.__explorer.eda_correlation(**self.__checked_exploration(_arguments(locals()),
                                                                             "eda_correlation"))

    @add_docs(EDAPCA.run.__doc__)
    def eda_pca(self, features=None, n_components=None, dataset="main", sample_size=None,
                categorical_encoding="ordinal", random_state=0):
        return self.__explorer.eda_pca(**self.__checked_exploration(_arguments(locals()), "eda_pca"))

    @add_docs(EDAUMAP.run.__doc__, defaults={"n_components": 2})
    def eda_umap(self, features=None, n_neighbors=15, n_components=2, metric="euclidean",
                 dataset="main", sample_size=None, categorical_encoding="ordinal",
                 random_state=0):
        return self.__explorer.eda_umap(**self.__checked_exploration(_arguments(locals()), "eda_umap"))

    # ------------------------------------------------------------------ feature selection

    @add_docs(FeatureSelectCORR.run.__doc__)
    def feature_select_corr(self, dataset="train", method="pearson", threshold=0.2,
                            random_state=0):
        return self.__feature_selection.feature_select_corr(**_arguments(locals()))

    @add_docs(FeatureSelectXGBPFI.run.__doc__)
    def feature_select_xgbpfi(self, dataset="train", n_repeats=10, threshold=0.1,
                              random_state=0):
        return self.__feature_selection.feature_select_xgbpfi(**_arguments(locals()))

    @add_docs(FeatureSelectRCIT.run.__doc__)
    def feature_select_rcit(self, dataset="train", threshold=1e-6, n_fourier=25, n_fourier2=5,
                            n_forwards=2, random_state=0):
        return self.__feature_selection.feature_select_rcit(**_arguments(locals()))

    # ------------------------------------------------------------------ outlier detection

    @add_docs(ODPCA.run.__doc__)
    def detect_outlier_pca(self, dataset="main", threshold=0.99,
                           cumulative_variance_threshold=0.9, method="mahalanobis",
                           sparse_pca=False, alpha=1.0, random_state=0):
        return self.__outlier_detection.detect_outlier_pca(**_arguments(locals()))

    @add_docs(ODIsolationForest.run.__doc__)
    def detect_outlier_isolation_forest(self, dataset="main", threshold=0.99, n_estimators=100,
                                        random_state=0):
        return self.__outlier_detection.detect_outlier_isolation_forest(**_arguments(locals()))

    @add_docs(ODCBLOF.run.__doc__)
    def detect_outlier_cblof(self, dataset="main", threshold=0.99, method="kmeans",
                             n_clusters=10, cluster_threshold=0.1, use_weights=False,
                             random_state=0):
        return self.__outlier_detection.detect_outlier_cblof(**_arguments(locals()))

    # ------------------------------------------------------------------ preprocessing steps

    @add_docs(DataImputation.run.__doc__)
    def impute_missing(self, features=None, dataset="main", method="mean", fill_value=None,
                       missing_values=np.nan, special_values=None, add_indicators=True):
        self.__preprocessing.impute_missing(**_arguments(locals()))

    @add_docs(NumericalScaling.run.__doc__)
    def scale_numerical(self, features=None, dataset="main", method="minmax", minmax_range=(0, 1),
                        n_quantiles=1000):
        self.__preprocessing.scale_numerical(**_arguments(locals()))

    @add_docs(NumericalBinning.run.__doc__)
    def bin_numerical(self, features=None, dataset="main", method="uniform", bins=10):
        self.__preprocessing.bin_numerical(**_arguments(locals()))

    @add_docs(CategoricalEncoding.run.__doc__)
    def encode_categorical(self, features=None, dataset="main", method="ordinal", target=None):
        self.__preprocessing.encode_categorical(**_arguments(locals()))

    # ------------------------------------------------------------------ preprocessing controls

    def preprocess(self):
        """Preprocess the internal raw data and extra data based on existing settings.

        The pending steps run in recording order and the result becomes the data set's data;
        then every extra split is passed through all executed steps.  Steps recorded after an
        earlier run are applied on top of the steps already executed.  When a step fails, the
        run is undone: its steps stay pending and the data, metadata and extra splits stay as
        they were.

        Returns
        -------
        None
            ``data``, ``train_x``, ... then hold the preprocessed table; ``raw_data`` keeps the
            table as loaded.

        Raises
        ------
        Exception
            Whatever a pending step refuses when it runs on the table (its own error and
            message), after the run is undone.
        """
        pipeline = self.__preprocessing
        before = pipeline.snapshot()
        try:
            pipeline.preprocess(self._stored("raw"))
            self._preprocess_data()
        except BaseException:
            pipeline.restore(before)
            raise

    def _preprocess_data(self):
        """Preprocess raw data and extra raw data (if exist).

        Every extra split becomes its raw frame passed through the executed preprocessing
        steps (the raw frame itself while none is executed).
        """
        raw_extra = self._stored("raw_extra")
        for name in self.get_extra_data_list():
            self._set_extra_data(name=name, data=self.__preprocessing.transform(raw_extra[name]))

    def transform(self, data):
        """Convert raw data to preprocessed data.

        Parameters
        ----------
        data : pandas.DataFrame
            A table with the columns of the raw data.

        Returns
        -------
        pandas.DataFrame
            The table passed through every executed preprocessing step.
        """
        return self.__preprocessing.transform(data)

    def inverse_transform(self, data):
        """Convert preprocessed data to raw data.

        Parameters
        ----------
        data : pandas.DataFrame
            A table with the columns of the preprocessed data.

        Returns
        -------
        pandas.DataFrame
            The table with the executed preprocessing steps undone where they can be.
        """
        return self.__preprocessing.inverse_transform(data)

    def reset_preprocess(self):
        """Remove all previous preprocess steps.

        The data and every extra split become their raw tables again, and the metadata taken
        before the first preprocessing run is reinstalled.

        Returns
        -------
        None
        """
        self.__preprocessing.reset()
        self._set_data()
        self._set_extra_data()

    def get_preprocessor(self):
        """Get preprocessor.

        Returns
        -------
        Preprocessing
            The data set's own preprocessing pipeline (not a copy).
        """
        return self.__preprocessing

    def save_preprocessing(self, path_or_buf, run_id):
        """Save the preprocessing steps to file.

        The file is ``path_or_buf`` with ".pkl" appended (unless it already ends with it),
        or "./<data set name>.pkl" when ``path_or_buf`` is None; it is then logged as an
        artefact of the tracking run ``run_id``.

        Parameters
        ----------
        path_or_buf : str or Path or None
            The file path without its suffix.
        run_id : str
            Identifier of the tracking run that receives the file.

        Returns
        -------
        None
        """
        from quorlin.utils.mlflow import log_artifact

        file_name = _pipeline_file(path_or_buf, self.name)
        self.__preprocessing.save(file_name)
        log_artifact(self.mlflow_client, run_id, file_name)

    def load_preprocessing(self, path_or_buf):
        """Load preprocessing steps from a saved file.

        The steps and the metadata snapshot of the file replace the pipeline's; nothing is
        run and the data stay as they are.  The file is unpickled, which runs code: load only
        files that you trust.

        Parameters
        ----------
        path_or_buf : str or Path
            The path of a file written by ``save_preprocessing``, suffix included.

        Returns
        -------
        None
            ``preprocess`` then runs the loaded steps that are pending; ``transform`` applies
            the executed ones.
        """
        self.__preprocessing.load(os.fspath(path_or_buf))

    # ------------------------------------------------------------------ feature-engineering steps

    @add_docs(FEBivector.run.__doc__)
    def fe_bivector(self, features=None, dataset="main", max_features=300, selection="variance"):
        self.__feature_engineering.fe_bivector(**_arguments(locals()))

    @add_docs(FEWedgeBivector.run.__doc__)
    def fe_wedge_bivector(self, features=None, dataset="main", max_features=300,
                          selection="variance"):
        self.__feature_engineering.fe_wedge_bivector(**_arguments(locals()))

    @add_docs(FEWhitening.run.__doc__)
    def fe_whitening(self, features=None, dataset="main", regularization=1e-08):
        self.__feature_engineering.fe_whitening(**_arguments(locals()))

    @add_docs(FEShear.run.__doc__)
    def fe_shear(self, features=None, dataset="main", threshold=0.0):
        self.__feature_engineering.fe_shear(**_arguments(locals()))

    @add_docs(FEGradeRatio.run.__doc__)
    def fe_grade_ratio(self, features=None, dataset="main", max_triplets=50,
                       regularization=1e-08):
        self.__feature_engineering.fe_grade_ratio(**_arguments(locals()))

    @add_docs(FEMultiGradeShape.run.__doc__)
    def fe_multi_grade_shape(self, features=None, dataset="main", grades=None, n_bins=5,
                             regularization=1e-08):
        self.__feature_engineering.fe_multi_grade_shape(**_arguments(locals()))

    @add_docs(FEDensity.run.__doc__)
    def fe_density(self, features=None, dataset="main", bandwidth="median", n_reference=500,
                   log_density=True):
        self.__feature_engineering.fe_density(**_arguments(locals()))

    @add_docs(FEBladeSpectrum.run.__doc__)
    def fe_blade_spectrum(self, features=None, dataset="main", n_neighbors=10):
        self.__feature_engineering.fe_blade_spectrum(**_arguments(locals()))

    @add_docs(FERFProximity.run.__doc__)
    def fe_rf_proximity(self, features=None, dataset="main", n_estimators=100, max_depth=6,
                        n_landmarks=50):
        self.__feature_engineering.fe_rf_proximity(**_arguments(locals()))

    @add_docs(FESpectralProximity.run.__doc__)
    def fe_spectral_proximity(self, features=None, dataset="main", n_estimators=100, max_depth=6,
                              n_components=10):
        self.__feature_engineering.fe_spectral_proximity(**_arguments(locals()))

    @add_docs(FEDirectRS.run.__doc__)
    def fe_direct_rs(self, features=None, dataset="main", n_estimators=50, max_depth=4,
                     regularization=1e-08):
        self.__feature_engineering.fe_direct_rs(**_arguments(locals()))

    @add_docs(FEPhaseEncoder.run.__doc__)
    def fe_phase_encoder(self, features=None, dataset="main", n_thresholds=5,
                         include_original=False):
        self.__feature_engineering.fe_phase_encoder(**_arguments(locals()))

    @add_docs(FEKinematics.run.__doc__)
    def fe_kinematics(self, features=None, dataset="main", n_timesteps=None,
                      n_features_per_step=None):
        self.__feature_engineering.fe_kinematics(**_arguments(locals()))

    # ------------------------------------------------------------------ feature-engineering control

    def engineer_features(self):
        """Run the pending feature-engineering steps on the data and update the extra splits.

        The new columns of each step are appended to the right of the data; every extra split
        is then rebuilt from its raw table (through the executed preprocessing steps) and
        passed through all executed feature-engineering steps. A step that fails stays
        pending, with the steps after it; the steps before it keep their columns, and the extra
        splits still follow them.

        Returns
        -------
        None
            ``data`` then holds the new columns to the right.

        Raises
        ------
        Exception
            Whatever a pending step refuses when it runs (its own error and message).
        """
        try:
            self.__feature_engineering.engineer(self._stored("data"))
        except BaseException:
            try:
                self._engineer_extra_data()
            except Exception:  # the step's own error is the one to report
                pass
            raise
        self._engineer_extra_data()

    def _engineer_extra_data(self):
        """Pass every extra split through the executed feature-engineering steps.

        Each split starts from its raw table passed through the executed preprocessing
        steps, so that a later run does not append the columns of earlier runs again.
        """
        raw_extra = self._stored("raw_extra")
        for name in self.get_extra_data_list():
            base = self.__preprocessing.transform(raw_extra[name])
            self._set_extra_data(name=name, data=self.__feature_engineering.transform(base))

    def transform_features(self, data):
        """Apply the executed feature-engineering steps to a table.

        Parameters
        ----------
        data : pandas.DataFrame
            A table in the form of the data set's data before the engineering ran.

        Returns
        -------
        pandas.DataFrame
            The table with the columns of every executed step appended, or ``data`` itself
            when no step has been executed.
        """
        return self.__feature_engineering.transform(data)

    def reset_feature_engineering(self):
        """Remove all feature-engineering steps and set the data back to the raw data.

        The extra splits become their raw tables again, and the metadata taken at the start
        of the most recent engineering run is reinstalled. When that metadata describes other
        columns than the raw table (preprocessing or an earlier run changed them), it is
        rebuilt for the raw columns: roles, flags and types are kept by name, taken from the
        metadata of before preprocessing for the columns it lacks, and detected for the rest.

        Returns
        -------
        None
        """
        self.__feature_engineering.reset()
        self._set_data()
        self._set_extra_data()
        raw = self._stored("raw")
        if raw is not None and list(self.all_feature_names) != list(raw.columns):
            before_preprocessing = self.__preprocessing.get_status()["raw_meta_info"]
            self._set_meta_info(meta_info=rebuilt_meta_info(self, raw, fallback=before_preprocessing,
                                                            keep_types=True))

    def get_feature_engineer(self):
        """Get the feature-engineering pipeline.

        Returns
        -------
        FeatureEngineering
            The data set's own feature-engineering pipeline (not a copy).
        """
        return self.__feature_engineering


# The step recorders take their documentation from the steps' classes, which describe a step's own
# run; on the data set a call only records the step, so help() says so, and where its refusals come.
_RECORDED_STEP = """
{indent}Notes
{indent}-----
{indent}On the data set this call records the step and returns None: the next ``{runner}()`` runs
{indent}the recorded steps in order (the Returns above describe the step's own run). The step's
{indent}arguments are checked when it runs, so ``{runner}()`` raises what the step refuses;
{indent}{after}
"""
_AFTER_A_FAILED_RUN = {
    "preprocess": "the data set is then left as it was before that run.",
    "engineer_features": "the steps before it keep their columns, and it stays pending.",
}
_EXPLORATION_REFUSALS = """
{indent}Raises
{indent}------
{indent}ValueError
{indent}    A column argument (feature, feature_x, ..., features) that names no column of the
{indent}    data set ("Invalid feature name: ... is not a column of the table", listing its
{indent}    columns), or names a column twice, before any row is read.
"""


def _with_section(doc, section):
    """``doc`` with ``section`` (its lines unindented) added before its Examples, or at its end."""
    import re

    found = re.search(r"^([ \t]*)(Parameters|Returns)\n", doc, flags=re.MULTILINE)
    indent = found.group(1) if found else ""
    text = "".join(indent + line + "\n" if line else "\n" for line in section.splitlines())
    examples = re.search(r"^[ \t]*Examples\n[ \t]*-+\n", doc, flags=re.MULTILINE)
    if examples is None:
        return doc.rstrip() + "\n" + text + indent
    return doc[:examples.start()].rstrip() + "\n" + text + "\n" + doc[examples.start():]


for _name, _method in list(vars(LocalDataSet).items()):
    _doc = getattr(_method, "__doc__", None) or ""
    if _name in ("impute_missing", "scale_numerical", "bin_numerical", "encode_categorical"):
        _runner = "preprocess"
    elif _name.startswith("fe_"):
        _runner = "engineer_features"
    elif _name.startswith("eda_") and "Raises\n" not in _doc:
        _method.__doc__ = _with_section(_doc, _EXPLORATION_REFUSALS.format(indent=""))
        continue
    else:
        continue
    _method.__doc__ = _with_section(_doc, _RECORDED_STEP.format(indent="", runner=_runner,
                                                                after=_AFTER_A_FAILED_RUN[_runner]))
del _name, _method, _doc, _runner
