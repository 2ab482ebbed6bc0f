"""Print the libgomp that the installed scikit-learn wheel ships (nothing when there is none).

Run by CMake at configure time; finds the package without importing it.
"""
import glob
import importlib.util
import os

spec = importlib.util.find_spec("sklearn")
if spec is not None and spec.submodule_search_locations:
    site = os.path.dirname(os.path.abspath(list(spec.submodule_search_locations)[0]))
    found = sorted(glob.glob(os.path.join(site, "scikit_learn.libs", "libgomp*.so*")))
    if found:
        print(found[0])
