"""Robustness comparison: several models scored on the same perturbed copies of a split."""
import numbers

import numpy as np

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.utils._progress import progress_part
from quorlin.utils.results import ValidationResult


class CompareRobustness(TestBase):
    """Runs the robustness test of every model and sets their score boxes side by side."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_robustness"

    @staticmethod
    def _visualize_robustness(scores, noise_levels, labels, metric):
        """Box chart of the scores by noise level, one box series per model."""
        fig = mc.boxplot(x=noise_levels, y=scores, label=labels, orient="vertical", outliers=False)
        fig.set_xaxis(axis_name="Level of Perturbation", axis_type="category")
        # One range over every model's boxes, so that none is cut off.
        limits = [series["y_lim"] for series in fig.render()["series"] if series.get("y_lim") is not None]
        lim = None if not limits else (min(low for low, _ in limits), max(high for _, high in limits))
        fig.set_yaxis(axis_name=metric, axis_type="value", lim=lim)
        fig.set_legend()
        fig.set_title("Perturbed Model Performance")
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, dataset: str = "test", metric: str = None, n_repeats: int = 10, perturb_features=None,
            perturb_method: str = "normal", noise_levels=0.1, random_state: int = 0):
        """Performs robustness testing by comparing model performance under different perturbation levels.

        Parameters
        ----------
        dataset : str, default="test"
            The split whose rows are perturbed and scored: "main", "train", "test" or an
            extra split.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        n_repeats : int, default=10
            Perturbed copies scored per noise level.
        perturb_features : str or tuple, default=None
            The feature or features to perturb; None perturbs every feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Gaussian noise, or a shift in quantile space.
        noise_levels : float, int or tuple, default=0.1
            One noise level or several.
        random_state : int, default=0
            Seed of the perturbations; every model is scored on the same copies.

        Returns
        -------
        ValidationResult
            - key: "compare_robustness"
            - model: the names of the models, in list order
            - value: per model name the robustness test's value (per noise level "score"
              and "data_info")
            - table: the models' score tables side by side (columns: model name, then noise
              level, 0.0 the unperturbed score; one row per copy)
            - options: a box chart of the scores by noise level, one box series per model
        """
        inputs = {"dataset": dataset, "metric": metric, "n_repeats": n_repeats, "perturb_features": perturb_features,
                  "perturb_method": perturb_method, "noise_levels": noise_levels, "random_state": random_state}
        if isinstance(noise_levels, numbers.Real) and not isinstance(noise_levels, bool):
            noise_levels = [noise_levels]
        names = model_names(self.model)
        values, tables = {}, {}
        scores, labels, levels = [], [], []
        for index, (name, model) in enumerate(zip(names, self.model)):
            with progress_part(index, len(names), unit="model"):
                result = RobustnessTest(dataset=self.dataset, model=model).run(
                    dataset=dataset, metric=metric, n_repeats=n_repeats, perturb_features=perturb_features,
                    perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
            values[name] = result._held_value()
            tables[name] = result.table
            table_scores = np.asarray(result.table.values, dtype=float)
            scores.append(table_scores.ravel())
            labels.append(np.full(table_scores.size, name, dtype=object))
            # Read row by row, the table holds 0.0 and then every level, once per copy.
            levels.append(np.tile(np.asarray(result.table.columns, dtype=float), table_scores.shape[0]))
        options = self._visualize_robustness(scores=np.concatenate(scores), noise_levels=np.concatenate(levels),
                                             labels=np.concatenate(labels), metric=metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=values,
                                table=join_tables(tables), options=options)
