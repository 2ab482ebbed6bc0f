"""Unwrapper of XGBoost tree boosters.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_constant.extractor.xgboost``; this path keeps working."""
from quorlin.models._unwrap.tree_constant.extractor.xgboost import (_booster_settings,  # noqa: F401
                                                                    InterpretXGBoot)
