"""Unwrappers of scikit-learn random forests.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.extractor.randomforest``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.extractor.randomforest import (_class_one_share,  # noqa: F401
                                                                         InterpretRF,
                                                                         InterpretRFClassifier,
                                                                         InterpretRFRegressor)
