"""Walkers that turn fitted trees with linear leaves into leaf records, and the degree-one
spline functions of their purification."""
import numpy as np

from quorlin.utils.constants import LIGHTGBM_ZERO_THRESHOLD as _LGBM_ZERO


def _copy_rule(rule):
    # A new map per child, with a new bound map per feature (the bounds themselves are numbers).
    return {key: dict(bounds) for key, bounds in rule.items()}


def search_nodes_glmtree(tree, node_id, rule, lr):
    """Leaf records of the subtree at ``node_id`` of a GLM-tree node table, left subtree first.

    Parameters
    ----------
    tree : dict
        Parallel sequences indexed by node id: "feature" (-2 marks a leaf), "threshold",
        "children_left", "children_right", "coef" and "intercept".
    node_id : int
        The node to start from (0 for the root).
    rule : dict
        Feature key ("f" and the feature index) to its bounds {"lower", "upper"} on the path so
        far.
    lr : float
        Multiplies every leaf's coefficients and intercept.

    Yields
    ------
    dict
        {"splits": the leaf's rule, "coef": lr times its coefficients, "intercept": lr times its
        intercept as a one-dimensional array}.
    """
    feature = tree["feature"][node_id]
    threshold = tree["threshold"][node_id]
    key = "f" + str(feature)
    if feature == -2:
        yield {"splits": rule, "coef": lr * np.ravel(tree["coef"][node_id]),
               "intercept": lr * np.ravel(tree["intercept"][node_id])}
        return
    rule_left = _copy_rule(rule)
    left_node_id = tree["children_left"][node_id]
    if key not in rule_left:
        rule_left[key] = {"upper": threshold, "lower": -np.inf}
    else:
        rule_left[key]["upper"] = min(threshold, rule_left[key]["upper"])
    yield from search_nodes_glmtree(tree=tree, node_id=left_node_id, rule=rule_left, lr=lr)
    rule_right = _copy_rule(rule)
    right_node_id = tree["children_right"][node_id]
    if key not in rule_right:
        rule_right[key] = {"lower": threshold, "upper": np.inf}
    else:
        rule_right[key]["lower"] = max(threshold, rule_right[key]["lower"])
    yield from search_nodes_glmtree(tree=tree, node_id=right_node_id, rule=rule_right, lr=lr)


def _lgbm_split(node):
    """(threshold, whether a missing value goes left) of a LightGBM split, as the booster routes.

    A value within 1e-35 of 0 is read as 0, so a threshold there becomes the edge of that
    band on the side 0 goes to. A missing value is read as 0 with the missing-value type
    "None", and takes the default side with "NaN". A split without these keys routes as
    LightGBM's defaults do ("None").
    """
    threshold = node.get("threshold", None)
    missing_type = node.get("missing_type", "None")
    if missing_type not in ("None", "NaN"):
        raise ValueError("LightGBM splits with the missing-value type %r cannot be unwrapped (LightGBM grows "
                         "linear trees without it)." % (missing_type,))
    if isinstance(threshold, (str, bytes)) or threshold is None:
        return threshold, bool(node.get("default_left", True))
    threshold = float(threshold)
    if -_LGBM_ZERO <= threshold < 0.0:
        threshold = float(np.nextafter(-_LGBM_ZERO, -np.inf))
    elif 0.0 <= threshold < _LGBM_ZERO:
        threshold = _LGBM_ZERO
    missing_left = threshold >= 0.0 if missing_type == "None" else bool(node.get("default_left", True))
    return threshold, missing_left


def search_nodes_lgbm(tree, rule, lr, n_features):
    """Leaf records of the subtree at a node of a LightGBM model dump with linear trees, left
    subtree first.

    Parameters
    ----------
    tree : dict
        A node of the dump: "split_feature", "threshold", "left_child" and "right_child" (with
        "missing_type" and "default_left"), or a leaf with "leaf_features", "leaf_coeff" and
        "leaf_const" (or only "leaf_value").
    rule : dict
        Feature key to bounds on the path so far.
    lr : float
        Handed on unchanged; the dump's values already hold the shrinkage.
    n_features : int
        Length of every record's coefficient vector.

    Yields
    ------
    dict
        {"splits": the leaf's rule, "intercept": its constant as a one-element array, "coef":
        its coefficients on all features, "missing_intercept": its output when a feature of its
        model is missing (LightGBM's "leaf_value"), "model_features": those features}. A
        bound also says, under "missing", whether a missing value of its feature reaches the
        leaf.
    """
    feature = tree.get("split_feature", None)
    if feature is None:
        coef = np.zeros((n_features,))
        features = np.zeros(0, dtype=np.int64)
        if tree.get("leaf_features", None) is not None:
            coef[tree["leaf_features"]] = tree["leaf_coeff"]
            intercept = np.array([tree["leaf_const"]])
            features = np.asarray(tree["leaf_features"], dtype=np.int64)
        else:
            intercept = np.array([tree["leaf_value"]])
        yield {"splits": rule, "intercept": intercept, "coef": coef,
               "missing_intercept": np.array([tree.get("leaf_value", intercept[0])]), "model_features": features}
        return
    threshold, missing_left = _lgbm_split(tree)
    key = "f" + str(feature)
    rule_left = _copy_rule(rule)
    if key not in rule_left:
        rule_left[key] = {"upper": threshold, "lower": -np.inf, "missing": missing_left}
    else:
        rule_left[key]["upper"] = min(threshold, rule_left[key]["upper"])
        rule_left[key]["missing"] = rule_left[key].get("missing", True) and missing_left
    yield from search_nodes_lgbm(tree["left_child"], rule=rule_left, lr=lr, n_features=n_features)
    rule_right = _copy_rule(rule)
    if key not in rule_right:
        rule_right[key] = {"lower": threshold, "upper": np.inf, "missing": not missing_left}
    else:
        rule_right[key]["lower"] = max(threshold, rule_right[key]["lower"])
        rule_right[key]["missing"] = rule_right[key].get("missing", True) and not missing_left
    yield from search_nodes_lgbm(tree["right_child"], rule=rule_right, lr=lr, n_features=n_features)


def create_basis(inputs, p, knot_vector):
    """method to create b-spline basis

    Parameters
    ----------
    inputs : ndarray of shape (n_samples, 1)
        The values of one feature.
    p : int
        The degree (0: indicators of the knot spans, 1: hat functions).
    knot_vector : ndarray
        Non-decreasing knots.

    Returns
    -------
    ndarray of shape (n_samples, len(knot_vector) - p - 1)
        Column j is the j-th B-spline of degree p. Inputs are first clipped into the range of
        the knots at positions p and len - p - 1; a term with a zero denominator counts as 0; an
        input at the last knot gets 1 in the last column.
    """
    knots = np.asarray(knot_vector)
    n_knots = len(knots)
    x = np.clip(inputs, knots[p], knots[n_knots - p - 1])
    if p == 0:
        basis = ((knots[:-1] <= x) & (x < knots[1:])).astype(float)
    else:
        lower = create_basis(x, p - 1, knots)
        first_term_numerator = x - knots[:n_knots - p]
        first_term_denominator = knots[p:] - knots[:n_knots - p]
        second_term_numerator = knots[p + 1:] - x
        second_term_denominator = knots[p + 1:] - knots[1:n_knots - p]
        with np.errstate(divide="ignore", invalid="ignore"):
            first_term = np.where(first_term_denominator != 0.0, first_term_numerator / first_term_denominator, 0.0)
            second_term = np.where(second_term_denominator != 0.0,
                                   second_term_numerator / second_term_denominator, 0.0)
        basis = first_term[:, :-1] * lower[:, :-1] + second_term * lower[:, 1:]
    basis[np.ravel(x == knots[-1]), -1] = 1.0
    return basis


def get_params1d(coef, intercept, knots, minx, maxx):
    """The line of every piece of a degree-one spline between consecutive breakpoints.

    Parameters
    ----------
    coef : ndarray of shape (len(knots) + 2,)
        Spline coefficients, one per breakpoint.
    intercept : float
        Added to the spline.
    knots : sequence
        Interior knots, increasing.
    minx, maxx : float
        Ends of the range.

    Returns
    -------
    (ndarray, ndarray)
        Slopes and intercepts of the len(knots) + 1 pieces. A piece of zero width (two equal
        breakpoints) is the constant value of the spline there.
    """
    knots = list(knots)
    x = np.array([minx] + knots + [maxx], dtype=float)
    knot_vector = np.array([minx, minx] + knots + [maxx, maxx], dtype=float)
    basis = create_basis(x.reshape(-1, 1), 1, knot_vector)
    response = basis @ np.asarray(coef, dtype=float) + intercept
    width = x[1:] - x[:-1]
    rise = response[1:] - response[:-1]
    with np.errstate(divide="ignore", invalid="ignore"):
        coef_ = np.where(width != 0, rise / np.where(width != 0, width, 1.0), 0.0)
    intercept_ = response[1:] - x[1:] * coef_
    return coef_, intercept_
