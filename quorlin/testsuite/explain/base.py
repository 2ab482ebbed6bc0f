"""The explanation aggregator: one memoised method per explanation test."""
from quorlin.data.local_dataset import LocalDataSet
from quorlin.models.base import ModelBase
from quorlin.testsuite.base import check_test_arguments, named_arguments, run_test
from quorlin.testsuite.explain.ale import ALEExplainer
from quorlin.testsuite.explain.hstatistic import HStatistics
from quorlin.testsuite.explain.lime import LIMEExplainer
from quorlin.testsuite.explain.pdp import PDPExplainer
from quorlin.testsuite.explain.pfi import PFIExplainer
from quorlin.testsuite.explain.shap import SHAPExplainer
from quorlin.testsuite.utils._memo import Remembering, remembered


class Explainer(Remembering):
    """Builds the explanation test on its data set and model for each call and keeps the result.

    Every method passes all its arguments, defaults included, by name to the
    test's ``run`` and is memoised per instance and per argument set as passed;
    argument values must therefore be hashable (tuples, not lists). A change of the data set
    or of the model forgets every kept result.
    """

    def __init__(self, dataset: LocalDataSet, model: ModelBase, memory=None):
        super().__init__(dataset, [model], memory)
        self.__dataset = dataset
        self.__model = model

    def _run(self, test_class, arguments):
        arguments = check_test_arguments(self.__dataset, arguments, test_class.features_from,
                                         test_class.features_least, test_class.argument_domains,
                                         named_arguments(test_class.run))
        return run_test(self.__dataset, self.__model, test_class(self.__dataset, self.__model).run, **arguments)

    @remembered
    def explain_pfi(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10,
                    random_state: int = 0):
        return self._run(PFIExplainer, dict(dataset=dataset, sample_size=sample_size, n_repeats=n_repeats,
                                            random_state=random_state))

    @remembered
    def explain_hstatistic(self, features=None, dataset: str = "test", sample_size: int = 5000,
                           percentiles: tuple = (0, 1), grid_resolution: int = 10, response_method: str = "auto",
                           random_state: int = 0):
        return self._run(HStatistics, dict(features=features, dataset=dataset, sample_size=sample_size,
                                           percentiles=percentiles, grid_resolution=grid_resolution,
                                           response_method=response_method, random_state=random_state))

    @remembered
    def explain_pdp(self, features=None, dataset: str = "test", sample_size: int = 5000,
                    percentiles: tuple = (0, 1), grid_resolution: int = 20, response_method: str = "auto",
                    random_state: int = 0):
        return self._run(PDPExplainer, dict(features=features, dataset=dataset, sample_size=sample_size,
                                            percentiles=percentiles, grid_resolution=grid_resolution,
                                            response_method=response_method, random_state=random_state))

    @remembered
    def explain_ale(self, features=None, dataset: str = "test", sample_size: int = 5000,
                    grid_resolution: int = 20, response_method: str = "auto", random_state: int = 0):
        return self._run(ALEExplainer, dict(features=features, dataset=dataset, sample_size=sample_size,
                                            grid_resolution=grid_resolution, response_method=response_method,
                                            random_state=random_state))

    @remembered
    def explain_lime(self, dataset: str = "test", sample_index: int = 0, centered: bool = True,
                     random_state: int = 0):
        return self._run(LIMEExplainer, dict(dataset=dataset, sample_index=sample_index, centered=centered,
                                             random_state=random_state))

    @remembered
    def explain_shap(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train",
                     baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0):
        return self._run(SHAPExplainer, dict(dataset=dataset, sample_index=sample_index,
                                             baseline_dataset=baseline_dataset,
                                             baseline_sample_index=baseline_sample_index,
                                             baseline_sample_size=baseline_sample_size,
                                             random_state=random_state))
