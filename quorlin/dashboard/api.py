"""The dashboard's public function for the registry hub."""
from quorlin.dashboard.panels.registry_panel import RegistryPanel


def registry_hub():
    """Panel including experiment registry management"""
    return RegistryPanel().show_panel()
