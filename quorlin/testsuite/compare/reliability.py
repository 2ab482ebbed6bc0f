"""Reliability comparison: the conformal interval width and coverage of several models."""
import numpy as np

import lumaplot as mc
from quorlin.testsuite.base import TestBase, count_domain
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.utils.results import ValidationResult
from quorlin.utils._progress import progress_part


class CompareReliability(TestBase):
    """Runs the split-conformal reliability test of every model with one set of arguments."""

    argument_domains = {"max_depth": count_domain(" (the depth of the quantile models of a regressor's intervals; "
                                                  "regression only)")}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_reliability"
        self.name = "Reliability Comparison"

    @staticmethod
    def _bars(scores, axis_name, title):
        fig = mc.barplot(x=list(scores), y=[float(np.ravel(value)[0]) for value in scores.values()],
                         orient="vertical")
        fig.set_yaxis(axis_name=axis_name)
        fig.yAxis[0].axisLine = {"show": False}
        fig.set_tooltip(precision=4)
        fig.set_title(title)
        fig.set_legend()
        return fig.render()

    @staticmethod
    def _visualize_1D_categorical_multi(scores, ticks, labels, name, metric, orient: str = "vertical",
                                        top_n: int = 10):
        """Labelled bars of the first ``top_n`` values of every model, in reverse order."""
        x, y, label = [], [], []
        for model_name, values in scores.items():
            x.append(np.asarray(ticks)[:top_n])
            y.append(np.asarray(values, dtype=float)[:top_n])
            label.append(np.asarray(labels[model_name])[:top_n])
        fig = mc.barplot(x=np.concatenate(x)[::-1], y=np.concatenate(y)[::-1], label=np.concatenate(label)[::-1],
                         orient=orient)
        fig.set_yaxis(axis_name=metric)
        fig.xAxis[0].show = False
        fig.yAxis[0].axisLine = {"show": False}
        fig.set_tooltip(precision=4)
        fig.set_title(name)
        fig.set_legend()
        return fig.render()

    def run(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Compares reliability performance of multiple models under data shifts by evaluating prediction intervals/sets.

        Parameters
        ----------
        train_dataset : str, default="test"
            The split the conformal intervals (regression) or prediction sets
            (classification) are calibrated on: "main", "train", "test" or an extra split.
        test_dataset : str, default="test"
            The split they are evaluated on.
        test_size : float, default=0.5
            When both splits are the same: the share of its rows held out for evaluation,
            the rest calibrating; in (0, 1).
        alpha : float, default=0.1
            Target miscoverage rate (0.1 aims at 90% coverage); in (0, 1).
            Fewer calibration rows than it needs get a warning (see ``diagnose_reliability``).
        max_depth : int, default=5
            Depth of the gradient-boosted quantile models (regression only).
        random_state : int, default=0
            Seed of the row division and of the quantile models.

        Returns
        -------
        ValidationResult
            - key: "compare_reliability"
            - model: the names of the models, in list order
            - value: per model name the reliability test's value ("interval" and "data_info")
            - table: the models' "Avg.Width" and "Avg.Coverage" side by side
            - options: "width", a bar plot comparing the empirical widths across models, and
              "coverage", a bar plot comparing the empirical coverage across models
        """
        inputs = {"train_dataset": train_dataset, "test_dataset": test_dataset, "test_size": test_size,
                  "alpha": alpha, "max_depth": max_depth, "random_state": random_state}
        names = model_names(self.model)
        values, tables, widths, coverages = {}, {}, {}, {}
        for index, (name, model) in enumerate(zip(names, self.model)):
            with progress_part(index, len(names), unit="model"):
                result = ReliabilityTest(dataset=self.dataset, model=model).run(
                    train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
                    max_depth=max_depth, random_state=random_state)
            values[name] = result._held_value()
            tables[name] = result.table
            widths[name] = np.asarray(result.table["Avg.Width"].values).ravel()
            coverages[name] = np.asarray(result.table["Avg.Coverage"].values).ravel()
        options = {"width": self._bars(widths, "Width", "Empirical Width"),
                   "coverage": self._bars(coverages, "Coverage", "Empirical Coverage")}
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=values,
                                table=join_tables(tables), options=options)
