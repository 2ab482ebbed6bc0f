"""Tree rule enumeration and the purification of one value table.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.utils``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.utils import (convergence_check, _first_values,  # noqa: F401
                                                        _float_table, MAX_SWEEPS, purify_all,
                                                        purify_once, purify_repeated, search_nodes,
                                                        _weights_for, _zero_marginals)
