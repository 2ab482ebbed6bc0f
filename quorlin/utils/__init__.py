# Registered before the store's fork hooks, so that a fork runs those first (see the module).
from quorlin.utils import _bar_forks  # noqa: F401
