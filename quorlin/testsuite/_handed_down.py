"""The suite's parts that the models use, handed down to them (``quorlin.models._handed_down``):
the interpretations a model's ``interpret`` answers with, the unwrappers its
``extract_model_info`` fits, and the scores the zoo keeps at a registration for the leaderboard.
Each is imported when first asked for."""
import importlib

from quorlin.models._handed_down import hand_down


def _named(module, name):
    return lambda: getattr(importlib.import_module(module), name)


hand_down(
    InterpretFANOVA=_named("quorlin.testsuite.interpret.fanova.base", "InterpretFANOVA"),
    InterpretEnsembleTree=_named("quorlin.testsuite.interpret.fanova.tree_ensemble", "InterpretEnsembleTree"),
    InterpretBGLMTree=_named("quorlin.testsuite.interpret.fanova.tree_linear.extractor.glmtreeboost",
                             "InterpretBGLMTree"),
    InterpretNeuralTree=_named("quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree",
                               "InterpretNeuralTree"),
    InterpretReLUDNN=_named("quorlin.testsuite.interpret.relu_llm.base", "InterpretReLUDNN"),
    InterpretMoeFANOVA=_named("quorlin.testsuite.interpret.moe", "InterpretMoeFANOVA"),
    InterpretDecisionTree=_named("quorlin.testsuite.interpret.decision_tree", "InterpretDecisionTree"),
    InterpretLinearModel=_named("quorlin.testsuite.interpret.linear_model.base", "InterpretLinearModel"),
    record_registration=_named("quorlin.testsuite.utils._board_scores", "record_registration"),
)
