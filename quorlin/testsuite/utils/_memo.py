"""The answers a test suite keeps, and what they were computed from: kept with the models
(``quorlin.models._memo``), whose zoo asks the model state too; this path keeps working."""
from quorlin.models._memo import (Memory, Remembering, _frozen, _holds_fit, _read_attributes,  # noqa: F401
                                  remembered, same_state, state_of)
