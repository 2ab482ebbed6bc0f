"""Fused-kernel models: kernel ridge on learned spectral and tree kernels."""
