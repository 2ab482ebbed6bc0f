"""The HTML report page of a test suite's registered results.

Written by the suite (``quorlin.testsuite.utils._report_page``), below the dashboard; this path
keeps working."""
from quorlin.testsuite.utils._report_page import (ECHARTS_INTEGRITY, ECHARTS_URL,  # noqa: F401
                                                  create_html_reprt, script_json)
