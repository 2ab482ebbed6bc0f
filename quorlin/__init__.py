"""quorlin: model validation for tabular machine learning."""
import logging
import sys

from quorlin.utils._warning import QuorlinWarning, install_filters  # noqa: E402

# Process-wide and never restored, unless the user chose filters: the warnings of the libraries
# the toolkit calls are noise in a validation run, but the toolkit's own say that a result may
# be weaker than it reads, so those stay shown; any other module's meet Python's defaults.
install_filters()

from quorlin.data.local_dataset import LocalDataSet as DataSet  # noqa: E402
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo  # noqa: E402
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite  # noqa: E402

# The suite's in-notebook report is the dashboard's, above the suite: the package hands it down,
# imported when a report is first shown.
from quorlin.utils._handed_down import defined_in, hand_down  # noqa: E402

hand_down(ReportTemplate=defined_in("quorlin.dashboard.report_template", "ReportTemplate"))
del defined_in, hand_down

logging.disable(sys.maxsize)

# A wildcard import yields exactly the three facades.
__all__ = ["DataSet", "ModelZoo", "TestSuite"]  # QuorlinWarning is reached by name

from quorlin._version import __version__  # noqa: E402

__date__ = "2025.09"
