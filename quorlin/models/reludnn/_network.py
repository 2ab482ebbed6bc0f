"""The network module of the ReLU deep network (loads PyTorch)."""
import torch
from torch import nn


class pyReLUDNN(nn.Module):
    """Dense layers with ReLU activations and one linear output layer.

    Parameters
    ----------
    hidden_layers : list of (int, int)
        (input width, output width) of every linear layer in order; the last
        pair describes the output layer.
    """

    def __init__(self, hidden_layers):
        super().__init__()
        self.layers = []
        for n_in, n_out in hidden_layers[:-1]:
            self.layers.append(nn.Linear(n_in, n_out))
            self.layers.append(nn.ReLU())
        self.net = nn.Sequential(*self.layers).to(torch.float32)
        n_in, n_out = hidden_layers[-1]
        self.final_layer = nn.Linear(n_in, n_out).to(torch.float32)

    def get_params(self):
        """Collect the weight matrices in ``weights`` and the bias vectors in ``biases``."""
        self.weights = []
        self.biases = []
        for name, param in self.named_parameters():
            if "weight" in name:
                self.weights.append((name, param))
            elif "bias" in name:
                self.biases.append((name, param))

    def forward_last_hidden_layer(self, inputs):
        """Performs forward pass through the Neural Network.

        Parameters
        ----------
        inputs : torch.Tensor of size (batch_size, n_features)

        Returns
        -------
        torch.Tensor
            Output from the last hidden layer of the Neural Network.
        """
        return self.net(inputs)

    def forward(self, inputs):
        """Performs forward pass through the Neural Network.

        Parameters
        ----------
        inputs : torch.Tensor of size (batch_size, n_features)

        Returns
        -------
        torch.Tensor
            Output from the last layer of the Neural Network.
        """
        return self.final_layer(self.net(inputs))
