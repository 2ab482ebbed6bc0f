"""Template widgets of the dashboard panels and the in-notebook report."""
from .inputs import QuorlinChipSelect, QuorlinMultiSelect, QuorlinNumberField, QuorlinRangeSlider
from .table import (
    QuorlinDatasetTable,
    QuorlinRegisterDataTable,
    QuorlinRegisteredDataTable,
    QuorlinRegisteredTable,
    QuorlinRegisterTable,
    QuorlinRowSelectableTable,
    QuorlinSelectDatasetTable,
    QuorlinSimpleTable,
)
from .registry import RegistryWidget
from .file_inputs import QuorlinFileInput
from .process import DataProcessWidget

__all__ = [
    "QuorlinNumberField",
    "QuorlinRangeSlider",
    "QuorlinChipSelect",
    "QuorlinMultiSelect",
    "QuorlinSimpleTable",
    "QuorlinRegisterTable",
    "QuorlinRowSelectableTable",
    "QuorlinRegisteredTable",
    "QuorlinDatasetTable",
    "QuorlinSelectDatasetTable",
    "RegistryWidget",
    "QuorlinFileInput",
    "DataProcessWidget",
    "QuorlinRegisterDataTable",
    "QuorlinRegisteredDataTable",
]
