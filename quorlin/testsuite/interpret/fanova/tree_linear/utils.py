"""Walkers that turn fitted trees with linear leaves into leaf records, and the degree-one
spline functions of their purification.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_linear.utils``; this path keeps working."""
from quorlin.models._unwrap.tree_linear.utils import (_copy_rule, create_basis, get_params1d,  # noqa: F401
                                                      _lgbm_split, search_nodes_glmtree,
                                                      search_nodes_lgbm)
