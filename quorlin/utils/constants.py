"""Fixed texts that the whole package compares against and writes."""

# Task types (capitalised).
REGRESSION = "Regression"
CLASSIFICATION = "Classification"

# Feature types (lower case).
NUMERICAL = "numerical"
CATEGORICAL = "categorical"
MIXED = "mixed"
DATE = "date"

# Reported metrics, in display order; the first of each list is the default.
REGRESSION_METRICS = ["MSE", "MAE", "R2"]
CLASSIFICATION_METRICS = ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
REGRESSION_METRIC_DEFAULT = "MSE"
CLASSIFICATION_METRIC_DEFAULT = "AUC"

# Tags that mark entries of the tracking store.
QUORLIN_DATASET_TAG = "quorlin_dataset"
QUORLIN_MODEL_TAG = "quorlin_model"
QUORLIN_TEST_TAG = "quorlin_test"
QUORLIN_PIPELINE_TAG = "quorlin_pipeline"

# LightGBM reads a value within this distance of 0 as 0 (its zero threshold, a single-precision
# 1e-35): every reader of its splits routes that band as it does.
LIGHTGBM_ZERO_THRESHOLD = 1.0000000180025095e-35
