"""A feature-engineering pipeline that follows the step-record contract of that family
(pending and executed step records, workers fitted on first run, status mapping holding the
pipeline's own lists), so that the facade's engineering controls run on real data while the
family's own module is not part of the package.

It lives in a module of its own rather than in conftest, which every test folder shares by name.
"""
import copy

import pandas as pd


# ---------------------------------------------------------------------- feature-engineering contract


class ProductWorker:
    """Appends the product of the two given columns."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.fitted_ = False

    def run(self, features=None, dataset="main", max_features=300, selection="variance"):
        self.features_ = list(features)
        self.fitted_ = True

    def transform(self, data):
        a, b = self.features_
        return pd.DataFrame({a + "*" + b: data[a].to_numpy() * data[b].to_numpy()})


class FeatureEngineering:
    """Feature-engineering pipeline following the step-record contract."""

    def __init__(self, dataset):
        self.__dataset = dataset
        self.__raw_meta_info = None
        self.__pending_steps = []
        self.__executed_steps = []

    def fe_bivector(self, features=None, dataset="main", max_features=300, selection="variance"):
        self.__pending_steps.append({
            "name": "fe_bivector",
            "test_obj": ProductWorker(dataset=self.__dataset),
            "kwargs": {"features": features, "dataset": dataset, "max_features": max_features,
                       "selection": selection},
        })

    @staticmethod
    def __appended(data, step):
        new = step["test_obj"].transform(data)
        return pd.concat([data.reset_index(drop=True), new.reset_index(drop=True)], axis=1)

    def engineer(self, data):
        ds = self.__dataset
        self.__raw_meta_info = copy.deepcopy(ds.meta_info)
        frame = data
        while self.__pending_steps:
            step = self.__pending_steps.pop(0)
            if not step["test_obj"].fitted_:
                step["test_obj"].run(**step["kwargs"])
            frame = self.__appended(frame, step)
            self.__executed_steps.append(step)
            changed = list(frame.columns) != list(ds.to_df().columns)
            ds._set_data(data=frame)
            if changed:
                ds._set_meta_info()

    def transform(self, data):
        frame = data
        for step in self.__executed_steps:
            frame = self.__appended(frame, step)
        return frame

    def reset(self):
        self.__pending_steps.clear()
        self.__executed_steps.clear()
        if self.__raw_meta_info is not None:
            self.__dataset._set_meta_info(meta_info=self.__raw_meta_info)

    def get_status(self):
        return {
            "raw_meta_info": self.__raw_meta_info,
            "pending_steps": self.__pending_steps,
            "executed_steps": self.__executed_steps,
        }
