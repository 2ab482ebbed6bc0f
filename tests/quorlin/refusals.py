"""The message of a refusal, for tests that check what it names."""
import warnings

import pytest


def refused(call):
    """The message of the ValueError that ``call()`` raises, warnings aside."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as info:
            call()
    return str(info.value)
