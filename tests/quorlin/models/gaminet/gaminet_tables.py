"""Small tables and quick settings of the GAMI-Net tests."""
import numpy as np
import pandas as pd

# Few epochs, small subnetworks and few simulated points: every fit takes seconds.
QUICK = dict(
    subnet_size_main_effect=(8,),
    subnet_size_interaction=(8,),
    max_epochs=(8, 8, 8),
    learning_rates=(0.01, 0.01, 0.001),
    batch_size=64,
    mlp_sample_size=50,
    mono_sample_size=50,
    interact_num=2,
    n_jobs=1,
)

FEATURES = ["x1", "x2", "x3", "c"]
TYPES = ["numerical", "numerical", "numerical", "categorical"]


def make_table(n=300, seed=0, classification=False):
    """Three numerical features, one categorical (codes 0..2), an interaction of x2 and x3."""
    rng = np.random.RandomState(seed)
    x = rng.uniform(-1, 1, size=(n, 3))
    c = rng.randint(0, 3, n).astype(float)
    signal = np.sin(2 * x[:, 0]) + x[:, 1] ** 2 + 2 * x[:, 1] * x[:, 2] + 0.5 * c
    if classification:
        y = (rng.uniform(size=n) < 1 / (1 + np.exp(-2 * (signal - signal.mean())))).astype(int)
    else:
        y = signal + rng.normal(scale=0.1, size=n)
    return np.column_stack([x, c]), y


def make_frame(n=300, seed=0, classification=False):
    X, y = make_table(n, seed, classification)
    frame = pd.DataFrame(X, columns=FEATURES)
    frame["y"] = y
    return frame
