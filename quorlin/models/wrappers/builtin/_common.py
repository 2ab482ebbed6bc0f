"""Members shared by the wrappers that build their library estimator themselves."""


def estimator_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        If True, will return the parameters for this estimator and
        contained subobjects that are estimators.

    Returns
    -------
    params : dict
        Parameter names mapped to their values.
    """
    return self.estimator.get_params(deep=deep)


def wrapper_doc(estimator_path, estimator_name):
    """Class documentation of a library-estimator wrapper."""
    return (
        "A lightweight wrapper of :class:`%s`.\n\n"
        "    Parameters\n"
        "    ----------\n"
        "    name : str, default=None\n"
        "        Identifier for the model instance.\n"
        "    *args\n"
        "        Variable length argument list passed to the underlying %s model.\n"
        "    **kwargs\n"
        "        Arbitrary keyword arguments passed to the underlying %s model.\n"
        % (estimator_path, estimator_name, estimator_name)
    )
