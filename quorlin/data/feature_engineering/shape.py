"""Feature steps over the shape transformers: grade ratio and multi-grade context distances."""
from quorlin.data.feature_engineering import _common


class FEGradeRatio(_common.FeatureStep):
    """Appends one column, "grade_ratio": the three-way to two-way interaction energy ratio."""

    _KEY = "data_fe_grade_ratio"

    def run(self, features=None, dataset="main", max_triplets=50, regularization=1e-08):
        """Generates grade-ratio shape feature measuring 3-way vs 2-way interaction complexity.

        After whitening, the ratio E3 / E2, where E2 is the summed pairwise blade energy and
        E3 the summed triplet blade energy; a high ratio means dominant three-body structure.

        Parameters
        ----------
        {features}
        {dataset}
        max_triplets : int, default=50
            Maximum number of sampled triplets for E3 estimation.
        regularization : float, default=1e-8
            Regularization for the internal whitening step.

        Returns
        -------
        ValidationResult
            - key: "data_fe_grade_ratio"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.shape import GradeRatioShape

        inputs = {"features": features, "dataset": dataset, "max_triplets": max_triplets,
                  "regularization": regularization}
        transformer = GradeRatioShape(max_triplets=max_triplets, regularization=regularization)
        return _common.run_transformer(self, transformer, inputs, features, dataset)


class FEMultiGradeShape(_common.FeatureStep):
    """Appends the distances of every row to each context of the target, per grade."""

    _KEY = "data_fe_multi_grade_shape"

    def run(self, features=None, dataset="main", grades=None, n_bins=5, regularization=1e-08):
        """Generates multi-grade shape features (context distances using grades 2-4).

        Mahalanobis (grade 2), skewness-weighted (grade 3) and kurtosis-weighted (grade 4)
        distances to class or quantile-bin centroids of the target. Requires a target variable.

        Parameters
        ----------
        {features}
        {dataset}
        grades : list of int, default=None
            Which grades to include (2, 3, and/or 4). Defaults to [2].
        n_bins : int, default=5
            Number of bins for regression (uses quantiles).
        regularization : float, default=1e-8
            Regularization for covariance inversion.

        Returns
        -------
        ValidationResult
            - key: "data_fe_multi_grade_shape"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.shape import MultiGradeShape

        inputs = {"features": features, "dataset": dataset, "grades": grades, "n_bins": n_bins,
                  "regularization": regularization}
        if grades is None:
            grades = [2]
        transformer = MultiGradeShape(grades=grades, n_bins=n_bins, regularization=regularization)
        return _common.run_transformer(self, transformer, inputs, features, dataset, target=True)


_common.fill_docs(FEGradeRatio, FEMultiGradeShape)
