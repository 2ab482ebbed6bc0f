"""Profiles of one feature's contribution inside the leading local linear models."""
import numpy as np

import lumaplot as mc
from lumaplot.calculation.sampler import CURVE_POINTS
from quorlin.utils.results import ValidationResult

from .._split import split_data

# A region whose feature values spread less than this shows no profile.
_MIN_SPREAD = 1e-05


class LLMProfile:
    """Mixin giving its owner ``run_llm_profile``; the owner supplies ``get_llm_statistics`` and
    ``calculate_fi``."""

    @staticmethod
    def _visualize_llm_profile(X, fidx, feature_names, sample_idx_by_llms, all_weights, feature_importance, nllms):
        """Centred contribution profiles of feature ``fidx`` in the first ``nllms`` models, above
        the density of its values in each; None when no region has spread values."""
        values, labels, drawn = [], [], []
        # A profile is a straight line with a marker per row: evenly spaced ranks keep the
        # line and show where the rows lie, within one curve's points for the whole chart.
        per_line = max(2, CURVE_POINTS // max(int(nllms), 1))
        for k in range(nllms):
            rows = np.asarray(sample_idx_by_llms[k], dtype=np.int64)
            if rows.size == 0:
                continue
            v = np.asarray(X[rows, fidx], dtype=float)
            if np.std(v) < _MIN_SPREAD:
                continue
            product = v * all_weights[k, fidx]
            c = product - product.mean()
            order = np.argsort(v)
            values.append(v[order])
            labels.append(np.full(rows.size, k))
            ranks = np.unique(np.linspace(0, rows.size - 1, min(rows.size, per_line)).round().astype(np.int64))
            drawn.append((v[order][ranks], c[order][ranks], labels[-1][ranks]))
        if not values:
            return None
        values, labels = np.concatenate(values), np.concatenate(labels)
        x, y, line = (np.concatenate(column) for column in zip(*drawn))
        profile = mc.lineplot(x, y, label=line, symbol="circle")
        density = mc.kdeplot(x=values, label=labels, common_norm=False)
        lim = (float(values.min()), float(values.max()))
        for fig in (profile, density):
            fig.set_xaxis(lim=lim, axis_type="value")
        combined = mc.SubPlots(plots=[profile, density], subplots_grid=[1, 10],
                               subplots_position=[[[0, 1], [0, 7]], [[0, 1], [8, 10]]])
        percent = round(float(feature_importance[fidx]) * 100, 2)
        combined.set_title("LLM Feature Importance of " + str(feature_names[fidx]) + ": " + str(percent) + "%",
                           fontsize=15)
        return combined.render()

    def run_llm_profile(self, feature: str = None, dataset: str = "test", nllms: int = 30):
        """Profiles of one feature's contribution in the leading local linear models.

        For each of the leading local linear models (the first 30 by default; after
        fitting, those of the regions with the most training rows) the feature's
        contribution, centred within the region, against its value over the split's
        rows in that region; beneath, the density of those values per region.

        Parameters
        ----------
        feature : str or None, default=None
            One of the data set's active features; None profiles the feature of the
            largest importance.
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.
        nllms : int, default=30
            The number of leading local linear models drawn.

        Returns
        -------
        ValidationResult
            - key: "llm_profile"
            - value: {"feature", "sample_idx_by_llms" (rows of the split in each model),
              "feature_names", "feature_importance"}
            - options: the two-panel chart, or None when no region shows spread values
        """
        inputs = {"feature": feature, "dataset": dataset, "nllms": nllms}
        X, y, _ = split_data(self.dataset, dataset, self.model)
        names = list(self.dataset.feature_names)
        if feature is not None and (not isinstance(feature, str) or feature not in names):
            raise ValueError("feature must be one of the data set's active features %s, or None for the one of the "
                             "largest importance; got %r." % (names, feature))
        n_llms, all_bias_weight, sample_idx_by_llms, _, _, _ = self.get_llm_statistics(X, y)
        feature_names, feature_importance = self.calculate_fi(X)
        if feature is None:
            feature = str(feature_names[int(np.argmax(feature_importance))])
        fidx = names.index(feature)
        value = {"feature": feature, "sample_idx_by_llms": sample_idx_by_llms, "feature_names": feature_names,
                 "feature_importance": feature_importance}
        options = self._visualize_llm_profile(
            X=np.asarray(X), fidx=fidx, feature_names=feature_names, sample_idx_by_llms=sample_idx_by_llms,
            all_weights=all_bias_weight[:, 1:], feature_importance=feature_importance,
            nllms=max(0, min(n_llms, int(nllms))))
        return ValidationResult(key="llm_profile", data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, options=options)
