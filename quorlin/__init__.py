"""quorlin: model validation for tabular machine learning."""
import importlib
import importlib.util
import logging
import sys
import warnings

# Process-wide and never restored: the validation run is meant to be quiet.
warnings.filterwarnings("ignore")


def _module_exists(module_name):
    # Import a facade only once its module is part of the tree, so that a real
    # error inside an existing module still surfaces from ``import quorlin``.
    try:
        return importlib.util.find_spec(module_name) is not None
    except ModuleNotFoundError as error:
        # Only a missing parent package means "not there yet"; a dependency
        # missing inside a parent package's own import must surface.
        parents = module_name.split(".")
        if error.name in {".".join(parents[:i]) for i in range(1, len(parents))}:
            return False
        raise


if _module_exists("quorlin.data.local_dataset"):
    from quorlin.data.local_dataset import LocalDataSet as DataSet
if _module_exists("quorlin.models.local_model_zoo"):
    from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
if _module_exists("quorlin.testsuite.local_testsuite"):
    from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite

logging.disable(sys.maxsize)

# A wildcard import yields exactly the three facades; while a facade's
# subsystem is not in the tree yet, its name is left out rather than breaking
# ``from quorlin import *``.
__all__ = [name for name in ("DataSet", "ModelZoo", "TestSuite") if name in globals()]

from quorlin._version import __version__  # noqa: E402

__date__ = "2025.09"
