"""The base of the unwrappers of constant-leaf tree ensembles.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.base``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.base import (_effect_name, _index_tuple,  # noqa: F401
                                                       InterpretConstantTreeBase, _missing_axes,
                                                       _PROBABILITY_CLIP, _rows, _table_args)
