"""Keys under which a functional-ANOVA model publishes its effects, by effect order.

Kept with the models, whose ``extract_model_info`` fits it too:
``quorlin.models._unwrap.constants``; this path keeps working."""
from quorlin.models._unwrap.constants import (EFFECT_NAME)  # noqa: F401
