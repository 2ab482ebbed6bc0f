"""Feature step of phase encodings against percentile thresholds."""
from quorlin.data.feature_engineering import _common
from quorlin.utils._own_fits import own_fit


class FEPhaseEncoder(_common.FeatureStep):
    """Appends, per chosen feature and threshold, the smooth proximity of the value to the
    threshold ("ph_f<i>_q<j>", i the feature's position among the chosen ones)."""

    _KEY = "data_fe_phase_encoder"

    @own_fit()
    def run(self, features=None, dataset="main", n_thresholds=5, include_original=False):
        """Generates phase-encoded features: each value's cosine similarity to thresholds at
        evenly spaced percentiles, in a normalised phase space (a smooth alternative to
        binning).

        Parameters
        ----------
        {features}
        {dataset}
        n_thresholds : int, default=5
            Number of threshold points per feature, at evenly spaced percentiles.
        include_original : bool, default=False
            Also emit the input values, as the columns "ph_f<i>" in front of the encodings.

        Returns
        -------
        ValidationResult
            - key: "data_fe_phase_encoder"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}
        """
        from quorlin.data.feature_engineering.korvane.phase import PhaseEncoder

        inputs = {"features": features, "dataset": dataset, "n_thresholds": n_thresholds,
                  "include_original": include_original}
        features, X, _ = _common.fetch_inputs(self, features, dataset)
        transformer = PhaseEncoder(n_thresholds=n_thresholds, include_original=include_original)
        _common.fit(self, transformer, X)
        names = transformer.get_feature_names()
        if include_original:
            # The leading input columns are named like the encodings of the same feature.
            names = ["ph_f" + str(i) for i in range(len(features))] + names
        return _common.finish(self, names, inputs)


_common.fill_docs(FEPhaseEncoder)
