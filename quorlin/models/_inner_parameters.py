"""Parameters that a model hands to an estimator it holds (a wrapped estimator, a booster, an
expert template) and reports as its own: read and assigned as the model's attributes, kept in one
place, the inner estimator."""
import inspect


def parameter_names(estimator):
    """The names of the estimator's hyper-parameters: those its ``get_params`` reports and the
    named arguments of its constructor (CatBoost reports only those that were given)."""
    if not hasattr(estimator, "set_params"):
        return ()
    names = set()
    try:
        names.update(estimator.get_params(deep=False))
    except Exception:
        pass
    try:
        parameters = inspect.signature(type(estimator).__init__).parameters.values()
    except (TypeError, ValueError):
        parameters = ()
    names.update(p.name for p in parameters if p.name != "self"
                 and p.kind not in (inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD))
    return names


def read_inner_parameter(model, name, holder="estimator"):
    """The body of a model's ``__getattr__``: the inner estimator's parameter ``name``.

    The estimator is read from the instance's own dictionary, so that an object being unpickled
    answers AttributeError, not recursion.
    """
    inner = model.__dict__.get(holder)
    # A learned attribute (ending in "_") is no parameter: it is not looked for there.
    if inner is not None and not name.startswith("_") and not name.endswith("_") and hasattr(inner, "get_params"):
        try:
            params = inner.get_params(deep=False)
        except Exception:
            params = {}
        if name in params:
            return params[name]
    raise AttributeError("'%s' object has no attribute '%s'" % (type(model).__name__, name))


def assigned_to_inner(model, name, value, own, holder="estimator"):
    """Hand an assignment of one of the inner estimator's parameters (not among the model's
    ``own`` names) to that estimator; whether it was handed on."""
    inner = model.__dict__.get(holder)
    if (inner is None or name.startswith("_") or name.endswith("_") or name in own
            or hasattr(type(model), name) or name not in parameter_names(inner)):
        return False
    inner.set_params(**{name: value})
    # A copy held by a model of an earlier version would hide the estimator's.
    model.__dict__.pop(name, None)
    return True
