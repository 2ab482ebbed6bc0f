"""Comparisons of several models on one data set; import each class from its own module."""
