"""Tensor modules of the GAMI-Net network: batched subnetworks, the categorical
lookup layer, the main-effect and interaction blocks, and the additive network
with its clarity and monotonicity penalties.

Tensors are float32 and created on the device given to each constructor. The
modules check no arguments or shapes; the tensor library's errors propagate.
"""
import torch
import torch.nn.functional as F


class TensorLayer(torch.nn.Module):
    """A family of same-shaped small networks evaluated in one batched pass.

    Slice k (leading axis) of every stacked weight and bias belongs to
    subnetwork k, which maps ``n_input_nodes`` inputs through the hidden
    widths of ``subnet_arch`` to one output.

    Parameters
    ----------
    n_subnets : int
    subnet_arch : list of int
        Hidden widths; may be empty.
    n_input_nodes : int
    activation_func : torch.nn.Module
        Applied after every hidden depth (shared with the rest of the network).
    device : str or torch.device
    """

    def __init__(self, n_subnets, subnet_arch, n_input_nodes, activation_func, device):
        super().__init__()
        self.device = device
        self.n_subnets = n_subnets
        self.n_input_nodes = n_input_nodes
        self.activation_func = activation_func
        self.n_hidden_layers = len(subnet_arch)

        all_biases = []
        all_weights = []
        n_hidden_nodes_prev = n_input_nodes
        for n_hidden_nodes in list(subnet_arch) + [1]:
            weight = torch.nn.Parameter(torch.empty(
                size=(n_subnets, n_hidden_nodes_prev, n_hidden_nodes),
                dtype=torch.float32, requires_grad=True, device=device))
            bias = torch.nn.Parameter(torch.empty(
                size=(n_subnets, n_hidden_nodes),
                dtype=torch.float32, requires_grad=True, device=device))
            n_hidden_nodes_prev = n_hidden_nodes
            torch.nn.init.zeros_(bias)
            # Depth by depth, subnetwork 0 first: the seeded generator then
            # fixes every initial weight.
            for k in range(n_subnets):
                torch.nn.init.orthogonal_(weight[k])
            all_biases.append(bias)
            all_weights.append(weight)
        self.all_biases = torch.nn.ParameterList(all_biases)
        self.all_weights = torch.nn.ParameterList(all_weights)

    def forward(self, inputs):
        """Outputs of all subnetworks.

        Parameters
        ----------
        inputs : torch.Tensor of shape (n_subnets, n_rows, n_input_nodes)
            Subnetwork-major: slice k holds the rows of subnetwork k.

        Returns
        -------
        torch.Tensor of shape (n_rows, n_subnets)
        """
        xs = inputs
        for depth in range(self.n_hidden_layers):
            xs = self.activation_func(
                torch.matmul(xs, self.all_weights[depth])
                + torch.reshape(self.all_biases[depth], [self.n_subnets, 1, -1]))
        outputs = (torch.matmul(xs, self.all_weights[-1])
                   + torch.reshape(self.all_biases[-1], [self.n_subnets, 1, -1]))
        return torch.squeeze(torch.transpose(outputs, 0, 1), dim=2)

    def individual_forward(self, inputs, idx):
        """Output of subnetwork ``idx`` alone.

        Parameters
        ----------
        inputs : torch.Tensor of shape (n_rows, n_input_nodes)
        idx : int

        Returns
        -------
        torch.Tensor of shape (n_rows, 1)
        """
        xs = inputs
        for depth in range(self.n_hidden_layers):
            xs = self.activation_func(
                torch.matmul(xs, self.all_weights[depth][idx]) + self.all_biases[depth][idx])
        return torch.matmul(xs, self.all_weights[-1][idx]) + self.all_biases[-1][idx]


class UnivariateOneHotEncodingLayer(torch.nn.Module):
    """Main effects of categorical features as a table lookup.

    The effect of code c of categorical feature i is ``class_bias[i][c]``
    plus the offset ``global_bias[i]``. Both are registered parameters, so
    the network's optimisers train the class biases (the offsets take no
    gradient: the training engine writes them when it centres) and device
    or type conversions of the owner reach them.

    Parameters
    ----------
    num_classes_list : list of int
        Number of categories of each categorical feature.
    device : str or torch.device
    """

    def __init__(self, num_classes_list, device):
        super().__init__()
        class_bias = []
        global_bias = []
        self.num_classes_list = num_classes_list
        for num_classes in num_classes_list:
            cb = torch.nn.Parameter(torch.empty(
                size=(num_classes, 1), dtype=torch.float32, requires_grad=True, device=device))
            gb = torch.nn.Parameter(torch.empty(
                size=(1, 1), dtype=torch.float32, requires_grad=False, device=device),
                requires_grad=False)
            torch.nn.init.zeros_(cb)
            torch.nn.init.zeros_(gb)
            class_bias.append(cb)
            global_bias.append(gb)
        self.class_bias = torch.nn.ParameterList(class_bias)
        self.global_bias = torch.nn.ParameterList(global_bias)

    def forward(self, inputs):
        """Effects of the categorical columns.

        Parameters
        ----------
        inputs : torch.Tensor of shape (n_rows, n_categorical)
            Category codes 0 .. C_i - 1 as numbers (fractions are truncated).

        Returns
        -------
        torch.Tensor of shape (n_rows, n_categorical)
        """
        output = []
        for i, num_classes in enumerate(self.num_classes_list):
            codes = inputs[:, i].to(torch.int64)
            dummy = F.one_hot(codes, num_classes=num_classes).to(torch.float32)
            output.append(torch.matmul(dummy, self.class_bias[i]) + self.global_bias[i])
        return torch.squeeze(torch.hstack(output)).reshape(inputs.shape[0], -1)


class pyGAMNet(torch.nn.Module):
    """Main-effect block: one effect column per feature, in the input's column order.

    Parameters
    ----------
    nfeature_index_list : list of int
        Columns of the numerical features, in subnetwork order.
    cfeature_index_list : list of int
        Columns of the categorical features, in lookup order.
    num_classes_list : list of int
        Categories of each categorical feature, aligned with ``cfeature_index_list``.
    subnet_arch : list of int
        Hidden widths of every numerical subnetwork.
    activation_func : torch.nn.Module
    device : str or torch.device
    """

    def __init__(self, nfeature_index_list, cfeature_index_list, num_classes_list,
                 subnet_arch, activation_func, device):
        super().__init__()
        self.device = device
        self.nfeature_index_list = nfeature_index_list
        self.cfeature_index_list = cfeature_index_list
        self.num_classes_list = num_classes_list
        self.subnet_arch = subnet_arch
        self.activation_func = activation_func
        if len(self.nfeature_index_list) > 0:
            self.nsubnets = TensorLayer(len(self.nfeature_index_list), self.subnet_arch, 1,
                                        self.activation_func, self.device)
        if len(self.cfeature_index_list) > 0:
            self.csubnets = UnivariateOneHotEncodingLayer(self.num_classes_list, self.device)

    def forward(self, inputs):
        """Main effects of every row.

        Parameters
        ----------
        inputs : torch.Tensor of shape (n_rows, n_features)

        Returns
        -------
        torch.Tensor of shape (n_rows, n_features)
            Column j holds feature j's effect (0 for a column in neither list).
        """
        output = torch.zeros(size=(inputs.shape[0], inputs.shape[1]),
                             dtype=torch.float32, device=self.device)
        if len(self.nfeature_index_list) > 0:
            ntensor_inputs = torch.unsqueeze(
                torch.transpose(inputs[:, self.nfeature_index_list], 0, 1), 2)
            output[:, self.nfeature_index_list] = self.nsubnets(ntensor_inputs)
        if len(self.cfeature_index_list) > 0:
            ctensor_inputs = inputs[:, self.cfeature_index_list]
            output[:, self.cfeature_index_list] = self.csubnets(ctensor_inputs)
        return output


class pyInteractionNet(torch.nn.Module):
    """Interaction block: one subnetwork per feature pair, all in one batched pass.

    A pair's input row is its first feature (the value, or the one-hot vector
    of a categorical code), then its second feature, then zeros up to
    ``max_n_inputs`` columns.

    Parameters
    ----------
    interaction_list : sequence of (int, int)
    nfeature_index_list, cfeature_index_list, num_classes_list : list of int
    subnet_arch : list of int
    activation_func : torch.nn.Module
    device : str or torch.device
    """

    def __init__(self, interaction_list, nfeature_index_list, cfeature_index_list,
                 num_classes_list, subnet_arch, activation_func, device):
        super().__init__()
        self.interaction_list = interaction_list
        self.n_interactions = len(interaction_list)
        self.nfeature_index_list = nfeature_index_list
        self.cfeature_index_list = cfeature_index_list
        self.num_classes_list = num_classes_list
        self.subnet_arch = subnet_arch
        self.activation_func = activation_func
        self.device = device

        self.n_inputs1 = [self._input_width(k1) for k1, _ in self.interaction_list]
        self.n_inputs2 = [self._input_width(k2) for _, k2 in self.interaction_list]
        self.max_n_inputs = max(a + b for a, b in zip(self.n_inputs1, self.n_inputs2))
        self.subnets = TensorLayer(self.n_interactions, self.subnet_arch, self.max_n_inputs,
                                   self.activation_func, self.device)

    def _input_width(self, feature):
        if feature in self.cfeature_index_list:
            return self.num_classes_list[self.cfeature_index_list.index(feature)]
        return 1

    def _encode(self, inputs, feature, width):
        if feature in self.cfeature_index_list:
            codes = inputs[:, feature].to(torch.int64)
            return F.one_hot(codes, num_classes=width).to(torch.float32)
        return torch.reshape(inputs[:, feature], (-1, 1))

    def preprocessing(self, inputs):
        """The pair inputs side by side, pair 0 first.

        Returns
        -------
        torch.Tensor of shape (n_rows, n_interactions * max_n_inputs)
        """
        blocks = []
        for i, (k1, k2) in enumerate(self.interaction_list):
            parts = [self._encode(inputs, k1, self.n_inputs1[i]),
                     self._encode(inputs, k2, self.n_inputs2[i])]
            padding = self.max_n_inputs - self.n_inputs1[i] - self.n_inputs2[i]
            if padding > 0:
                parts.append(torch.zeros(size=(inputs.shape[0], padding),
                                         dtype=torch.float32, device=self.device))
            blocks.append(torch.cat(parts, dim=1))
        return torch.cat(blocks, dim=1)

    def forward(self, inputs):
        """Raw outputs of the pair subnetworks.

        Returns
        -------
        torch.Tensor of shape (n_rows, n_interactions)
        """
        xs = torch.reshape(self.preprocessing(inputs), [-1, self.n_interactions, self.max_n_inputs])
        return self.subnets(torch.transpose(xs, 0, 1))


class pyGAMINet(torch.nn.Module):
    """The additive network: output bias, weighted main effects and weighted interactions.

    Every effect carries a 0/1 switch so that effects can be pruned without
    rebuilding a subnetwork. Inputs are clipped to the training range (when
    ``boundary_clip``) and normalised before any subnetwork sees them. Every
    ``forward`` leaves the clarity and monotonicity penalties in
    ``clarity_loss`` and ``mono_loss``.

    Parameters
    ----------
    nfeature_index_list, cfeature_index_list, num_classes_list : list of int
    subnet_size_main_effect, subnet_size_interaction : list of int
    activation_func : torch.nn.Module
    heredity : bool
        Stored; the network does not use it.
    mono_increasing_list, mono_decreasing_list : list of int
        Columns whose effect on the output must not decrease / increase.
    boundary_clip : bool
    min_value, max_value, mu_list, std_list : torch.Tensor of shape (n_features,)
    device : str or torch.device
    """

    def __init__(self, nfeature_index_list, cfeature_index_list, num_classes_list,
                 subnet_size_main_effect, subnet_size_interaction, activation_func, heredity,
                 mono_increasing_list, mono_decreasing_list, boundary_clip,
                 min_value, max_value, mu_list, std_list, device):
        super().__init__()
        self.n_features = len(nfeature_index_list) + len(cfeature_index_list)
        self.nfeature_index_list = nfeature_index_list
        self.cfeature_index_list = cfeature_index_list
        self.num_classes_list = num_classes_list
        self.subnet_size_main_effect = subnet_size_main_effect
        self.subnet_size_interaction = subnet_size_interaction
        self.activation_func = activation_func
        self.heredity = heredity
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.boundary_clip = boundary_clip
        self.min_value = min_value
        self.max_value = max_value
        self.mu_list = mu_list
        self.std_list = std_list
        self.device = device
        self.interaction_status = False

        self.main_effect_blocks = pyGAMNet(
            nfeature_index_list=self.nfeature_index_list,
            cfeature_index_list=self.cfeature_index_list,
            num_classes_list=self.num_classes_list,
            subnet_arch=self.subnet_size_main_effect,
            activation_func=self.activation_func,
            device=self.device)
        self.main_effect_weights = torch.nn.Parameter(torch.empty(
            size=(self.n_features, 1), dtype=torch.float32, requires_grad=True, device=self.device))
        self.main_effect_switcher = torch.nn.Parameter(torch.empty(
            size=(self.n_features, 1), dtype=torch.float32, device=self.device), requires_grad=False)
        self.output_bias = torch.nn.Parameter(torch.empty(
            size=(1,), dtype=torch.float32, requires_grad=True, device=self.device))
        torch.nn.init.zeros_(self.output_bias)
        torch.nn.init.ones_(self.main_effect_switcher)
        torch.nn.init.ones_(self.main_effect_weights)

    def init_interaction_blocks(self, interaction_list):
        """Install the pair list and build a fresh interaction part; an empty list changes nothing."""
        if len(interaction_list) == 0:
            return
        self.interaction_status = True
        self.n_interactions = len(interaction_list)
        self.interaction_blocks = pyInteractionNet(
            interaction_list=interaction_list,
            nfeature_index_list=self.nfeature_index_list,
            cfeature_index_list=self.cfeature_index_list,
            num_classes_list=self.num_classes_list,
            subnet_arch=self.subnet_size_interaction,
            activation_func=self.activation_func,
            device=self.device)
        self.interaction_weights = torch.nn.Parameter(torch.empty(
            size=(self.n_interactions, 1), dtype=torch.float32, requires_grad=True, device=self.device))
        self.interaction_switcher = torch.nn.Parameter(torch.empty(
            size=(self.n_interactions, 1), dtype=torch.float32, device=self.device), requires_grad=False)
        torch.nn.init.ones_(self.interaction_switcher)
        torch.nn.init.ones_(self.interaction_weights)

    def _transform(self, inputs):
        if self.boundary_clip:
            inputs = torch.max(torch.min(inputs, self.max_value), self.min_value)
        return (inputs - self.mu_list) / self.std_list

    def forward_main_effect(self, inputs):
        """Weighted and switched main effects, one column per feature."""
        weights = (self.main_effect_switcher * self.main_effect_weights).ravel()
        return self.main_effect_blocks(self._transform(inputs)) * weights

    def forward_interaction(self, inputs):
        """Weighted and switched pair effects, one column per installed pair."""
        weights = (self.interaction_switcher * self.interaction_weights).ravel()
        return self.interaction_blocks(self._transform(inputs)) * weights

    def forward(self, inputs, sample_weight=None, main_effect=True, interaction=True,
                clarity=False, monotonicity=False):
        """The network output of every row, and the two penalties of this call.

        Parameters
        ----------
        inputs : torch.Tensor of shape (n_rows, n_features)
            A leaf tensor; its gradient flag is switched on here so that the
            monotonicity penalty can differentiate the output by the input.
        sample_weight : torch.Tensor or None
        main_effect, interaction, clarity, monotonicity : bool

        Returns
        -------
        torch.Tensor of shape (n_rows, 1)
        """
        inputs.requires_grad = True
        outputs = self.output_bias * torch.ones(inputs.shape[0], 1, device=self.device)
        z = self._transform(inputs)
        main_effect_outputs = None
        interaction_outputs = None
        if main_effect:
            weights = (self.main_effect_switcher * self.main_effect_weights).ravel()
            main_effect_outputs = self.main_effect_blocks(z) * weights
            outputs = outputs + main_effect_outputs.sum(1, keepdim=True)
        if interaction and self.interaction_status:
            weights = (self.interaction_switcher * self.interaction_weights).ravel()
            interaction_outputs = self.interaction_blocks(z) * weights
            outputs = outputs + interaction_outputs.sum(1, keepdim=True)
        self.mono_loss = self.get_mono_loss(z, outputs, monotonicity, sample_weight)
        self.clarity_loss = self.get_clarity_loss(main_effect_outputs, interaction_outputs,
                                                  sample_weight, clarity)
        return outputs

    def get_mono_loss(self, inputs, outputs=None, monotonicity=False, sample_weight=None):
        """Mean wrong-way slope along the features declared increasing or decreasing."""
        mono_loss = torch.tensor(0.0, requires_grad=True)
        if not monotonicity:
            return mono_loss
        grad = torch.autograd.grad(outputs=torch.sum(outputs), inputs=inputs, create_graph=True)[0]
        if sample_weight is not None:
            weight = torch.reshape(sample_weight, (-1, 1))
        else:
            weight = 1.0
        if len(self.mono_increasing_list) > 0:
            mono_loss = mono_loss + torch.mean(
                F.relu(-grad[:, self.mono_increasing_list]) * weight)
        if len(self.mono_decreasing_list) > 0:
            mono_loss = mono_loss + torch.mean(
                F.relu(grad[:, self.mono_decreasing_list]) * weight)
        return mono_loss

    def get_clarity_loss(self, main_effect_outputs=None, interaction_outputs=None,
                         sample_weight=None, clarity=False):
        """Sum over pairs of the absolute mean products of the pair with its two main effects."""
        clarity_loss = torch.tensor(0.0, requires_grad=True)
        if main_effect_outputs is None or interaction_outputs is None or not clarity:
            return clarity_loss
        pairs = torch.as_tensor(self.interaction_blocks.interaction_list, dtype=torch.int64,
                                device=interaction_outputs.device).reshape(-1, 2)
        if sample_weight is not None:
            weight = torch.reshape(sample_weight, (-1, 1))
        else:
            weight = 1.0
        # All pairs at once: column i of each product belongs to pair i.
        first = torch.mean(main_effect_outputs[:, pairs[:, 0]] * interaction_outputs * weight, 0)
        second = torch.mean(main_effect_outputs[:, pairs[:, 1]] * interaction_outputs * weight, 0)
        return clarity_loss + torch.sum(torch.abs(first)) + torch.sum(torch.abs(second))
