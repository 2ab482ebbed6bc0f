"""Model interpretation: the interpretation facade in ``base`` and one module or package per interpreter."""
