"""The dashboard's package entries publish nothing and stay out of ``import quorlin``."""
import json
import subprocess
import sys
import textwrap


def test_entries_define_no_names_and_load_no_widget_module():
    code = textwrap.dedent("""
        import json, sys
        import quorlin
        import quorlin.dashboard, quorlin.dashboard.utils
        public = lambda module: sorted(n for n in vars(module) if not n.startswith("__"))
        loaded = sorted(m for m in sys.modules if m.startswith("quorlin.dashboard"))
        print(json.dumps([public(quorlin.dashboard), public(quorlin.dashboard.utils), loaded]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    dashboard_names, utils_names, loaded = json.loads(done.stdout.strip().splitlines()[-1])
    # The test suite writes its report page itself (the dashboard's module re-exports it), so
    # nothing of the dashboard is loaded by ``import quorlin``.
    assert dashboard_names == ["utils"] and utils_names == []
    assert loaded == ["quorlin.dashboard", "quorlin.dashboard.utils"]


def test_public_names_come_from_their_own_modules():
    from quorlin.dashboard.api import registry_hub
    from quorlin.dashboard.experiment import Experiment

    assert registry_hub.__doc__ == "Panel including experiment registry management"
    assert Experiment.__module__ == "quorlin.dashboard.experiment"
    import quorlin

    assert not hasattr(quorlin, "Experiment") and not hasattr(quorlin, "registry_hub")
