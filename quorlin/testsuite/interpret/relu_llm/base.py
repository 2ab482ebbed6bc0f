"""The ReLU-network interpreter: activation regions and their exact local linear models.

A ReLU network is affine on every activation region (the inputs that switch the
same hidden units on). The interpreter numbers every region it meets (its LLM
index: regions found by ``fit`` in decreasing order of their rows, later ones
appended as they are met) and keeps the region's local linear model (LLM).
Patterns, the region lookup, the models and the per-region fit measures are
computed by the native core.
"""
import copy

import numpy as np
import pandas as pd

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.testsuite.interpret.fanova.global_fi import GlobalFeatureImportance
from quorlin.testsuite.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from quorlin.utils.constants import CLASSIFICATION, REGRESSION

from .llm_pc import LLMParallelCoordinate
from .llm_profile import LLMProfile
from .llm_summary import LLMSummary
from .llm_violin import LLMViolin

_SUMMARY_COLUMNS = ("Count", "Response Mean", "Response Std")


def _pattern_key(packed_row):
    return "-".join(str(int(byte)) for byte in packed_row)


class InterpretReLUDNN(GlobalFeatureImportance, LocalLinearFeatureImportance, LLMParallelCoordinate, LLMProfile,
                       LLMSummary, LLMViolin):
    """Local linear models of a fitted ReLU network, region by region.

    Parameters
    ----------
    dataset : DataSet
        Source of the feature names and of the splits the analyses read.
    model : QoReLUDNNRegressor or QoReLUDNNClassifier
        The trained network.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    # ------------------------------------------------------------------ the region table

    def _rows(self, x):
        rows = np.ascontiguousarray(x, dtype=np.float64)
        if rows.ndim != 2:
            raise ValueError("Expected a two-dimensional array of rows, got an array of shape %s."
                             % (rows.shape,))
        n_inputs = self._network[0][0].shape[0]
        if rows.shape[1] != n_inputs:
            raise ValueError("X has %d columns; the network takes %d inputs." % (rows.shape[1], n_inputs))
        return rows

    def _packed_confs(self, x):
        weights, biases = self._network
        return _native.relu_patterns(self._rows(x), weights, biases, n_threads=native_threads())

    def _mask_conf(self, conf):
        """The weight matrices with the rows that read switched-off units set to zero."""
        masked = copy.deepcopy(self.weights_)
        offset = 0
        for layer, n_units in enumerate(self.nllist_):
            off = np.asarray(conf[offset:offset + n_units]) == 0
            masked[layer + 1][off, :] = 0
            offset += n_units
        return masked

    def _get_confs(self, x):
        """Activation patterns of the rows of ``x``: one 0/1 flag per hidden unit (uint8)."""
        packed = self._packed_confs(x)
        return np.unpackbits(packed, axis=1, count=self.lenconf_).astype(np.uint8)

    def _models(self, packed):
        weights, biases = self._network
        return _native.relu_region_models(np.ascontiguousarray(packed, dtype=np.uint8), weights, biases,
                                          n_threads=native_threads())

    def _store(self, key, conf, coef, intercept):
        w = np.asarray(coef, dtype=np.float32)
        b = np.array([intercept], dtype=np.float64)
        self.eqns_[key] = {"conf": [int(flag) for flag in conf], "w": w, "b": b}
        return np.concatenate([b, w.astype(np.float64)])

    def _update_eqns(self, key, conf):
        """Build the local linear model of the activation pattern ``conf`` as ``eqns_[key]``."""
        flags = np.asarray(conf, dtype=np.uint8).reshape(1, -1)
        packed = np.packbits(flags, axis=1)
        coef, intercept = self._models(packed)
        self._store(key, conf, coef[0], intercept[0])

    def _lookup_table(self, x):
        """LLM index of every row of ``x``, after adding the regions not met before."""
        packed = self._packed_confs(x)
        region, new_first, new_count = _native.relu_region_lookup(packed, self._packed_table)
        if new_first.size:
            new_packed = packed[new_first]
            coef, intercept = self._models(new_packed)
            patterns = np.unpackbits(new_packed, axis=1, count=self.lenconf_)
            rows = [self._store(self.n_confs_ + i, patterns[i], coef[i], intercept[i])
                    for i in range(new_first.size)]
            self.n_confs_ += int(new_first.size)
            self.conflist_.extend([[int(flag) for flag in pattern] for pattern in patterns])
            self.confstrlist_.extend(_pattern_key(row) for row in new_packed)
            self._packed_table = np.ascontiguousarray(np.vstack([self._packed_table, new_packed]))
            self._bias_weight = np.vstack([self._bias_weight, np.array(rows)])
        return region

    def get_nllms(self):
        """Extract the number of LLM"""
        return len(self.eqns_)

    def get_all_bias_weight(self):
        """Extract the LLM bias and coefficient matrix"""
        return self._bias_weight[:self.get_nllms()].copy()

    # ------------------------------------------------------------------ importances

    def calculate_fi(self, X):
        """Update the feature importance using custom data.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        tuple
            (feature names, importances): the mean squared coefficient of each
            feature over the rows, each row taking its own region's model,
            normalised to sum to 1.
        """
        region = self._lookup_table(X)
        coef = self.get_all_bias_weight()[:, 1:]
        counts = np.bincount(region, minlength=coef.shape[0])
        with np.errstate(invalid="ignore", divide="ignore"):
            squares = counts @ (coef ** 2) / region.size
        total = np.sum(squares)
        if total > 0:
            importance = squares / total
        else:
            importance = np.full(self.n_features_in_, 1.0 / self.n_features_in_)
        return self.dataset.feature_names, importance

    def _one_row(self, X):
        return np.reshape(np.asarray(X, dtype=np.float64), (1, self.n_features_in_))

    def calculate_local_fi(self, X):
        """Extract the LLM of a given sample.

        Returns
        -------
        tuple
            (feature names, scores: each coefficient of the sample's model times
            the sample's value, prediction: the probability of the positive class
            for classification, else the predicted value).
        """
        x = self._one_row(X)
        if self.dataset.task_type == CLASSIFICATION:
            prediction = self.model.predict_proba(x)[:, 1][0]
        else:
            prediction = np.ravel(self.model.predict(x))[0]
        k = self._lookup_table(x)[0]
        coef = self.get_all_bias_weight()[k, 1:]
        scores = np.ravel(coef * x)
        return np.asarray(self.feature_names_), scores, prediction

    def calculate_local_linear_fi(self, X):
        """Extract the LLM of a given sample"""
        x = self._one_row(X)
        k = self._lookup_table(x)[0]
        coefficients = np.ravel(self.get_all_bias_weight()[k, 1:])
        feature_names, feature_scores, prediction = self.calculate_local_fi(x)
        return feature_names, feature_scores, coefficients, prediction

    # ------------------------------------------------------------------ statistics and summaries

    def _statistics(self, X, y):
        region = self._lookup_table(X)
        all_bias_weight = self.get_all_bias_weight()
        nllms = self.get_nllms()
        y = np.ravel(np.asarray(y, dtype=np.float64))
        counts = np.bincount(region, minlength=nllms)
        order = np.argsort(region, kind="stable")
        sample_idx_by_llms = np.split(order, np.cumsum(counts)[:-1]) if nllms else []
        with np.errstate(invalid="ignore", divide="ignore"):
            means = np.bincount(region, weights=y, minlength=nllms) / counts
            spread = np.bincount(region, weights=(y - means[region]) ** 2, minlength=nllms)
            stds = np.where(counts > 1, np.sqrt(spread / np.maximum(counts - 1, 1)), np.nan)
        return region, (nllms, all_bias_weight, sample_idx_by_llms, counts, means, stds)

    def get_llm_statistics(self, X, y):
        """Extract the sample index of samples of each LLM

        Returns
        -------
        tuple
            (number of LLMs, bias-and-coefficient matrix, the row positions of each LLM,
            row counts, response means, response standard deviations).
        """
        return self._statistics(X, y)[1]

    def _summary(self, X, y, sample_weight, classification):
        rows = self._rows(X)
        if rows.shape[0] == 0:
            raise ValueError("The summary needs at least one row.")
        y = np.ravel(np.asarray(y, dtype=np.float64))
        sample_weight = np.ascontiguousarray(np.ravel(sample_weight), dtype=np.float64)
        region, (_, all_bias_weight, _, counts, means, stds) = self._statistics(rows, y)
        populated = np.flatnonzero(counts > 0).astype(np.int64)
        target = y
        if classification:
            labels = np.unique(y)
            if labels.size > 2:
                raise ValueError("The classification summary needs two classes; the target holds %d."
                                 % labels.size)
            target = (y == labels[-1]).astype(np.float64) if labels.size == 2 else np.zeros_like(y)
        local, overall = _native.relu_region_scores(
            rows, np.ascontiguousarray(target), sample_weight, np.ascontiguousarray(region, dtype=np.int64),
            np.ascontiguousarray(all_bias_weight[:, 1:]), np.ascontiguousarray(all_bias_weight[:, 0]), populated,
            classification=classification, n_threads=native_threads())
        measure = "AUC" if classification else "MSE"
        table = pd.DataFrame({"Count": counts[populated].astype(float), "Response Mean": means[populated],
                              "Response Std": stds[populated], "Local " + measure: local,
                              "Global " + measure: overall}, index=populated)
        return table.sort_index()

    def summarize_regressor(self, X, y, sample_weight):
        return self._summary(X, y, sample_weight, classification=False)

    def summarize_classifier(self, X, y, sample_weight):
        # Leaves the data-frame library's display options as they are.
        return self._summary(X, y, sample_weight, classification=True)

    def summarize(self, X, y, sample_weight):
        if sample_weight is None:
            sample_weight = np.ones_like(np.asarray(y, dtype=np.float64))
        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            return self.summarize_regressor(X, y, sample_weight)
        if task_type == CLASSIFICATION:
            return self.summarize_classifier(X, y, sample_weight)
        raise ValueError("Invalid task type.")

    # ------------------------------------------------------------------ fitting

    def fit(self, X):
        """Fits unwrapper on the given data to generate local linear models."""
        self.eqns_ = {}
        self.n_confs_ = 0
        self.conflist_ = []
        self.confstrlist_ = []
        self.weights_ = self.model.get_weights()
        self.biases_ = self.model.get_biases()
        self._network = ([np.ascontiguousarray(w, dtype=np.float32) for w in self.weights_],
                         [np.ascontiguousarray(np.ravel(b), dtype=np.float32) for b in self.biases_])
        self.feature_names_ = self.dataset.feature_names
        self.n_features_in_ = len(self.feature_names_)
        self.nllist_ = [int(w.shape[1]) for w in self.weights_[:-1]]
        self.nlayers_ = len(self.nllist_) + 2
        self.lenconf_ = int(sum(self.nllist_))
        n_bytes = self.lenconf_ // 8 + (1 if self.lenconf_ % 8 else 0)
        self._packed_table = np.zeros((0, n_bytes), dtype=np.uint8)
        self._bias_weight = np.zeros((0, 1 + int(self.weights_[0].shape[0])), dtype=np.float64)
        self.data_conf_idx_ = self._lookup_table(X)
