"""Accuracy comparison: the train and test scores of several models, metric by metric."""
import numpy as np

import lumaplot as mc
from quorlin.testsuite.base import TASK_METRICS, TestBase
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.accuracy import AccuracyTable
from quorlin.utils.results import ValidationResult
from quorlin.utils._progress import progress_part


class CompareAccuracyTable(TestBase):
    """Runs the accuracy table of every model and sets the scores side by side."""

    # One metric of the task or a tuple of them.
    argument_domains = {"metric": TASK_METRICS}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_accuracy_table"

    @staticmethod
    def _visualize_metrics(scores, ticks, labels, metric):
        """Grouped bars of one metric: the models along the x axis, one bar series per split."""
        x, y, label = [], [], []
        for split, values in scores.items():
            x.append(ticks)
            y.append(values)
            label.append(labels[split])
        fig = mc.barplot(x=np.array(x).ravel(), y=np.array(y, dtype=float).ravel(), label=np.array(label).ravel(),
                         orient="vertical")
        fig.set_yaxis(axis_name=metric)
        fig.set_xaxis(axis_label_rotate=45)
        fig.set_title("Accuracy Comparison")
        fig.set_legend()
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, train_dataset: str = "train", test_dataset: str = "test", metric=None):
        """Compares the predictive performance of several models on a training and a test split.

        Parameters
        ----------
        train_dataset : str, default="train"
            The split shown as the training bars: "main", "train", "test" or an extra split.
        test_dataset : str, default="test"
            The split shown as the test bars.
        metric : str or tuple, default=None
            One metric name or a tuple of them. None takes every metric of the task:
            "MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1", "LogLoss", "Precision",
            "Recall", "Brier" for classification.

        Returns
        -------
        ValidationResult
            - key: "compare_accuracy_table"
            - model: the names of the models, in list order
            - value: per model name, per metric the score on each split and "GAP"
              (test minus train)
            - table: the models' accuracy tables side by side (columns: model name,
              then metric; rows: the two splits and "GAP")
            - options: per metric name a bar chart of the models' train and test scores
        """
        inputs = {"train_dataset": train_dataset, "test_dataset": test_dataset, "metric": metric}
        names = model_names(self.model)
        values, tables = {}, {}
        for index, (name, model) in enumerate(zip(names, self.model)):
            with progress_part(index, len(names), unit="model"):
                result = AccuracyTable(dataset=self.dataset, model=model).run(
                    train_dataset=train_dataset, test_dataset=test_dataset, metric=metric)
            values[name] = result.value
            tables[name] = result.table

        options = {}
        for name in values[names[-1]]:
            train_scores = np.array([values[model][name][train_dataset] for model in values], dtype=float)
            test_scores = np.array([values[model][name][test_dataset] for model in values], dtype=float)
            scores = {train_dataset: train_scores, test_dataset: test_scores}
            labels = {train_dataset: [train_dataset] * len(train_scores),
                      test_dataset: [test_dataset] * len(test_scores)}
            options[name] = self._visualize_metrics(scores=scores, ticks=list(values), labels=labels, metric=name)
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=values,
                                table=join_tables(tables), options=options)
