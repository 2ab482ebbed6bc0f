"""A PNG export's driver whose port another program took in the moment before it started: the
client read that program's page as the driver's answer. Another driver is started once; any
other failure is the driver's own and stands."""
import pytest
from selenium.common.exceptions import WebDriverException

from lumaplot.render.utils import _driven


class Browsers:
    def __init__(self, errors):
        self.errors = list(errors)
        self.services = []

    def __call__(self, service, options):
        self.services.append(service)
        if self.errors:
            raise self.errors.pop(0)
        return "browser"


def _attempts():
    counter = iter(range(100))
    return lambda: next(counter)


@pytest.mark.parametrize("page", ["<!DOCTYPE HTML>", "\n<html><body>Not Found</body></html>"])
def test_a_page_answering_on_the_drivers_port_starts_another_driver(page):
    browsers = Browsers([WebDriverException(page)])
    assert _driven(browsers, _attempts(), None) == "browser"
    assert browsers.services == [0, 1]


@pytest.mark.parametrize("errors", [[WebDriverException("session not created: Chrome failed to start")],
                                    [WebDriverException("<!DOCTYPE HTML>"), WebDriverException("<!DOCTYPE HTML>")],
                                    [OSError("no such file")]])
def test_any_other_failure_stands(errors):
    browsers = Browsers(errors)
    with pytest.raises(type(errors[-1])):
        _driven(browsers, _attempts(), None)
    assert len(browsers.services) == len(errors)
