"""The interpretation aggregator: forwards each operation to the model's own interpreter object."""
from quorlin.data.local_dataset import LocalDataSet
from quorlin.exceptions import ModelNotSupported
from quorlin.models.base import ModelBase
from quorlin.testsuite.base import check_test_arguments, refuse_date_features, run_test
from quorlin.testsuite.utils._memo import Remembering, remembered


class Interpreter(Remembering):
    """Asks the model once for its interpreter object and forwards every operation to it by name.

    Every operation is memoised per instance and per argument set as passed;
    argument values must therefore be hashable. A change of the data set or of the model
    forgets every kept result and the interpreter object, which is asked for again.
    """

    def __init__(self, dataset: LocalDataSet, model: ModelBase, memory=None):
        super().__init__(dataset, [model], memory)
        self.__dataset = dataset
        self.__model = model
        self.__interpreted = False
        self.__interpreter = None

    def __interpret(self):
        if self.__interpreted:
            return
        interpret = getattr(self.__model, "interpret", None)
        if interpret is None:
            raise _no_interpreter(self.__model)
        # The interpretation reads the data set's rows into the model (the training split, for
        # a decomposition): the names are compared first.
        self.__interpreter = run_test(self.__dataset, self.__model, interpret, dataset=self.__dataset)
        self.__interpreted = True

    def _forget(self):
        self.__interpreted = False
        self.__interpreter = None

    def interpret(self):
        """Interpret model manually"""
        self._memory.follow()
        self.__interpret()
        self._memory.keep_state()

    def _forward(self, target, arguments):
        arguments = check_test_arguments(self.__dataset, arguments)
        # The model's interpretation reads every active feature as numbers.
        refuse_date_features(self.__dataset, _PUBLIC_NAMES.get(target, target.replace("run_", "interpret_", 1)))
        self.__interpret()
        operation = getattr(self.__interpreter, target, None)
        if operation is None:
            raise ModelNotSupported("Model does not support this function")
        return run_test(self.__dataset, self.__model, operation, **arguments)

    @remembered
    def get_main_effects(self):
        return self._forward("get_main_effects", dict())

    @remembered
    def get_interactions(self):
        return self._forward("get_interactions", dict())

    @remembered
    def interpret_effects(self, features=None, dataset: str = "test", grid_size: int = 100):
        return self._forward("run_effects", dict(features=features, dataset=dataset, grid_size=grid_size))

    @remembered
    def interpret_ei(self, dataset: str = "test"):
        return self._forward("run_ei", dict(dataset=dataset))

    @remembered
    def interpret_local_ei(self, dataset: str = "test", sample_index: int = 0):
        return self._forward("run_local_ei", dict(dataset=dataset, sample_index=sample_index))

    @remembered
    def interpret_fi(self, dataset: str = "test"):
        return self._forward("run_fi", dict(dataset=dataset))

    @remembered
    def interpret_local_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        return self._forward("run_local_fi", dict(dataset=dataset, sample_index=sample_index, centered=centered))

    @remembered
    def interpret_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        return self._forward("run_local_linear_fi",
                             dict(dataset=dataset, sample_index=sample_index, centered=centered))

    @remembered
    def interpret_coef(self, features=None):
        return self._forward("run_coef", dict(features=features))

    @remembered
    def interpret_global_tree(self):
        return self._forward("run_global_tree", dict())

    @remembered
    def interpret_local_tree(self, dataset: str = "test", sample_index: int = 0):
        return self._forward("run_local_tree", dict(dataset=dataset, sample_index=sample_index))

    @remembered
    def interpret_llm_summary(self, dataset: str = "test"):
        return self._forward("run_llm_summary", dict(dataset=dataset))

    @remembered
    def interpret_llm_pc(self, dataset: str = "test"):
        return self._forward("run_llm_pc", dict(dataset=dataset))

    @remembered
    def interpret_llm_profile(self, feature: str = None, dataset: str = "test"):
        return self._forward("run_llm_profile", dict(feature=feature, dataset=dataset))

    @remembered
    def interpret_llm_violin(self, dataset: str = "test"):
        return self._forward("run_llm_violin", dict(dataset=dataset))

    @remembered
    def interpret_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        return self._forward("run_local_moe_weights", dict(dataset=dataset, sample_index=sample_index))

    @remembered
    def interpret_effects_moe_average(self, features, dataset: str = "test", grid_size: int = 100,
                                      sample_size: int = 5000, random_state: int = 0):
        return self._forward("run_effects_moe_average",
                             dict(features=features, dataset=dataset, grid_size=grid_size, sample_size=sample_size,
                                  random_state=random_state))

    @remembered
    def interpret_moe_cluster_analysis(self, dataset: str = "test", metric: str = None):
        return self._forward("run_cluster_analysis", dict(dataset=dataset, metric=metric))


# The suite's name of an interpreter operation that is not "interpret_" followed by its own.
_PUBLIC_NAMES = {"run_cluster_analysis": "interpret_moe_cluster_analysis"}


class ModelNotInterpretable(ModelNotSupported, AttributeError):
    """A model with no interpreter at all: still the missing-attribute error that callers catch,
    and the toolkit's own refusal, with a message that says what can be interpreted."""


def _no_interpreter(model):
    name = type(model).__name__
    estimator = getattr(model, "estimator", None)
    if estimator is not None and not isinstance(estimator, str):
        name = f"{name} around {type(estimator).__name__}"
    return ModelNotInterpretable(
        f"Model does not support this function: {name} has no attribute 'interpret'. The interpret_* "
        "tests read the toolkit's own model families and its wrappers of tree ensembles and linear "
        "models (QoXGB*, QoLGBM*, QoCatBoost*, QoDecisionTree*, QoRandomForest*, QoGradientBoosting*, "
        "QoElasticNet, QoLogisticRegression); the explain_* tests work on every model."
    )
