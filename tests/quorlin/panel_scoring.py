"""The two ways a dashboard panel scores a model, as callables of (data set, model) for tables of
scoring roads."""


def panel_check(ds, model):
    """The panels' check before they score: raises what it would show."""
    from quorlin.dashboard.panels._scoring import scoring_problem

    problem = scoring_problem(ds, model, "fitted")
    if problem is not None:
        raise ValueError(problem)


def leaderboard(ds, model):
    """The Leaderboard's scores of one model."""
    from quorlin.testsuite.utils._board_scores import accuracy_values

    return accuracy_values(ds, [model], ["AUC"])
