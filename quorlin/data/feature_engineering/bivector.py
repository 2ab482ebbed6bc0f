"""Feature steps of pairwise (bivector) products."""
from quorlin.data.feature_engineering import _common
from quorlin.utils._own_fits import own_fit


@own_fit()
def _run_pairs(step, transformer_class, prefix, features, dataset, max_features, selection):
    """Fit a pair-product transformer and report its columns, named ``prefix`` + pair name."""
    inputs = {"features": features, "dataset": dataset, "max_features": max_features,
              "selection": selection}
    features, X, _ = _common.fetch_inputs(step, features, dataset)
    transformer = transformer_class(max_features=max_features, selection=selection)
    _common.fit(step, transformer, X)
    names = [prefix + name for name in transformer.get_feature_names(input_features=features)]
    return _common.finish(step, names, inputs)


class FEBivector(_common.FeatureStep):
    """Appends products of pairs of the chosen columns ("bv_" followed by the pair's names)."""

    _KEY = "data_fe_bivector"
    _MISSING = _common.ROW_WISE

    def run(self, features=None, dataset="main", max_features=300, selection="variance"):
        """Generates grade-2 bivector features (pairwise feature products).
        For each pair (i, j) with i < j, computes B_ij = X_i * X_j.
        This captures pairwise nonlinear interactions based on Geometric Algebra wedge products.

        Parameters
        ----------
        {features}
        {dataset}
        max_features : int, default=300
            Maximum number of generated features (pairs).
        selection : {{"all", "random", "variance"}}, default="variance"
            How pairs are chosen when max_features is below the number of pairs: "all" keeps
            every pair (the cap is ignored), "random" a seeded random subset, "variance" the
            pairs of highest variance.

        Returns
        -------
        ValidationResult
            - key: "data_fe_bivector"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.bivector import BivectorFeatures

        return _run_pairs(self, BivectorFeatures, "bv_", features, dataset, max_features, selection)


class FEWedgeBivector(_common.FeatureStep):
    """Appends wedge-weighted pair products ("wbv_wedge_f<i>^f<j>")."""

    _KEY = "data_fe_wedge_bivector"

    def run(self, features=None, dataset="main", max_features=300, selection="variance"):
        """Generates wedge-weighted pairwise feature products.
        Suppresses nearly-collinear pairs and amplifies orthogonal ones by weighting
        each product X_i * X_j by the column-level sin(angle) between features i and j.

        Parameters
        ----------
        {features}
        {dataset}
        max_features : int, default=300
            Maximum number of generated features (pairs).
        selection : {{"variance", "random"}}, default="variance"
            How pairs are chosen when max_features is below the number of pairs: the pairs of
            highest variance, or a seeded random subset ("all" keeps every pair).

        Returns
        -------
        ValidationResult
            - key: "data_fe_wedge_bivector"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.bivector import WedgeBivector

        return _run_pairs(self, WedgeBivector, "wbv_", features, dataset, max_features, selection)


_common.fill_docs(FEBivector, FEWedgeBivector)
