"""Fairness comparison: the fairness metric and the distribution distance of several models, group by group."""
import numpy as np

import lumaplot as mc
from quorlin.testsuite.base import FAIRNESS_METRICS, TestBase
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.fairness import FairnessTest
from quorlin.utils._progress import progress_part
from quorlin.utils.results import ValidationResult


class CompareFairness(TestBase):
    """Runs the fairness test of every model on one group configuration."""

    argument_domains = {"metric": FAIRNESS_METRICS}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_fairness"

    @staticmethod
    def _visualize_metrics(scores, ticks, labels, metric, title, threshold=None):
        """Grouped bars: the groups along the x axis, one bar series per model."""
        x, y, label = [], [], []
        for name, values in scores.items():
            x.append(list(ticks))
            y.append(np.asarray(values, dtype=float))
            label.append(labels[name])
        fig = mc.barplot(x=np.array(x).ravel(), y=np.array(y, dtype=float).ravel(), label=np.array(label).ravel(),
                         orient="vertical")
        fig.set_yaxis(axis_name=metric)
        fig.set_title(title)
        fig.set_legend()
        if threshold is not None:
            fig.add_hline(threshold, line_type="dashed", color="red")
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            threshold=None):
        """Compares fairness metrics across multiple models.

        Parameters
        ----------
        group_config : dict
            Group name to group definition, one of:

            - {"feature": name, "protected": bounds, "reference": bounds} for a numerical
              protected feature, bounds being a dictionary with "lower", "lower_inclusive",
              "upper" and "upper_inclusive";
            - {"feature": name, "protected": category, "reference": category} for a
              categorical protected feature;
            - {"by_weights": True, "protected": column, "reference": column}, naming two
              columns of the protected data that hold membership weights.
        favorable_label : default=1
            Classification: the preferred class: 1 (the default) for the positive class,
            the model's ``classes_[1]``, 0 for the other one, or one of the target's labels
            itself (such as "yes"). Regression: 1 when larger predictions are preferred, 0
            when smaller ones are. Any other value is refused.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            "SMD" (standardized mean difference) for regression; "AIR" (adverse impact
            ratio), "PR" (precision ratio) or "RR" (recall ratio) for classification; None
            takes "SMD" for regression and "AIR" for classification.
        threshold : float or int, default=None
            A level of acceptable fairness, drawn as a dashed red line on the "fairness"
            chart; None draws none.

        Returns
        -------
        ValidationResult
            - key: "compare_fairness"
            - model: the names of the models, in list order
            - value: per model name the fairness test's value (per group its metric,
              distance and sample sets)
            - table: the models' fairness tables side by side (columns: model name, then
              group name; one row named by the metric)
            - options: "fairness", a bar chart of the fairness metric with the groups along
              the x axis, and "distance", the same with the Kolmogorov-Smirnov distance
              between the protected and the reference predictions
        """
        inputs = {"group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
                  "metric": metric, "threshold": threshold}
        names = model_names(self.model)
        scores, labels, distances, values, tables = {}, {}, {}, {}, {}
        ticks = []
        for index, (name, model) in enumerate(zip(names, self.model)):
            with progress_part(index, len(names), unit="model"):
                result = FairnessTest(dataset=self.dataset, model=model).run(
                    group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
                    threshold=threshold)
            values[name] = result.value
            tables[name] = result.table
            scores[name] = np.asarray(result.table.values, dtype=float).ravel()
            labels[name] = [name] * scores[name].size
            ticks = list(result.table.columns)
            distances[name] = [entry["distance"] for entry in result.value.values()]

        options = {
            "fairness": self._visualize_metrics(scores=scores, ticks=ticks, labels=labels, metric=metric,
                                                title="Fairness Comparison", threshold=threshold),
            "distance": self._visualize_metrics(scores=distances, ticks=ticks, labels=labels, metric="KS",
                                                title="Distance Comparison"),
        }
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=values,
                                table=join_tables(tables), options=options)
