"""The test suite: runs the validation tests on a data set and a model, keeps chosen results."""
import json
import os
import shutil
import uuid
from typing import List, Union

import numpy as np
import pandas as pd

from lumaplot._whole_files import whole_file
from quorlin.data.local_dataset import LocalDataSet
from quorlin.testsuite.utils._report_page import create_html_reprt
from quorlin.utils._handed_down import handed_down
from quorlin.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel
from quorlin.models._checks import check_fitted, check_two_classes
from quorlin.models.base import ModelBase
from quorlin.testsuite.base import (check_model_names, check_model_task, column_argument, pair_argument,
                                    set_suite_type)
from quorlin.testsuite.compare.accuracy import CompareAccuracyTable
from quorlin.testsuite.compare.base import Comparer
from quorlin.testsuite.compare.fairness import CompareFairness
from quorlin.testsuite.compare.reliability import CompareReliability
from quorlin.testsuite.compare.residual_cluster import CompareResidualCluster
from quorlin.testsuite.compare.resilience import CompareResilience
from quorlin.testsuite.compare.robustness import CompareRobustness
from quorlin.testsuite.compare.slicing_accuracy import CompareSlicingAccuracy
from quorlin.testsuite.compare.slicing_fairness import CompareSlicingFairness
from quorlin.testsuite.compare.slicing_overfit import CompareSlicingOverfit
from quorlin.testsuite.compare.slicing_reliability import CompareSlicingReliability
from quorlin.testsuite.compare.slicing_robustness import CompareSlicingRobustness
from quorlin.testsuite.diagnose.accuracy import AccuracyTable
from quorlin.testsuite.diagnose.base import Diagnoser
from quorlin.testsuite.diagnose.fairness import FairnessTest
from quorlin.testsuite.diagnose.mitigate_unfair_binning import MitigateUnFairBinning
from quorlin.testsuite.diagnose.mitigate_unfair_thresholding import MitigateUnFairThresholding
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.residual import ResidualAnalysis
from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest
from quorlin.testsuite.diagnose.residual_interpret import ResidualInterpret
from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability
from quorlin.testsuite.diagnose.slicing_robustness import SlicingRobustness
from quorlin.testsuite.diagnose.weakness_region import WeaknessRegion
from quorlin.testsuite.explain.ale import ALEExplainer
from quorlin.testsuite.explain.base import Explainer
from quorlin.testsuite.explain.hstatistic import HStatistics
from quorlin.testsuite.explain.lime import LIMEExplainer
from quorlin.testsuite.explain.pdp import PDPExplainer
from quorlin.testsuite.explain.pfi import PFIExplainer
from quorlin.testsuite.explain.shap import SHAPExplainer
from quorlin.testsuite.interpret.base import Interpreter
from quorlin.testsuite.interpret.decision_tree import InterpretDecisionTree
from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
from quorlin.testsuite.interpret.fanova.global_fi import GlobalFeatureImportance
from quorlin.testsuite.interpret.fanova.local_fi import LocalFeatureImportance
from quorlin.testsuite.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from quorlin.testsuite.interpret.linear_model.base import InterpretLinearModel
from quorlin.testsuite.interpret.moe import InterpretMoeFANOVA
from quorlin.testsuite.interpret.relu_llm.base import InterpretReLUDNN
from quorlin.testsuite.utils._memo import Memory
from quorlin.utils.arg_valid import check_writable_path
from quorlin.utils.constants import CLASSIFICATION, QUORLIN_TEST_TAG
from quorlin.utils.helper import NumpyEncoder, add_docs, convert_timestamp_to_datetime, hash_list_dict
from quorlin.utils._record_json import record_bytes
from quorlin.utils._store.staging import clean_up_killed_registrations, new_staging_folder
from quorlin.utils._store.staging_folders import registration_writes
from quorlin.utils.mlflow import (_home_of, client_lock, get_mlflow_config, log_artifact_whole, OpenedOnFirstUse,
                                  open_store, run_artifacts_now)
from quorlin.testsuite._test_registry import (RegisteredTestNotFound, artifact_file_name, null_nan, name_gaps,
                                              rebuild_table, report_charts, report_tables, split_table,
                                              stored_record)
from quorlin.utils.registry import (INCOMPLETE_TAG, TEST_RESULT_TAG, _search_all, delete_steps, filter_literal,
                                    is_test_result, list_registered_tests_, search_named)
from quorlin.utils.results import ValidationResult, unwritable_fault


def _check_model_object(model, argument):
    """Refuse, by the argument's name, what is no model at all (a library's name given as text,
    say), before a test meets it; None is taken (set the model later)."""
    if model is None or (callable(getattr(model, "predict", None)) and not isinstance(model, type)):
        return
    if callable(model) and not isinstance(model, type):
        # A prediction function: the toolkit's models of functions take it.
        shown = getattr(model, "__name__", None)
        shown = "the function %s" % shown if isinstance(shown, str) and shown != "<lambda>" else "a function"
        raise TypeError(
            "%s must be a fitted quorlin model; got %s, which has no predict method. A function goes in "
            "QoClassifier or QoRegressor of quorlin.models: QoClassifier(predict_proba_function) for one that "
            "answers the class probabilities (one row per row of X, one column per class), "
            "QoRegressor(predict_function) for one that answers a number per row." % (argument, shown))
    if isinstance(model, type):
        shown, fault = "the class %s itself" % model.__name__, "not a model built from it"
    else:
        shown = repr(model) if isinstance(model, str) else "a %s object" % type(model).__name__
        fault = "which has no predict method"
    raise TypeError(
        "%s must be a fitted quorlin model, such as QoXGBClassifier(...).fit(ds.train_x, ds.train_y) "
        "(any scikit-learn estimator goes in QoSKLearnClassifier or QoSKLearnRegressor); got %s, "
        "%s." % (argument, shown, fault)
        + (" The model zoo names its models by text: ModelZoo.get_model(name) gives the model." if
           isinstance(model, str) else ""))


def _check_at_door(dataset, model, argument):
    """The suite's model door, passed by the model (or each model of a comparison) at every test,
    since it is held by reference and may be fitted or changed after the suite is built: fitted,
    of the data set's task, of two classes for a classification data set, fitted on the data set's
    features. Refused naming the argument and the model, before any test asks it."""
    # A model held by reference may have been set before it was fitted: ask at each test.
    check_fitted(model, argument)
    # The data set's task may have changed since the suite was made: ask at each test too.
    check_model_task(dataset, model, argument)
    if dataset.task_type == CLASSIFICATION:
        check_two_classes(model, argument)
    # And its features (a role released, a feature switched off, the table loaded anew).
    check_model_names(dataset, model, argument)


def _kind_by_task(model):
    """Whether ``model`` is an estimator whose wrapper the data set's task chooses (a plain one of
    no kind that scikit-learn knows)."""
    from quorlin.testsuite.base import _model_kind

    return (model is not None and not isinstance(model, ModelBase) and callable(getattr(model, "predict", None))
            and _model_kind(model) is None)


def _tested(model, dataset):
    """The model as the tests take it: a quorlin model as it is; any other estimator (a plain
    scikit-learn one, a user's object with ``predict``) in the wrapper of its kind, so that its
    answers pass the checks every quorlin model's pass (columns as at fit, probabilities in
    [0, 1]) before any score. Named as the estimator is (``name``), else by its class. The kind
    is the estimator's own where scikit-learn knows it, else the data set's task."""
    if model is None or isinstance(model, ModelBase) or not callable(getattr(model, "predict", None)):
        return model
    from quorlin.models.wrappers.sklearn import QoSKLearnClassifier, QoSKLearnRegressor
    from quorlin.testsuite.base import _KIND_OF_TASK, _model_kind

    kind = _model_kind(model) or _KIND_OF_TASK.get(dataset.task_type)
    if kind is None:
        # A kind no one can tell (no task yet): the suite's own checks judge the model as it is.
        return model
    name = getattr(model, "name", None)
    wrapper = QoSKLearnClassifier if kind == "classifier" else QoSKLearnRegressor
    wrapped = wrapper(model, name=name if isinstance(name, str) else type(model).__name__)
    if not hasattr(model, "__sklearn_tags__") and not wrapped.__sklearn_is_fitted__():
        # A user's own object, without the estimator tags that say how it keeps its fit: taken as
        # fitted, as the suite's own check takes it.
        wrapped._fitted_as_given = True
    return wrapped


def _check_models_object(models):
    # Anything but a list is refused by the comparisons' own check.
    if isinstance(models, (list, tuple)):
        for position, model in enumerate(models):
            _check_model_object(model, "models[%d]" % position)


def _hashable(value):
    """A list or one-dimensional array of values (rows, levels, fractions, cut-offs) as the hashable
    list of them, since the tests keep their results per argument set; any other value as it is."""
    if isinstance(value, np.ndarray) and value.ndim == 1:
        value = value.tolist()
    return hash_list_dict(value)


class LocalTestSuite(OpenedOnFirstUse):
    """A comprehensive model evaluation and analysis toolkit that provides methods for explaining, diagnosing, comparing, and interpreting machine learning models.

    The main interface for model evaluation. It can

    - explain model behaviour (PFI, SHAP, LIME and others),
    - diagnose model performance (accuracy, reliability, robustness, fairness and others),
    - compare multiple models,
    - interpret model decisions and feature importance,
    - register and manage test results using MLflow.

    A test called again with the same arguments gives the result it gave before, until the data
    set or the model changes (another split, weights, columns or target, preprocessing, the
    model fitted again): the tests then run anew, as on a new suite.

    Parameters
    ----------
    dataset : LocalDataSet, optional
        The data set under test.
    model : ModelBase, optional
        The model under test.
    models : List[ModelBase], optional
        The models to compare.
    name : str, default="testsuite"
        Name of the testsuite, used for MLflow experiment tracking: suites of one name share
        their registered results (``register``, ``export_report``).

    Raises
    ------
    TypeError
        "TestSuite only accepts a DataSet object as dataset." for a ``dataset`` that is not a
        DataSet, and a ``model`` (or an entry of ``models``) that is no model (without a
        ``predict`` method), naming the argument; a bare function is pointed to ``QoClassifier``
        and ``QoRegressor``, which take one. Any other estimator than a quorlin model (a
        plain scikit-learn one) is tested in ``QoSKLearnClassifier`` or ``QoSKLearnRegressor``,
        so that its answers pass the same checks (probabilities in [0, 1], columns as at fit).
        The model is checked at each test (fitted, of
        the data set's task, of two classes for a classification data set, fitted on the data
        set's features), since it may be fitted after the suite is built; every test that scores
        refuses a target whose labels are none of the model's classes, naming the split.
    ValueError
        For a model fitted already on other columns than the data set's features, or on them
        in another order: scikit-learn's "The feature names should match those that were passed
        during fit.", with the names that differ.

    Examples
    --------
    >>> ts = TestSuite(dataset=ds, model=model, name="model_evaluation")
    >>> result = ts.diagnose_accuracy_table()

    >>> ts = TestSuite(dataset=ds, models=[model1, model2])
    >>> result = ts.compare_accuracy_table()
    """

    def __init__(self, dataset: LocalDataSet = None, model: ModelBase = None, models: List[ModelBase] = None,
                 name: str = "testsuite"):
        self.name = name
        if dataset is not None and not isinstance(dataset, LocalDataSet):
            raise TypeError("TestSuite only accepts a DataSet object as dataset.")
        _check_model_object(model, "model")
        _check_models_object(models)
        if dataset is not None:
            # A model fitted already on other columns is refused here; one fitted later at its tests.
            check_model_names(dataset, model, "model")
            check_model_names(dataset, models, "models")
        self.__dataset = dataset
        self.__model = model
        self.__models = models
        self._setup()
        if name is not None:
            self.experiment_name = name
        else:
            self.experiment_name = "testsuite-" + str(uuid.uuid4())[:8]
        self._init_mlflow()

    def __getstate__(self):
        # A suite pickled (inside a result that holds one) leaves its open store behind: the
        # store is opened anew at its first use, as on a new suite.
        state = dict(self.__dict__)
        state.pop("_store_opened", None)
        return state

    def get_dataset(self):
        """The data set under test (the object given, not a copy), or None."""
        return self.__dataset

    def set_dataset(self, dataset: LocalDataSet):
        """Set dataset for test suite.

        Parameters
        ----------
        dataset : Dataset
            Dataset object

        Returns
        -------
        None
            The suite's tests then run on ``dataset``.
        """
        if dataset is not None:
            check_model_names(dataset, self.__model, "model")
        self.__dataset = dataset
        self._setup()

    def get_model(self):
        """The model under test (the object given, not a copy), or None."""
        return self.__model

    def set_model(self, model: ModelBase):
        """Set model for test suite.

        Parameters
        ----------
        model : ModelBase
            quorlin built-in models or external models that implement ModelBase

        Returns
        -------
        None
            The suite's tests then run on ``model`` (checked at each test: fitted, of the data
            set's task).
        """
        _check_model_object(model, "model")
        if self.__dataset is not None:
            check_model_names(self.__dataset, model, "model")
        self.__model = model
        self._setup()

    def _setup(self):
        # The task that chose the wrapper of an estimator of no known kind: another task later
        # chooses anew (``__follow_task``).
        self.__wrapped_task = None
        if self.__dataset is not None:
            given = [self.__model] + (list(self.__models) if isinstance(self.__models, (list, tuple)) else [])
            if any(_kind_by_task(model) for model in given):
                self.__wrapped_task = self.__dataset.task_type
        if self.__dataset is not None and self.__model is not None:
            # The door of every test: a plain estimator is put behind a quorlin model's checks.
            model = _tested(self.__model, self.__dataset)
            # One memory for the three: what the interpretation leaves on the model forgets no
            # explanation, and a change of the data set or model forgets them all.
            memory = Memory(self.__dataset, [model])
            self.__explainer = Explainer(self.__dataset, model, memory)
            self.__diagnoser = Diagnoser(self.__dataset, model, memory)
            self.__interpreter = Interpreter(self.__dataset, model, memory)
        if self.__dataset is not None and self.__models is not None:
            models = self.__models
            if isinstance(models, (list, tuple)):
                tested = [_tested(model, self.__dataset) for model in models]
                # The list given, unless a plain estimator in it is put behind the checks.
                if any(each is not model for each, model in zip(tested, models)):
                    models = tested
            self.__comparer = Comparer(self.__dataset, models)

    def _validate(self):
        if self.__dataset is None:
            raise EmptyDataset("Dataset cannot be empty. Set the dataset using set_dataset or load registered dataset "
                               "using load_dataset.")
        if self.__model is None:
            raise EmptyModel("Model cannot be empty. Set the model using set_model or load registered model using "
                             "load_model.")
        self.__follow_task()
        _check_at_door(self.__dataset, self.__model, "model")

    def __follow_task(self):
        task = getattr(self, "_LocalTestSuite__wrapped_task", None)
        if task is not None and self.__dataset is not None and task != self.__dataset.task_type:
            self._setup()

    def __check_compare(self):
        try:
            self.__comparer
        except AttributeError:
            raise ComparisonNotEnable("Please enable model comparison by running the compare_models function.")
        self.__follow_task()
        for position, model in enumerate(self.__models):
            _check_at_door(self.__dataset, model, "models[%d]" % position)

    @add_docs(PFIExplainer.run.__doc__)
    def explain_pfi(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, sample_size=sample_size, n_repeats=n_repeats, random_state=random_state)
        return self.__explainer.explain_pfi(**arguments)

    @add_docs(HStatistics.run.__doc__)
    def explain_hstatistic(self, features=None, dataset: str = "test", sample_size: int = 5000, percentiles: tuple = (0, 1), grid_resolution: int = 10, response_method: str = "auto", random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        percentiles = pair_argument(percentiles)
        arguments = dict(features=features, dataset=dataset, sample_size=sample_size, percentiles=percentiles, grid_resolution=grid_resolution, response_method=response_method, random_state=random_state)
        return self.__explainer.explain_hstatistic(**arguments)

    @add_docs(PDPExplainer.run.__doc__)
    def explain_pdp(self, features=None, dataset: str = "test", sample_size: int = 5000, percentiles: tuple = (0, 1), grid_resolution: int = 20, response_method: str = "auto", random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        percentiles = pair_argument(percentiles)
        arguments = dict(features=features, dataset=dataset, sample_size=sample_size, percentiles=percentiles, grid_resolution=grid_resolution, response_method=response_method, random_state=random_state)
        return self.__explainer.explain_pdp(**arguments)

    @add_docs(ALEExplainer.run.__doc__)
    def explain_ale(self, features=None, dataset: str = "test", sample_size: int = 5000, grid_resolution: int = 20, response_method: str = "auto", random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        arguments = dict(features=features, dataset=dataset, sample_size=sample_size, grid_resolution=grid_resolution, response_method=response_method, random_state=random_state)
        return self.__explainer.explain_ale(**arguments)

    @add_docs(LIMEExplainer.run.__doc__)
    def explain_lime(self, dataset: str = "test", sample_index: int = 0, centered: bool = True, random_state: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index, centered=centered, random_state=random_state)
        return self.__explainer.explain_lime(**arguments)

    @add_docs(SHAPExplainer.run.__doc__)
    def explain_shap(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train", baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0):
        self._validate()
        baseline_sample_index = _hashable(baseline_sample_index)
        arguments = dict(dataset=dataset, sample_index=sample_index, baseline_dataset=baseline_dataset, baseline_sample_index=baseline_sample_index, baseline_sample_size=baseline_sample_size, random_state=random_state)
        return self.__explainer.explain_shap(**arguments)

    @add_docs(AccuracyTable.run.__doc__)
    def diagnose_accuracy_table(self, train_dataset: str = "train", test_dataset: str = "test", metric: Union[str, tuple] = None):
        self._validate()
        arguments = dict(train_dataset=train_dataset, test_dataset=test_dataset, metric=metric)
        return self.__diagnoser.diagnose_accuracy_table(**arguments)

    @add_docs(ResidualAnalysis.run.__doc__)
    def diagnose_residual_analysis(self, features: str = None, use_prediction: bool = False, dataset: str = "test", sample_size: int = 2000, random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        arguments = dict(features=features, use_prediction=use_prediction, dataset=dataset, sample_size=sample_size, random_state=random_state)
        return self.__diagnoser.diagnose_residual_analysis(**arguments)

    @add_docs(ResidualInterpret.run.__doc__)
    def diagnose_residual_interpret(self, dataset: str = "test", n_estimators: int = 100, max_depth: int = 2, **xgb_kwargs):
        self._validate()
        xgb_kwargs = {key: hash_list_dict(value) for key, value in xgb_kwargs.items()}
        arguments = dict(dataset=dataset, n_estimators=n_estimators, max_depth=max_depth, **xgb_kwargs)
        return self.__diagnoser.diagnose_residual_interpret(**arguments)

    @add_docs(ResidualClusterTest.run.__doc__)
    def diagnose_residual_cluster(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None, n_clusters: int = 10, cluster_method: str = "ltc", kmedoids_method: str = "pam", sample_size: int = 2000, n_estimators: int = 100, max_depth: int = 5, random_state: int = 0, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_level: Union[float, int] = 0.1, alpha: float = 0.1):
        self._validate()
        perturb_features = column_argument("perturb_features", perturb_features)
        arguments = dict(dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters, cluster_method=cluster_method, kmedoids_method=kmedoids_method, sample_size=sample_size, n_estimators=n_estimators, max_depth=max_depth, random_state=random_state, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level, alpha=alpha)
        return self.__diagnoser.diagnose_residual_cluster(**arguments)

    @add_docs(WeaknessRegion.run.__doc__)
    def diagnose_weakness_region(self, train_dataset="train", test_dataset="test", metric=None, geometry_method="arf", bins=10, weak_fraction=0.2, top_n_features=10, min_count=20, geometry_n_estimators=120, geometry_max_depth=12, geometry_min_samples_leaf=20, geometry_num_trees=30, geometry_max_iters=10, mi_n_estimators=200, mi_max_depth=0, mi_min_samples_leaf=10, mi_n_splits=5, random_state=0):
        self._validate()
        arguments = dict(train_dataset=train_dataset, test_dataset=test_dataset, metric=metric, geometry_method=geometry_method, bins=bins, weak_fraction=weak_fraction, top_n_features=top_n_features, min_count=min_count, geometry_n_estimators=geometry_n_estimators, geometry_max_depth=geometry_max_depth, geometry_min_samples_leaf=geometry_min_samples_leaf, geometry_num_trees=geometry_num_trees, geometry_max_iters=geometry_max_iters, mi_n_estimators=mi_n_estimators, mi_max_depth=mi_max_depth, mi_min_samples_leaf=mi_min_samples_leaf, mi_n_splits=mi_n_splits, random_state=random_state)
        return self.__diagnoser.diagnose_weakness_region(**arguments)

    @add_docs(SlicingAccuracy.run.__doc__)
    def diagnose_slicing_accuracy(self, features: Union[str, tuple] = None, dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self._validate()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__diagnoser.diagnose_slicing_accuracy(**arguments)

    @add_docs(SlicingOverfit.run.__doc__)
    def diagnose_slicing_overfit(self, features: Union[str, tuple] = None, train_dataset: str = "train", test_dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self._validate()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, train_dataset=train_dataset, test_dataset=test_dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__diagnoser.diagnose_slicing_overfit(**arguments)

    @add_docs(SlicingReliability.run.__doc__)
    def diagnose_slicing_reliability(self, features: Union[str, tuple] = None, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None, metric: str = "width", alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold, metric=metric, alpha=alpha, max_depth=max_depth, random_state=random_state)
        return self.__diagnoser.diagnose_slicing_reliability(**arguments)

    @add_docs(SlicingRobustness.run.__doc__)
    def diagnose_slicing_robustness(self, features: Union[str, tuple] = None, dataset: str = "test", method: str = "uniform", bins: Union[int, dict] = 10, metric: str = None, n_estimators: int = 1000, threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_levels: Union[float, int] = 0.1, random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        perturb_features = column_argument("perturb_features", perturb_features)
        bins = hash_list_dict(bins)
        noise_levels = hash_list_dict(noise_levels)
        arguments = dict(features=features, dataset=dataset, method=method, bins=bins, metric=metric, n_estimators=n_estimators, threshold=threshold, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
        return self.__diagnoser.diagnose_slicing_robustness(**arguments)

    @add_docs(SlicingFairness.run.__doc__)
    def diagnose_slicing_fairness(self, group_config, features: Union[str, tuple] = None, favorable_label: int = 1, dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self._validate()
        features = column_argument("features", features)
        group_config = hash_list_dict(group_config)
        bins = hash_list_dict(bins)
        arguments = dict(group_config=group_config, features=features, favorable_label=favorable_label, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__diagnoser.diagnose_slicing_fairness(**arguments)

    @add_docs(RobustnessTest.run.__doc__)
    def diagnose_robustness(self, dataset: str = "test", threshold: float = 0.1, metric: str = None, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_levels: Union[float, int, tuple] = 0.1, random_state: int = 0):
        self._validate()
        perturb_features = column_argument("perturb_features", perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        arguments = dict(dataset=dataset, threshold=threshold, metric=metric, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
        return self.__diagnoser.diagnose_robustness(**arguments)

    @add_docs(ReliabilityTest.run.__doc__)
    def diagnose_reliability(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5, alpha: float = 0.1, max_depth: int = 5, width_threshold: float = 0.1, random_state: int = 0):
        self._validate()
        arguments = dict(train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha, max_depth=max_depth, width_threshold=width_threshold, random_state=random_state)
        return self.__diagnoser.diagnose_reliability(**arguments)

    @add_docs(ResilienceTest.run.__doc__)
    def diagnose_resilience(self, dataset: str = "test", method: str = "worst-sample", metric: str = None, alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, method=method, metric=metric, alphas=alphas, n_clusters=n_clusters, random_state=random_state)
        return self.__diagnoser.diagnose_resilience(**arguments)

    @add_docs(FairnessTest.run.__doc__)
    def diagnose_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None, threshold: Union[float, int] = None):
        self._validate()
        group_config = hash_list_dict(group_config)
        arguments = dict(group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric, threshold=threshold)
        return self.__diagnoser.diagnose_fairness(**arguments)

    @add_docs(MitigateUnFairThresholding.run.__doc__)
    def diagnose_mitigate_unfair_thresholding(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None, performance_metric: str = None, proba_cutoff: Union[int, tuple] = 20):
        self._validate()
        group_config = hash_list_dict(group_config)
        proba_cutoff = _hashable(proba_cutoff)
        arguments = dict(group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric, performance_metric=performance_metric, proba_cutoff=proba_cutoff)
        return self.__diagnoser.diagnose_mitigate_unfair_thresholding(**arguments)

    @add_docs(MitigateUnFairBinning.run.__doc__)
    def diagnose_mitigate_unfair_binning(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None, performance_metric: str = None, binning_features: Union[str, tuple] = None, binning_method: str = "uniform", bins: Union[int, dict] = 10):
        self._validate()
        binning_features = column_argument("binning_features", binning_features)
        group_config = hash_list_dict(group_config)
        bins = hash_list_dict(bins)
        arguments = dict(group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric, performance_metric=performance_metric, binning_features=binning_features, binning_method=binning_method, bins=bins)
        return self.__diagnoser.diagnose_mitigate_unfair_binning(**arguments)

    @add_docs(CompareAccuracyTable.run.__doc__)
    def compare_accuracy_table(self, train_dataset: str = "train", test_dataset: str = "test", metric: Union[str, tuple] = None):
        self.__check_compare()
        metric = hash_list_dict(metric)
        arguments = dict(train_dataset=train_dataset, test_dataset=test_dataset, metric=metric)
        return self.__comparer.compare_accuracy_table(**arguments)

    @add_docs(CompareSlicingAccuracy.run.__doc__)
    def compare_slicing_accuracy(self, features: str, dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self.__check_compare()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__comparer.compare_slicing_accuracy(**arguments)

    @add_docs(CompareSlicingOverfit.run.__doc__)
    def compare_slicing_overfit(self, features: str, train_dataset: str = "train", test_dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self.__check_compare()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, train_dataset=train_dataset, test_dataset=test_dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__comparer.compare_slicing_overfit(**arguments)

    @add_docs(CompareSlicingReliability.run.__doc__)
    def compare_slicing_reliability(self, features: str, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None, metric: str = "width", alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        self.__check_compare()
        features = column_argument("features", features)
        bins = hash_list_dict(bins)
        arguments = dict(features=features, train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold, metric=metric, alpha=alpha, max_depth=max_depth, random_state=random_state)
        return self.__comparer.compare_slicing_reliability(**arguments)

    @add_docs(CompareSlicingRobustness.run.__doc__)
    def compare_slicing_robustness(self, features: str, dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_levels: Union[float, int] = 0.1, random_state: int = 0):
        self.__check_compare()
        features = column_argument("features", features)
        perturb_features = column_argument("perturb_features", perturb_features)
        bins = hash_list_dict(bins)
        noise_levels = hash_list_dict(noise_levels)
        arguments = dict(features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
        return self.__comparer.compare_slicing_robustness(**arguments)

    @add_docs(CompareSlicingFairness.run.__doc__)
    def compare_slicing_fairness(self, group_config, features: str, favorable_label: int = 1, dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None):
        self.__check_compare()
        features = column_argument("features", features)
        group_config = hash_list_dict(group_config)
        bins = hash_list_dict(bins)
        arguments = dict(group_config=group_config, features=features, favorable_label=favorable_label, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold)
        return self.__comparer.compare_slicing_fairness(**arguments)

    @add_docs(CompareRobustness.run.__doc__)
    def compare_robustness(self, dataset: str = "test", metric: str = None, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_levels: Union[float, int, tuple] = 0.1, random_state: int = 0):
        self.__check_compare()
        perturb_features = column_argument("perturb_features", perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        arguments = dict(dataset=dataset, metric=metric, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
        return self.__comparer.compare_robustness(**arguments)

    @add_docs(CompareReliability.run.__doc__)
    def compare_reliability(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5, alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        self.__check_compare()
        arguments = dict(train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha, max_depth=max_depth, random_state=random_state)
        return self.__comparer.compare_reliability(**arguments)

    @add_docs(CompareResilience.run.__doc__)
    def compare_resilience(self, dataset: str = "test", method: str = "worst-sample", metric: str = None, alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        self.__check_compare()
        arguments = dict(dataset=dataset, method=method, metric=metric, alphas=alphas, n_clusters=n_clusters, random_state=random_state)
        return self.__comparer.compare_resilience(**arguments)

    @add_docs(CompareResidualCluster.run.__doc__)
    def compare_residual_cluster(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None, n_clusters: int = 10, cluster_method: str = "ltc", kmedoids_method: str = "pam", sample_size: int = 2000, n_estimators: int = 100, max_depth: int = 5, random_state: int = 0, n_repeats: int = 10, perturb_features: Union[str, tuple] = None, perturb_method: str = "normal", noise_level: Union[float, int] = 0.1, alpha: float = 0.1):
        self.__check_compare()
        perturb_features = column_argument("perturb_features", perturb_features)
        arguments = dict(dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters, cluster_method=cluster_method, kmedoids_method=kmedoids_method, sample_size=sample_size, n_estimators=n_estimators, max_depth=max_depth, random_state=random_state, n_repeats=n_repeats, perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level, alpha=alpha)
        return self.__comparer.compare_residual_cluster(**arguments)

    @add_docs(CompareFairness.run.__doc__)
    def compare_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None, threshold: Union[float, int] = None):
        self.__check_compare()
        group_config = hash_list_dict(group_config)
        arguments = dict(group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric, threshold=threshold)
        return self.__comparer.compare_fairness(**arguments)

    @add_docs(InterpretFANOVA.get_main_effects.__doc__)
    def get_main_effects(self):
        self._validate()
        arguments = dict()
        return self.__interpreter.get_main_effects(**arguments)

    @add_docs(InterpretFANOVA.get_interactions.__doc__)
    def get_interactions(self):
        self._validate()
        arguments = dict()
        return self.__interpreter.get_interactions(**arguments)

    @add_docs(InterpretFANOVA.run_effects.__doc__)
    def interpret_effects(self, features: Union[str, tuple] = None, dataset: str = "test", grid_size: int = 200):
        self._validate()
        features = column_argument("features", features)
        arguments = dict(features=features, dataset=dataset, grid_size=grid_size)
        return self.__interpreter.interpret_effects(**arguments)

    @add_docs(InterpretFANOVA.run_ei.__doc__)
    def interpret_ei(self, dataset: str = "test"):
        self._validate()
        arguments = dict(dataset=dataset)
        return self.__interpreter.interpret_ei(**arguments)

    @add_docs(InterpretFANOVA.run_local_ei.__doc__)
    def interpret_local_ei(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index)
        return self.__interpreter.interpret_local_ei(**arguments)

    @add_docs(InterpretLinearModel.run_coef.__doc__)
    def interpret_coef(self, features: Union[str, tuple] = None):
        self._validate()
        features = column_argument("features", features)
        arguments = dict(features=features)
        return self.__interpreter.interpret_coef(**arguments)

    @add_docs(GlobalFeatureImportance.run_fi.__doc__)
    def interpret_fi(self, dataset: str = "test"):
        """
        Notes
        -----
        The model's own interpretation: the toolkit's model families and its wrappers of tree
        ensembles. A tree ensemble (XGBoost, LightGBM, CatBoost, scikit-learn's random forests
        and gradient boosting) is unwrapped exactly only when its trees are at most 2 deep, so
        it needs ``max_depth=1`` or ``2`` (CatBoost's ``depth``; the libraries' defaults are
        deeper); the ``explain_*`` tests, such as ``explain_pfi``, take any model.
        """
        self._validate()
        arguments = dict(dataset=dataset)
        return self.__interpreter.interpret_fi(**arguments)

    @add_docs(LocalFeatureImportance.run_local_fi.__doc__)
    def interpret_local_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index, centered=centered)
        return self.__interpreter.interpret_local_fi(**arguments)

    @add_docs(LocalLinearFeatureImportance.run_local_linear_fi.__doc__)
    def interpret_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index, centered=centered)
        return self.__interpreter.interpret_local_linear_fi(**arguments)

    @add_docs(InterpretReLUDNN.run_llm_summary.__doc__)
    def interpret_llm_summary(self, dataset: str = "test"):
        self._validate()
        arguments = dict(dataset=dataset)
        return self.__interpreter.interpret_llm_summary(**arguments)

    @add_docs(InterpretReLUDNN.run_llm_pc.__doc__)
    def interpret_llm_pc(self, dataset: str = "test"):
        self._validate()
        arguments = dict(dataset=dataset)
        return self.__interpreter.interpret_llm_pc(**arguments)

    @add_docs(InterpretReLUDNN.run_llm_profile.__doc__, without=("nllms",))
    def interpret_llm_profile(self, feature: str = None, dataset: str = "test"):
        self._validate()
        feature = column_argument("feature", feature)
        arguments = dict(feature=feature, dataset=dataset)
        return self.__interpreter.interpret_llm_profile(**arguments)

    @add_docs(InterpretReLUDNN.run_llm_violin.__doc__)
    def interpret_llm_violin(self, dataset: str = "test"):
        self._validate()
        arguments = dict(dataset=dataset)
        return self.__interpreter.interpret_llm_violin(**arguments)

    @add_docs(InterpretDecisionTree.run_global_tree.__doc__)
    def interpret_global_tree(self):
        self._validate()
        arguments = dict()
        return self.__interpreter.interpret_global_tree(**arguments)

    @add_docs(InterpretDecisionTree.run_local_tree.__doc__)
    def interpret_local_tree(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index)
        return self.__interpreter.interpret_local_tree(**arguments)

    @add_docs(InterpretMoeFANOVA.run_local_moe_weights.__doc__)
    def interpret_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        arguments = dict(dataset=dataset, sample_index=sample_index)
        return self.__interpreter.interpret_local_moe_weights(**arguments)

    @add_docs(InterpretMoeFANOVA.run_effects_moe_average.__doc__)
    def interpret_effects_moe_average(self, features, dataset: str = "test", grid_size: int = 100, sample_size: int = 5000, random_state: int = 0):
        self._validate()
        features = column_argument("features", features)
        arguments = dict(features=features, dataset=dataset, grid_size=grid_size, sample_size=sample_size, random_state=random_state)
        return self.__interpreter.interpret_effects_moe_average(**arguments)

    @add_docs(InterpretMoeFANOVA.run_cluster_analysis.__doc__)
    def interpret_moe_cluster_analysis(self, dataset: str = "test", metric: str = None):
        self._validate()
        arguments = dict(dataset=dataset, metric=metric)
        return self.__interpreter.interpret_moe_cluster_analysis(**arguments)
    # ------------------------------------------------------------------ registry

    _experiment_tags = {"type": QUORLIN_TEST_TAG, "register_purpose": True}

    def _init_mlflow(self):
        # The store itself opens at its first use.
        self.mlflow_tag = QUORLIN_TEST_TAG

    @classmethod
    def list(cls):
        """List all the experiments saved in database.

        Returns
        -------
        pd.DataFrame
            A table showing the experiments details in database.
        """
        # The local store, as every suite opens it: the class may be asked before any suite exists.
        exps = _search_all(open_store().search_experiments,
                           filter_string="tags.type = " + filter_literal(QUORLIN_TEST_TAG))
        rows = [[exp.name, convert_timestamp_to_datetime(exp.creation_time)] for exp in exps]
        return pd.DataFrame(rows, columns=["Name", "Creation Time"])

    def register(self, name: str, test_result, register_name: str = None, description: str = None,
                 tags: dict = None, run_id: str = None):
        """Register a test into MLFlow.

        Parameters
        ----------
        name : str
            The current name of the test to be registered.
        test_result : ValidationResult
            The validation result object of test.
        register_name : str, default=None
            The register name of the test in MLFlow.
            If None, will be the same as name.
        description : str, default=None
            The description of this test.
        tags : dict, default=None
            The tags.
        run_id : str, default=None
            The run id in MLFLow.

        Returns
        -------
        None
            The result is kept in the suite's experiment of the tracking store:
            ``list_registered_tests()`` lists it, ``load_registered_test(name)`` reads it back
            and ``export_report`` shows it. A name registered again gets a new run, and the
            report shows its latest.

        Raises
        ------
        TypeError
            A ``test_result`` that is not the ValidationResult a test returned, ``name``
            None without a ``register_name``, or an item of its value that no record can be
            written of (an ``object()``, a set), named by its place and type.
        ValueError
            "Invalid test name ..." for a name that cannot name the result's file (empty, a
            path separator, "..", a control character, too long). Nothing is registered then.
        """
        if not isinstance(test_result, ValidationResult):
            raise TypeError("test_result must be the ValidationResult that a test returned, not "
                            + type(test_result).__name__ + ".")
        if name is None and register_name is None:
            # The store would name the run at random, and the test could be found by no name.
            example = test_result.key if isinstance(test_result.key, str) and test_result.key else "accuracy"
            raise TypeError("name is None: give the name to register the test under, such as " + repr(example)
                            + " (register_name, when given, takes its place).")
        # An item put in the value after the result was made, refused by its place before any write.
        fault = unwritable_fault("value", test_result._held_value(), "The result " + repr(test_result.key))
        if fault is not None:
            raise fault
        if tags is None:
            tags = {}
        if isinstance(tags, list):
            tags = {element: element for element in tags}
        self._register_test(name=name, test_result=test_result, register_name=register_name,
                            description=description, tags=tags, experiment_id=self.experiment_id, run_id=run_id)

    def _register_test(self, name: str, test_result, register_name: str = None, description: str = None,
                       tags: dict = None, experiment_id: str = None, run_id: str = None):
        if register_name is None:
            register_name = name
        if tags is None:
            tags = {}
        file_name = artifact_file_name(register_name)
        # One step for other processes sharing the store.
        with client_lock(self.mlflow_client), registration_writes(self.mlflow_client,
                                                                  "the test result " + repr(str(register_name))):
            clean_up_killed_registrations(self.mlflow_client)
            # Staged in the store, in a folder named by this process, which the run's incomplete
            # mark names: what a killed registration leaves is cleaned up later.
            folder, staging = new_staging_folder(self.mlflow_client)
            try:
                self.__register_staged(test_result, register_name, tags, run_id, file_name, folder, staging)
            finally:
                shutil.rmtree(folder, ignore_errors=True)

    def __register_staged(self, test_result, register_name, tags, run_id, file_name, folder, staging):
        created = run_id is None
        if created:
            # The run is marked incomplete until its artefact is in place: listings and loads
            # skip it, whenever the registration stops.
            marked = dict(tags)
            marked[INCOMPLETE_TAG] = staging
            marked[TEST_RESULT_TAG] = "True"
            run = self.mlflow_client.create_run(self.experiment_id, run_name=register_name, tags=marked)
            run_id = run.info.run_id
        try:
            record = stored_record(test_result)
            path = os.path.join(folder, file_name)
            # In the registration's own folder: the store never waited for its disk.
            with whole_file(path, mode="wb", sync=False) as file:
                file.write(record_bytes(record))
            log_artifact_whole(self.mlflow_client, run_id, path)
            if created:
                # The run is the registration: it ends with it (else the store shows it running),
                # and it becomes visible last.
                self.mlflow_client.set_terminated(run_id)
                self.mlflow_client.delete_tag(run_id, INCOMPLETE_TAG)
        except BaseException:
            # A run without its artefact must not be listed as a registered test.
            if created:
                # The error that stopped the registration is the one to report: a step that fails
                # leaves a run that listings skip by its incomplete mark.
                for step in (lambda: self.mlflow_client.set_terminated(run_id, status="FAILED"),
                             lambda: self.__remove_run(run_id)):
                    try:
                        step()
                    except Exception:
                        pass
            raise

    def __remove_run(self, run_id):
        _, _, mlruns = get_mlflow_config()
        shutil.rmtree(os.path.join(mlruns, str(self.experiment_id), run_id), ignore_errors=True)
        self.mlflow_client.delete_run(run_id)

    def __find_runs(self, name, run_id=None):
        runs = search_named(self.mlflow_client.search_runs, "attributes.run_name", name,
                            lambda run: run.info.run_name, [self.experiment_id])
        # Runs of a registration that did not complete, and a user's own runs, are not registered tests.
        home = _home_of(self.mlflow_client)
        runs = [run for run in runs if is_test_result(run, home)]
        if run_id is not None:
            runs = [run for run in runs if run.info.run_id == run_id]
        return runs

    def delete_registed_test(self, name: str, run_id: str = None):
        """Delete a registered test result of the suite's experiment.

        Parameters
        ----------
        name : str
            The registered name.
        run_id : str, optional
            The run of that name to delete (default: the first one the store lists).

        Returns
        -------
        None
            A name (or run) that the suite does not hold deletes nothing and is not refused: a
            warning says so, in the words ``load_registered_test`` refuses it with.
        """
        with client_lock(self.mlflow_client):
            runs = self.__find_runs(name, run_id)
            if not runs:
                from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn

                warn(self.__not_registered(name, run_id) + " Nothing was deleted.", QuorlinWarning,
                     stacklevel=caller_stacklevel())
                return None
            # Its files and its run go together: a Ctrl-C waits until both are gone, and a kill
            # between them leaves the deletion for the store's next opening to finish.
            delete_steps(self.mlflow_client, [("run", runs[0].info.run_id)])
        return None

    def __not_registered(self, name, run_id):
        """What a name (and run id) that the suite holds no registered test of is told."""
        return ("Cannot find registered test " + str(name) + ("" if run_id is None else " with run id " + str(run_id))
                + ". The suite " + repr(self.experiment_name) + " lists its registered tests with "
                "list_registered_tests().")

    def list_registered_tests(self, name: str = None):
        """Return the list all registered tests.

        Parameters
        ----------
        name : str, default=None
            The name of test used for filtering.

        Returns
        -------
        pandas.DataFrame
            One row per registered result of the suite's experiment (its name, run id and
            time among the columns); empty when none is registered. A name that matches none
            gives an empty table, not an error.
        """
        return list_registered_tests_(mlflow_client=self.mlflow_client, name=name, experiment_id=self.experiment_id)

    def load_registered_test(self, name: str, run_id: str = None):
        """Load config and result of registered tests.

        Parameters
        ----------
        name : str
            The name of test used for filtering.
        run_id : str, default=None
            run id of the registered test.

        Returns
        -------
        dict
            The registered record: "key", "inputs", "model", "data", "value", "options"
            (the charts' options) and "table", and "name" (the name, "-" and the run's start
            time).

        Raises
        ------
        ValueError
            "Cannot find registered test " and the name, when the suite holds no registered
            test of that name (and run id), as the data set and model loaders refuse a name
            the store does not hold.
        """
        _, _, mlruns = get_mlflow_config()
        file_name = artifact_file_name(name, new=False)
        runs = self.__find_runs(name, run_id)
        if not runs:
            raise RegisteredTestNotFound(self.__not_registered(name, run_id))
        run = runs[0]
        # Where the run keeps its artefacts (the store's own place for the toolkit's experiments).
        folder = run_artifacts_now(run, _home_of(self.mlflow_client))
        if folder is None:
            folder = os.path.join(mlruns, str(self.experiment_id), run.info.run_id, "artifacts")
        path = os.path.join(folder, file_name)
        with open(path, "rb") as file:
            text = file.read()
        # What json.load does, but the file's bytes are let go before the parse: a large
        # record's bytes, its text and its values would otherwise be held at once.
        text = text.decode(json.detect_encoding(text), "surrogatepass")
        record = json.loads(text)
        del text
        if record["table"] is not None:
            record["table"] = rebuild_table(record["table"])
        record["name"] = str(name) + "-" + str(run.info.start_time)
        return record

    def display_test_results(self, testsuite_name, test_list: list = None):
        """Get ValidationResult object of registered test.

        Parameters
        ----------
        testsuite_name : str
            The testsuite to display.
        test_list : list, default=None
            The content list of test, e.g.,
            [{"name": "test1", "run_id": "...", "display_table": True, "display_plot": True}],
            [{"name": "test1", "display_table": True, "display_plot": False}]
            or ["test1", "test2"].

        Returns
        -------
        ipyvuetify.Card
            The report widget of the listed results (every registered name when None), for a
            notebook cell's value.

        Raises
        ------
        ValueError
            "No registered testsuite NAME" for a listed name the suite does not hold.
        """
        # The report widget is the dashboard's (it loads the notebook widget libraries), handed
        # down to the suite and imported when first shown.
        ReportTemplate = handed_down("ReportTemplate")

        tmp_ts = LocalTestSuite(name=testsuite_name)
        template = ReportTemplate(ts=tmp_ts)
        if test_list is None:
            test_list = list(dict.fromkeys(tmp_ts.list_registered_tests()["Name"].tolist()))
        return template.show_panel(component_list=test_list)

    def export_report(self, path: str = "report.html"):
        """Export report to html

        The page shows the results registered with ``register`` in this suite's
        tracking-store experiment, which is named by the suite's ``name``: only registered
        results, so a result that was computed but not registered is not in the report,
        while the results that an earlier suite of the same name (the default "testsuite"
        included) registered are. A name registered several times appears once, with its
        latest registration. The page is one self-contained HTML file; the folder of
        ``path`` is created when missing, and a file there is replaced. Nothing is shown
        or returned.

        Parameters
        ----------
        path : str, default="report.html"
            The export path.

        Returns
        -------
        None
            The page is written at ``path``.

        Raises
        ------
        OSError
            A ``path`` that cannot be written: a folder of that name (IsADirectoryError) or a
            path under a file (NotADirectoryError), refused naming ``path`` before anything
            is read; no permission or no room on the disk, the system's own error naming
            ``path``. The page appears whole or not at all: a write that fails leaves the file
            that was at ``path`` as it was.
        """
        check_writable_path(path)
        names = list(dict.fromkeys(self.list_registered_tests()["Name"].tolist()))[::-1]
        entries = []
        for name in names:
            record = self.load_registered_test(name=name)
            entries.append({
                "name": name,
                "data": json.dumps(record["data"]),
                "model": json.dumps(record["model"]),
                "inputs": json.dumps(record["inputs"]),
                "tables": json.dumps(null_nan([split_table(t) for t in report_tables(record["table"])]),
                                     cls=NumpyEncoder),
                "plots": json.dumps(null_nan(name_gaps(report_charts(record["options"])))),
            })
        page = create_html_reprt(self.name, entries)
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with whole_file(path) as file:
            file.write(page)


# What every test of the suite refuses before it runs (``_validate`` or the comparison's check,
# then the checks of the test's arguments), added to the test's own documentation so that
# help() says it: the tests' classes document their arguments and results, not the suite's checks.
_SUITE_REFUSALS = """\
EmptyDataset, EmptyModel
    A suite built without a data set ("Dataset cannot be empty. ...") or without a model
    ("Model cannot be empty. ..."); set them with set_dataset and set_model.
NotFittedError
    The model is not fitted yet (scikit-learn's error, naming the model and how to fit it).
ValueError
    A model of the other task's kind: a classifier on a regression data set, or a regressor
    on a classification one (the message says how to set the task type).
NotAFeature
    A column argument (features, perturb_features, ...) naming a column that is not an active
    feature (a name the data set lacks, the target, a role or inactive column), or naming a
    feature twice; the message lists the features. Also a ValueError.
TypeError, IndexError, ValueError
    Of the arguments the test takes: a set given as a column argument (TypeError); a
    sample_index outside the split's rows (IndexError); a sample_size that is not a whole
    number of at least 1, or a random_state outside 0 to 2**32 - 1 (ValueError)."""
_SPLIT_REFUSAL = """
ValueError
    "train" or "test" asked of a data set that is not split ("The data set has no
    train/test split, so it has no 'test' split: call set_random_split() ...")."""
_COMPARE_REFUSAL = """
ComparisonNotEnable
    A suite built without ``models`` (the models to compare); each of them must be fitted
    and of the data set's task, as above."""
_INTERPRET_REFUSAL = """
ModelNotInterpretable
    A model without an interpretation of its own (the message lists the model families and
    wrappers that have one; the explain_* tests take any model).
ModelNotSupported
    "Model does not support this function" for an interpretation the model's family lacks."""
_DEPTH_REFUSAL = """
ValueError
    "Does not support max_depth > 2." for a tree ensemble (XGBoost, LightGBM, CatBoost,
    scikit-learn's forests and gradient boosting) whose max_depth is unset or above 2 ("> 1."
    for trees with linear leaves; max_depth=0, no limit, is refused too), with the ways out:
    a shallower model or the explain_* tests."""


def _with_refusals(doc, refusals):
    """``doc`` (numpydoc) with ``refusals`` after its own Raises entries, or in a Raises section of
    their own when it has none (before its Examples, if any); the text of ``doc`` is kept as it is."""
    import re

    doc = doc or ""
    header = re.search(r"^([ \t]*)(Parameters|Returns)\n[ \t]*-+\n", doc, flags=re.MULTILINE)
    indent = header.group(1) if header else ""
    refusals = "".join(indent + line + "\n" if line else "\n" for line in refusals.splitlines())
    section = re.compile(r"^[ \t]*(\w+)\n[ \t]*-+\n", flags=re.MULTILINE)
    headers = list(section.finditer(doc))
    names = [found.group(1) for found in headers]
    if "Raises" in names:
        head, added = names.index("Raises") + 1, refusals
    else:
        head = names.index("Examples") if "Examples" in names else len(names)
        added = "\n" + indent + "Raises\n" + indent + "------\n" + refusals
    if head == len(headers):
        return doc.rstrip() + "\n" + added + indent
    at = headers[head].start()
    return doc[:at].rstrip() + "\n" + added + "\n" + doc[at:]


for _name, _method in list(vars(LocalTestSuite).items()):
    _family = _name.split("_")[0]
    if _family not in ("explain", "diagnose", "compare", "interpret", "get") or _name in ("get_dataset", "get_model"):
        continue
    _refusals = _SUITE_REFUSALS
    if _family in ("explain", "diagnose"):
        _refusals += _SPLIT_REFUSAL
    if _family == "compare":
        _refusals += _COMPARE_REFUSAL
    if _family in ("interpret", "get"):
        _refusals += _INTERPRET_REFUSAL + _DEPTH_REFUSAL
    _method.__doc__ = _with_refusals(_method.__doc__, _refusals)
del _name, _method, _family, _refusals

# The suite that tests hand back (the residual interpretation's) is of this class.
set_suite_type(LocalTestSuite)
