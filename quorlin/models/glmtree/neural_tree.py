"""Neural trees: boosted depth-one GLM trees turned into a network of soft splits and fine-tuned.

Stage 1 fits a boosted GLM tree of depth one (or takes one the caller fitted).
Stage 2 converts its trees into ``BoostGLMTreeModule``, whose hard splits become
logistic gates, and fine-tunes the network by gradient descent with early
stopping, optionally under monotonicity constraints.

PyTorch is imported inside the methods that use it (and the network class is
loaded on first access), so that importing the model package stays fast.
"""
import copy

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.model_selection import train_test_split
from sklearn.utils.validation import check_is_fitted

from quorlin.utils._lazy import lazy_names

from .. import _checks
from .._inner_parameters import assigned_to_inner, read_inner_parameter
from ..base import (ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds, _store_effects, _tensor_helpers,
                    _tensor_scores, _torch)
from .glmtreeboost import QoGLMTreeBoostClassifier, QoGLMTreeBoostRegressor
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down
from lumaplot._streams import say

_REG_MONO_CAP = 100000.0
_REG_MONO_GROWTH = 1.2

# The model's own settings; every other parameter name belongs to the stage-1 booster.
_OWN_PARAMETERS = ("name", "estimator", "val_ratio", "verbose", "device", "random_state", "nn_temperature", "nn_lr",
                   "nn_max_epochs", "nn_n_epoch_no_change", "nn_batch_size", "feature_names", "reg_mono",
                   "mono_sample_size", "mono_increasing_list", "mono_decreasing_list")

_XFAIL_CHECKS = {"check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}


# The network subclasses torch.nn.Module, so it is defined where torch is loaded.
__getattr__, __dir__ = lazy_names(__name__, {"BoostGLMTreeModule": "._soft_split_network"})


def _positions(names, feature_names, argument):
    missing = [name for name in names if name not in feature_names]
    if missing:
        raise ValueError("%s names %s, which %s not among the feature names %s."
                         % (argument, missing, "is" if len(missing) == 1 else "are", list(feature_names)))
    return [feature_names.index(name) for name in names]


class NeuralTree(BaseEstimator):
    """Engine of the neural-tree regressor and classifier (see ``QoNeuralTreeRegressor``)."""

    # Its PyTorch network reads single precision.
    _single_precision = True

    # The booster's settings are reported among the model's parameters and set on it by
    # set_params: they read as attributes, and an assignment of one is the booster's, so that the
    # next fit uses it.
    def __getattr__(self, name):
        return read_inner_parameter(self, name)

    def __setattr__(self, name, value):
        if not assigned_to_inner(self, name, value, _OWN_PARAMETERS):
            super().__setattr__(name, value)

    def __init__(self, loss_fn, estimator, feature_names, nn_temperature, nn_lr, nn_max_epochs,
                 nn_n_epoch_no_change, nn_batch_size, reg_mono, mono_sample_size, mono_increasing_list,
                 mono_decreasing_list, val_ratio, verbose, device, random_state):
        super().__init__()
        self.loss_fn = loss_fn
        self.estimator = estimator
        self.feature_names = feature_names
        self.nn_temperature = nn_temperature
        self.nn_lr = nn_lr
        self.nn_max_epochs = nn_max_epochs
        self.nn_n_epoch_no_change = nn_n_epoch_no_change
        self.nn_batch_size = nn_batch_size
        self.reg_mono = reg_mono
        self.mono_sample_size = mono_sample_size
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.val_ratio = val_ratio
        self.verbose = verbose
        self.device = _tensor_helpers().get_torch_device(device)
        self.random_state = random_state

    # ------------------------------------------------------------------ stage 1 and conversion

    def _booster_fitted_elsewhere(self):
        """Whether the booster was fitted before this model got it: such a booster is used as it
        is. A booster this model fitted in an earlier fit is fitted again on the new data."""
        try:
            check_is_fitted(self.estimator)
        except Exception:
            return False
        return self.estimator is not getattr(self, "_own_booster", None)

    @own_fit()
    def _stage_one(self, X, y, sample_weight):
        if self._booster_fitted_elsewhere():
            if self.verbose:
                say("#### #### QoNeuralTree Training Stage 1: Use Fitted QoGLMTreeBoost ####")
            return
        if self.verbose:
            say("#### QoNeuralTree Training Stage 1: Train QoGLMTreeBoost ####")
        self.estimator.fit(X, y, sample_weight)
        self._own_booster = self.estimator

    def _convert_trees(self, n_features):
        self.coefs_list_ = []
        self.intercepts_list_ = []
        self.split_threshold_list_ = []
        self.split_feature_indice_list_ = []
        self.n_estimators_ = len(self.estimator.estimators_)
        self.lr_list_ = list(self.estimator.learning_rates_[:self.n_estimators_])
        for est in self.estimator.estimators_:
            if len(est.tree_) == 3:
                root = est.tree_[1]
                self.split_feature_indice_list_.append(root["feature"])
                self.split_threshold_list_.append(root["threshold"])
                leaves = [leaf for leaf in est.leaf_estimators_.values() if leaf is not None]
                if len(leaves) != 2:
                    raise ValueError("A split tree of the booster needs a linear model in each of its two leaves.")
                coefs = [np.ravel(leaf.coef_) for leaf in leaves]
                intercepts = [np.ravel(leaf.intercept_) for leaf in leaves]
            elif len(est.tree_) == 1:
                leaf = est.leaf_estimators_[1]
                self.split_feature_indice_list_.append(0)
                self.split_threshold_list_.append(0)
                coefs = [np.ravel(leaf.coef_)] * 2
                intercepts = [np.ravel(leaf.intercept_)] * 2
            else:
                raise ValueError("The booster's trees must have depth one (one split or none); a tree has %d nodes."
                                 % len(est.tree_))
            self.coefs_list_.append(np.column_stack(coefs).reshape(n_features, 2))
            self.intercepts_list_.append(np.vstack(intercepts).reshape(2, 1))

    def _init_fit(self, X, y, sample_weight=None):
        torch = _torch()
        helpers = _tensor_helpers()
        from ._soft_split_network import BoostGLMTreeModule

        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        n_features = X.shape[1]
        if self.feature_names is None:
            self.feature_names_ = ["X" + str(i) for i in range(n_features)]
        else:
            self.feature_names_ = copy.deepcopy(self.feature_names)

        def tensor(values):
            return torch.tensor(values, dtype=torch.float32, device=self.device)

        self.min_value_ = tensor(np.min(X, axis=0))
        self.max_value_ = tensor(np.max(X, axis=0))
        increasing, decreasing = list(self.mono_increasing_list), list(self.mono_decreasing_list)
        self.monotonicity_ = len(increasing) + len(decreasing) > 0 and self.reg_mono > 0
        self.mono_increasing_list_index_ = _positions(increasing, self.feature_names_, "mono_increasing_list")
        self.mono_decreasing_list_index_ = _positions(decreasing, self.feature_names_, "mono_decreasing_list")

        self._stage_one(X, y, sample_weight)

        tr_x, val_x, tr_y, val_y, tr_sw, val_sw = train_test_split(
            X, y, sample_weight, test_size=self.val_ratio, random_state=self.random_state)
        batch = min(self.nn_batch_size, tr_x.shape[0])
        self.training_generator_ = helpers.FastTensorDataLoader(
            tensor(tr_x), tensor(tr_y), tensor(tr_sw), batch_size=batch, shuffle=True)
        self.validation_generator_ = helpers.FastTensorDataLoader(
            tensor(val_x), tensor(val_y), tensor(val_sw), batch_size=batch, shuffle=False)
        helpers.set_seed(self.random_state)

        self._convert_trees(self.n_features_in_)
        self.net_ = BoostGLMTreeModule(
            self.n_features_in_, self.n_estimators_, self.split_feature_indice_list_, self.split_threshold_list_,
            self.coefs_list_, self.intercepts_list_, self.lr_list_, activation_func=torch.sigmoid,
            temperature=self.nn_temperature, mono_increasing_list=self.mono_increasing_list_index_,
            mono_decreasing_list=self.mono_decreasing_list_index_, device=self.device)
        self.best_loss_ = np.inf
        self.no_improved_count_ = 0
        self.train_epoch_loss_ = []
        self.valid_epoch_loss_ = []

    # ------------------------------------------------------------------ stage 2

    def _loss_of(self, tensors):
        torch = _torch()
        x, y, w = tensors
        pred = self.get_aggregate_output(x).ravel()
        loss = torch.mean(self.loss_fn(pred, y.ravel()) * w.ravel())
        return loss.cpu().detach().numpy().ravel()[0]

    def _evaluate(self):
        """Weighted mean loss of the network on the validation rows."""
        return self._loss_of(self.validation_generator_.tensors[:3])

    def _check_improvement(self):
        last = self.valid_epoch_loss_[-1]
        if self.best_loss_ > last:
            self.best_loss_ = last
            self.no_improved_count_ = 0
        else:
            self.no_improved_count_ += 1

    def _simulated_rows(self, seed, size):
        rng = np.random.default_rng(seed)
        return rng.uniform(self.min_value_.cpu().numpy(), self.max_value_.cpu().numpy(),
                           size=(size, self.n_features_in_))

    def _train_epoch(self, optimizer, epoch):
        torch = _torch()
        self.net_.train()
        size, total, regularization = 0.0, 0.0, 0.0
        for batch_no, (rows, targets, weights) in enumerate(self.training_generator_):
            optimizer.zero_grad(set_to_none=True)
            rows, targets, weights = rows.to(self.device), targets.to(self.device).ravel(), \
                weights.to(self.device).ravel()
            pred = self.net_(rows, sample_weight=weights, monotonicity=self.monotonicity_).ravel()
            if self.monotonicity_:
                seed = None if self.random_state is None else self.random_state * epoch + batch_no
                term = self.reg_mono * self.net_.mono_loss
                simulated = torch.tensor(self._simulated_rows(seed, self.mono_sample_size), dtype=torch.float32,
                                         device=self.device)
                self.net_(simulated, monotonicity=self.monotonicity_)
                term = term + self.reg_mono * self.net_.mono_loss
                term.backward(retain_graph=True)
                regularization = term.cpu().detach().numpy()
            loss = torch.mean(self.loss_fn(pred, targets) * weights)
            loss.backward()
            optimizer.step()
            size += rows.shape[0]
            total += loss.cpu().detach().numpy() * rows.shape[0]
        return total / size, regularization

    def fit(self, X, y, sample_weight=None):
        """Fit the stage-1 booster (unless it came fitted), convert it and fine-tune the network.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        torch = _torch()
        # The rows' count without NumPy's functions, which an array-like may refuse before conversion.
        with _tensor_helpers().torch_threads_for(_checks.n_rows(X) or 1):
            self._init_fit(X, y, sample_weight)
            optimizer = torch.optim.Adam(self.net_.parameters(), lr=self.nn_lr)
            if self.verbose:
                train_loss = self._loss_of(self.training_generator_.tensors[:3])
                validation_loss = self._evaluate()
                say("#### QoNeuralTree Training Stage 2: Fine-tuning via Gradient Descent ####")
                say("Initial training and validation loss: %0.4f and %0.4f"
                      % (np.round(train_loss, 4), np.round(validation_loss, 4)))
            stopped = False
            for epoch in range(self.nn_max_epochs):
                train_loss, regularization = self._train_epoch(optimizer, epoch)
                validation_loss = self._evaluate()
                self.train_epoch_loss_.append(train_loss)
                self.valid_epoch_loss_.append(validation_loss)
                self._check_improvement()
                if self.verbose:
                    if self.monotonicity_:
                        say("Epoch %d: Train loss %0.4f, Validation loss %0.4f, Monotonicity loss %0.4f"
                              % (epoch, train_loss, validation_loss, regularization))
                    else:
                        say("Epoch %d: Train loss %0.4f, Validation loss %0.4f"
                              % (epoch, train_loss, validation_loss))
                if self.no_improved_count_ > self.nn_n_epoch_no_change:
                    if not self.monotonicity_ or self.certify_mono():
                        if self.verbose:
                            say("Training is terminated as validation loss stops decreasing.")
                        stopped = True
                        break
                    self.reg_mono = min(self.reg_mono * _REG_MONO_GROWTH, _REG_MONO_CAP)
            if not stopped and self.verbose:
                say("Training is terminated as max_epoch is reached.")
        return self

    def get_mono_loss(self, x, sample_weight=None):
        """Mean monotonicity penalty of the network over the rows of ``x``.

        Parameters
        ----------
        x : array-like, reshaped to rows of ``n_features_in_`` values
        sample_weight : array-like of one weight per row of ``x``, default=None
            Every batch is weighted by the weights of its own rows.

        Returns
        -------
        float
        """
        torch = _torch()
        helpers = _tensor_helpers()
        self.net_.eval()
        rows = torch.tensor(np.asarray(x).reshape(-1, self.n_features_in_), dtype=torch.float32, device=self.device)
        n_rows = rows.shape[0]
        tensors = [rows]
        if sample_weight is not None:
            weights = np.ravel(np.asarray(sample_weight, dtype=np.float32))
            if weights.shape[0] != n_rows:
                raise ValueError("sample_weight has %d values for %d rows." % (weights.shape[0], n_rows))
            tensors.append(torch.tensor(weights, device=self.device))
        batch = int(min(self.nn_batch_size, n_rows))
        total = 0.0
        for batch_tensors in helpers.FastTensorDataLoader(*tensors, batch_size=batch, shuffle=False):
            weights = batch_tensors[1] if len(batch_tensors) > 1 else None
            self.net_(batch_tensors[0], sample_weight=weights, monotonicity=True)
            total += batch_tensors[0].shape[0] * self.net_.mono_loss.cpu().detach().numpy()
        return total / n_rows

    def certify_mono(self, n_samples=10000):
        """Whether no sampled point of the training box shows a slope of the forbidden sign.

        Parameters
        ----------
        n_samples : int, default=10000
            Points drawn uniformly in the box of the training rows.
        """
        rng = np.random.default_rng(self.random_state)
        x = rng.uniform(self.min_value_.cpu().numpy(), self.max_value_.cpu().numpy(),
                        size=(n_samples, self.n_features_in_))
        return self.get_mono_loss(x) <= 0

    # ------------------------------------------------------------------ outputs and interpretation

    def get_aggregate_output(self, X):
        """The network's raw output of every row, an (n, 1) float32 tensor on the device.

        Parameters
        ----------
        X : array-like or torch.Tensor of shape (n_samples, n_features)
            The rows.
        """
        torch = _torch()
        helpers = _tensor_helpers()
        with torch.no_grad():
            self.net_.eval()
            if isinstance(X, torch.Tensor):
                inputs = X
            else:
                inputs = torch.tensor(np.asarray(X).astype(np.float32), device=self.device)
            n_rows = inputs.shape[0]
            if n_rows == 0:
                return torch.zeros((0, 1), dtype=torch.float32, device=self.device)
            batch = int(min(10 * self.nn_batch_size, n_rows))
            outputs = [self.net_(rows).detach()
                       for (rows,) in helpers.FastTensorDataLoader(inputs, batch_size=batch, shuffle=False)]
            return torch.vstack(outputs)

    def get_sparsity(self, x):
        """Share of the soft-split weights that are exactly 0 or exactly 1.

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows.
        """
        torch = _torch()
        self.net_.eval()
        inputs = torch.tensor(np.asarray(x), dtype=torch.float, device=self.device)
        indicator = self.net_.get_segment_indicator(inputs).detach().cpu().numpy()
        return float(np.mean((indicator == 0) | (indicator == 1)))

    def extract_model_info(self, X, feature_names, feature_types):
        """Decompose the fitted network into main effects and interactions.

        Sets ``quorlin_effects_``, ``quorlin_intercept_`` and ``predict_effect``.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            Training features.
        feature_names, feature_types : list of str
        """
        from quorlin.models._unwrap.tree_linear.extractor.neural_tree import InterpretNeuralTree

        unwrapper = InterpretNeuralTree(model=self, feature_names=feature_names, feature_types=feature_types,
                                        purification=True)
        _store_effects(self, unwrapper, X)

    def interpret(self, dataset):
        """Functional-ANOVA interpretation of the fitted network on a data set.

        Parameters
        ----------
        dataset : DataSet
            Its training split is decomposed.

        Returns
        -------
        InterpretFANOVA
        """
        InterpretFANOVA = handed_down("InterpretFANOVA")

        if dataset.train_x is None:
            raise ValueError("The data set has no training split: call set_random_split() first.")
        self.extract_model_info(X=dataset.train_x, feature_names=dataset.feature_names,
                                feature_types=dataset.feature_types)
        return InterpretFANOVA(model=self, dataset=dataset)


# ---------------------------------------------------------------------- public estimators


def _parameters(self, deep=True):
    """The model's settings, then the stage-1 booster's parameters.

    Parameters
    ----------
    deep : bool, default=True
        Not consulted: the booster's parameters are always included.

    Returns
    -------
    dict
        The model's own settings (``name``, ``estimator``, ``val_ratio``,
        ``verbose``, ``device``, ``random_state``, the ``nn_`` settings,
        ``feature_names``, ``reg_mono``, ``mono_sample_size`` and the two
        monotonicity lists), then those of the booster's parameters whose names
        the model does not use itself.
    """
    params = {key: getattr(self, key, None) for key in _OWN_PARAMETERS}
    for key, value in self.estimator.get_params().items():
        params.setdefault(key, value)
    return params


def _set_parameters(self, **params):
    """Set the model's own settings on the model and every other parameter on the booster.

    Parameters
    ----------
    **params
        The settings and booster parameters by name.

    Returns
    -------
    self
    """
    for key, value in params.items():
        if key in _OWN_PARAMETERS:
            setattr(self, key, value)
        else:
            self.estimator.set_params(**{key: value})
    return self


def _construct(self, name, estimator, val_ratio, verbose, device, random_state, feature_names, nn_temperature, nn_lr,
               nn_max_epochs, nn_n_epoch_no_change, nn_batch_size, reg_mono, mono_sample_size, mono_increasing_list,
               mono_decreasing_list, kwargs):
    torch = _torch()
    booster_class = self._BOOSTER
    self.name = name
    if estimator is None:
        estimator = booster_class(max_depth=1, val_ratio=val_ratio, verbose=verbose, random_state=random_state,
                                  **kwargs)
    elif not isinstance(estimator, booster_class):
        raise ValueError("estimator must be an instance of %s." % booster_class.__name__)
    NeuralTree.__init__(
        self, estimator=estimator, loss_fn=getattr(torch.nn, self._LOSS)(reduction="none"),
        feature_names=feature_names, nn_temperature=nn_temperature, nn_lr=nn_lr, nn_max_epochs=nn_max_epochs,
        nn_n_epoch_no_change=nn_n_epoch_no_change, nn_batch_size=nn_batch_size, reg_mono=reg_mono,
        mono_sample_size=mono_sample_size, mono_increasing_list=mono_increasing_list,
        mono_decreasing_list=mono_decreasing_list, val_ratio=val_ratio, verbose=verbose, device=device,
        random_state=random_state)


_PARAMETERS_DOC = """
    Parameters
    ----------
    name : str, default=None
        Display name; None shows the class name.
    estimator : %(booster)s, default=None
        The stage-1 booster of depth one. One fitted before it is given is used
        as it is; otherwise (None makes a new one) it is fitted by every fit.
    %(third)s
    verbose : bool, default=False
        Print the progress of both stages.
    device : str, default=None
        Compute device; None chooses "mps", "cuda" or "cpu". Stored resolved.
    random_state : int, default=0
        Seed of the validation split, the generators and the simulated rows.
    nn_temperature : float, default=0.0001
        Temperature of the soft splits.
    nn_lr : float, default=0.0001
        Learning rate of the fine-tuning.
    nn_max_epochs : int, default=200
        The largest number of fine-tuning epochs.
    nn_n_epoch_no_change : int, default=10
        Fine-tuning stops after more than this many epochs without a new best
        validation loss (and, with monotonicity constraints, once certified).
    nn_batch_size : int, default=200
        Rows per fine-tuning batch; prediction runs in batches ten times as large.
    reg_mono : float, default=0.1
        Weight of the monotonicity penalty; a fit raises it (by 1.2 per epoch,
        up to 100000) while the fitted network fails its certification.
    mono_sample_size : int, default=1000
        Simulated rows per training batch for the monotonicity penalty.
    mono_increasing_list, mono_decreasing_list : tuple of str, default=()
        Features whose effect must not decrease, must not increase.
    **kwargs
        Settings of a new booster (``n_estimators``, ``reg_lambda``, ...), used
        only when ``estimator`` is None.

    Attributes
    ----------
    net_ : BoostGLMTreeModule
        The fine-tuned network.
"""
_VAL_RATIO_DOC = ("val_ratio : float, default=0.2\n        Share of the rows held out for validation; also given to a "
                  "new booster.")
_FEATURE_NAMES_DOC = "feature_names : list of str, default=None\n        Feature names; None gives \"X0\", \"X1\", ..."


class QoNeuralTreeRegressor(RegressorMixin, NeuralTree, ModelBaseRegressor):
    __doc__ = ("Boosted depth-one GLM trees as a fine-tuned network of soft splits, for regression.\n"
               + _PARAMETERS_DOC % {"booster": "QoGLMTreeBoostRegressor", "third": _VAL_RATIO_DOC + "\n    "
                                    + _FEATURE_NAMES_DOC})

    _BOOSTER = QoGLMTreeBoostRegressor
    _LOSS = "MSELoss"
    get_params = _parameters
    set_params = _set_parameters

    def __init__(self, name=None, estimator=None, val_ratio=0.2, verbose=False, device=None, random_state=0,
                 feature_names=None, nn_temperature=0.0001, nn_lr=0.0001, nn_max_epochs=200,
                 nn_n_epoch_no_change=10, nn_batch_size=200, reg_mono=0.1, mono_sample_size=1000,
                 mono_increasing_list=(), mono_decreasing_list=(), **kwargs):
        _construct(self, name, estimator, val_ratio, verbose, device, random_state, feature_names, nn_temperature,
                   nn_lr, nn_max_epochs, nn_n_epoch_no_change, nn_batch_size, reg_mono, mono_sample_size,
                   mono_increasing_list, mono_decreasing_list, kwargs)

    def _more_tags(self):
        return copy.deepcopy({"_xfail_checks": _XFAIL_CHECKS})

    def __sklearn_tags__(self):
        # The tags of the bases: the older hook above serves scikit-learn before 1.6.
        return super().__sklearn_tags__()

    def _predict(self, X):
        """Predictions of the rows of X (float32)."""
        return _tensor_scores(self, X, "get_aggregate_output")


class QoNeuralTreeClassifier(ClassifierMixin, NeuralTree, ModelBaseClassifier):
    __doc__ = ("Boosted depth-one GLM trees as a fine-tuned network of soft splits, for binary classification.\n"
               + _PARAMETERS_DOC % {"booster": "QoGLMTreeBoostClassifier", "third": _FEATURE_NAMES_DOC + "\n    "
                                    + _VAL_RATIO_DOC})

    _BOOSTER = QoGLMTreeBoostClassifier
    _LOSS = "BCEWithLogitsLoss"
    get_params = _parameters
    set_params = _set_parameters

    def __init__(self, name=None, estimator=None, feature_names=None, val_ratio=0.2, verbose=False, device=None,
                 random_state=0, nn_temperature=0.0001, nn_lr=0.0001, nn_max_epochs=200, nn_n_epoch_no_change=10,
                 nn_batch_size=200, reg_mono=0.1, mono_sample_size=1000, mono_increasing_list=(),
                 mono_decreasing_list=(), **kwargs):
        _construct(self, name, estimator, val_ratio, verbose, device, random_state, feature_names, nn_temperature,
                   nn_lr, nn_max_epochs, nn_n_epoch_no_change, nn_batch_size, reg_mono, mono_sample_size,
                   mono_increasing_list, mono_decreasing_list, kwargs)

    def _more_tags(self):
        return copy.deepcopy({"binary_only": True, "_xfail_checks": _XFAIL_CHECKS})

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def _decision_function(self, X):
        """Raw scores: the log-odds of the second class (float32)."""
        return _tensor_scores(self, X, "get_aggregate_output")

    _predict_proba = _proba_from_log_odds
