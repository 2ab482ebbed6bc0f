"""The suite's parts that the models use, handed down to them (``quorlin.utils._handed_down``):
the interpretations a model's ``interpret`` answers with, the unwrappers its
``extract_model_info`` fits, and the scores the zoo keeps at a registration for the leaderboard.
Each is imported when first asked for."""
from quorlin.utils._handed_down import defined_in, hand_down

hand_down(
    InterpretFANOVA=defined_in("quorlin.testsuite.interpret.fanova.base", "InterpretFANOVA"),
    InterpretEnsembleTree=defined_in("quorlin.testsuite.interpret.fanova.tree_ensemble", "InterpretEnsembleTree"),
    InterpretBGLMTree=defined_in("quorlin.testsuite.interpret.fanova.tree_linear.extractor.glmtreeboost",
                                 "InterpretBGLMTree"),
    InterpretNeuralTree=defined_in("quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree",
                                   "InterpretNeuralTree"),
    InterpretReLUDNN=defined_in("quorlin.testsuite.interpret.relu_llm.base", "InterpretReLUDNN"),
    InterpretMoeFANOVA=defined_in("quorlin.testsuite.interpret.moe", "InterpretMoeFANOVA"),
    InterpretDecisionTree=defined_in("quorlin.testsuite.interpret.decision_tree", "InterpretDecisionTree"),
    InterpretLinearModel=defined_in("quorlin.testsuite.interpret.linear_model.base", "InterpretLinearModel"),
    record_registration=defined_in("quorlin.testsuite.utils._board_scores", "record_registration"),
)
