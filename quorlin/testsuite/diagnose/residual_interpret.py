"""Where a model errs: a shallow boosted model of its absolute residual, decomposed by functional ANOVA."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase, count_domain, new_suite, refuse_date_features
from quorlin.testsuite.diagnose.residual import residual_prediction
from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
from quorlin.data._splits import scored_split
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils.arg_valid import check_count, check_finite
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit


def _l1_penalty(value, name):
    check_finite(value, name, " (XGBoost's L1 penalty on the residual model's leaf weights)", least=0)


def _as_lists(value):
    return [_as_lists(item) for item in value] if isinstance(value, tuple) else value


def interaction_constraints_text(dataset, constraints):
    """XGBoost's ``interaction_constraints`` as the text of feature positions it reads (such as
    "[[0, 1], [2]]"), from groups of features given by position or by name (a list of lists, as
    XGBoost's users write them) or from that text itself, which is handed on as given. A name
    that is no active feature, or a position beyond them, is refused by the argument's name."""
    if isinstance(constraints, str):
        return constraints
    names = list(dataset.feature_names)
    # Shown as written: the door reads a list as the tuple of its items.
    shown = repr(_as_lists(constraints))
    if not isinstance(constraints, tuple) or not all(isinstance(group, tuple) for group in constraints):
        raise ValueError("interaction_constraints must be groups of features that may interact, a list of lists of "
                         "feature names or positions (such as [[" + ", ".join(repr(name) for name in names[:2])
                         + "]]), or XGBoost's text of positions (such as '[[0, 1]]'); got " + shown + ".")
    groups = []
    for group in constraints:
        positions = []
        for item in group:
            if isinstance(item, str) and item in names:
                positions.append(names.index(item))
            elif isinstance(item, int) and not isinstance(item, bool) and 0 <= item < len(names):
                positions.append(item)
            else:
                raise ValueError("interaction_constraints names " + repr(item) + " among " + shown + ", which is no "
                                 "active feature: give feature names (" + ", ".join(repr(name) for name in names[:10])
                                 + ("" if len(names) <= 10 else ", ...") + ") or their positions, 0 to "
                                 + str(len(names) - 1) + ".")
        groups.append("[" + ", ".join(str(position) for position in positions) + "]")
    return "[" + ", ".join(groups) + "]"


def _interaction_constraints(value, name):
    # The names are checked against the data set in the run.
    if not isinstance(value, (str, tuple)):
        raise ValueError(name + " must be groups of features that may interact, a list of lists of feature names or "
                         "positions, or XGBoost's text of positions (such as '[[0, 1]]'); got " + repr(value) + ".")


class ResidualInterpret(TestBase):
    """Feature and effect importance of a boosted-tree model of the absolute residual."""

    # The options handed on to XGBoost mean XGBoost's things (``alpha`` is its L1 penalty).
    argument_domains = {"n_estimators": count_domain(" (the trees of the residual model)"),
                        "max_depth": count_domain(" (the depth of its trees, which the decomposition unwraps)"),
                        "alpha": _l1_penalty, "reg_alpha": _l1_penalty,
                        "interaction_constraints": _interaction_constraints}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_residual_interpret"
        self.name = "Residual Interpretation"

    def _absolute_residual(self, X, y):
        return np.abs(np.asarray(y).ravel() - np.asarray(residual_prediction(self.dataset, self.model, X)).ravel())

    def _load_data(self, data_name, residual_name):
        X, y, _, _ = scored_split(self.dataset, data_name, self.model)
        residual = self._absolute_residual(X, y)
        return pd.concat([pd.DataFrame(X, columns=self.dataset.feature_names),
                          pd.DataFrame({residual_name: residual.astype(float)})], axis=1)

    @staticmethod
    def _visualize(feature_names, feature_importance, title):
        order = np.argsort(np.abs(np.asarray(feature_importance)))
        fig = mc.barplot(x=np.asarray(feature_names)[order], y=np.asarray(feature_importance)[order],
                         orient="horizontal")
        fig.set_title(title)
        fig.set_xaxis(axis_name="Importance")
        fig.set_tooltip(precision=4)
        return fig.render()

    @own_fit()
    def run(self, dataset: str = "test", n_estimators: int = 100, max_depth: int = 2, **xgb_kwargs):
        """Analyzes feature importance by examining their relationship with prediction residuals.

        A shallow XGBoost regressor of the absolute residual is fitted on the split,
        decomposed into main effects and pairwise interactions, and the share of each
        feature and each effect in its variation is reported.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            The split on which the residual model is fitted and measured.
        n_estimators : int, default=100
            Number of boosted trees of the residual model.
        max_depth : int, default=2
            Depth of each tree; at most 2 can be decomposed.
        **xgb_kwargs
            Further arguments of the residual model (``name`` names it, the rest go
            to the XGBoost regressor, meaning what they mean there: ``alpha`` is its
            L1 penalty, any number of at least 0; ``interaction_constraints`` takes
            groups of features by name or by position, such as ``[["x1", "x2"], ["x3"]]``
            or ``[[0, 1], [2]]``, or XGBoost's text ``"[[0, 1], [2]]"``).

        Returns
        -------
        ValidationResult
            - value: "Model", "DataSet", "TestSuite" (the residual model, a data set whose
              target is the absolute residual, and a test suite over both), "Feature
              Importance" and "Effect Importance" ({"Name": ..., "Importance": ...})
            - options: "feature_importance" and "effect_importance"
        """
        from quorlin.models import QoXGBRegressor

        inputs = {"dataset": dataset, "n_estimators": n_estimators, "max_depth": max_depth,
                  "xgb_kwargs": dict(xgb_kwargs)}
        check_count(n_estimators, "n_estimators", " (the trees of the residual model)")
        check_count(max_depth, "max_depth", " (the depth of its trees, which the decomposition unwraps)")
        # The residual model and its decomposition read every active feature as numbers.
        refuse_date_features(self.dataset, "diagnose_residual_interpret")
        if "interaction_constraints" in xgb_kwargs:
            xgb_kwargs["interaction_constraints"] = interaction_constraints_text(
                self.dataset, xgb_kwargs["interaction_constraints"])
        X, y, weights, _ = scored_split(self.dataset, dataset, self.model)
        residual = self._absolute_residual(X, y)
        xgb_model = bound_model_threads(QoXGBRegressor(n_estimators=n_estimators, max_depth=max_depth,
                                                       **xgb_kwargs), np.shape(X)[0])
        with limit_threads(np.shape(X)[0]):
            xgb_model.fit(X, residual, weights)
            xgb_model.extract_model_info(X=X, feature_names=self.dataset.feature_names,
                                         feature_types=self.dataset.feature_types)
        fanova = InterpretFANOVA(model=xgb_model, dataset=self.dataset)
        feature_names, feature_importance = fanova.calculate_fi(X=X)
        effect_names, effect_importance = fanova.calculate_ei(X=X)

        residual_name = "abs.res"
        suffix = 0
        while residual_name in self.dataset.feature_names:
            suffix += 1
            residual_name = "abs.res_" + str(suffix)
        from quorlin.data.local_dataset import LocalDataSet

        xgb_ds = LocalDataSet()
        train = self._load_data("train", residual_name)
        test = self._load_data("test", residual_name)
        xgb_ds._set_raw_data(pd.concat([train, test], axis=0))
        xgb_ds.set_train_idx(np.arange(len(train)))
        xgb_ds.set_test_idx(np.arange(len(train), len(train) + len(test)))
        for split in self.dataset.get_data_list():
            if split not in ("main", "train", "test"):
                xgb_ds.set_raw_extra_data(name=split, data=self._load_data(split, residual_name))
        xgb_ds.set_target(residual_name)
        # Default suite name: every residual suite shares the "testsuite" experiment.
        xgb_ts = new_suite(dataset=xgb_ds, model=xgb_model)

        value = {"Model": xgb_model, "DataSet": xgb_ds, "TestSuite": xgb_ts,
                 "Feature Importance": {"Name": np.asarray(feature_names), "Importance": np.asarray(feature_importance)},
                 "Effect Importance": {"Name": np.asarray(effect_names), "Importance": np.asarray(effect_importance)}}
        options = {
            "feature_importance": self._visualize(feature_names, feature_importance,
                                                  "Feature Importance for Residual Model"),
            "effect_importance": self._visualize(effect_names, effect_importance,
                                                 "Effect Importance for Residual Model"),
        }
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, options=options)
