"""A stand-in preprocessing pipeline that follows the step-record contract (pending and
executed step records, workers fitted on first run, status mapping holding the pipeline's own
lists), so that the facade's controls can be exercised on real data.

It lives in a module of its own rather than in conftest: saved pipelines are pickled, and a
class has to be found again by its module's name, which every conftest shares.
"""
import copy

import dill
import pandas as pd


# ---------------------------------------------------------------------- preprocessing contract


class MinMaxWorker:
    """Min-max scaling of numerical columns; "minmax" is the only method it accepts."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.fitted_ = False

    def run(self, features=None, dataset="main", method="minmax", minmax_range=(0, 1),
            n_quantiles=1000):
        if method != "minmax":
            raise ValueError("Unsupported scaling method " + repr(method) + ".")
        table = self.dataset.to_df()
        self.features_ = list(features) if features is not None else [
            name for name in self.dataset.feature_names_numerical
            if name != self.dataset.target_feature_name
        ]
        self.min_ = table[self.features_].min()
        self.span_ = table[self.features_].max() - self.min_
        self.all_feature_names_in_ = list(table.columns)
        self.fitted_ = True

    def transform(self, frame):
        return {
            name: pd.DataFrame({name: (frame[name] - self.min_[name]) / self.span_[name]})
            for name in self.features_
        }

    def inverse_transform(self, frame):
        return {
            name: pd.DataFrame({name: frame[name] * self.span_[name] + self.min_[name]})
            for name in self.features_
        }


class OneHotWorker:
    """One indicator column per category of the given columns."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.fitted_ = False

    def run(self, features=None, dataset="main", method="onehot", target=None):
        table = self.dataset.to_df()
        self.features_ = list(features)
        self.categories_ = {name: sorted(table[name].unique()) for name in self.features_}
        self.all_feature_names_in_ = list(table.columns)
        self.fitted_ = True

    def transform(self, frame):
        return {
            name: pd.DataFrame({
                name + "_" + str(value): (frame[name] == value).astype(float)
                for value in self.categories_[name]
            })
            for name in self.features_
        }

    def inverse_transform(self, frame):
        return {}


class Preprocessing:
    """Preprocessing pipeline following the step-record contract."""

    def __init__(self, dataset):
        self.__dataset = dataset
        self.__raw_meta_info = None
        self.__pending_steps = []
        self.__executed_steps = []

    def __record(self, name, worker, kwargs):
        self.__pending_steps.append(
            {"name": name, "test_obj": worker(dataset=self.__dataset), "kwargs": kwargs}
        )

    def scale_numerical(self, features=None, dataset="main", method="minmax",
                        minmax_range=(0, 1), n_quantiles=1000):
        self.__record("scale_numerical", MinMaxWorker, {
            "features": features, "dataset": dataset, "method": method,
            "minmax_range": minmax_range, "n_quantiles": n_quantiles,
        })

    def encode_categorical(self, features=None, dataset="main", method="ordinal", target=None):
        self.__record("categorical_encoding", OneHotWorker, {
            "features": features, "dataset": dataset, "method": method, "target": target,
        })

    @staticmethod
    def preprocess_one_step(data, step):
        worker = step["test_obj"]
        if not worker.fitted_:
            worker.run(**step["kwargs"])
        outputs = worker.transform(data)
        pieces = [
            (outputs[name] if name in outputs else data[[name]]).reset_index(drop=True)
            for name in data.columns
        ]
        return pd.concat(pieces, axis=1)

    def preprocess(self, data):
        ds = self.__dataset
        self.__raw_meta_info = copy.deepcopy(ds.meta_info)
        frame = data
        while self.__pending_steps:
            step = self.__pending_steps.pop(0)
            frame = self.preprocess_one_step(frame, step)
            self.__executed_steps.append(step)
            ds._set_data(data=frame)
            if list(frame.columns) != list(ds.raw_data.columns):
                ds._set_meta_info()

    def transform(self, data):
        frame = data
        for step in self.__executed_steps:
            frame = self.preprocess_one_step(frame, step)
        return frame

    def inverse_transform(self, data):
        frame = data
        for step in reversed(self.__executed_steps):
            worker = step["test_obj"]
            restored = worker.inverse_transform(frame)
            frame = pd.concat([
                (restored[name] if name in restored else frame[[name]]).reset_index(drop=True)
                for name in worker.all_feature_names_in_
            ], axis=1)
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

    def save(self, path_or_buf):
        with open(path_or_buf, "wb") as handle:
            dill.dump({
                "raw_meta_info": self.__raw_meta_info,
                "pending_steps": [self.__portable(s) for s in self.__pending_steps],
                "executed_steps": [self.__portable(s) for s in self.__executed_steps],
            }, handle)

    @staticmethod
    def __portable(step):
        # Stored without the data set (with its tracking client) that the worker refers to.
        worker = copy.copy(step["test_obj"])
        worker.dataset = None
        return {"name": step["name"], "test_obj": worker, "kwargs": step["kwargs"]}

    def load(self, path_or_buf):
        with open(path_or_buf, "rb") as handle:
            state = dill.load(handle)
        self.__raw_meta_info = state["raw_meta_info"]
        self.__pending_steps = state["pending_steps"]
        self.__executed_steps = state["executed_steps"]
