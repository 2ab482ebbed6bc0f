"""The dashboard panels, each in its own module of this package."""
from quorlin.dashboard.panels.data_processing_panel import DataProcessingPanel
from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel
from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel
from quorlin.dashboard.panels.scatter3d_panel import Scatter3DPanel
from quorlin.dashboard.panels.eda_multivariate_panel import EDAMultivariatePanel
from quorlin.dashboard.panels.test_panel import ModelTestPanel
from quorlin.dashboard.panels.compare_panel import ModelComparePanel
from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel
from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel
from quorlin.dashboard.panels.fairness_panel import FairnessPanel
from quorlin.dashboard.panels.modelzoo_panel import ModelZooPanel
from quorlin.dashboard.panels.model_tune_panel import ModelTunePanel
from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

__all__ = [
    "DataProcessingPanel", "DataSummaryPanel", "EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel",
    "ModelTunePanel", "ModelComparePanel", "ExplainabilityPanel", "WeaknessSlicingPanel", "ModelZooPanel",
    "FairnessPanel", "ModelTestPanel", "ModelLeaderboardPanel",
]
