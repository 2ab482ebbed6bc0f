"""The library entry publishes every transformer under its own name."""
import importlib

import pytest

import quorlin.data.feature_engineering.korvane as korvane
from quorlin.data.feature_engineering.korvane import (
    bivector, kinematics, phase, rotation, row_geometry, shape, shear, tree_ops,
)

PUBLISHED = {
    bivector: ["BivectorFeatures", "SymmetricBivector", "SelectiveBivector", "WedgeBivector"],
    rotation: ["RotorWhitening", "TreeRotor"],
    shear: ["PairwiseShear", "ContextualShear", "TreeShear"],
    shape: ["MultiGradeShape", "ContextShape", "TripletShape", "QuadrupletShape", "GradeRatioShape"],
    phase: ["PhaseEncoder"],
    kinematics: ["KinematicsTransformer"],
    row_geometry: ["CoordinationDensity", "BladeSpectrum"],
    tree_ops: ["DirectRSTransformer", "RFProximityTransformer", "SpectralProximityTransformer"],
}


def test_version_and_the_twenty_one_classes():
    assert korvane.__version__ == "0.2.0"
    names = [name for names in PUBLISHED.values() for name in names]
    assert len(names) == 21
    for module, module_names in PUBLISHED.items():
        for name in module_names:
            assert getattr(korvane, name) is getattr(module, name)


@pytest.mark.parametrize("missing, kept, gone", [
    ("ContextualShear", ["TreeRotor"], ["ContextualShear", "TreeShear"]),
    ("TreeRotor", [], ["TreeRotor", "ContextualShear", "TreeShear"]),
])
def test_optional_group_fails_quietly(monkeypatch, missing, kept, gone):
    owner = rotation if missing == "TreeRotor" else shear
    monkeypatch.delattr(owner, missing)
    for name in ("TreeRotor", "ContextualShear", "TreeShear"):
        monkeypatch.delattr(korvane, name)
    try:
        importlib.reload(korvane)
        assert korvane.RotorWhitening is rotation.RotorWhitening
        assert all(hasattr(korvane, name) for name in kept)
        assert not any(hasattr(korvane, name) for name in gone)
    finally:
        monkeypatch.undo()
        importlib.reload(korvane)
    assert korvane.TreeShear is shear.TreeShear
