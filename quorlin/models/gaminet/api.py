"""The public GAMI-Net regressor and classifier, with their warm-start teachers."""
from copy import deepcopy

import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.model_selection import train_test_split
from sklearn.utils.extmath import softmax

from quorlin.utils._threads import bound_model_threads

from ..base import ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds, _tensor_scores
from .base import GAMINet, restored_thread_count
from quorlin.utils._own_fits import own_fit

_XFAIL_CHECKS = {
    "check_sample_weights_invariance": ("zero sample_weight is not equivalent to removing samples",),
}


def _init(self, name=None, feature_names=None, feature_types=None, interact_num=10,
          subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20), activation_func="ReLU",
          max_epochs=(1000, 1000, 1000), learning_rates=(0.001, 0.001, 0.0001),
          early_stop_thres=("auto", "auto", "auto"), batch_size=1000, batch_size_inference=10000,
          max_iter_per_epoch=100, val_ratio=0.2, warm_start=True, gam_sample_size=5000,
          mlp_sample_size=1000, heredity=True, reg_clarity=0.1, loss_threshold=0.01, reg_mono=0.1,
          mono_increasing_list=(), mono_decreasing_list=(), mono_sample_size=1000,
          include_interaction_list=(), boundary_clip=True, normalize=True, verbose=False,
          n_jobs=10, device=None, random_state=0):
    import torch

    self.name = name
    GAMINet.__init__(
        self, loss_fn=getattr(torch.nn, self._LOSS)(reduction="none"),
        feature_names=feature_names, feature_types=feature_types, interact_num=interact_num,
        subnet_size_main_effect=subnet_size_main_effect,
        subnet_size_interaction=subnet_size_interaction, activation_func=activation_func,
        max_epochs=max_epochs, learning_rates=learning_rates, early_stop_thres=early_stop_thres,
        batch_size=batch_size, batch_size_inference=batch_size_inference,
        max_iter_per_epoch=max_iter_per_epoch, val_ratio=val_ratio, warm_start=warm_start,
        gam_sample_size=gam_sample_size, mlp_sample_size=mlp_sample_size, heredity=heredity,
        loss_threshold=loss_threshold, reg_clarity=reg_clarity, reg_mono=reg_mono,
        mono_sample_size=mono_sample_size, mono_increasing_list=mono_increasing_list,
        mono_decreasing_list=mono_decreasing_list, include_interaction_list=include_interaction_list,
        boundary_clip=boundary_clip, normalize=normalize, verbose=verbose, n_jobs=n_jobs,
        device=device, random_state=random_state)


_PARAMETERS_DOC = """
    Parameters
    ----------
    name : str, default=None
        Display name; None shows the class name.
    feature_names : list of str, default=None
        One name per column; None gives "X0", "X1", ...
    feature_types : list of str, default=None
        "numerical" or "categorical" per column; None makes every feature
        numerical. Categorical columns hold the codes 0 .. K-1.
    interact_num : int, default=10
        The largest number of screened interactions admitted to the second stage.
    subnet_size_main_effect : tuple of int, default=(20,)
        Hidden-layer widths of each main-effect subnetwork.
    subnet_size_interaction : tuple of int, default=(20, 20)
        Hidden-layer widths of each interaction subnetwork.
    activation_func : {"ReLU", "Sigmoid", "Tanh"}, default="ReLU"
    max_epochs : tuple of three int, default=(1000, 1000, 1000)
        Epoch limits of the main-effect, interaction and fine-tuning stages.
    learning_rates : tuple of three float, default=(0.001, 0.001, 0.0001)
        Adam learning rates of the three stages.
    early_stop_thres : tuple of three int or "auto", default=("auto", "auto", "auto")
        Early-stopping patience in epochs of the three stages.
    batch_size : int, default=1000
        Training mini-batch size, capped at the number of training rows.
    batch_size_inference : int, default=10000
        Batch size of evaluation and prediction.
    max_iter_per_epoch : int, default=100
        The largest number of mini-batches in one epoch.
    val_ratio : float, default=0.2
        Share of the rows held out for early stopping and pruning.
    warm_start : bool, default=True
        Start the subnetworks from a LightGBM teacher with linear leaves.
    gam_sample_size : int, default=5000
        The largest number of training rows a teacher is fitted on.
    mlp_sample_size : int, default=1000
        Simulated points per subnetwork in the warm starts.
    heredity : bool, default=True
        Screen only pairs that touch a main effect kept by pruning.
    reg_clarity : float, default=0.1
        Strength of the penalty that keeps interactions apart from their
        own features' main effects; on when above 0.
    loss_threshold : float, default=0.01
        Relative validation-loss tolerance when pruning to fewer effects.
    reg_mono : float, default=0.1
        Starting strength of the monotonicity penalty; on when above 0 and a
        monotonicity list is not empty. A fit raises its working copy
        ``reg_mono_`` while the monotonicity certificate fails.
    mono_increasing_list : tuple of str, default=()
        Names of the features constrained to be increasing.
    mono_decreasing_list : tuple of str, default=()
        Names of the features constrained to be decreasing.
    mono_sample_size : int, default=1000
        Random points per training batch for the monotonicity penalty.
    include_interaction_list : tuple of (str, str), default=()
        Pairs of feature names always included as interactions.
    boundary_clip : bool, default=True
        Clip inputs to the training range before they enter the network.
    normalize : bool, default=True
        Standardise numerical features with their mean and standard deviation.
    verbose : bool, default=False
        Print the training log.
    n_jobs : int, default=10
        CPU threads of the tensor library while fitting; -1 uses every
        processor. The thread count is restored when the fit ends.
    device : str, default=None
        Compute device; None chooses "mps", "cuda" or "cpu".
    random_state : int, default=0
        Seed of all randomness of a fit.

    Attributes
    ----------
    net_ : the trained network
    interaction_list_ : list of (int, int)
        Feature-index pairs of the fitted interactions.
    active_main_effect_index_, active_interaction_index_ : ndarray of int
        Effects kept by pruning, most important first.
    main_effect_val_loss_, interaction_val_loss_ : list of float
        Validation loss as the most important effects are added one by one.
    time_cost_ : list of (str, float)
        Seconds per stage, largest first.
"""


def _teacher_rows(estimator, x, y, sw, stratify):
    """The rows a teacher is fitted on: all, or a random ``gam_sample_size`` of them."""
    n_rows = x.shape[0]
    if estimator.gam_sample_size >= n_rows:
        return x, y, sw
    strata = None
    if stratify:
        _, counts = np.unique(y, return_counts=True)
        n_dropped = n_rows - estimator.gam_sample_size
        # A stratified split needs two rows per class and room for every
        # class on both sides; otherwise the rows are drawn plainly at random.
        if counts.min() >= 2 and min(n_dropped, estimator.gam_sample_size) >= len(counts):
            strata = y
    split = train_test_split(x, y, sw, test_size=estimator.gam_sample_size,
                             random_state=estimator.random_state, stratify=strata)
    return split[1], split[3], split[5]


@own_fit()
def _fit_teacher(estimator, xx, target, swsw, max_depth):
    """A linear-leaf LightGBM regressor on the network's input scale, decomposed into effects."""
    from ..wrappers.builtin.lightgbm import QoLGBMRegressor

    mu = estimator.mu_list_.cpu().numpy()
    std = estimator.std_list_.cpu().numpy()
    x_scaled = (xx - mu) / std
    # LightGBM takes every core unless told otherwise; on a few thousand rows
    # those threads mostly wait on each other.
    teacher = bound_model_threads(QoLGBMRegressor(linear_trees=True, max_depth=max_depth, verbose=-1),
                                  x_scaled.shape[0])
    teacher.fit(x_scaled, target, sample_weight=swsw)
    teacher.extract_model_info(X=x_scaled, feature_names=estimator.feature_names_,
                               feature_types=estimator.feature_types_)
    return teacher


def _effect_function(teacher, fidx, name, group):
    """The teacher's effect ``fidx`` as a function of the network-scale rows, or zeros."""
    if name in teacher.quorlin_effects_.get(group, {}):
        return lambda inputs: teacher.predict_effect(fidx=fidx, X=inputs)
    return lambda inputs: np.zeros(np.shape(inputs)[0], dtype=np.float64)


def _build_teacher_main_effect(estimator, classifier):
    x, y, sw = (t.cpu().numpy() for t in estimator.training_generator_.tensors[:3])
    if classifier:
        y = y * 4 - 2
    xx, yy, swsw = _teacher_rows(estimator, x, y, sw, stratify=classifier)
    teacher = _fit_teacher(estimator, xx, yy, swsw, max_depth=1)

    def marginal_effect(fidx):
        return _effect_function(teacher, fidx, estimator.feature_names_[fidx], "main_effect")

    surrogate_estimator = [marginal_effect(k) for k in range(estimator.n_features_in_)]
    return surrogate_estimator, teacher.quorlin_intercept_


def _build_teacher_interaction(estimator, classifier):
    x, y, sw = (t.cpu().numpy() for t in estimator.training_generator_.tensors[:3])
    xx, yy, swsw = _teacher_rows(estimator, x, y, sw, stratify=classifier)
    pred = estimator.get_raw_output(xx, main_effect=True, interaction=False)
    pred = pred.detach().cpu().numpy().ravel()
    if classifier:
        residual = yy - softmax(np.vstack([-pred, pred]).T / 2, copy=False)[:, 1]
    else:
        residual = yy - pred
    teacher = _fit_teacher(estimator, xx, residual, swsw, max_depth=2)

    def marginal_effect(feature_idx):
        i, j = feature_idx
        name = estimator.feature_names_[i] + " & " + estimator.feature_names_[j]
        return _effect_function(teacher, feature_idx, name, "interaction")

    surrogate_estimator = [marginal_effect(pair) for pair in estimator.interaction_list_]
    return surrogate_estimator, teacher.quorlin_intercept_


class QoGAMINetRegressor(RegressorMixin, GAMINet, ModelBaseRegressor):
    __doc__ = ("Explainable neural network of main effects and pairwise interactions, for regression.\n"
               + _PARAMETERS_DOC)

    _LOSS = "MSELoss"
    __init__ = _init

    def fit(self, X, y, sample_weight=None):
        """Fit in three stages: main effects, interactions, fine-tuning.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        with restored_thread_count():
            self._init_fit(X, y, sample_weight)
            return self._fit()

    def _build_teacher_main_effect(self):
        """One teacher function per feature and the teacher's intercept."""
        return _build_teacher_main_effect(self, classifier=False)

    def _build_teacher_interaction(self):
        """One teacher function per pair of ``interaction_list_`` and the teacher's intercept."""
        return _build_teacher_interaction(self, classifier=False)

    def _more_tags(self):
        return deepcopy({"_xfail_checks": _XFAIL_CHECKS})

    def __sklearn_tags__(self):
        return super().__sklearn_tags__()

    def _predict(self, X):
        """Predictions of the rows of X (float32)."""
        return _tensor_scores(self, X)


class QoGAMINetClassifier(ClassifierMixin, GAMINet, ModelBaseClassifier):
    __doc__ = ("Explainable neural network of main effects and pairwise interactions, for binary"
               " classification.\n" + _PARAMETERS_DOC)

    _LOSS = "BCEWithLogitsLoss"
    __init__ = _init

    def fit(self, X, y, sample_weight=None):
        """Fit in three stages: main effects, interactions, fine-tuning.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
            Two classes.
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        with restored_thread_count():
            self._init_fit(X, y, sample_weight, stratified=True)
            return self._fit()

    def _build_teacher_main_effect(self):
        """One teacher function per feature and the teacher's intercept (on the scale -2 .. 2)."""
        return _build_teacher_main_effect(self, classifier=True)

    def _build_teacher_interaction(self):
        """One teacher function per pair of ``interaction_list_`` and the teacher's intercept."""
        return _build_teacher_interaction(self, classifier=True)

    def _more_tags(self):
        return deepcopy({"binary_only": True, "_xfail_checks": _XFAIL_CHECKS})

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def _decision_function(self, X):
        """Raw scores: the log-odds of the second class (float32)."""
        return _tensor_scores(self, X)

    _predict_proba = _proba_from_log_odds
