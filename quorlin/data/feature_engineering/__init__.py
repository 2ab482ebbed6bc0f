"""Feature engineering of a data set: the pipeline and its thirteen feature steps."""
