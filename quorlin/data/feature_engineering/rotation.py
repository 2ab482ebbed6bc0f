"""Feature steps that rotate or shear the chosen columns: whitening and pairwise shear."""
from quorlin.data.feature_engineering import _common
from quorlin.utils._own_fits import own_fit


class FEWhitening(_common.FeatureStep):
    """Appends the chosen columns whitened onto their principal axes ("wh_" + feature name).

    Output column k is the k-th whitened axis, a mixture of all chosen columns; it bears the
    name of the k-th chosen feature by position only.
    """

    _KEY = "data_fe_whitening"

    @own_fit()
    def run(self, features=None, dataset="main", regularization=1e-08):
        """Generates whitened features: the chosen columns centred, rotated onto their
        principal axes and scaled to unit variance (rotor form of the Mahalanobis map).

        Parameters
        ----------
        {features}
        {dataset}
        regularization : float, default=1e-8
            Added to each variance before the inverse square root that rescales the axes.

        Returns
        -------
        ValidationResult
            - key: "data_fe_whitening"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening

        inputs = {"features": features, "dataset": dataset, "regularization": regularization}
        features, X, _ = _common.fetch_inputs(self, features, dataset)
        _common.fit(self, RotorWhitening(regularization=regularization), X)
        return _common.finish(self, ["wh_" + name for name in features], inputs)


class FEShear(_common.FeatureStep):
    """Appends the chosen columns decorrelated pair by pair ("sh_" + feature name)."""

    _KEY = "data_fe_shear"

    @own_fit()
    def run(self, features=None, dataset="main", threshold=0.0):
        """Generates sheared features: each chosen column minus its linear dependence on the
        other chosen columns, X_i' = X_i - sum_j beta_ij X_j with beta_ij = cov_ij / var_j.

        Parameters
        ----------
        {features}
        {dataset}
        threshold : float, default=0.0
            When above 0, shear coefficients whose magnitude is not above it are set to zero.

        Returns
        -------
        ValidationResult
            - key: "data_fe_shear"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.shear import PairwiseShear

        inputs = {"features": features, "dataset": dataset, "threshold": threshold}
        features, X, _ = _common.fetch_inputs(self, features, dataset)
        _common.fit(self, PairwiseShear(threshold=threshold), X)
        return _common.finish(self, ["sh_" + name for name in features], inputs)


_common.fill_docs(FEWhitening, FEShear)
