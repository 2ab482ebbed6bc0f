"""Functional-ANOVA unwrapping of fitted tree ensembles: the effects a model's
``extract_model_info`` publishes, and the suite's interpretations read."""
