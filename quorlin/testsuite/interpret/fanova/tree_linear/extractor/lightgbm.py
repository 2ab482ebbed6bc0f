"""The unwrapper of LightGBM models grown with linear trees.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_linear.extractor.lightgbm``; this path keeps working."""
from quorlin.models._unwrap.tree_linear.extractor.lightgbm import (_categorical_split,  # noqa: F401
                                                                   _contribution,
                                                                   InterpretLGBMLinear, _OPEN)
