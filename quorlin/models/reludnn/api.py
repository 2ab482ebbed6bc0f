"""The public ReLU deep network regressor and classifier."""
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds, _tensor_scores
from .base import ReLUDNN


def _init(self, name: str = None, hidden_layer_sizes=(40, 40), max_epochs=1000, learning_rate=0.001,
          batch_size=500, l1_reg=1e-05, val_ratio=0.2, n_epoch_no_change=20, device=None, n_jobs=10,
          verbose=False, random_state=0):
    import torch

    self.name = name
    ReLUDNN.__init__(
        self, hidden_layer_sizes=hidden_layer_sizes, loss_fn=getattr(torch.nn, self._LOSS)(reduction="none"),
        max_epochs=max_epochs, learning_rate=learning_rate, batch_size=batch_size, l1_reg=l1_reg,
        val_ratio=val_ratio, n_epoch_no_change=n_epoch_no_change, verbose=verbose, device=device,
        n_jobs=n_jobs, random_state=random_state)


_PARAMETERS_DOC = """
    Parameters
    ----------
    name : str, default=None
        Display name; None shows the class name.
    hidden_layer_sizes : tuple of int, default=(40, 40)
        Units of each hidden layer, in order; empty for a linear model.
    max_epochs : int, default=1000
        The largest number of training epochs.
    learning_rate : float, default=0.001
        Step size of the Adam optimiser.
    batch_size : int, default=500
        Rows per mini-batch, capped at the number of training rows; prediction
        runs in batches ten times as large.
    l1_reg : float, default=1e-05
        Strength of the L1 penalty on the weight matrices.
    val_ratio : float, default=0.2
        Share of the rows held out to stop training early.
    n_epoch_no_change : int, default=20
        Training stops after more than this many epochs in a row without a new
        best validation loss.
    device : str, default=None
        Compute device; None chooses "mps", "cuda" or "cpu". Stored resolved.
    n_jobs : int, default=10
        Kept as a setting; the tensor library's threads follow the size of the data.
    verbose : bool, default=False
        Print the loss of every epoch.
    random_state : int, default=0
        Seed of the validation split, the initial weights and the batch order.

    Attributes
    ----------
    net_ : the trained network
    train_epoch_loss_, validation_epoch_loss_ : list of float
        Loss of every epoch run (without the penalty).
    best_loss_ : float
        The smallest validation loss reached.
"""


class QoReLUDNNRegressor(RegressorMixin, ReLUDNN, ModelBaseRegressor):
    __doc__ = "Fully connected ReLU network with one linear output unit, for regression.\n" + _PARAMETERS_DOC

    _LOSS = "MSELoss"
    __init__ = _init

    def _predict(self, X):
        """Predictions of the rows of X (float32)."""
        return _tensor_scores(self, X)


class QoReLUDNNClassifier(ClassifierMixin, ReLUDNN, ModelBaseClassifier):
    __doc__ = ("Fully connected ReLU network whose output is the log-odds of the second class, for binary"
               " classification.\n" + _PARAMETERS_DOC)

    _LOSS = "BCEWithLogitsLoss"
    __init__ = _init

    def _more_tags(self):
        return {"binary_only": True}

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def _decision_function(self, X):
        """Raw scores: the log-odds of the second class (float32)."""
        return _tensor_scores(self, X)

    _predict_proba = _proba_from_log_odds
