"""The old name of ``quorlin.utils._store.tag_sets``, kept while code still imports it by that name.

The name is the same module object (not a copy), so that a patch through either name is seen by both.
"""
import sys

from quorlin.utils._store import tag_sets as _tag_sets

sys.modules[__name__] = _tag_sets
