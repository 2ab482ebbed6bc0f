"""Feature steps from the leaf structure of a random forest grown on the data and the target."""
from quorlin.data.feature_engineering import _common

def _fit_forest_step(step, transformer_class, inputs, features, dataset, **params):
    """The run shared by the three steps: fit the transformer on the columns and the target."""
    _, X, y = _common.fetch_inputs(step, features, dataset, target=True)
    transformer = transformer_class(**params)
    _common.fit(step, transformer, X, y)
    return _common.finish(step, transformer.get_feature_names(), inputs)


class FERFProximity:
    """Appends the forest-proximity Nystrom map: one column per landmark row ("rfp_<i>")."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fe_rf_proximity"
        self.fitted_ = False

    def transform(self, data):
        """The proximity map for the rows of ``data`` (a data frame of the new columns)."""
        return _common.transform(self, data)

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
        return _fit_forest_step(self, RFProximityTransformer, inputs, features, dataset,
                                n_estimators=n_estimators, max_depth=max_depth, n_landmarks=n_landmarks)


class FESpectralProximity:
    """Appends a spectral embedding of the forest-proximity graph ("spe_<i>")."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fe_spectral_proximity"
        self.fitted_ = False

    def transform(self, data):
        """The spectral embedding for the rows of ``data`` (a data frame of the new columns)."""
        return _common.transform(self, data)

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
        return _fit_forest_step(self, SpectralProximityTransformer, inputs, features, dataset,
                                n_estimators=n_estimators, max_depth=max_depth, n_components=n_components)


class FEDirectRS:
    """Appends the chosen columns stretched along the forest's leaf geometry ("drs_<i>")."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fe_direct_rs"
        self.fitted_ = False

    def transform(self, data):
        """The stretched columns for the rows of ``data`` (a data frame of the new columns)."""
        return _common.transform(self, data)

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
        return _fit_forest_step(self, DirectRSTransformer, inputs, features, dataset,
                                n_estimators=n_estimators, max_depth=max_depth, regularization=regularization)


_common.fill_docs(FERFProximity, FESpectralProximity, FEDirectRS)
