"""Unwrapper of LightGBM boosters with constant leaves.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.extractor.lightgbm``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.extractor.lightgbm import (InterpretLGBM, _LARGEST_READ,  # noqa: F401
                                                                     missing_routing,
                                                                     ZERO_THRESHOLD)
