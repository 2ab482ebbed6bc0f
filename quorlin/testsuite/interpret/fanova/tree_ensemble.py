"""The tree-ensemble interpreter: hands a wrapped tree ensemble to the unwrapper of its kind.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_ensemble``; this path keeps working."""
from quorlin.models._unwrap.tree_ensemble import (_check_depth, _DEPTH_MESSAGE, _depth_refusal,  # noqa: F401
                                                  _INTERPRETATIONS, InterpretEnsembleTree,
                                                  _LINEAR_DEPTH_MESSAGE, _MOE_INTERPRETATIONS,
                                                  _NO_LIMIT_MESSAGE, _POST_HOC, _SKLEARN)
