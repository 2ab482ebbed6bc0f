"""The unwrapper of neural trees: boosted depth-one GLM trees whose splits became logistic gates
and were fine-tuned as one network.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.tree_linear.extractor.neural_tree``; this path keeps working."""
from quorlin.models._unwrap.tree_linear.extractor.neural_tree import (_DEGREE, _host_array,  # noqa: F401
                                                                      InterpretNeuralTree,
                                                                      _N_KNOTS, _SoftTerms)
