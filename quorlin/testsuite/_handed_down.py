"""The suite's parts that the models use, handed down to them (``quorlin.utils._handed_down``):
the interpretations a model's ``interpret`` answers with, and the scores the zoo keeps at a
registration for the leaderboard.
Each is imported when first asked for."""
from quorlin.utils._handed_down import defined_in, hand_down

hand_down(
    InterpretFANOVA=defined_in("quorlin.testsuite.interpret.fanova.base", "InterpretFANOVA"),
    InterpretReLUDNN=defined_in("quorlin.testsuite.interpret.relu_llm.base", "InterpretReLUDNN"),
    InterpretMoeFANOVA=defined_in("quorlin.testsuite.interpret.moe", "InterpretMoeFANOVA"),
    InterpretDecisionTree=defined_in("quorlin.testsuite.interpret.decision_tree", "InterpretDecisionTree"),
    InterpretLinearModel=defined_in("quorlin.testsuite.interpret.linear_model.base", "InterpretLinearModel"),
    record_registration=defined_in("quorlin.testsuite.utils._board_scores", "record_registration"),
)
