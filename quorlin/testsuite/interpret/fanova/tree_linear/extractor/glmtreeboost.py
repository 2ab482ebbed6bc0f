"""The unwrapper of single GLM trees and of boosted GLM trees.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_linear.extractor.glmtreeboost``; this path keeps working."""
from quorlin.models._unwrap.tree_linear.extractor.glmtreeboost import (_feature_of,  # noqa: F401
                                                                       InterpretBGLMTree,
                                                                       _leaf_model, _OPEN)
