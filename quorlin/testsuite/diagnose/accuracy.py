"""Accuracy table of one model on two splits, with ROC, precision-recall and confusion charts."""
import numpy as np
import pandas as pd
from sklearn.metrics import auc, confusion_matrix, precision_recall_curve, roc_curve

import lumaplot as mc
from lumaplot.calculation.sampler import thin_curve
from quorlin.testsuite.base import TASK_METRICS, TestBase
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_label_predict, get_scorer_funcs
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult


def _unit_curve(x, y, x_name, y_name, title_prefix):
    """Option dictionary of a curve on the unit square, its trapezoidal area after the title prefix.

    The area is the full curve's; the chart draws the points that keep its shape (a curve has a
    corner for nearly every row).
    """
    area = auc(x, y)
    kept = thin_curve(x, y)
    fig = mc.lineplot(x=np.asarray(x)[kept], y=np.asarray(y)[kept], color="blue")
    fig.set_xaxis(axis_name=x_name, lim=[0, 1])
    fig.set_yaxis(axis_name=y_name, lim=[0, 1])
    fig.set_title(title_prefix + f"{area:.4f}")
    fig.set_tooltip(precision=4)
    options = fig.render()
    # The axes end at the unit square's 0 and 1, not at widened limits: their end labels show.
    for axis in options["xAxis"] + options["yAxis"]:
        axis["axisLabel"]["showMinLabel"] = axis["axisLabel"]["showMaxLabel"] = True
    return options


def _confusion_figure(y_true, y_pred, sample_weight=None):
    """Confusion-matrix heat map: predicted labels along x, true labels along y.

    Labels read as 0 (the negative class) and 1 (the positive one) both have their row and
    column, also when a split holds only one of them.
    """
    both = np.concatenate([np.ravel(y_true), np.ravel(y_pred)])
    labels = [0, 1] if both.dtype.kind in "biuf" and np.isin(both, [0, 1]).all() else None
    matrix = confusion_matrix(y_true, y_pred, sample_weight=sample_weight, labels=labels)
    fig = mc.heatmap(matrix.T, show_label=True)
    fig.set_xaxis(axis_name="Predicted Label")
    fig.set_yaxis(axis_name="True Label")
    return fig


class AccuracyTable(TestBase):
    """Scores of a model on two splits and their gap."""

    # One metric of the task or a tuple of them.
    argument_domains = {"metric": TASK_METRICS}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_accuracy_table"

    @staticmethod
    def plot_roc_curve(y_true, y_scores, sample_weight, title="ROC Curve"):
        """Option dictionary of the ROC curve, its area in the title."""
        fpr, tpr, _ = roc_curve(y_true, y_scores, sample_weight=sample_weight)
        return _unit_curve(fpr, tpr, "False Positive Rate", "True Positive Rate", title + " AUC = ")

    @staticmethod
    def plot_precision_recall_curve(y_true, y_scores, sample_weight, title="PR Curve"):
        """Option dictionary of the precision-recall curve, its trapezoidal area in the title."""
        precision, recall, _ = precision_recall_curve(y_true, y_scores, sample_weight=sample_weight)
        return _unit_curve(recall, precision, "Recall", "Precision", title + " PR AUC = ")

    @staticmethod
    def _visualize_confusion_matrix(y_true, y_pred):
        return _confusion_figure(y_true, y_pred).render()

    @staticmethod
    def plot_confusion_matrix(y_true, y_pred, sample_weight, title="Confusion Matrix"):
        """Option dictionary of the confusion matrix: predicted labels along x, true labels along y."""
        fig = _confusion_figure(y_true, y_pred, sample_weight)
        fig.set_tooltip(precision=2)
        fig.set_title(title)
        return fig.render()

    def run(self, train_dataset="train", test_dataset="test", metric=None):
        """Score the model on two splits with each metric and report the gap.

        Parameters
        ----------
        train_dataset : str, default="train"
            The first split: "main", "train", "test" or an extra split.
        test_dataset : str, default="test"
            The second split.
        metric : str or tuple, default=None
            Metric name(s); None takes every metric of the task: "MSE", "MAE", "R2"
            for regression, "AUC", "ACC", "F1", "LogLoss", "Precision", "Recall",
            "Brier" for classification.

        Returns
        -------
        ValidationResult
            - key: "diagnose_accuracy_table"
            - data: the data set's name; model: the model's name
            - inputs: the three arguments as given
            - value: {metric: {train_dataset: score, test_dataset: score, "GAP": test - train}}
            - table: the value as a data frame, one column per metric
            - options: for classification the charts ("roc_auc", split),
              ("precision_recall", split) and ("confusion_matrix", split) of both
              splits; an empty dictionary for regression

        Raises
        ------
        ValueError
            "Invalid metric name encountered." for a metric the task does not have (the
            message goes on to list the valid ones); a split name the data set does not hold (the message names
            the known ones); a sample-weight column that cannot weight the scores.
        """
        inputs = {"train_dataset": train_dataset, "test_dataset": test_dataset, "metric": metric}
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = self.REGRESSION_METRICS
            elif self.dataset.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRICS
        elif isinstance(metric, str):
            metric = [metric]

        # Rows without a target value are left out of the scores (with a warning).
        # Targets are read against the model's positive class (its classes_[1]) as 1.0, the other
        # class as 0.0, as the label predictions are: every two-label target scores alike.
        splits = {split: scored_split(self.dataset, split, self.model)[:3]
                  for split in dict.fromkeys((train_dataset, test_dataset))}
        # Every metric and chart of a split shares one call of each prediction kind.
        predictions = SplitPredictions(self.model)
        models = {split: predictions.on(split, data[0]) for split, data in splits.items()}

        def score(name, split):
            x, y, weight = splits[split]
            _, scorer, predict = get_scorer_funcs(models[split], name)
            return scorer(y, predict(x), sample_weight=weight)

        value = {}
        for name in metric:
            train_score = score(name, train_dataset)
            test_score = score(name, test_dataset)
            value[name] = {train_dataset: train_score, test_dataset: test_score, "GAP": test_score - train_score}

        options = {}
        if self.dataset.task_type == CLASSIFICATION:
            for split in (train_dataset, test_dataset):
                x, y, weight = splits[split]
                proba = models[split].predict_proba(x)[:, 1]
                pred = get_label_predict(models[split])(x)
                options[("roc_auc", split)] = self.plot_roc_curve(
                    y_true=y, y_scores=proba, sample_weight=weight, title="ROC Curve (" + str(split) + ")")
                options[("precision_recall", split)] = self.plot_precision_recall_curve(
                    y_true=y, y_scores=proba, sample_weight=weight, title="PR Curve (" + str(split) + ")")
                options[("confusion_matrix", split)] = self.plot_confusion_matrix(
                    y_true=y, y_pred=pred, sample_weight=weight, title="Confusion Matrix (" + str(split) + ")")

        table = pd.DataFrame(value)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
