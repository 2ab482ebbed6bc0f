import os
import subprocess
import sys

import pytest

import lumaplot._native
import quorlin._native


def test_native_modules_import():
    assert callable(quorlin._native.association_pairs) and callable(lumaplot._native.mst_edges)


def _mapped_openmp_runtimes(extra_import=""):
    # The two extensions are loaded from their files alone: importing the packages would load
    # the model libraries, which bring OpenMP runtimes of their own.
    script = (
        "import importlib.util\n"
        f"for name, path in [('quorlin._native', {quorlin._native.__file__!r}),"
        f" ('lumaplot._native', {lumaplot._native.__file__!r})]:\n"
        "    spec = importlib.util.spec_from_file_location(name, path)\n"
        "    spec.loader.exec_module(importlib.util.module_from_spec(spec))\n"
        f"{extra_import}\n"
        "paths = {line.split()[-1] for line in open('/proc/self/maps') if 'gomp' in line.rsplit('/', 1)[-1]}\n"
        "print('\\n'.join(sorted(paths)))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return [os.path.realpath(p) for p in out.stdout.split()]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/maps")
def test_core_loads_scikit_learns_openmp_runtime_only():
    import sklearn

    libs = os.path.join(os.path.dirname(os.path.dirname(sklearn.__file__)), "scikit_learn.libs")
    if not (os.path.isdir(libs) and any(name.startswith("libgomp") for name in os.listdir(libs))):
        pytest.skip("this scikit-learn brings no OpenMP runtime of its own")
    alone = _mapped_openmp_runtimes()
    assert len(alone) == 1 and os.path.dirname(alone[0]) == os.path.realpath(libs)
    # Next to scikit-learn's threaded routines nothing more is loaded.
    assert _mapped_openmp_runtimes("import sklearn.utils._openmp_helpers") == alone
