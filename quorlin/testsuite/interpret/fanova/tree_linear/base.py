"""The base of the unwrappers of tree models whose leaves hold linear models.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_linear.base``; this path keeps working."""
from quorlin.models._unwrap.tree_linear.base import (add_main, add_pair, _axis_covers, _bins,  # noqa: F401
                                                     column_ranges, cut_table,
                                                     cut_table_with_missing, has_missing_bin,
                                                     _index_tuple, InterpretLinearTreeBase, _known,
                                                     _MAIN, _OPEN, order_name, _PAIR, pair_item,
                                                     _PROBABILITY_CLIP, regrid, _split_missing)
