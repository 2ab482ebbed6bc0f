"""The public tests of the suite that read rows, enumerated from the class (so that a test added
later is walked too), with the arguments that run each on a column."""
import inspect

_PREFIXES = ("diagnose_", "explain_", "interpret_", "compare_")
# Arguments that name features: each road is also walked with the column named there.
_FEATURE_ARGUMENTS = ("features", "feature", "perturb_features", "binning_features")

# Smaller work where the defaults are heavy; a test not listed runs with its defaults.
LIGHTER = {
    "diagnose_weakness_region": dict(geometry_method="carf", geometry_n_estimators=5, mi_n_estimators=5,
                                     mi_n_splits=2, bins=2, min_count=5),
    "diagnose_residual_cluster": dict(n_estimators=5, n_clusters=3, n_repeats=2),
    "compare_residual_cluster": dict(n_estimators=5, n_clusters=3, n_repeats=2),
    "diagnose_residual_interpret": dict(n_estimators=5),
    "explain_pfi": dict(n_repeats=2),
    "explain_shap": dict(baseline_sample_size=20),
    "diagnose_robustness": dict(n_repeats=2),
    "compare_robustness": dict(n_repeats=2),
    "diagnose_slicing_robustness": dict(n_repeats=2),
    "compare_slicing_robustness": dict(n_repeats=2),
    "interpret_effects_moe_average": dict(grid_size=5),
    # A feature where the default names none.
    "diagnose_residual_analysis": dict(features="a"),
    "interpret_llm_profile": dict(feature="a"),
}


def suite_roads():
    """(test name, the feature argument that names the column or None) of every public test of
    the suite that reads rows."""
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    roads = []
    for name, method in inspect.getmembers(LocalTestSuite, inspect.isfunction):
        if not name.startswith(_PREFIXES):
            continue
        parameters = inspect.signature(method).parameters
        roads.append((name, None))
        roads += [(name, argument) for argument in _FEATURE_ARGUMENTS if argument in parameters]
    return roads


# The tests whose ``features`` measure pairs: one feature is refused (it has no pair), so their
# road along a column names it with a partner.
PAIRED = ("explain_hstatistic",)


def road_arguments(name, named, column, group="g", partner=None):
    """The arguments of the test ``name``: its required ones (``features`` the ``column``, fairness
    groups on the protected column ``group``), and ``named`` set to the ``column`` (with the feature
    ``partner`` beside it where the test measures pairs, ``PAIRED``)."""
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    required = {"group_config": {"g": {"feature": group, "protected": 0, "reference": 1}}, "features": column}
    parameters = inspect.signature(getattr(LocalTestSuite, name)).parameters
    arguments = {key: required[key] for key, parameter in parameters.items()
                 if key != "self" and parameter.default is inspect.Parameter.empty
                 and parameter.kind is not parameter.VAR_KEYWORD}
    if named is not None:
        arguments[named] = column
        if named == "features" and name in PAIRED and partner is not None and partner != column:
            arguments[named] = (column, partner)
    return arguments
