"""The user's MLflow autologging beside the toolkit's own fits, in a process of its own.

Run as ``python autolog_child.py SWITCH RUN`` in an empty working folder, with ``MLFLOW_HOME`` set.
The user points MLflow at their store ``users.db``, sets the experiment "mine", fits their models
(before turning autologging on, so that only what follows is compared), turns on ``SWITCH``
(``mlflow.autolog`` or a flavour's own, such as ``mlflow.sklearn``) and, when ``RUN`` is "open",
opens a run of their own. Then every road of the toolkit that fits a model of its own runs:
each public test of the suite, the panels' scoring, the data set's selection, outlier detection,
preprocessing, feature engineering and explorations, the models' calibrations and intervals, and
the fits of the system's own model families; after them a user's model trained through the zoo
and the same model fitted as the user would.

Prints, as JSON: the user's store (and autologging's switches) before and after the roads, the
roads that failed, and the runs that the zoo's training and the user's own fit logged.
"""
import json
import os
import sys
import warnings
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE / "testsuite")]

SWITCH, RUN = sys.argv[1], sys.argv[2]
USERS_URI = "sqlite:///" + os.path.join(os.getcwd(), "users.db")
# The user's own model for each switch: one that the switch's flavour logs.
USERS_MODELS = {"mlflow.sklearn": ["QoDecisionTreeClassifier"], "mlflow.xgboost": ["QoXGBClassifier"],
                "mlflow.lightgbm": ["QoLGBMClassifier"],
                "mlflow.autolog": ["QoDecisionTreeClassifier", "QoXGBClassifier", "QoLGBMClassifier"]}


def users_store(client):
    """Every run of the user's store: experiment, status, parameters, metric keys and the tags
    that are not MLflow's own bookkeeping; and the autologging switches."""
    from mlflow.entities import ViewType
    from mlflow.utils import autologging_utils

    experiments = {e.experiment_id: e.name for e in client.search_experiments(view_type=ViewType.ALL)}
    runs = client.search_runs(list(experiments), run_view_type=ViewType.ALL)
    return {
        "runs": {run.info.run_id: [experiments[run.info.experiment_id], run.info.status, dict(run.data.params),
                                   sorted(run.data.metrics),
                                   sorted(key for key in run.data.tags if not key.startswith("mlflow."))]
                 for run in runs},
        "switches": {name: repr(config) for name, config in autologging_utils.AUTOLOGGING_INTEGRATIONS.items()},
        "all off": autologging_utils._AUTOLOGGING_GLOBALLY_DISABLED,
    }


def regression_dataset():
    import numpy as np
    import pandas as pd
    from quorlin import DataSet

    rng = np.random.RandomState(1)
    x = rng.normal(size=(160, 3))
    frame = pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2],
                          "y": x[:, 0] - 0.5 * x[:, 1] + rng.normal(scale=0.3, size=160)})
    ds = DataSet(name="reg")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def family_fits(cls_ds, reg_ds):
    """The system's own model families, fitted on tiny data: their parts are the toolkit's."""
    from quorlin import models

    x, y = cls_ds.train_x, cls_ds.train_y
    made = {
        "moe": models.QoMoEClassifier(n_clusters=2, n_estimators=3, max_depth=2, n_jobs=1),
        "glmtree": models.QoGLMTreeClassifier(max_depth=1),
        "gbdtkernel": models.QoGBDTKernelClassifier(models.QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(x, y),
                                                    n_clusters=2, nystrom_landmarks=20),
        "fusekernel": models.QoFuseKernelClassifier(use_spectral=False, random_state=0, gbdt_params={
            "n_estimators": 5, "max_depth": 2, "learning_rate": 0.3, "random_state": 0}),
        "directrs": models.QoDirectRSRegressor(
            models.QoXGBRegressor(n_estimators=5, max_depth=2, n_jobs=1).fit(reg_ds.train_x, reg_ds.train_y)),
    }
    return {name: (lambda m=model, n=name: m.fit(*((reg_ds.train_x, reg_ds.train_y) if n == "directrs" else (x, y))))
            for name, model in made.items()}


def roads(cls_ds, reg_ds, fitted):
    """Every road, as name -> callable, with the user's models already fitted."""
    import test_fit_names_every_road as every
    from panel_scoring import leaderboard, panel_check
    from quorlin import TestSuite

    xgb, reg = fitted["xgb"], fitted["reg"]
    table = {}
    for road in every.ROADS:
        model = fitted[every._family(road)]
        suite = (lambda model=model: TestSuite(cls_ds, models=[model, every._renamed(model)])) if road.startswith("compare_") else (
            lambda model=model: TestSuite(cls_ds, model))
        table[road] = lambda road=road, suite=suite: every._call(suite(), road)
    table.update({
        "diagnose_reliability of a regressor": lambda: TestSuite(reg_ds, reg).diagnose_reliability(),
        "diagnose_slicing_reliability of a regressor": lambda: TestSuite(reg_ds, reg).diagnose_slicing_reliability(
            features="a"),
        "diagnose_residual_interpret of a regressor": lambda: TestSuite(reg_ds, reg).diagnose_residual_interpret(
            n_estimators=5),
        "leaderboard scores": lambda: leaderboard(cls_ds, xgb),
        "panel check": lambda: panel_check(cls_ds, xgb),
        "calibrate_interval and predict_interval": lambda: (reg.calibrate_interval(reg_ds.test_x, reg_ds.test_y),
                                                            reg.predict_interval(reg_ds.test_x)),
        "calibrate_proba sigmoid": lambda: xgb.calibrate_proba(cls_ds.test_x, cls_ds.test_y),
        "calibrate_proba isotonic": lambda: xgb.calibrate_proba(cls_ds.test_x, cls_ds.test_y, method="isotonic"),
        "feature_select_xgbpfi": lambda: cls_ds.feature_select_xgbpfi(n_repeats=2),
        "feature_select_rcit": lambda: cls_ds.feature_select_rcit(),
        "detect_outlier_isolation_forest": lambda: cls_ds.detect_outlier_isolation_forest(),
        "detect_outlier_cblof": lambda: cls_ds.detect_outlier_cblof(),
        "detect_outlier_pca": lambda: cls_ds.detect_outlier_pca(),
        "eda_pca": lambda: cls_ds.eda_pca(),
    })
    # Last, as they change the data set: the preprocessing and a feature engineering step.
    prepared = every._dataset()
    table.update({
        "impute_missing": lambda: prepared.impute_missing(features=("a",)),
        "scale_numerical": lambda: prepared.scale_numerical(features=("b",)),
        "encode_categorical": lambda: prepared.encode_categorical(features=("g",)),
        "preprocess": lambda: prepared.preprocess(),
        "fe_phase_encoder": lambda: prepared.fe_phase_encoder(features=("a", "b")),
        "fe_whitening": lambda: prepared.fe_whitening(features=("a", "b")),
        "fe_shear": lambda: prepared.fe_shear(features=("a", "b")),
        "fe_blade_spectrum": lambda: prepared.fe_blade_spectrum(features=("a", "b")),
        "fe_rf_proximity": lambda: prepared.fe_rf_proximity(features=("a", "b"), n_estimators=5, max_depth=2),
    })
    table.update({"fit " + name: fit for name, fit in family_fits(cls_ds, reg_ds).items()})
    return table


def users_fit(name, ds, zoo=None):
    """The user's model ``name`` fitted by the zoo (when given) or as the user would."""
    from quorlin import models

    model = getattr(models, name)(random_state=0) if name != "QoLGBMClassifier" else models.QoLGBMClassifier(
        n_estimators=5, random_state=0, verbose=-1)
    if zoo is None:
        return model.fit(*ds.get_X_y_data(dataset="train"))
    zoo.add_model(model, name=name, replace=True)
    return zoo.train(name)


def logged(client, fit):
    """The runs that ``fit`` logged to the user's store (with a run of the user's open around it,
    when the case has one): each one's parameter names, tags and metric keys."""
    import mlflow

    before = users_store(client)["runs"]
    if RUN == "open":
        mlflow.start_run()
    fit()
    if RUN == "open":
        mlflow.end_run()
    after = users_store(client)["runs"]
    return sorted([sorted(run[2]), run[4], run[3]] for key, run in after.items()
                  if key not in before or run != before[key])


def main():
    import importlib

    import mlflow

    warnings.simplefilter("ignore")
    mlflow.set_tracking_uri(USERS_URI)
    mlflow.set_experiment("mine")
    import test_fit_names_every_road as every

    cls_ds, reg_ds = every._dataset(), regression_dataset()
    fitted = {family: every._fit(every._model(family, cls_ds), cls_ds)
              for family in ("logistic", "tree", "relu", "moe", "xgb")}
    from quorlin import models

    fitted["reg"] = models.QoXGBRegressor(n_estimators=5, max_depth=2, n_jobs=1).fit(reg_ds.train_x, reg_ds.train_y)
    table = roads(cls_ds, reg_ds, fitted)
    flavour = importlib.import_module(SWITCH) if SWITCH != "mlflow.autolog" else mlflow
    flavour.autolog(silent=True, log_models=False) if SWITCH != "mlflow.autolog" else mlflow.autolog(
        silent=True, log_models=False)
    if RUN == "open":
        mlflow.start_run()
        mlflow.log_param("users_param", 1)
    client = mlflow.MlflowClient()
    before = users_store(client)
    failed = {}
    for name, road in table.items():
        try:
            road()
        except Exception as error:  # a road that fails is reported, not hidden
            failed[name] = repr(error)[:300]
    after = users_store(client)

    from quorlin.models.local_model_zoo import LocalModelZoo

    zoo = LocalModelZoo(cls_ds, experiment_name="zoo")
    active = mlflow.active_run()
    if RUN == "open":
        mlflow.end_run()
    users = {name: {"fit": logged(client, lambda: users_fit(name, cls_ds)),
                    "zoo": logged(client, lambda: users_fit(name, cls_ds, zoo))} for name in USERS_MODELS[SWITCH]}
    print(json.dumps({"before": before, "after": after, "failed": failed, "users": users,
                      "open run": None if active is None else active.info.run_id}))


if __name__ == "__main__":
    main()
