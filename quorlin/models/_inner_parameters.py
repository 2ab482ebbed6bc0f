"""Parameters that a model hands to an estimator it holds (a booster, an expert template) and
reports as its own: read and assigned as the model's attributes, kept in one place, the inner
estimator."""


def read_inner_parameter(model, name, holder="estimator"):
    """The body of a model's ``__getattr__``: the inner estimator's parameter ``name``.

    The estimator is read from the instance's own dictionary, so that an object being unpickled
    answers AttributeError, not recursion.
    """
    inner = model.__dict__.get(holder)
    # A learned attribute (ending in "_") is no parameter: it is not looked for there.
    if inner is not None and not name.startswith("_") and not name.endswith("_") and hasattr(inner, "get_params"):
        params = inner.get_params(deep=False)
        if name in params:
            return params[name]
    raise AttributeError("'%s' object has no attribute '%s'" % (type(model).__name__, name))


def assigned_to_inner(model, name, value, own, holder="estimator"):
    """Hand an assignment of one of the inner estimator's parameters (not among the model's
    ``own`` names) to that estimator; whether it was handed on."""
    inner = model.__dict__.get(holder)
    if (inner is None or name.startswith("_") or name in own or hasattr(type(model), name)
            or not hasattr(inner, "get_params") or name not in inner.get_params(deep=False)):
        return False
    inner.set_params(**{name: value})
    # A copy held by a model of an earlier version would hide the estimator's.
    model.__dict__.pop(name, None)
    return True
