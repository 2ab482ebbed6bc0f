"""Unwrappers of scikit-learn gradient boosting.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.extractor.gradientboosting``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.extractor.gradientboosting import (InterpretGBDT,  # noqa: F401
                                                                             InterpretGBDTClassifier,
                                                                             InterpretGBDTRegressor)
