"""The ReLU deep network engine: settings, training set-up, training loop and outputs.

PyTorch is imported inside the methods that use it (and the network module
``pyReLUDNN`` is loaded on first access), so that importing the model package
stays fast.
"""
import numpy as np
from sklearn.model_selection import train_test_split
from sklearn.utils.validation import check_array

from quorlin.utils._lazy import lazy_names

from .. import _checks
from ..base import _tensor_helpers, _torch
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down
from lumaplot._streams import say


# The network module subclasses torch.nn.Module, so it is defined where torch is loaded.
__getattr__, __dir__ = lazy_names(__name__, {"pyReLUDNN": "._network"})


class ReLUDNN:

    # Its PyTorch network reads single precision.
    _single_precision = True

    def __init__(self, loss_fn, hidden_layer_sizes, max_epochs=1000, learning_rate=0.001, batch_size=500,
                 l1_reg=1e-05, val_ratio=0.2, n_epoch_no_change=20, device=None, n_jobs=10, verbose=False,
                 random_state=0):
        self.loss_fn = loss_fn
        self.hidden_layer_sizes = hidden_layer_sizes
        self.max_epochs = max_epochs
        self.learning_rate = learning_rate
        self.batch_size = batch_size
        self.l1_reg = l1_reg
        self.val_ratio = val_ratio
        self.n_epoch_no_change = n_epoch_no_change
        self.device = _tensor_helpers().get_torch_device(device)
        self.n_jobs = n_jobs
        self.verbose = verbose
        self.random_state = random_state

    # ------------------------------------------------------------------ set-up

    def _init(self, X, y, sample_weight):
        """Initialize network and attributes."""
        from ._network import pyReLUDNN

        torch = _torch()
        helpers = _tensor_helpers()
        self.best_loss_ = np.inf
        self.no_improved_count_ = 0
        self.train_epoch_loss_ = []
        self.validation_epoch_loss_ = []

        helpers.set_seed(self.random_state)
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        tr_x, val_x, tr_y, val_y, tr_sw, val_sw = train_test_split(
            X, y, sample_weight, test_size=self.val_ratio, random_state=self.random_state)
        batch = min(self.batch_size, tr_x.shape[0])

        def tensor(values):
            return torch.tensor(values, dtype=torch.float32, device=self.device)

        self.train_data_loader_ = helpers.FastTensorDataLoader(
            tensor(tr_x), tensor(tr_y), tensor(tr_sw), batch_size=batch, shuffle=True)
        self.val_data_loader_ = helpers.FastTensorDataLoader(
            tensor(val_x), tensor(val_y), tensor(val_sw), batch_size=batch, shuffle=False)

        widths = [self.n_features_in_] + list(self.hidden_layer_sizes) + [1]
        pairs = [(widths[k], widths[k + 1]) for k in range(len(widths) - 1)]
        self.net_ = pyReLUDNN(hidden_layers=pairs).to(self.device)
        self.net_.get_params()

    # ------------------------------------------------------------------ training

    def _batch_loss(self, batch):
        x, t, w = (tensor.to(self.device) for tensor in batch)
        prediction = self.net_(x).ravel()
        losses = self.loss_fn(prediction, t.ravel())
        # A plain mean over the batch's rows, not a division by the weights' sum.
        return (losses * w).mean()

    def _calc_l1reg_loss(self):
        torch = _torch()
        penalty = torch.tensor(0.0, dtype=torch.float32, device=self.device)
        for name, param in self.net_.named_parameters():
            if "weight" in name:
                penalty = penalty + self.l1_reg * torch.norm(param, 1)
        return penalty

    def _calc_validation_loss(self):
        torch = _torch()
        self.net_.eval()
        total = 0.0
        with torch.no_grad():
            for batch in self.val_data_loader_:
                total += self._batch_loss(batch).item() * batch[0].shape[0]
        return total / self.val_data_loader_.dataset_len

    def _check_improvement(self):
        last = self.validation_epoch_loss_[-1]
        if self.best_loss_ > last:
            self.best_loss_ = last
            self.no_improved_count_ = 0
        else:
            self.no_improved_count_ += 1

    def _train(self):
        torch = _torch()
        if self.verbose:
            say("#### QoReLUDNN Training ####")
        optimizer = torch.optim.Adam(self.net_.parameters(), lr=self.learning_rate)
        stopped_early = False
        for epoch in range(self.max_epochs):
            running = 0.0
            for batch in self.train_data_loader_:
                self.net_.train()
                optimizer.zero_grad(set_to_none=True)
                loss = self._batch_loss(batch)
                total = loss + self._calc_l1reg_loss()
                total.backward()
                optimizer.step()
                running += loss.item() * batch[0].shape[0]
            train_loss = np.float32(running / self.train_data_loader_.dataset_len)
            validation_loss = np.float32(self._calc_validation_loss())
            if self.verbose:
                say("Epoch %d: Train loss %0.4f, Validation loss %0.4f" % (epoch, train_loss, validation_loss))
            self.train_epoch_loss_.append(train_loss)
            self.validation_epoch_loss_.append(validation_loss)
            self._check_improvement()
            if self.no_improved_count_ > self.n_epoch_no_change:
                if self.verbose:
                    say("Training is terminated as validation loss stops decreasing.")
                stopped_early = True
                break
        if not stopped_early and self.verbose:
            say("Training is terminated as max_epoch is reached.")

    def fit(self, X, y, sample_weight=None):
        """Train the network with mini-batch Adam and early stopping.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self
        """
        # The rows' count without NumPy's functions, which an array-like may refuse before conversion.
        with _tensor_helpers().torch_threads_for(_checks.n_rows(X) or 1):
            self._init(X, y, sample_weight)
            self._train()
        return self

    # ------------------------------------------------------------------ outputs

    def get_raw_output(self, X, last_hidden_layer=False):
        """The network's output (or its last hidden layer's activations) for every row of X,
        as one tensor on the device.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        last_hidden_layer : bool, default=False
            The last hidden layer's activations instead of the output.
        """
        torch = _torch()
        helpers = _tensor_helpers()
        self.net_.eval()
        x = np.asarray(X).reshape(-1, self.n_features_in_)
        inputs = torch.tensor(x, dtype=torch.float32, device=self.device)
        batch = int(min(10 * self.batch_size, inputs.shape[0]))
        outputs = []
        with torch.no_grad():
            for (rows,) in helpers.FastTensorDataLoader(inputs, batch_size=batch, shuffle=False):
                if last_hidden_layer:
                    outputs.append(self.net_.forward_last_hidden_layer(rows).detach())
                else:
                    outputs.append(self.net_(rows).detach())
        return torch.vstack(outputs)

    def predict_last_hidden_layer(self, X):
        """Activations of the last hidden layer of every row of X (float32 array).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        X = check_array(X)
        return self.get_raw_output(X, last_hidden_layer=True).cpu().numpy()

    def _parameters(self, kind):
        return [param for name, param in self.net_.named_parameters() if kind in name]

    def get_weights(self):
        """Weight matrices of the layers in order, each (inputs, outputs), float32 copies."""
        return [np.ascontiguousarray(param.detach().cpu().numpy().T) for param in self._parameters("weight")]

    def get_biases(self):
        """Bias vectors of the layers in order, float32 copies."""
        return [param.detach().cpu().numpy().copy() for param in self._parameters("bias")]

    @own_fit()
    def interpret(self, dataset):
        """Local linear models of the network fitted on the data set's training rows.

        Parameters
        ----------
        dataset : DataSet

        Returns
        -------
        InterpretReLUDNN
        """
        InterpretReLUDNN = handed_down("InterpretReLUDNN")

        interpreter = InterpretReLUDNN(dataset=dataset, model=self)
        interpreter.fit(dataset.train_x)
        return interpreter
