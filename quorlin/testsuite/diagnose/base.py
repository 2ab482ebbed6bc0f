"""The diagnostics aggregator: one memoised method per diagnostic test."""
from quorlin.testsuite.base import check_test_arguments, named_arguments, run_test
from quorlin.testsuite.diagnose.accuracy import AccuracyTable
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
from quorlin.testsuite.utils._memo import Remembering, remembered


class Diagnoser(Remembering):
    """Builds the diagnostic test on its data set and model for each call and keeps the result.

    Every method is memoised per instance and per argument set; argument values
    must therefore be hashable. A change of the data set or of the model forgets every
    kept result.
    """

    def __init__(self, dataset, model, memory=None):
        super().__init__(dataset, [model], memory)
        self.__dataset = dataset
        self.__model = model

    def _run(self, test_type, arguments):
        arguments = check_test_arguments(self.__dataset, arguments, test_type.features_from, test_type.features_least,
                                         test_type.argument_domains,
                                         named_arguments(test_type.run))
        return run_test(self.__dataset, self.__model, test_type(dataset=self.__dataset, model=self.__model).run,
                        **arguments)

    @remembered
    def diagnose_accuracy_table(self, train_dataset="train", test_dataset="test", metric=None):
        return self._run(AccuracyTable, dict(
            train_dataset=train_dataset, test_dataset=test_dataset, metric=metric))

    @remembered
    def diagnose_residual_analysis(self, features=None, use_prediction=False, dataset="test", sample_size=2000,
                                   random_state=0):
        return self._run(ResidualAnalysis, dict(
            features=features, use_prediction=use_prediction, dataset=dataset, sample_size=sample_size,
            random_state=random_state))

    @remembered
    def diagnose_residual_interpret(self, dataset="test", n_estimators=100, max_depth=2, **xgb_kwargs):
        return self._run(ResidualInterpret, dict(
            dataset=dataset, n_estimators=n_estimators, max_depth=max_depth, **xgb_kwargs))

    @remembered
    def diagnose_slicing_accuracy(self, features=None, dataset="test", metric=None, method="uniform", bins=10,
                                  n_estimators=1000, threshold=None):
        return self._run(SlicingAccuracy, dict(
            features=features, dataset=dataset, metric=metric, method=method, bins=bins,
            n_estimators=n_estimators, threshold=threshold))

    @remembered
    def diagnose_slicing_overfit(self, features=None, train_dataset="train", test_dataset="test", metric=None,
                                 method="uniform", bins=10, n_estimators=1000, threshold=None):
        return self._run(SlicingOverfit, dict(
            features=features, train_dataset=train_dataset, test_dataset=test_dataset, metric=metric,
            method=method, bins=bins, n_estimators=n_estimators, threshold=threshold))

    @remembered
    def diagnose_slicing_reliability(self, features=None, train_dataset="test", test_dataset="test", test_size=0.5,
                                     method="uniform", bins=10, n_estimators=1000, threshold=None, metric="width",
                                     alpha=0.1, max_depth=5, random_state=0):
        return self._run(SlicingReliability, dict(
            features=features, train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size,
            method=method, bins=bins, n_estimators=n_estimators, threshold=threshold, metric=metric, alpha=alpha,
            max_depth=max_depth, random_state=random_state))

    @remembered
    def diagnose_slicing_robustness(self, features=None, dataset="test", metric=None, method="uniform", bins=10,
                                    n_estimators=1000, threshold=None, n_repeats=10, perturb_features=None,
                                    perturb_method="normal", noise_levels=0.1, random_state=0):
        return self._run(SlicingRobustness, dict(
            features=features, dataset=dataset, metric=metric, method=method, bins=bins, n_estimators=n_estimators,
            threshold=threshold, n_repeats=n_repeats, perturb_features=perturb_features,
            perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state))

    @remembered
    def diagnose_slicing_fairness(self, group_config, features=None, favorable_label=1, dataset="test", metric=None,
                                  method="uniform", bins=10, n_estimators=1000, threshold=None):
        return self._run(SlicingFairness, dict(
            group_config=group_config, features=features, favorable_label=favorable_label, dataset=dataset,
            metric=metric, method=method, bins=bins, n_estimators=n_estimators, threshold=threshold))

    @remembered
    def diagnose_robustness(self, dataset="test", threshold=0.1, metric=None, n_repeats=10, perturb_features=None,
                            perturb_method="normal", noise_levels=0.1, random_state=0):
        return self._run(RobustnessTest, dict(
            dataset=dataset, threshold=threshold, metric=metric, n_repeats=n_repeats,
            perturb_features=perturb_features, perturb_method=perturb_method, noise_levels=noise_levels,
            random_state=random_state))

    @remembered
    def diagnose_reliability(self, train_dataset="test", test_dataset="test", test_size=0.5, alpha=0.1, max_depth=5,
                             width_threshold=0.1, random_state=0):
        return self._run(ReliabilityTest, dict(
            train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
            max_depth=max_depth, width_threshold=width_threshold, random_state=random_state))

    @remembered
    def diagnose_resilience(self, dataset="test", method="worst-sample", metric=None, alphas=None, n_clusters=10,
                            random_state=0):
        return self._run(ResilienceTest, dict(
            dataset=dataset, method=method, metric=metric, alphas=alphas, n_clusters=n_clusters,
            random_state=random_state))

    @remembered
    def diagnose_residual_cluster(self, dataset="test", response_type="abs_residual", metric=None, n_clusters=10,
                                  cluster_method="ltc", kmedoids_method="pam", sample_size=2000, n_estimators=100,
                                  max_depth=5, random_state=0, n_repeats=10, perturb_features=None,
                                  perturb_method="normal", noise_level=0.1, alpha=0.1):
        return self._run(ResidualClusterTest, dict(
            dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters,
            cluster_method=cluster_method, kmedoids_method=kmedoids_method, sample_size=sample_size,
            n_estimators=n_estimators, max_depth=max_depth, random_state=random_state, n_repeats=n_repeats,
            perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level, alpha=alpha))

    @remembered
    def diagnose_fairness(self, group_config, favorable_label=1, dataset="test", metric=None, threshold=None):
        return self._run(FairnessTest, dict(
            group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
            threshold=threshold))

    @remembered
    def diagnose_mitigate_unfair_thresholding(self, group_config, favorable_label=1, dataset="test", metric=None,
                                              performance_metric=None, proba_cutoff=20):
        return self._run(MitigateUnFairThresholding, dict(
            group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
            performance_metric=performance_metric, proba_cutoff=proba_cutoff))

    @remembered
    def diagnose_mitigate_unfair_binning(self, group_config, favorable_label=1, dataset="test", metric=None,
                                         performance_metric=None, binning_features=None, binning_method="uniform",
                                         bins=10):
        return self._run(MitigateUnFairBinning, dict(
            group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
            performance_metric=performance_metric, binning_features=binning_features,
            binning_method=binning_method, bins=bins))

    @remembered
    def diagnose_weakness_region(self, train_dataset="train", test_dataset="test", metric=None, geometry_method="arf",
                                 bins=10, weak_fraction=0.2, top_n_features=10, min_count=20,
                                 geometry_n_estimators=120, geometry_max_depth=12, geometry_min_samples_leaf=20,
                                 geometry_num_trees=30, geometry_max_iters=10, mi_n_estimators=200, mi_max_depth=0,
                                 mi_min_samples_leaf=10, mi_n_splits=5, random_state=0):
        return self._run(WeaknessRegion, dict(
            train_dataset=train_dataset, test_dataset=test_dataset, metric=metric, geometry_method=geometry_method,
            bins=bins, weak_fraction=weak_fraction, top_n_features=top_n_features, min_count=min_count,
            geometry_n_estimators=geometry_n_estimators, geometry_max_depth=geometry_max_depth,
            geometry_min_samples_leaf=geometry_min_samples_leaf, geometry_num_trees=geometry_num_trees,
            geometry_max_iters=geometry_max_iters, mi_n_estimators=mi_n_estimators, mi_max_depth=mi_max_depth,
            mi_min_samples_leaf=mi_min_samples_leaf, mi_n_splits=mi_n_splits, random_state=random_state))
