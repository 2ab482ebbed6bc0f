"""Unwrapper of CatBoost models with symmetric trees.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.extractor.catboost``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.extractor.catboost import (_exact_borders,  # noqa: F401
                                                                     InterpretCATBoost, _nan_bits,
                                                                     _SEPARATOR)
