"""The dashboard panels, each in its own module of this package.

The panels are found by module and class name when they are asked for, so a panel is
available as soon as its module is part of the tree; ``__all__`` names the panels present.
"""
import importlib.util

from quorlin.testsuite._pending import find_class, require_class

# Panel class -> its module in this package, in the order the panels are listed.
PANEL_MODULES = {
    "DataProcessingPanel": "data_processing_panel",
    "DataSummaryPanel": "data_summary_panel",
    "EDA2DPanel": "eda2d_panel",
    "Scatter3DPanel": "scatter3d_panel",
    "EDAMultivariatePanel": "eda_multivariate_panel",
    "ModelTestPanel": "test_panel",
    "ModelComparePanel": "compare_panel",
    "ExplainabilityPanel": "explainability_panel",
    "WeaknessSlicingPanel": "weakness_slicing_panel",
    "FairnessPanel": "fairness_panel",
    "ModelZooPanel": "modelzoo_panel",
    "ModelTunePanel": "model_tune_panel",
    "ModelLeaderboardPanel": "leaderboard_panel",
}

_PUBLIC_ORDER = [
    "DataProcessingPanel", "DataSummaryPanel", "EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel",
    "ModelTunePanel", "ModelComparePanel", "ExplainabilityPanel", "WeaknessSlicingPanel", "ModelZooPanel",
    "FairnessPanel", "ModelTestPanel", "ModelLeaderboardPanel",
]


def _module_name(class_name):
    return __name__ + "." + PANEL_MODULES[class_name]


def _module_exists(class_name):
    return importlib.util.find_spec(_module_name(class_name)) is not None


__all__ = [name for name in _PUBLIC_ORDER if _module_exists(name)]


def panel_class(class_name, operation=None):
    """The panel class ``class_name``; ``NotImplementedError`` naming ``operation`` while it is missing."""
    if class_name not in PANEL_MODULES:
        raise ValueError("Unknown panel " + repr(class_name) + "; the panels are: "
                         + ", ".join(PANEL_MODULES) + ".")
    return require_class(_module_name(class_name), class_name, operation=operation, method="show_panel")


def available_panels():
    """The names of the panel classes present in this build, in the listing order."""
    return [name for name in _PUBLIC_ORDER if find_class(_module_name(name), name) is not None]


def __getattr__(name):
    if name in PANEL_MODULES:
        found = find_class(_module_name(name), name)
        if found is not None:
            return found
    raise AttributeError("module " + repr(__name__) + " has no attribute " + repr(name))


def __dir__():
    return sorted(set(globals()) | set(__all__))
