"""Clustering of samples by their learning trajectories under gradient boosting: kept with the
models (``quorlin.models._ltc``), whose mixture of experts clusters so too; this path keeps
working."""
from quorlin.models._ltc import LearningTrajectoryCluster  # noqa: F401
