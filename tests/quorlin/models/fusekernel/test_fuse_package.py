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


def test_model_package_exposes_the_estimators_on_first_access():
    import json
    import subprocess
    import sys

    code = ("import json, sys; import quorlin.models as m; before = 'torch' in sys.modules; "
            "from quorlin.models.fusekernel import api; "
            "print(json.dumps([before, m.QoFuseKernelRegressor is api.QoFuseKernelRegressor, "
            "m.QoFuseKernelClassifier is api.QoFuseKernelClassifier, "
            "'QoFuseKernelRegressor' in m.__all__, 'QoFuseKernelRegressor' in dir(m)]))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert json.loads(out.stdout) == [False, True, True, True, True]
    import quorlin.models.fusekernel as fk

    assert fk.__all__ == ["QoFuseKernelRegressor", "QoFuseKernelClassifier"]
    assert fk.SpectralInterpreter is _skm.SpectralInterpreter and fk.fanova is _skm.fanova
