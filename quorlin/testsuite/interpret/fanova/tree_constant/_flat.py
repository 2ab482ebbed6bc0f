"""Flat records of tree ensembles: all nodes of an ensemble in one set of arrays, and all its
leaves in another, so that walking trees and grouping leaves run natively in one call.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant._flat``; this path keeps working."""
from quorlin.models._unwrap.tree_constant._flat import (concatenate_sklearn_trees,  # noqa: F401
                                                        fitted_estimator, flatten_nodes,
                                                        float32_routing_edges,
                                                        float32_routing_edges_at_or_below,
                                                        leaf_arrays, LeafRecords,
                                                        refuse_multiclass, tree_runs)
