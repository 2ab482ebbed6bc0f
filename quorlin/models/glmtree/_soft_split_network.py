"""The soft-split network of the neural tree (loads PyTorch)."""
import numpy as np
import torch


class BoostGLMTreeModule(torch.nn.Module):
    """Boosted depth-one GLM trees with softened splits, as one differentiable network.

    Estimator e splits feature f_e at t_e; its two leaves hold linear models. The
    network weighs the above-threshold leaf by act((x_f - t_e) / T) and the other
    leaf by act(-(x_f - t_e) / T), and adds the estimators up with their learning
    rates as the weights of a linear output layer without bias.

    Parameters
    ----------
    n_features, n_estimators : int
    split_feature_indice_list : sequence of int
        The split feature of every estimator.
    split_threshold_list : sequence of float
        The split threshold of every estimator.
    coefs_list : list of arrays of shape (n_features, 2)
        Leaf coefficients: column 0 the leaf above the threshold, column 1 the leaf at or below it.
    intercepts_list : list of arrays of 2 values
        Leaf intercepts, in the same order.
    lr_list : sequence of float
        The learning rate of every estimator.
    activation_func : callable
        The soft split (the logistic sigmoid).
    temperature : float
    mono_increasing_list, mono_decreasing_list : list of int
        Columns whose effect must not decrease, must not increase.
    device : str or torch.device
    """

    def __init__(self, n_features, n_estimators, split_feature_indice_list, split_threshold_list, coefs_list,
                 intercepts_list, lr_list, activation_func, temperature, mono_increasing_list, mono_decreasing_list,
                 device):
        super().__init__()
        self.n_features = n_features
        self.n_estimators = n_estimators
        self.activation_func = activation_func
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list

        def fixed(values):
            return torch.tensor(values, dtype=torch.float, device=device, requires_grad=False)

        self.max_pred = fixed(np.inf)
        self.min_pred = fixed(-np.inf)
        selector = np.zeros((n_features, n_estimators))
        selector[np.asarray(split_feature_indice_list, dtype=int), np.arange(n_estimators)] = 1
        self.split_weight = fixed(selector)
        self.split_threshold = torch.nn.Parameter(fixed(np.asarray(split_threshold_list, dtype=float)))
        self.w = torch.nn.Parameter(fixed(np.hstack([np.asarray(c, dtype=float).reshape(n_features, 2)
                                                     for c in coefs_list]).reshape(n_features, 2 * n_estimators)))
        self.b = torch.nn.Parameter(fixed(np.vstack([np.asarray(i, dtype=float).reshape(1, 2)
                                                     for i in intercepts_list]).reshape(2 * n_estimators)))
        self.temperature = fixed(temperature)
        self.output_layer = torch.nn.Linear(n_estimators, 1, bias=False, device=device)
        self.output_layer.weight.data = fixed(np.asarray(lr_list, dtype=float).reshape(1, n_estimators))
        self.mono_loss = fixed(0.0)

    def get_segment_indicator(self, inputs):
        """Soft-split weights, n x 2E: column 2e weighs estimator e's upper leaf, 2e+1 its lower leaf."""
        z = (torch.matmul(inputs, self.split_weight) - self.split_threshold) / self.temperature
        return self.activation_func(torch.stack([z, -z], dim=2)).reshape(inputs.shape[0], 2 * self.n_estimators)

    def update_pred_minmax(self, inputs):
        """Record the range of every leaf's gated output on ``inputs``; the forward pass clips to it."""
        gated = (torch.matmul(inputs, self.w) + self.b) * self.get_segment_indicator(inputs)
        self.max_pred.data = torch.max(gated, dim=0).values.detach()
        self.min_pred.data = torch.min(gated, dim=0).values.detach()

    def get_mono_loss(self, inputs, outputs=None, monotonicity=False, sample_weight=None):
        """Penalty of wrongly signed slopes of the constrained features (0 when not asked for)."""
        loss = torch.tensor(0.0, requires_grad=True)
        if not monotonicity:
            return loss
        grad = torch.autograd.grad(outputs=torch.sum(outputs), inputs=inputs, create_graph=True)[0]
        weights = None if sample_weight is None else sample_weight.reshape(-1, 1)
        for columns, sign in ((self.mono_increasing_list, -1.0), (self.mono_decreasing_list, 1.0)):
            if len(columns) > 0:
                wrong = torch.nn.functional.relu(sign * grad[:, list(columns)])
                if weights is not None:
                    wrong = wrong * weights
                loss = loss + torch.mean(wrong)
        return loss

    def forward(self, inputs, monotonicity=False, sample_weight=None):
        inputs.requires_grad = True
        indicator = self.get_segment_indicator(inputs)
        leaves = torch.clip(torch.matmul(inputs, self.w) + self.b, self.min_pred, self.max_pred)
        gated = (leaves * indicator).reshape(-1, self.n_estimators, 2).sum(dim=2)
        outputs = self.output_layer(gated)
        self.mono_loss = self.get_mono_loss(inputs, outputs, monotonicity, sample_weight)
        return outputs
