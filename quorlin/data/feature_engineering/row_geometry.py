"""Feature steps that describe each row by its place among the other rows."""
from quorlin.data.feature_engineering import _common


class FEDensity(_common.FeatureStep):
    """Appends one column, "coord_density": a kernel density estimate of each row."""

    _KEY = "data_fe_density"

    def run(self, features=None, dataset="main", bandwidth="median", n_reference=500, log_density=True):
        """Generates a coordination-density feature: the mean RBF similarity of each row to a
        reference subset of the fitting rows.

        Parameters
        ----------
        {features}
        {dataset}
        bandwidth : str or float, default="median"
            "median" sets the kernel width to the median pairwise distance of the reference
            rows divided by sqrt(2 ln 2); a number is used as the width.
        n_reference : int, default=500
            Number of reference rows drawn from the fitting rows.
        log_density : bool, default=True
            Return log(density + 1e-10) instead of the density.

        Returns
        -------
        ValidationResult
            - key: "data_fe_density"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.row_geometry import CoordinationDensity

        inputs = {"features": features, "dataset": dataset, "bandwidth": bandwidth,
                  "n_reference": n_reference, "log_density": log_density}
        transformer = CoordinationDensity(bandwidth=bandwidth, n_reference=n_reference, log_density=log_density)
        return _common.run_transformer(self, transformer, inputs, features, dataset)


class FEBladeSpectrum(_common.FeatureStep):
    """Appends the eight blade-spectrum columns of each row's nearest-neighbour neighbourhood."""

    _KEY = "data_fe_blade_spectrum"

    def run(self, features=None, dataset="main", n_neighbors=10):
        """Generates blade-spectrum features of each row's k nearest fitting rows in whitened
        space: the blade energies of grades 1, 2 and 3, their proportions, the spectral slope
        and the dominant grade.

        Parameters
        ----------
        {features}
        {dataset}
        n_neighbors : int, default=10
            Number of nearest neighbours.

        Returns
        -------
        ValidationResult
            - key: "data_fe_blade_spectrum"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.row_geometry import BladeSpectrum

        inputs = {"features": features, "dataset": dataset, "n_neighbors": n_neighbors}
        return _common.run_transformer(self, BladeSpectrum(n_neighbors=n_neighbors), inputs, features, dataset)


_common.fill_docs(FEDensity, FEBladeSpectrum)
