"""korvane: geometric feature transformers for numerical tables.

Bivector products, shape statistics of grades 2 to 4, rotations, shears, phases, kinematics,
row geometry and tree proximities, each a scikit-learn transformer.
"""
__version__ = "0.2.0"

from quorlin.data.feature_engineering.korvane.bivector import (  # noqa: E402
    BivectorFeatures,
    SelectiveBivector,
    SymmetricBivector,
    WedgeBivector,
)
from quorlin.data.feature_engineering.korvane.rotation import RotorWhitening  # noqa: E402
from quorlin.data.feature_engineering.korvane.shear import PairwiseShear  # noqa: E402
from quorlin.data.feature_engineering.korvane.shape import (  # noqa: E402
    ContextShape,
    GradeRatioShape,
    MultiGradeShape,
    QuadrupletShape,
    TripletShape,
)
from quorlin.data.feature_engineering.korvane.phase import PhaseEncoder  # noqa: E402
from quorlin.data.feature_engineering.korvane.kinematics import KinematicsTransformer  # noqa: E402
from quorlin.data.feature_engineering.korvane.row_geometry import BladeSpectrum, CoordinationDensity  # noqa: E402
from quorlin.data.feature_engineering.korvane.tree_ops import (  # noqa: E402
    DirectRSTransformer,
    RFProximityTransformer,
    SpectralProximityTransformer,
)

# The transformers that rest on the boosted-tree library; the library works without them.
try:
    from quorlin.data.feature_engineering.korvane.rotation import TreeRotor  # noqa: E402
    from quorlin.data.feature_engineering.korvane.shear import ContextualShear, TreeShear  # noqa: E402
except ImportError:
    pass
