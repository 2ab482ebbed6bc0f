"""Feature step of kinematic summaries of the chosen columns read as a time sequence."""
from quorlin.data.feature_engineering import _common
from quorlin.utils._own_fits import own_fit


class FEKinematics(_common.FeatureStep):
    """Appends velocity, acceleration and motion summaries of each row's column sequence.

    The chosen columns, in the order given, are the row's time steps: the first d columns
    hold the d values of the first step, the next d the second, and so on.
    """

    _KEY = "data_fe_kinematics"
    _MISSING = _common.ROW_WISE

    @own_fit()
    def run(self, features=None, dataset="main", n_timesteps=None, n_features_per_step=None):
        """Generates velocity, acceleration, and kinematic summary features from temporal sequences.

        Extracts kinematic quantities from multi-step time series data: last velocity, last
        acceleration, mean speed, kinetic energy and directional persistence.

        Parameters
        ----------
        features : str or tuple of str, default=None
            Features to use (treated as flat temporal sequence). If None, all numerical
            features are used: the active numerical features of the data set, never the
            target, the sample weight, prediction or inactive columns.
        {dataset}
        n_timesteps : int, default=None
            Number of time steps. If None, inferred from data.
        n_features_per_step : int, default=None
            Features per time step. If None, inferred from data.

        Returns
        -------
        ValidationResult
            - key: "data_fe_kinematics"
            - data: the data set's name
            - inputs: the call's arguments
            - value: {{"n_features_out", "feature_names_out"}}

        Raises
        ------
        ValueError
            When the chosen columns do not split into n_timesteps steps of
            n_features_per_step values.
        """
        from quorlin.data.feature_engineering.korvane.kinematics import KinematicsTransformer

        inputs = {"features": features, "dataset": dataset, "n_timesteps": n_timesteps,
                  "n_features_per_step": n_features_per_step}
        _, X, _ = _common.fetch_inputs(self, features, dataset)
        transformer = KinematicsTransformer(n_timesteps=n_timesteps, n_features_per_step=n_features_per_step)
        _common.fit(self, transformer, X)
        steps, width = transformer.n_timesteps_, transformer.n_features_per_step_
        if steps * width != X.shape[1]:
            # Caught here rather than at every later transform of the pipeline.
            raise ValueError(
                "The " + str(X.shape[1]) + " chosen columns do not form " + str(steps)
                + " time steps of " + str(width) + " values (" + str(steps * width)
                + " columns): choose a number of columns that n_timesteps and n_features_per_step divide."
            )
        return _common.finish(self, transformer.get_feature_names(), inputs)


_common.fill_docs(FEKinematics)
