"""The coefficient chart of a linear-model wrapper."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import NotAFeature, _listing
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

    def _selected_entries(self, features):
        """The main-effect entries that ``features`` names, in the model's order.

        A name is the model's own or, when the model has one feature per feature of the data set,
        the data set's name of the same position: a model fitted without feature names calls
        its features X0, X1 and so on, and the analyses read its features by position. A name
        that is neither is refused, naming the known ones.
        """
        entries = self.model.quorlin_effects_["main_effect"]
        if features is None:
            return list(entries.values())
        wanted = [features] if isinstance(features, str) else list(features)
        dataset_names = list(self.dataset.feature_names)
        by_position = {}
        if len(dataset_names) == len(entries):
            for name, entry in entries.items():
                position = int(np.ravel(entry["fidx"])[0])
                if 0 <= position < len(dataset_names):
                    by_position[dataset_names[position]] = name
        chosen, unknown = set(), []
        for item in wanted:
            if item in entries:
                chosen.add(item)
            elif item in by_position:
                chosen.add(by_position[item])
            elif item not in unknown:
                unknown.append(item)
        if unknown or not chosen:
            known = _listing(list(entries))
            if any(name not in entries for name in by_position):
                known += " (the data set's " + _listing(dataset_names) + ", by position)"
            if not unknown:
                raise NotAFeature("features names no feature: give None for every coefficient, or names among "
                                  + known + ".")
            one = len(unknown) == 1
            raise NotAFeature("features names " + ", ".join(repr(name) for name in unknown)
                              + (", which is not a feature" if one else ", which are not features")
                              + " of the model: its features are " + known + ".")
        return [entry for name, entry in entries.items() if name in chosen]

    def run_coef(self, features=None):
        """Coefficients of the linear model, one per encoded column.

        A categorical feature has one coefficient per category.

        Parameters
        ----------
        features : str or tuple of str, default=None
            The features whose coefficients are shown, in the model's order; None
            shows all of them. The data set's feature names pick the model's
            features of the same positions (a model fitted without feature names
            calls them X0, X1, ...); other names are refused.

        Returns
        -------
        ValidationResult
            - key: "interpret_glm_coef"
            - value: {"Name": encoded-column names, "Coefficients": coefficients}
            - table: the value as a data frame
            - options: horizontal bars, the largest absolute coefficient last
        """
        inputs = {"features": features}
        entries = self._selected_entries(features)
        coefficients = np.concatenate([np.ravel(entry["coefs"]) for entry in entries])
        names = np.concatenate([np.asarray(entry["feature_names_out"], dtype=object) for entry in entries])
        value = {"Name": names, "Coefficients": coefficients}
        return ValidationResult(key="interpret_glm_coef", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value),
                                options=self._visualize_coef(feature_names=names, coefficients=coefficients))
