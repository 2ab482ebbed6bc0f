import json
import subprocess
import sys

import quorlin.models.fusekernel._impl._skm as skm
from quorlin.models.fusekernel._impl._skm import gram, interpret, mixture, model, variational

PUBLIC = ["MSSKM", "SpectralMixture", "GramMixture", "init_banks", "VariationalMSSKM",
          "SpectralInterpreter", "FanovaResult", "feature_importance", "fanova"]


def test_public_names_are_the_defining_objects():
    assert skm.__all__ == PUBLIC
    namespace = {}
    exec("from quorlin.models.fusekernel._impl._skm import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(PUBLIC)
    assert skm.MSSKM is model.MSSKM
    assert skm.SpectralMixture is mixture.SpectralMixture
    assert skm.init_banks is mixture.init_banks
    assert skm.GramMixture is gram.GramMixture
    assert skm.VariationalMSSKM is variational.VariationalMSSKM
    assert skm.SpectralInterpreter is interpret.SpectralInterpreter
    assert skm.FanovaResult is interpret.FanovaResult
    assert skm.feature_importance is interpret.feature_importance
    assert skm.fanova is interpret.fanova


def test_importing_the_package_loads_the_core():
    code = ("import sys, json; import quorlin.models.fusekernel._impl._skm; "
            "p = 'quorlin.models.fusekernel._impl._skm.'; "
            "print(json.dumps({m: p + m in sys.modules for m in "
            "['decoders', 'linalg', 'features', 'measure']}))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert json.loads(out.stdout) == {"decoders": True, "linalg": True, "features": True,
                                      "measure": False}
