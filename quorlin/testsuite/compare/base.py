"""The comparison aggregator: one method per comparison of several models."""
from quorlin.testsuite.base import check_test_arguments, named_arguments, run_test
from quorlin.testsuite.compare.accuracy import CompareAccuracyTable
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
from quorlin.testsuite.utils._memo import Remembering, remembered


class Comparer(Remembering):
    """Builds the comparison on its data set and model list for each call and keeps the result.

    Every method but ``compare_fairness`` is memoised per instance and per argument set
    as written (by position or by name); argument values must then be hashable. A change of
    the data set, of a model or of the model list forgets every kept result.
    """

    def __init__(self, dataset, model: list):
        # The list itself is kept: its models are read at each call. Anything else is refused by
        # the comparison's own check.
        super().__init__(dataset, model if isinstance(model, list) else [model])
        self.__dataset = dataset
        self.__model = model

    def _run(self, comparison, arguments):
        arguments = check_test_arguments(self.__dataset, arguments, comparison.features_from,
                                         comparison.features_least, comparison.argument_domains,
                                         named_arguments(comparison.run))
        return run_test(self.__dataset, self.__model, comparison(dataset=self.__dataset, model=self.__model).run,
                        **arguments)

    @remembered
    def compare_accuracy_table(self, train_dataset="train", test_dataset="test", metric=None):
        return self._run(CompareAccuracyTable, dict(train_dataset=train_dataset, test_dataset=test_dataset,
                                                    metric=metric))

    @remembered
    def compare_slicing_accuracy(self, features, dataset="test", metric=None, method="uniform", bins=10,
                                 n_estimators=1000, threshold=None):
        return self._run(CompareSlicingAccuracy, dict(
            features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators,
            threshold=threshold))

    @remembered
    def compare_slicing_overfit(self, features, train_dataset="train", test_dataset="test", metric=None,
                                method="uniform", bins=10, n_estimators=1000, threshold=None):
        return self._run(CompareSlicingOverfit, dict(
            features=features, train_dataset=train_dataset, test_dataset=test_dataset, metric=metric, method=method,
            bins=bins, n_estimators=n_estimators, threshold=threshold))

    @remembered
    def compare_slicing_reliability(self, features, train_dataset="test", test_dataset="test", test_size=0.5,
                                    method="uniform", bins=10, n_estimators=1000, threshold=None, metric="width",
                                    alpha=0.1, max_depth=5, random_state=0):
        return self._run(CompareSlicingReliability, dict(
            features=features, train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size,
            method=method, bins=bins, n_estimators=n_estimators, threshold=threshold, metric=metric, alpha=alpha,
            max_depth=max_depth, random_state=random_state))

    @remembered
    def compare_slicing_robustness(self, features, dataset="test", metric=None, method="uniform", bins=10,
                                   n_estimators=1000, threshold=None, n_repeats=10, perturb_features=None,
                                   perturb_method="normal", noise_levels=0.1, random_state=0):
        return self._run(CompareSlicingRobustness, dict(
            features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators,
            threshold=threshold, n_repeats=n_repeats, perturb_features=perturb_features,
            perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state))

    @remembered
    def compare_robustness(self, dataset="test", metric=None, n_repeats=10, perturb_features=None,
                           perturb_method="normal", noise_levels=0.1, random_state=0):
        return self._run(CompareRobustness, dict(
            dataset=dataset, metric=metric, n_repeats=n_repeats, perturb_features=perturb_features,
            perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state))

    @remembered
    def compare_reliability(self, train_dataset="test", test_dataset="test", test_size=0.5, alpha=0.1, max_depth=5,
                            random_state=0):
        return self._run(CompareReliability, dict(
            train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
            max_depth=max_depth, random_state=random_state))

    @remembered
    def compare_resilience(self, dataset="test", method="worst-sample", metric=None, alphas=None, n_clusters=10,
                           random_state=0):
        return self._run(CompareResilience, dict(
            dataset=dataset, method=method, metric=metric, alphas=alphas, n_clusters=n_clusters,
            random_state=random_state))

    @remembered
    def compare_residual_cluster(self, dataset="test", response_type="abs_residual", metric=None, n_clusters=10,
                                 cluster_method="ltc", kmedoids_method="pam", sample_size=2000, n_estimators=100,
                                 max_depth=5, random_state=0, n_repeats=10, perturb_features=None,
                                 perturb_method="normal", noise_level=0.1, alpha=0.1):
        return self._run(CompareResidualCluster, dict(
            dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters,
            cluster_method=cluster_method, kmedoids_method=kmedoids_method, sample_size=sample_size,
            n_estimators=n_estimators, max_depth=max_depth, random_state=random_state, n_repeats=n_repeats,
            perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level, alpha=alpha))

    # Not memoised: it runs anew at every call and takes unhashable values.
    def compare_fairness(self, group_config, favorable_label=1, dataset="test", metric=None, threshold=None):
        return self._run(CompareFairness, dict(
            group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
            threshold=threshold))

    @remembered
    def compare_slicing_fairness(self, group_config, features, favorable_label=1, dataset="test", metric=None,
                                 method="uniform", bins=10, n_estimators=1000, threshold=None):
        return self._run(CompareSlicingFairness, dict(
            group_config=group_config, features=features, favorable_label=favorable_label, dataset=dataset,
            metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold))
