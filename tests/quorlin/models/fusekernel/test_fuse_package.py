import quorlin.models.fusekernel._impl as impl
from quorlin.models.fusekernel._impl import (
    _skm,
    config,
    diagnostics,
    explain,
    interpret,
    model,
    moe,
    spectral,
)

PUBLIC = ["FuseConfig", "FuseKernelModel", "SpectralKernel", "spectral_diagnose",
          "DiagnosticsResult", "SpectralEmbedder", "SpectralMoE", "CalibratedGMMGate",
          "FuseExplainer", "FuseExplanation", "channel_contributions", "feature_importance",
          "fanova", "spectral_interpreter", "SpectralInterpreter", "FanovaResult",
          "VariationalMSSKM"]


def test_published_names_are_the_defining_objects():
    assert impl.__all__ == PUBLIC
    sources = [config, model, spectral, diagnostics, diagnostics, diagnostics, moe, moe, explain,
               explain, interpret, interpret, interpret, interpret, _skm, _skm, _skm]
    for name, module in zip(PUBLIC, sources):
        assert getattr(impl, name) is getattr(module, name), name
    assert impl.fanova is interpret.fanova and impl.fanova is not _skm.fanova
