"""Preprocessing pipeline of a data set: recorded imputation, scaling, binning and encoding steps.

Each data set builds one ``Preprocessing`` with itself; the step classes fit and transform
columns, the pipeline orders them, replays them on new frames and undoes them.
"""
