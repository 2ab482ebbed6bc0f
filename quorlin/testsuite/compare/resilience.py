"""Resilience comparison: several models scored on growing fractions of their worst samples."""
import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.utils.results import ValidationResult
from quorlin.utils._progress import progress_part


class CompareResilience(TestBase):
    """Runs the resilience test of every model and draws one line per model."""

    argument_domains = ResilienceTest.argument_domains

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_resilience"

    def run(self, dataset: str = "test", metric: str = None, method: str = "worst-sample", alphas: tuple = None,
            n_clusters: int = 10, random_state: int = 0):
        """Compares how the performance of several models holds up on their worst samples.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        method : {"worst-sample", "worst-cluster", "outer-sample", "hard-sample"}, default="worst-sample"
            How the worst samples are found: by prediction error; by clusters, worst
            clusters first; by outlyingness in principal-component space; by a metamodel
            of sample difficulty.
        alphas : tuple, default=None
            Fractions of worst samples in (0, 1]; None means 0.1, 0.2, ..., 1.0.
        n_clusters : int, default=10
            Clusters of "worst-cluster".
        random_state : int, default=0
            Seed of the methods that draw random numbers, the same for every model.

        Returns
        -------
        ValidationResult
            - key: "compare_resilience"
            - model: the names of the models, in list order
            - value: per model name the resilience test's value (per fraction "score" and
              "data_info")
            - table: the models' scores side by side (columns: model name, then metric;
              rows: the fractions)
            - options: a line chart of the score against the fraction, one line per model
        """
        inputs = {"dataset": dataset, "metric": metric, "method": method, "alphas": alphas,
                  "n_clusters": n_clusters, "random_state": random_state}
        names = model_names(self.model)
        values, tables = {}, {}
        fractions, scores, labels = [], [], []
        for index, (name, model) in enumerate(zip(names, self.model)):
            with progress_part(index, len(names), unit="model"):
                result = ResilienceTest(dataset=self.dataset, model=model).run(
                    dataset=dataset, metric=metric, method=method, alphas=alphas, n_clusters=n_clusters,
                    random_state=random_state)
            values[name] = held = result._held_value()
            tables[name] = result.table
            fractions.extend(held.keys())
            scores.extend(entry["score"] for entry in held.values())
            labels.extend([name] * len(held))
        fig = mc.lineplot(x=fractions, y=scores, label=labels)
        fig.set_tooltip(precision=4)
        fig.set_legend()
        fig.set_title("Resilience Performance")
        fig.set_xaxis(axis_name="Fractions of Worst Samples")
        fig.set_yaxis(axis_name=metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=values,
                                table=join_tables(tables), options=fig.render())
