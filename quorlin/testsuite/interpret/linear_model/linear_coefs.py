"""The coefficient chart of a linear-model wrapper."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.utils.results import ValidationResult


class LinearCoefficients:
    """Mixin giving a linear-model interpreter ``run_coef``."""

    @staticmethod
    def _visualize_coef(feature_names, coefficients):
        order = np.argsort(np.abs(coefficients))
        fig = mc.barplot(x=np.asarray(feature_names)[order], y=np.asarray(coefficients)[order],
                         orient="horizontal")
        fig.set_title("Model Coefficients")
        fig.set_tooltip(precision=4)
        fig.set_xaxis(axis_type="value")
        return fig.render()

    def run_coef(self, features=None):
        """Coefficients of the linear model, one per encoded column.

        A categorical feature has one coefficient per category.

        Parameters
        ----------
        features : str or tuple of str, default=None
            The features whose coefficients are shown, in the model's order; None
            shows all of them.

        Returns
        -------
        ValidationResult
            - key: "interpret_glm_coef"
            - value: {"Name": encoded-column names, "Coefficients": coefficients}
            - table: the value as a data frame
            - options: horizontal bars, the largest absolute coefficient last
        """
        inputs = {"features": features}
        if isinstance(features, str):
            features = [features]
        entries = [entry for name, entry in self.model.quorlin_effects_["main_effect"].items()
                   if features is None or name in features]
        coefficients = np.concatenate([np.ravel(entry["coefs"]) for entry in entries])
        names = np.concatenate([np.asarray(entry["feature_names_out"], dtype=object) for entry in entries])
        value = {"Name": names, "Coefficients": coefficients}
        return ValidationResult(key="interpret_glm_coef", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value),
                                options=self._visualize_coef(feature_names=names, coefficients=coefficients))
