"""quorlin: model validation for tabular machine learning."""
import logging
import sys
import warnings

# Process-wide and never restored: the validation run is meant to be quiet.
warnings.filterwarnings("ignore")

from quorlin.data.local_dataset import LocalDataSet as DataSet  # noqa: E402
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo  # noqa: E402
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite  # noqa: E402

logging.disable(sys.maxsize)

# A wildcard import yields exactly the three facades.
__all__ = ["DataSet", "ModelZoo", "TestSuite"]

from quorlin._version import __version__  # noqa: E402

__date__ = "2025.09"
