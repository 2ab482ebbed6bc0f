"""Feature steps from the leaf structure of a random forest grown on the data and the target."""
from quorlin.data.feature_engineering import _common


class FERFProximity(_common.FeatureStep):
    """Appends the forest-proximity Nystrom map: one column per landmark row ("rfp_<i>")."""

    _KEY = "data_fe_rf_proximity"
    _MISSING = _common.NATIVE

    def run(self, features=None, dataset="main", n_estimators=100, max_depth=6, n_landmarks=50):
        """Generates RF leaf co-occurrence proximity features via Nystrom approximation.

        Requires a target variable.

        Parameters
        ----------
        {features}
        {dataset}
        n_estimators : int, default=100
            Number of trees in the forest.
        max_depth : int, default=6
            Maximum tree depth.
        n_landmarks : int, default=50
            Number of Nystrom anchor points.

        Returns
        -------
        ValidationResult
            - key: "data_fe_rf_proximity"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.tree_ops import RFProximityTransformer

        inputs = {"features": features, "dataset": dataset, "n_estimators": n_estimators,
                  "max_depth": max_depth, "n_landmarks": n_landmarks}
        transformer = RFProximityTransformer(n_estimators=n_estimators, max_depth=max_depth,
                                             n_landmarks=n_landmarks)
        return _common.run_transformer(self, transformer, inputs, features, dataset, target=True)


class FESpectralProximity(_common.FeatureStep):
    """Appends a spectral embedding of the forest-proximity graph ("spe_<i>")."""

    _KEY = "data_fe_spectral_proximity"
    _MISSING = _common.NATIVE

    def run(self, features=None, dataset="main", n_estimators=100, max_depth=6, n_components=10):
        """Generates spectral embedding features from RF proximity kernel.

        Requires a target variable. Up to 2000 fitting rows the proximity graph is decomposed
        exactly; above that through a Nystrom approximation from 1000 landmark rows.

        Parameters
        ----------
        {features}
        {dataset}
        n_estimators : int, default=100
            Number of trees in the forest.
        max_depth : int, default=6
            Maximum tree depth.
        n_components : int, default=10
            Number of spectral components.

        Returns
        -------
        ValidationResult
            - key: "data_fe_spectral_proximity"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.tree_ops import SpectralProximityTransformer

        inputs = {"features": features, "dataset": dataset, "n_estimators": n_estimators,
                  "max_depth": max_depth, "n_components": n_components}
        transformer = SpectralProximityTransformer(n_estimators=n_estimators, max_depth=max_depth,
                                                   n_components=n_components)
        return _common.run_transformer(self, transformer, inputs, features, dataset, target=True)


class FEDirectRS(_common.FeatureStep):
    """Appends the chosen columns stretched along the forest's leaf geometry ("drs_<i>")."""

    _KEY = "data_fe_direct_rs"
    _MISSING = _common.NATIVE

    def run(self, features=None, dataset="main", n_estimators=50, max_depth=4, regularization=1e-08):
        """Generates DirectRS stretch features from random forest leaf geometry.

        Requires a target variable.

        Parameters
        ----------
        {features}
        {dataset}
        n_estimators : int, default=50
            Number of trees in the forest.
        max_depth : int, default=4
            Maximum tree depth.
        regularization : float, default=1e-8
            Regularization added to diagonal of G before eigendecomposition.

        Returns
        -------
        ValidationResult
            - key: "data_fe_direct_rs"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.tree_ops import DirectRSTransformer

        inputs = {"features": features, "dataset": dataset, "n_estimators": n_estimators,
                  "max_depth": max_depth, "regularization": regularization}
        transformer = DirectRSTransformer(n_estimators=n_estimators, max_depth=max_depth,
                                          regularization=regularization)
        return _common.run_transformer(self, transformer, inputs, features, dataset, target=True)


_common.fill_docs(FERFProximity, FESpectralProximity, FEDirectRS)
