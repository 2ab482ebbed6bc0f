"""What every comparison needs of its model list, and the joining of per-model results."""
import pandas as pd


class NoModelsToCompare(ValueError, IndexError):
    """An empty model list.

    A ``ValueError`` for what it is, and an ``IndexError`` for callers that met the
    missing first model before this error existed.
    """


def model_names(models):
    """The display names of the models to compare, in list order.

    Results are keyed by these names, so two models of one name would share one entry
    and one chart series; such a list is refused.

    Raises
    ------
    TypeError
        When ``models`` is not a list (or tuple) of models.
    NoModelsToCompare
        When the list is empty.
    ValueError
        When two models have the same name.
    """
    if not isinstance(models, (list, tuple)):
        raise TypeError("A comparison takes a list of models, got " + type(models).__name__
                        + "; pass [model] to look at one model.")
    if len(models) == 0:
        raise NoModelsToCompare("There is no model to compare: the model list is empty.")
    names = [model.name for model in models]
    positions = {}
    for position, name in enumerate(names):
        positions.setdefault(name, []).append(position)
    repeated = {name: where for name, where in positions.items() if len(where) > 1}
    if repeated:
        name, where = next(iter(repeated.items()))
        raise ValueError("The models to compare need distinct names, as their results are keyed by name: "
                         + repr(name) + " is the name of the models at positions "
                         + ", ".join(str(p) for p in where) + " of the list. Give each model its own "
                         "name (model.name = \"...\") before comparing.")
    return names


def join_tables(tables):
    """The per-model tables side by side, the model names as the outer column level."""
    return pd.concat(list(tables.values()), axis=1, keys=list(tables.keys()))
