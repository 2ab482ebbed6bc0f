"""The GAMI-Net training engine: data preparation, the network, warm starts,
three training stages with pruning and interaction screening, the clarity and
monotonicity measures, inference and the functional-ANOVA description.

PyTorch and the interaction ranking are imported inside the methods that use
them, so that importing the model package stays fast.
"""
import contextlib
import os
import time
from copy import deepcopy
from itertools import combinations

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.model_selection import train_test_split

from quorlin.utils._tolerance import without_spread
from quorlin.utils.constants import CATEGORICAL, NUMERICAL

from .._checks import width_error
from ..base import _tensor_helpers, _torch, interpreted
from quorlin.utils._handed_down import handed_down
from lumaplot._streams import say

_TIME_COST_KEYS = (
    "warm_start_main_effect",
    "fit_main_effect",
    "prune_main_effect",
    "get_interaction_list",
    "add_interaction",
    "warm_start_interaction",
    "fit_interaction",
    "prune_interaction",
    "fine_tune_all",
)

_FEATURE_COUNT_MESSAGE = ("The number of features in predict is\n" + " " * 21
                          + "different from the number of features in fit")

_REG_MONO_CAP = 100000.0


def resolve_thread_count(n_jobs):
    """The intra-operation thread count for ``n_jobs``: -1 means every processor."""
    if n_jobs == -1:
        return os.cpu_count() or 1
    return n_jobs


@contextlib.contextmanager
def restored_thread_count():
    """Give the tensor library back the intra-operation thread count it had before."""
    torch = _torch()
    before = torch.get_num_threads()
    try:
        yield
    finally:
        torch.set_num_threads(before)


def pruned_count(losses, loss_threshold):
    """How many top-ranked effects to keep, given the validation loss of each count.

    The fewest whose loss is strictly below the best loss times
    (1 + ``loss_threshold``); the first count reaching the best loss when the
    best loss is not positive or no count qualifies.
    """
    best = np.min(losses)
    chosen = int(np.argmin(losses))
    if best > 0:
        qualified = [k for k, loss in enumerate(losses) if loss / best - 1 < loss_threshold]
        if qualified:
            chosen = qualified[0]
    return chosen


def patience(early_stop_thres, n_features, n_batches, batch_size):
    """Early-stopping patience in epochs: the given number, or the "auto" rule."""
    if early_stop_thres == "auto":
        return max(5, min(int(5000 * n_features / (n_batches * batch_size)), 100))
    return early_stop_thres


_STAGES = "the main-effect, interaction and fine-tuning stages"


def _three(value):
    return isinstance(value, (tuple, list, np.ndarray)) and len(value) == 3


def _whole(value):
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))


def check_stage_settings(max_epochs, learning_rates, early_stop_thres):
    """Refuse, by name, per-stage settings that are not one entry for each of the three stages
    (a lone number, say), before anything of a fit changes."""
    if not _three(max_epochs) or not all(_whole(value) for value in max_epochs):
        raise ValueError("max_epochs must be three whole numbers, the epoch limits of " + _STAGES + ", such as "
                         "(5, 5, 5) (0 skips a stage); got " + repr(max_epochs) + ".")
    if not _three(learning_rates) or not all(isinstance(value, (int, float, np.number))
                                             and not isinstance(value, (bool, np.bool_)) for value in learning_rates):
        raise ValueError("learning_rates must be three numbers, the learning rates of " + _STAGES
                         + ", such as (0.001, 0.001, 0.0001); got " + repr(learning_rates) + ".")
    if not _three(early_stop_thres) or not all(_whole(value) or (isinstance(value, str) and value == "auto")
                                               for value in early_stop_thres):
        raise ValueError("early_stop_thres must be three entries, each a whole number of epochs or \"auto\", the early-stopping patience of " + _STAGES + ", such as "
                         "(\"auto\", \"auto\", \"auto\"); got " + repr(early_stop_thres) + ".")


def selected_pairs(ranked, forced, n_forced_given, interact_num, n_features):
    """The interaction pairs: every forced pair plus the top of the ranking, up to the cap.

    Parameters
    ----------
    ranked : list of (int, int)
        Screened pairs, strongest first.
    forced : list of (int, int)
        Forced pairs without duplicates.
    n_forced_given : int
        Number of forced pairs as the user gave them, duplicates counted.
    interact_num : int
    n_features : int

    Returns
    -------
    list of (int, int)
        Distinct pairs, forced ones first, then ranked ones in rank order.
    """
    cap = min(interact_num + len(forced), n_features * (n_features - 1) // 2)
    first_take = cap - n_forced_given
    taken = list(ranked[:first_take]) if first_take > 0 else []
    chosen = list(dict.fromkeys(list(forced) + taken))
    if cap > len(chosen):
        begin = max(first_take, 0)
        refill = list(ranked[begin:begin + cap - len(chosen)])
        chosen = list(dict.fromkeys(chosen + refill))
    return chosen


class GAMINet(BaseEstimator):
    """Training engine of the GAMI-Net models.

    Not used on its own: the public estimators join it to the model base
    classes, hand it the loss and provide the teacher models of the warm
    starts (``_build_teacher_main_effect`` and ``_build_teacher_interaction``).

    Parameters
    ----------
    loss_fn : torch.nn.Module
        Element-wise loss without reduction, prediction first, target second.
    feature_names : list of str, default=None
    feature_types : list of str, default=None
        "numerical" or "categorical" for every column.
    interact_num : int, default=10
    subnet_size_main_effect : tuple of int, default=(20,)
    subnet_size_interaction : tuple of int, default=(20, 20)
    activation_func : {"ReLU", "Sigmoid", "Tanh"}, default="ReLU"
    max_epochs : tuple of three int, default=(1000, 1000, 1000)
    learning_rates : tuple of three float, default=(0.001, 0.001, 0.0001)
    early_stop_thres : tuple of three int or "auto", default=("auto", "auto", "auto")
    batch_size : int, default=1000
    batch_size_inference : int, default=10000
    max_iter_per_epoch : int, default=100
    val_ratio : float, default=0.2
    warm_start : bool, default=True
    gam_sample_size : int, default=5000
    mlp_sample_size : int, default=1000
    heredity : bool, default=True
    loss_threshold : float, default=0.0
    reg_clarity : float, default=0.1
    reg_mono : float, default=0.1
        Starting strength of the monotonicity penalty; a fit raises its own
        working copy ``reg_mono_`` when the monotonicity certificate fails.
    mono_sample_size : int, default=1000
    mono_increasing_list, mono_decreasing_list : tuple of str, default=()
    include_interaction_list : tuple of (str, str), default=()
    boundary_clip : bool, default=True
    normalize : bool, default=True
    verbose : bool, default=False
    n_jobs : int, default=10
        Intra-operation threads of the tensor library during a fit; -1 uses
        every processor. The thread count in force before the fit is restored
        afterwards.
    device : str, default=None
        Stored resolved: None becomes "mps", "cuda" or "cpu".
    random_state : int or None, default=0
    """

    ACTIVATIONS = ["ReLU", "Sigmoid", "Tanh"]
    # The model base checks the number of columns first; it says it in these words.
    _feature_count_message = _FEATURE_COUNT_MESSAGE

    # Its PyTorch networks read single precision.
    _single_precision = True

    def __init__(self, loss_fn, feature_names=None, feature_types=None, interact_num=10,
                 subnet_size_main_effect=(20,), subnet_size_interaction=(20, 20),
                 activation_func="ReLU", max_epochs=(1000, 1000, 1000),
                 learning_rates=(0.001, 0.001, 0.0001), early_stop_thres=("auto", "auto", "auto"),
                 batch_size=1000, batch_size_inference=10000, max_iter_per_epoch=100,
                 val_ratio=0.2, warm_start=True, gam_sample_size=5000, mlp_sample_size=1000,
                 heredity=True, loss_threshold=0.0, reg_clarity=0.1, reg_mono=0.1,
                 mono_sample_size=1000, mono_increasing_list=(), mono_decreasing_list=(),
                 include_interaction_list=(), boundary_clip=True, normalize=True,
                 verbose=False, n_jobs=10, device=None, random_state=0):
        self.loss_fn = loss_fn
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.interact_num = interact_num
        self.subnet_size_main_effect = subnet_size_main_effect
        self.subnet_size_interaction = subnet_size_interaction
        self.activation_func = activation_func
        self.max_epochs = max_epochs
        self.learning_rates = learning_rates
        self.early_stop_thres = early_stop_thres
        self.batch_size = batch_size
        self.batch_size_inference = batch_size_inference
        self.max_iter_per_epoch = max_iter_per_epoch
        self.val_ratio = val_ratio
        self.warm_start = warm_start
        self.gam_sample_size = gam_sample_size
        self.mlp_sample_size = mlp_sample_size
        self.heredity = heredity
        self.loss_threshold = loss_threshold
        self.reg_clarity = reg_clarity
        self.reg_mono = reg_mono
        self.mono_sample_size = mono_sample_size
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.include_interaction_list = include_interaction_list
        self.boundary_clip = boundary_clip
        self.normalize = normalize
        self.verbose = verbose
        self.n_jobs = n_jobs
        self.device = _tensor_helpers().get_torch_device(device)
        self.random_state = random_state

    # ------------------------------------------------------------------
    # Inference
    # ------------------------------------------------------------------

    def _evaluate(self, main_effect=True, interaction=True):
        """Validation loss: the plain mean of row loss times row weight."""
        torch = _torch()
        x, y, w = self.validation_generator_.tensors[:3]
        pred = self.get_raw_output(x, main_effect=main_effect, interaction=interaction)
        loss = torch.mean(self.loss_fn(pred.ravel(), y.ravel()) * w.ravel())
        return np.float32(loss.detach().cpu().numpy())

    def _batched(self, x, call):
        """Apply ``call`` to consecutive inference batches of ``x`` and stack the results."""
        torch = _torch()
        if np.shape(x)[1] != self.n_features_in_:
            raise width_error(type(self).__name__, np.shape(x)[1], self.n_features_in_, _FEATURE_COUNT_MESSAGE)
        self.net_.eval()
        if torch.is_tensor(x):
            x = x.reshape(-1, self.n_features_in_)
        else:
            x = np.asarray(x, dtype=np.float32).reshape(-1, self.n_features_in_)
            x = torch.tensor(x, dtype=torch.float32, device=self.device)
        batch_size = int(min(self.batch_size_inference, x.shape[0]))
        loader = _tensor_helpers().FastTensorDataLoader(x, batch_size=batch_size, shuffle=False)
        with torch.no_grad():
            return torch.vstack([call(batch).detach() for (batch,) in loader])

    def get_raw_output(self, x, main_effect=True, interaction=True):
        """The network's additive output before any link function.

        Parameters
        ----------
        x : ndarray or torch.Tensor of shape (n_samples, n_features)
        main_effect, interaction : bool
            Which effects are added to the output bias.

        Returns
        -------
        torch.Tensor of shape (n_samples, 1)
            On the compute device, without gradient history.
        """
        return self._batched(x, lambda batch: self.net_(
            batch, sample_weight=None, main_effect=main_effect, interaction=interaction,
            clarity=False, monotonicity=False))

    def predict_main_effect(self, x):
        """Main-effect outputs, one column per feature (float32 array).

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        return self._batched(x, self.net_.forward_main_effect).cpu().numpy()

    def predict_interaction(self, x):
        """Interaction outputs, one column per pair of ``interaction_list_`` (float32 array).

        Parameters
        ----------
        x : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        if np.shape(x)[1] != self.n_features_in_:
            raise width_error(type(self).__name__, np.shape(x)[1], self.n_features_in_, _FEATURE_COUNT_MESSAGE)
        if not self.n_interactions_ > 0:
            return np.empty((np.shape(x)[0], 0))
        return self._batched(x, self.net_.forward_interaction).cpu().numpy()

    # ------------------------------------------------------------------
    # Ranking, centring and pruning
    # ------------------------------------------------------------------

    @staticmethod
    def _rank(norms, as_list):
        norms = np.abs(np.asarray(norms, dtype=float).reshape(-1, 1))
        total = np.sum(norms)
        if total > 0:
            scales = (norms / total).ravel()
            scales = scales.tolist() if as_list else scales
        else:
            scales = [0] * len(norms)
        # A stable ascending sort, reversed: equal scales come higher index first.
        sorted_index = np.argsort(scales, kind="stable")[::-1]
        return sorted_index, scales

    def _get_main_effect_rank(self):
        """Main effects by component scale, largest first: (sorted_index, scales)."""
        return self._rank(self.main_effect_norm_, as_list=True)

    def _get_interaction_rank(self):
        """Interactions by component scale, largest first: (sorted_index, scales)."""
        if self.n_interactions_ > 0:
            return self._rank(self.interaction_norm_, as_list=False)
        return np.array([]), []

    def _get_all_active_rank(self):
        """Both kinds of effect ranked together; interaction j sits at position n_features_in_ + j."""
        if self.n_interactions_ > 0:
            interaction_norm = np.reshape(self.interaction_norm_, (-1, 1))
        else:
            interaction_norm = np.empty((0, 1))
        norms = np.vstack([np.reshape(self.main_effect_norm_, (-1, 1)), interaction_norm])
        return self._rank(norms, as_list=False)

    def _center_main_effects(self, main_effect_mean):
        """Move each main effect's training mean into the output bias."""
        torch = _torch()
        net = self.net_
        main_effect_mean = np.asarray(main_effect_mean, dtype=np.float64).ravel()
        bias = net.output_bias.detach().cpu().numpy().astype(np.float64)
        weights = (net.main_effect_switcher * net.main_effect_weights).detach().cpu().numpy().ravel()
        with torch.no_grad():
            if self.nfeature_index_list_:
                index = self.nfeature_index_list_
                last = net.main_effect_blocks.nsubnets.all_biases[-1]
                shift = torch.tensor(main_effect_mean[index].reshape(-1, 1), dtype=torch.float32,
                                     device=self.device)
                last.data = last.data - shift
                bias = bias + np.sum(main_effect_mean[index] * weights[index])
            for i, f in enumerate(self.cfeature_index_list_):
                global_bias = net.main_effect_blocks.csubnets.global_bias[i]
                global_bias.data = global_bias.data - float(main_effect_mean[f])
                bias = bias + main_effect_mean[f] * weights[f]
            net.output_bias.data = torch.tensor(bias, dtype=torch.float32, device=self.device)

    def _center_interactions(self, interaction_mean):
        """Move each interaction's training mean into the output bias."""
        torch = _torch()
        net = self.net_
        interaction_mean = np.asarray(interaction_mean, dtype=np.float64).ravel()
        bias = net.output_bias.detach().cpu().numpy().astype(np.float64)
        weights = (net.interaction_switcher * net.interaction_weights).detach().cpu().numpy().ravel()
        with torch.no_grad():
            last = net.interaction_blocks.subnets.all_biases[-1]
            shift = torch.tensor(interaction_mean.reshape(-1, 1), dtype=torch.float32, device=self.device)
            last.data = last.data - shift
            bias = bias + np.sum(interaction_mean * weights)
            net.output_bias.data = torch.tensor(bias, dtype=torch.float32, device=self.device)

    def _prune(self, switcher, sorted_index, interaction):
        """Validation losses with the top k effects switched on, for k = 0 .. n, and the chosen count."""
        torch = _torch()
        n_effects = switcher.shape[0]
        losses = []
        mask = torch.zeros((n_effects, 1), dtype=torch.float32, device=self.device)
        switcher.data = mask.clone()
        losses.append(self._evaluate(main_effect=True, interaction=interaction))
        for k in range(1, n_effects + 1):
            mask = torch.zeros((n_effects, 1), dtype=torch.float32, device=self.device)
            mask[[int(i) for i in sorted_index[:k]]] = 1
            switcher.data = mask
            losses.append(self._evaluate(main_effect=True, interaction=interaction))
        chosen = pruned_count(losses, self.loss_threshold)
        active = np.asarray(sorted_index[:chosen], dtype=int)
        mask = torch.zeros((n_effects, 1), dtype=torch.float32, device=self.device)
        mask[[int(k) for k in active]] = 1
        switcher.data = mask
        switcher.requires_grad = False
        return losses, active

    def _prune_main_effect(self):
        """Keep the fewest top-ranked main effects within ``loss_threshold`` of the best loss."""
        start = time.time()
        self.main_effect_val_loss_ = []
        sorted_index, _ = self._get_main_effect_rank()
        self.main_effect_val_loss_, self.active_main_effect_index_ = self._prune(
            self.net_.main_effect_switcher, sorted_index, interaction=False)
        self.time_cost_["prune_main_effect"] = np.round(time.time() - start, 2)

    def _prune_interaction(self):
        """Keep the fewest top-ranked interactions within ``loss_threshold`` of the best loss."""
        if self.n_interactions_ == 0:
            return
        start = time.time()
        self.interaction_val_loss_ = []
        sorted_index, _ = self._get_interaction_rank()
        self.interaction_val_loss_, self.active_interaction_index_ = self._prune(
            self.net_.interaction_switcher, sorted_index, interaction=True)
        self.time_cost_["prune_interaction"] = np.round(time.time() - start, 2)

    # ------------------------------------------------------------------
    # Data and network
    # ------------------------------------------------------------------

    def _check_feature_metadata(self, X):
        """Refuse names or types that do not describe every column, and unknown types."""
        n_columns = X.shape[1]
        if len(self.feature_names_) != n_columns:
            raise ValueError("feature_names has %d entries, but X has %d columns."
                             % (len(self.feature_names_), n_columns))
        if len(self.feature_types_) != n_columns:
            raise ValueError("feature_types has %d entries, but X has %d columns."
                             % (len(self.feature_types_), n_columns))
        for name, feature_type in zip(self.feature_names_, self.feature_types_):
            if feature_type not in (NUMERICAL, CATEGORICAL):
                raise ValueError("The feature type %r of feature %r is not supported; use %r or %r."
                                 % (feature_type, name, NUMERICAL, CATEGORICAL))

    def _prepare_data(self, X, y, sample_weight, stratified=False):
        """Feature groups, normalisation constants, training ranges and the two batch loaders."""
        torch = _torch()
        helpers = _tensor_helpers()
        n_samples = X.shape[0]
        if self.feature_names is None:
            self.feature_names_ = ["X" + str(j) for j in range(self.n_features_in_)]
        else:
            self.feature_names_ = deepcopy(list(self.feature_names))
        if self.feature_types is None:
            self.feature_types_ = [NUMERICAL] * self.n_features_in_
        else:
            self.feature_types_ = deepcopy(list(self.feature_types))
        self._check_feature_metadata(X)

        self.dummy_values_ = {}
        self.cfeature_num_ = 0
        self.nfeature_num_ = 0
        self.cfeature_names_ = []
        self.nfeature_names_ = []
        self.cfeature_index_list_ = []
        self.nfeature_index_list_ = []
        self.num_classes_list_ = []
        mu_list = []
        std_list = []
        for j, (name, feature_type) in enumerate(zip(self.feature_names_, self.feature_types_)):
            column = X[:, j]
            if feature_type == CATEGORICAL:
                if np.any(column < 0) or np.any(column != np.floor(column)):
                    raise ValueError("The categorical feature %r must hold non-negative integer codes."
                                     % name)
                self.cfeature_num_ += 1
                self.cfeature_names_.append(name)
                self.cfeature_index_list_.append(j)
                levels = np.arange(0, np.max(column) + 1, 1, dtype=column.dtype)
                self.num_classes_list_.append(len(levels))
                self.dummy_values_[name] = levels
                mu_list.append(0)
                std_list.append(1)
            else:
                self.nfeature_num_ += 1
                self.nfeature_names_.append(name)
                self.nfeature_index_list_.append(j)
                if self.normalize:
                    std = np.std(column)
                    # A constant column keeps scale 1: it is centred to 0, not divided by 0 or
                    # by its rounding (1.4e-17 for a column of 0.1), which would blow up any
                    # other value of it by 1e16.
                    mu_list.append(np.mean(column))
                    std_list.append(1 if without_spread(std, column) else std)
                else:
                    mu_list.append(0)
                    std_list.append(1)
        self.mu_list_ = torch.tensor(mu_list, dtype=torch.float32, device=self.device)
        self.std_list_ = torch.tensor(std_list, dtype=torch.float32, device=self.device)
        self.min_value_ = torch.tensor(np.min(X, axis=0), dtype=torch.float32, device=self.device)
        self.max_value_ = torch.tensor(np.max(X, axis=0), dtype=torch.float32, device=self.device)

        if n_samples < 2:
            raise ValueError("%s holds rows out for validation and needs at least 2 rows to fit, but X holds "
                             "1 sample (n_samples = 1)." % type(self).__name__)
        val_size = max(1, int(n_samples * self.val_ratio))
        tr_x, val_x, tr_y, val_y, tr_sw, val_sw = train_test_split(
            X, y, sample_weight, test_size=val_size, random_state=self.random_state, shuffle=True,
            stratify=y if stratified else None)

        self.mono_increasing_list_index_ = [self.feature_names_.index(name)
                                            for name in self.mono_increasing_list]
        self.mono_decreasing_list_index_ = [self.feature_names_.index(name)
                                            for name in self.mono_decreasing_list]
        pairs = [(self.feature_names_.index(first), self.feature_names_.index(second))
                 for first, second in self.include_interaction_list]
        self.include_interaction_list_index_ = list(dict.fromkeys(pairs))

        def tensor(values):
            return torch.tensor(np.asarray(values, dtype=np.float32), dtype=torch.float32,
                                device=self.device)

        self.training_generator_ = helpers.FastTensorDataLoader(
            tensor(tr_x), tensor(tr_y), tensor(tr_sw),
            batch_size=min(self.batch_size, tr_x.shape[0]), shuffle=True)
        self.validation_generator_ = helpers.FastTensorDataLoader(
            tensor(val_x), tensor(val_y), tensor(val_sw),
            batch_size=self.batch_size_inference, shuffle=False)

    def _build_net(self):
        """The network with main effects only, and the initial main-effect norms."""
        torch = _torch()
        from .layers import pyGAMINet

        self.net_ = pyGAMINet(
            nfeature_index_list=self.nfeature_index_list_,
            cfeature_index_list=self.cfeature_index_list_,
            num_classes_list=self.num_classes_list_,
            subnet_size_main_effect=list(self.subnet_size_main_effect),
            subnet_size_interaction=list(self.subnet_size_interaction),
            activation_func=getattr(torch.nn, self.activation_func)(),
            heredity=self.heredity,
            mono_increasing_list=self.mono_increasing_list_index_,
            mono_decreasing_list=self.mono_decreasing_list_index_,
            boundary_clip=self.boundary_clip,
            min_value=self.min_value_,
            max_value=self.max_value_,
            mu_list=self.mu_list_,
            std_list=self.std_list_,
            device=self.device)
        self.net_.to(dtype=torch.float32)
        main_effect_output = self.predict_main_effect(self.training_generator_.tensors[0])
        self.main_effect_norm_ = np.var(main_effect_output, axis=0)
        torch.cuda.empty_cache()

    def _init_fit(self, X, y, sample_weight=None, stratified=False):
        """Reset the learned state, validate the inputs, seed, prepare the data and build the network."""
        check_stage_settings(self.max_epochs, self.learning_rates, self.early_stop_thres)
        torch = _torch()
        self.err_train_main_effect_training_ = []
        self.err_val_main_effect_training_ = []
        self.err_train_interaction_training_ = []
        self.err_val_interaction_training_ = []
        self.err_train_tuning_ = []
        self.err_val_tuning_ = []
        self.active_main_effect_index_ = []
        self.active_interaction_index_ = []
        self.main_effect_val_loss_ = []
        self.interaction_val_loss_ = []
        self.time_cost_ = {key: 0 for key in _TIME_COST_KEYS}

        if self.activation_func not in self.ACTIVATIONS:
            raise ValueError("The activation '%s' is not supported. Supported activations are %s."
                             % (self.activation_func, sorted(self.ACTIVATIONS)))
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)

        self.clarity_ = self.reg_clarity > 0
        monotone_features = list(self.mono_increasing_list) + list(self.mono_decreasing_list)
        self.monotonicity_ = len(monotone_features) > 0 and self.reg_mono > 0
        # The stages raise this working copy; the hyper-parameter stays as given.
        self.reg_mono_ = self.reg_mono
        self.is_fitted_ = False
        self.n_interactions_ = 0
        self.n_main_effects_ = self.n_features_in_
        self.interaction_list_ = []
        self.main_effect_list_ = list(range(self.n_main_effects_))

        if self.random_state is not None:
            _tensor_helpers().set_seed(self.random_state)
        torch.set_num_threads(resolve_thread_count(self.n_jobs))
        self._prepare_data(X, y, sample_weight, stratified)
        self._build_net()

    # ------------------------------------------------------------------
    # Warm starts
    # ------------------------------------------------------------------

    def _seed_subnetwork_fit(self):
        """Reseed before one warm-start fit: the tensor generator and a new NumPy generator."""
        torch = _torch()
        torch.set_num_threads(1)
        rng = np.random.default_rng(self.random_state)
        if self.random_state is not None:
            torch.manual_seed(self.random_state)
        return rng

    def _fit_individual_subnet(self, x, y, subnet, idx, loss_fn, max_epochs=1000, batch_size=200,
                               early_stop_thres=10):
        """Regress subnetwork ``idx`` of ``subnet`` alone on (x, y), in place."""
        torch = _torch()
        last_improvement = 0
        best_validation = np.inf
        opt = torch.optim.Adam(list(subnet.parameters()), lr=0.01)
        # At least one row per batch, also for fewer than five rows.
        loader_batch = max(1, min(batch_size, int(np.shape(x)[0] * 0.2)))
        loader = _tensor_helpers().FastTensorDataLoader(
            torch.tensor(np.asarray(x), dtype=torch.float32, device=self.device),
            torch.tensor(np.asarray(y).ravel(), dtype=torch.float32, device=self.device),
            batch_size=loader_batch, shuffle=True)
        for epoch in range(max_epochs):
            self.net_.train()
            accumulated_size = 0.0
            accumulated_loss = 0.0
            for batch_xx, batch_yy in loader:
                opt.zero_grad(set_to_none=True)
                batch_xx = batch_xx.to(self.device)
                batch_yy = batch_yy.to(self.device).ravel()
                pred = subnet.individual_forward(batch_xx, idx).ravel()
                loss = torch.mean(loss_fn(pred, batch_yy))
                loss.backward()
                opt.step()
                accumulated_size += batch_xx.shape[0]
                accumulated_loss += (loss * batch_xx.shape[0]).detach().cpu().numpy()
            self.net_.eval()
            epoch_loss = accumulated_loss / accumulated_size
            if epoch_loss < best_validation:
                best_validation = epoch_loss
                last_improvement = epoch
            if epoch - last_improvement > early_stop_thres:
                break

    def _category_codes(self, position):
        """The codes 0 .. K-1 of the categorical feature at ``position`` of ``cfeature_index_list_``."""
        return np.arange(self.num_classes_list_[position], dtype=np.float64)

    def _begin_warm_start(self, banner, build_teacher):
        """Announce a warm start, build its teacher, add the teacher's intercept to the output
        bias and set torch's thread count: (start time, the teacher's effect functions)."""
        torch = _torch()
        if self.verbose:
            say(banner)
        start = time.time()
        surrogate_estimator, intercept = build_teacher()
        net = self.net_
        with torch.no_grad():
            net.output_bias.data = net.output_bias.data + torch.tensor(
                intercept, dtype=torch.float32, device=self.device).reshape(net.output_bias.shape)
        torch.set_num_threads(resolve_thread_count(self.n_jobs))
        return start, surrogate_estimator

    def _end_warm_start(self, predict, norm_name, center, time_key, start):
        """Keep the warmed effects' variances on the training rows as ``norm_name``, centre the
        effects there and record the time taken under ``time_key``."""
        output = predict(self.training_generator_.tensors[0])
        setattr(self, norm_name, np.var(output, axis=0))
        center(np.average(output, axis=0))
        _torch().cuda.empty_cache()
        self.time_cost_[time_key] = np.round(time.time() - start, 2)

    def _warm_start_main_effect(self):
        """Fit every main effect to the teacher's effect before the first stage."""
        if not self.warm_start:
            return
        torch = _torch()
        self.warm_init_main_effect_data_ = {}
        start, surrogate_estimator = self._begin_warm_start(
            "###############Run Warm Initialization for Main Effect###############",
            self._build_teacher_main_effect)
        net = self.net_

        low = self.min_value_.cpu().numpy()
        high = self.max_value_.cpu().numpy()
        mu = self.mu_list_.cpu().numpy()
        std = self.std_list_.cpu().numpy()
        n_features = self.n_features_in_

        def initmaineffect(idx):
            rng = self._seed_subnetwork_fit()
            position = self.nfeature_index_list_.index(idx)
            simu_xx = np.zeros((self.mlp_sample_size, n_features))
            simu_xx[:, idx] = rng.uniform(low[idx], high[idx], self.mlp_sample_size)
            if self.normalize:
                simu_xx[:, idx] = (simu_xx[:, idx] - mu[idx]) / std[idx]
            simu_yy = surrogate_estimator[idx](simu_xx)
            subnet = net.main_effect_blocks.nsubnets
            self._fit_individual_subnet(simu_xx[:, [idx]], simu_yy, subnet, position,
                                        loss_fn=torch.nn.MSELoss(reduction="none"))
            xgrid = np.linspace(low[idx], high[idx], 100)
            gam_input_grid = np.zeros((100, n_features))
            gam_input_grid[:, idx] = xgrid
            gaminet_input_grid = torch.tensor(xgrid.reshape(-1, 1), dtype=torch.float32,
                                              device=self.device)
            with torch.no_grad():
                gaminet = subnet.individual_forward(gaminet_input_grid, position)
            return {"x": xgrid, "gam": surrogate_estimator[idx](gam_input_grid),
                    "gaminet": gaminet.ravel().detach().cpu().numpy()}

        records = [initmaineffect(idx) for idx in self.nfeature_index_list_]
        for idx, record in zip(self.nfeature_index_list_, records):
            self.warm_init_main_effect_data_[idx] = record

        for position, idx in enumerate(self.cfeature_index_list_):
            # The class biases stand for the codes 0 .. K-1, so the teacher is
            # read at exactly those codes, whatever the smallest code observed.
            codes = self._category_codes(position)
            simu_xx = np.zeros((len(codes), n_features))
            simu_xx[:, idx] = codes
            simu_yy = np.asarray(surrogate_estimator[idx](simu_xx))
            class_bias = net.main_effect_blocks.csubnets.class_bias[position]
            with torch.no_grad():
                class_bias.data = torch.tensor(simu_yy.reshape(-1, 1), dtype=torch.float32,
                                               device=self.device)
            self.warm_init_main_effect_data_[idx] = {"x": codes, "gam": simu_yy, "gaminet": simu_yy}

        self._end_warm_start(self.predict_main_effect, "main_effect_norm_", self._center_main_effects,
                             "warm_start_main_effect", start)

    def _pair_encoding(self, idx, draws, rng):
        """Simulated column of feature ``idx`` for a pair fit, its subnetwork encoding and its grid."""
        torch = _torch()
        low = float(self.min_value_[idx])
        high = float(self.max_value_[idx])
        if idx in self.cfeature_index_list_:
            position = self.cfeature_index_list_.index(idx)
            n_classes = self.num_classes_list_[position]
            column = rng.integers(int(low), int(high) + 1, draws).astype(np.float64)
            encoding = torch.nn.functional.one_hot(
                torch.tensor(column).to(torch.int64), num_classes=n_classes).to(torch.float32).numpy()
            grid = self._category_codes(position)
        else:
            column = rng.uniform(low, high, draws)
            if self.normalize:
                column = (column - float(self.mu_list_[idx])) / float(self.std_list_[idx])
            encoding = column.reshape(-1, 1)
            grid = np.linspace(low, high, 20)
        return column, encoding, grid.reshape(-1, 1)

    def _warm_start_interaction(self):
        """Fit every interaction to the teacher's pair effect before the second stage."""
        if not self.net_.interaction_status or not self.warm_start:
            return
        torch = _torch()
        self.warm_init_interaction_data_ = {}
        start, surrogate_estimator = self._begin_warm_start(
            "###############Run Warm Initialization for Interaction###############",
            self._build_teacher_interaction)
        net = self.net_
        n_features = self.n_features_in_
        max_n_inputs = net.interaction_blocks.max_n_inputs
        subnet = net.interaction_blocks.subnets

        def initinteraction(i, idx1, idx2):
            rng = self._seed_subnetwork_fit()
            simu_xx = np.zeros((self.mlp_sample_size, n_features))
            simu_xx[:, idx1], x1, x1grid = self._pair_encoding(idx1, self.mlp_sample_size, rng)
            simu_xx[:, idx2], x2, x2grid = self._pair_encoding(idx2, self.mlp_sample_size, rng)
            xx = np.hstack([x1, x2])
            xx = np.hstack([xx, np.zeros((xx.shape[0], max_n_inputs - xx.shape[1]))])
            yy = surrogate_estimator[i](simu_xx)
            self._fit_individual_subnet(xx, yy, subnet, i, loss_fn=torch.nn.MSELoss(reduction="none"))
            xx1grid, xx2grid = np.meshgrid(x1grid, x2grid)
            gam_input_grid = np.zeros((xx1grid.size, n_features))
            gam_input_grid[:, idx1] = xx1grid.ravel()
            gam_input_grid[:, idx2] = xx2grid.ravel()
            xxgrid = gam_input_grid[:, [idx1, idx2]]
            gaminet_input_grid = torch.tensor(
                np.hstack([xxgrid, np.zeros((xxgrid.shape[0], max_n_inputs - 2))]),
                dtype=torch.float32, device=self.device)
            with torch.no_grad():
                gaminet = subnet.individual_forward(gaminet_input_grid, i)
            return {"x": xxgrid, "gam": surrogate_estimator[i](gam_input_grid),
                    "gaminet": gaminet.ravel().detach().cpu().numpy()}

        records = [initinteraction(i, idx1, idx2) for i, (idx1, idx2) in enumerate(self.interaction_list_)]
        for i in range(self.n_interactions_):
            self.warm_init_interaction_data_[i] = records[i]

        self._end_warm_start(self.predict_interaction, "interaction_norm_", self._center_interactions,
                             "warm_start_interaction", start)

    # ------------------------------------------------------------------
    # Interaction screening
    # ------------------------------------------------------------------

    def _interaction_screening(self, x, y, w, scores):
        """Candidate pairs ranked by the FAST interaction strength, strongest first."""
        from interpret.utils import measure_interactions

        if self.heredity:
            active = list(self.active_main_effect_index_)
        else:
            active = list(range(self.n_features_in_))
        if len(active) == 0:
            return []
        start = time.time()
        active = set(int(k) for k in active)
        candidates = [(i, j) for i, j in combinations(range(self.n_features_in_), 2)
                      if i in active or j in active]
        types = ["continuous" if feature_type == NUMERICAL else "nominal"
                 for feature_type in self.feature_types_]
        ranked = measure_interactions(x, y, interactions=candidates, init_score=scores,
                                      sample_weight=w, feature_names=self.feature_names_,
                                      feature_types=types)
        ranked = sorted(ranked, key=lambda item: item[1], reverse=True)
        result = [tuple(int(k) for k in pair) for pair, _ in ranked]
        self.time_cost_["get_interaction_list"] = np.round(time.time() - start, 2)
        return result

    def _get_interaction_list(self, x, y, w, scores):
        """The ranked candidate pairs for the given rows and main-effect scores."""
        return self._interaction_screening(x, np.asarray(y, dtype=np.float64), w, scores)

    def _add_interaction(self):
        """Choose the interaction pairs and build their subnetworks."""
        torch = _torch()
        start = time.time()
        # Ranked on the training rows only: the validation rows judge the
        # interactions later (pruning, early stopping) and must stay unseen.
        x, y, w = (t.cpu().numpy() for t in self.training_generator_.tensors[:3])
        scores = self.get_raw_output(x, main_effect=True, interaction=False).cpu().numpy().ravel()
        ranked = self._get_interaction_list(x, y, w, scores)

        self.interaction_list_ = selected_pairs(
            ranked, self.include_interaction_list_index_, len(self.include_interaction_list),
            self.interact_num, self.n_features_in_)
        self.n_interactions_ = len(self.interaction_list_)
        self.net_.init_interaction_blocks(self.interaction_list_)
        if self.net_.interaction_status:
            interaction_output = self.predict_interaction(self.training_generator_.tensors[0])
            self.interaction_norm_ = np.var(interaction_output, axis=0)
            torch.cuda.empty_cache()
        self.time_cost_["add_interaction"] = np.round(time.time() - start, 2)

    # ------------------------------------------------------------------
    # Training stages
    # ------------------------------------------------------------------

    def _patience(self, k, n_batches):
        return patience(self.early_stop_thres[k], self.n_features_in_, n_batches, self.batch_size)

    def _train_epochs(self, k, optimizers, forward_flags, clarity_dropped, simulated_flags,
                      train_record, val_record, eval_interaction, stage_name):
        """The epoch and mini-batch loop shared by the three stages.

        Parameters
        ----------
        k : int
            Stage index into ``max_epochs`` and ``early_stop_thres``.
        optimizers : list of torch.optim.Optimizer
            Stepped in this order after each batch.
        forward_flags : dict
            ``main_effect``, ``interaction`` and ``clarity`` of the batch's forward pass.
        clarity_dropped : list or None
            None: no clarity step. Otherwise the clarity penalty is
            back-propagated on every batch, and the gradients of these
            optimisers' parameters are discarded right after it.
        simulated_flags : dict
            Flags of the forward pass over the simulated monotonicity points.
        train_record, val_record : list
            Per-epoch training and validation losses, appended to.
        eval_interaction : bool
            Whether the validation loss includes the interactions.
        stage_name : str
            First words of the stop messages.
        """
        torch = _torch()
        net = self.net_
        last_improvement = 0
        best_validation = np.inf
        max_iter_per_epoch = min(len(self.training_generator_), self.max_iter_per_epoch)
        early_stop_thres = self._patience(k, max_iter_per_epoch)
        low = self.min_value_.cpu().numpy()
        high = self.max_value_.cpu().numpy()
        mono_loss_reg = None
        stopped_early = False
        for epoch in range(self.max_epochs[k]):
            net.train()
            accumulated_size = 0
            accumulated_loss = 0.0
            for batch_no, (batch_xx, batch_yy, batch_sw) in enumerate(self.training_generator_):
                if batch_no >= max_iter_per_epoch:
                    break
                for opt in optimizers:
                    opt.zero_grad(set_to_none=True)
                batch_xx = batch_xx.to(self.device)
                batch_yy = batch_yy.to(self.device).ravel()
                batch_sw = batch_sw.to(self.device).ravel()
                pred = net(batch_xx, sample_weight=batch_sw, monotonicity=self.monotonicity_,
                           **forward_flags).ravel()
                if clarity_dropped is not None:
                    clarity_loss_reg = self.reg_clarity * net.clarity_loss
                    clarity_loss_reg.backward(retain_graph=True)
                    for opt in clarity_dropped:
                        opt.zero_grad(set_to_none=True)
                if self.monotonicity_:
                    if self.random_state is not None:
                        rng = np.random.default_rng(self.random_state * epoch + batch_no)
                    else:
                        rng = np.random.default_rng(self.random_state)
                    mono_loss_reg = self.reg_mono_ * net.mono_loss
                    simu_inputs = rng.uniform(low, high, size=(self.mono_sample_size, len(high)))
                    simu_inputs = torch.tensor(simu_inputs, dtype=torch.float32, device=self.device)
                    net(simu_inputs, monotonicity=self.monotonicity_, **simulated_flags)
                    mono_loss_reg = mono_loss_reg + self.reg_mono_ * net.mono_loss
                    mono_loss_reg.backward(retain_graph=True)
                loss = torch.mean(self.loss_fn(pred, batch_yy) * batch_sw)
                loss.backward()
                for opt in optimizers:
                    opt.step()
                accumulated_size += batch_xx.shape[0]
                accumulated_loss += (loss * batch_xx.shape[0]).detach().cpu().numpy()

            net.eval()
            train_record.append(accumulated_loss / accumulated_size)
            val_record.append(self._evaluate(main_effect=True, interaction=eval_interaction))
            if self.verbose:
                if self.monotonicity_:
                    say("Epoch %d: Train loss %0.4f, Validation loss %0.4f, Monotonicity loss %0.4f"
                          % (epoch, train_record[-1], val_record[-1], mono_loss_reg.detach().cpu()))
                else:
                    say("Epoch %d: Train loss %0.4f, Validation loss %0.4f"
                          % (epoch, train_record[-1], val_record[-1]))
            if val_record[-1] < best_validation:
                best_validation = val_record[-1]
                last_improvement = epoch
            if epoch - last_improvement > early_stop_thres:
                if self.verbose:
                    say("%s is terminated as validation loss stops decreasing." % stage_name)
                if not self.monotonicity_ or self.certify_mono():
                    stopped_early = True
                    break
                self.reg_mono_ = min(self.reg_mono_ * 1.2, _REG_MONO_CAP)
        if not stopped_early and self.verbose:
            say("%s is terminated as max_epoch is reached." % stage_name)

    def _finish_main_effects(self):
        main_effect_output = self.predict_main_effect(self.training_generator_.tensors[0])
        main_effect_mean = np.average(main_effect_output, axis=0)
        self.main_effect_norm_ = np.var(main_effect_output, axis=0)
        self._center_main_effects(main_effect_mean)

    def _finish_interactions(self):
        interaction_output = self.predict_interaction(self.training_generator_.tensors[0])
        interaction_mean = np.average(interaction_output, axis=0)
        self.interaction_norm_ = np.var(interaction_output, axis=0)
        self._center_interactions(interaction_mean)

    def _main_effect_parameters(self):
        net = self.net_
        return list(net.main_effect_blocks.parameters()) + [net.main_effect_weights, net.output_bias]

    def _fit_main_effect(self):
        """Stage 1: train the main effects, then record their spread and centre them."""
        if self.max_epochs[0] <= 0:
            return
        torch = _torch()
        if self.verbose:
            say("#### QoGAMINet Training Stage 1: Main Effect Training ####")
        start = time.time()
        opt = torch.optim.Adam(self._main_effect_parameters(), lr=self.learning_rates[0])
        self._train_epochs(
            0, [opt], dict(main_effect=True, interaction=False, clarity=False), None,
            dict(main_effect=True, interaction=False, clarity=False),
            self.err_train_main_effect_training_, self.err_val_main_effect_training_,
            eval_interaction=False, stage_name="Main effect training")
        self._finish_main_effects()
        torch.cuda.empty_cache()
        self.time_cost_["fit_main_effect"] = np.round(time.time() - start, 2)

    def _fit_interaction(self):
        """Stage 2: train the interactions with the main effects held, then centre them."""
        if not self.net_.interaction_status:
            return
        if self.max_epochs[1] <= 0:
            return
        torch = _torch()
        net = self.net_
        if self.verbose:
            say("#### QoGAMINet Training Stage 2: Interaction Training ####")
        start = time.time()
        opt = torch.optim.Adam(list(net.interaction_blocks.parameters())
                               + [net.interaction_weights, net.output_bias], lr=self.learning_rates[1])
        self._train_epochs(
            1, [opt], dict(main_effect=True, interaction=True, clarity=self.clarity_), [],
            dict(main_effect=True, interaction=True, clarity=self.clarity_),
            self.err_train_interaction_training_, self.err_val_interaction_training_,
            eval_interaction=True, stage_name="Interaction training")
        self._finish_interactions()
        torch.cuda.empty_cache()
        self.time_cost_["fit_interaction"] = np.round(time.time() - start, 2)

    def _fine_tune_all(self):
        """Stage 3: train every effect together, then centre both kinds."""
        if self.max_epochs[2] <= 0:
            return
        torch = _torch()
        net = self.net_
        if self.verbose:
            say("#### QoGAMINet Training Stage 3: Fine-tuning ####")
        start = time.time()
        opt_main_effect = torch.optim.Adam(self._main_effect_parameters(), lr=self.learning_rates[2])
        optimizers = [opt_main_effect]
        if self.n_interactions_ > 0:
            optimizers.append(torch.optim.Adam(
                list(net.interaction_blocks.parameters()) + [net.interaction_weights],
                lr=self.learning_rates[2]))
        clarity = bool(net.interaction_status) and self.clarity_
        self._train_epochs(
            2, optimizers, dict(main_effect=True, interaction=True, clarity=clarity),
            [opt_main_effect], dict(main_effect=True, interaction=True, clarity=self.clarity_),
            self.err_train_tuning_, self.err_val_tuning_,
            eval_interaction=True, stage_name="Fine-tuning")
        self._finish_main_effects()
        if self.n_interactions_ > 0:
            self._finish_interactions()
        torch.cuda.empty_cache()
        self.time_cost_["fine_tune_all"] = np.round(time.time() - start, 2)

    def _fit(self):
        """Run the eight stages in their fixed order and finish the fit."""
        self._warm_start_main_effect()
        self._fit_main_effect()
        self._prune_main_effect()
        self._add_interaction()
        self._warm_start_interaction()
        self._fit_interaction()
        self._prune_interaction()
        self._fine_tune_all()
        self.time_cost_ = sorted(self.time_cost_.items(), key=lambda item: item[1], reverse=True)
        self.is_fitted_ = True
        # Nothing reads the training data after the fit; a saved model does
        # not carry it.
        del self.training_generator_
        del self.validation_generator_
        return self

    # ------------------------------------------------------------------
    # Clarity and monotonicity measures
    # ------------------------------------------------------------------

    def _penalty(self, x, sample_weight, clarity):
        """Row-weighted average over inference batches of the network's penalty."""
        torch = _torch()
        self.net_.eval()
        x = np.asarray(x).reshape(-1, self.n_features_in_)
        tensors = [torch.tensor(x.astype(np.float32), dtype=torch.float32, device=self.device)]
        if sample_weight is not None:
            sample_weight = np.asarray(sample_weight, dtype=np.float32).ravel()
            if len(sample_weight) != x.shape[0]:
                raise ValueError("sample_weight has %d entries, but x has %d rows."
                                 % (len(sample_weight), x.shape[0]))
            tensors.append(torch.tensor(sample_weight, dtype=torch.float32, device=self.device))
        batch_size = int(min(self.batch_size_inference, x.shape[0]))
        loader = _tensor_helpers().FastTensorDataLoader(*tensors, batch_size=batch_size, shuffle=False)
        total = 0.0
        for batch in loader:
            weight = batch[1] if sample_weight is not None else None
            self.net_(batch[0], sample_weight=weight, main_effect=True, interaction=True,
                      clarity=clarity, monotonicity=not clarity)
            value = self.net_.clarity_loss if clarity else self.net_.mono_loss
            total += batch[0].shape[0] * value.detach().cpu().numpy()
        return total / loader.dataset_len

    def get_clarity_loss(self, x, sample_weight=None):
        """How much the interactions overlap with their own features' main effects.

        Parameters
        ----------
        x : array-like with ``n_features_in_`` values per row
        sample_weight : array-like of one weight per row, default=None

        Returns
        -------
        float
        """
        with _torch().no_grad():
            return float(self._penalty(x, sample_weight, clarity=True))

    def get_mono_loss(self, x, sample_weight=None):
        """How strongly the slope goes the wrong way along the monotone features.

        Parameters
        ----------
        x : array-like with ``n_features_in_`` values per row
        sample_weight : array-like of one weight per row, default=None

        Returns
        -------
        float
        """
        return float(self._penalty(x, sample_weight, clarity=False))

    def certify_mono(self, n_samples=10000):
        """Whether the monotonicity constraints hold on random points of the feature ranges.

        Parameters
        ----------
        n_samples : int, default=10000

        Returns
        -------
        bool
            True when the monotonicity loss there is exactly 0.
        """
        rng = np.random.default_rng(self.random_state)
        x = rng.uniform(self.min_value_.cpu().numpy(), self.max_value_.cpu().numpy(),
                        size=(n_samples, self.n_features_in_))
        return self.get_mono_loss(x) <= 0

    # ------------------------------------------------------------------
    # Functional-ANOVA description
    # ------------------------------------------------------------------

    def predict_effect(self, fidx, X):
        """One effect of the catalogue on the rows of X (zeros when no effect matches).

        Parameters
        ----------
        fidx : int, list or tuple of feature indices
        X : ndarray of shape (n_samples, n_features)

        Returns
        -------
        ndarray of shape (n_samples,)
        """
        if isinstance(fidx, (int, np.integer)):
            fidx = (fidx,)
        fidx = tuple(fidx)
        prediction = np.zeros(np.shape(X)[0])
        effects = interpreted(self, "quorlin_effects_")
        groups = (effects["main_effect"], effects["interaction"])
        for group in groups:
            for entry in group.values():
                if tuple(entry["fidx"]) != fidx:
                    continue
                if len(entry["fidx"]) == 1:
                    prediction = self.predict_main_effect(X)[:, fidx[0]]
                else:
                    prediction = self.predict_interaction(X)[:, entry["interaction_idx"]]
                return np.ravel(prediction)
        return np.ravel(prediction)

    def extract_model_info(self, feature_names):
        """Write the effect catalogue ``quorlin_effects_`` and ``quorlin_intercept_``.

        Parameters
        ----------
        feature_names : sequence of str
            Position j names feature j.
        """
        self.quorlin_effects_ = {"main_effect": {}, "interaction": {}}
        self.quorlin_intercept_ = self.net_.output_bias.detach().cpu().numpy()
        for j in range(self.n_features_in_):
            self.quorlin_effects_["main_effect"][feature_names[j]] = {"fidx": (j,)}
        for k in range(self.n_interactions_):
            a, b = self.interaction_list_[k]
            self.quorlin_effects_["interaction"][feature_names[a] + " & " + feature_names[b]] = {
                "fidx": (a, b), "interaction_idx": k}

    def interpret(self, dataset):
        """The functional-ANOVA interpreter of this model on ``dataset``.

        Parameters
        ----------
        dataset : DataSet
            Its feature names label the effects, by position.

        Returns
        -------
        InterpretFANOVA
        """
        InterpretFANOVA = handed_down("InterpretFANOVA")

        self.extract_model_info(feature_names=dataset.feature_names)
        return InterpretFANOVA(model=self, dataset=dataset)
