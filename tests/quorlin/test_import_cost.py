"""Importing the package stays light: the heavy libraries load on first use, no host is contacted
until a chart page is built, and every module of both packages still imports."""
import json
import os
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

# Loaded by the operations (or the model wrappers) that use them, never by ``import quorlin``.
ON_FIRST_USE = ["xgboost", "lightgbm", "catboost", "matplotlib", "IPython", "ipywidgets", "graphviz", "mlflow",
                "torch", "shap", "lime", "umap", "optuna", "pyswarms", "pyspark", "ipyvuetify", "ipyvue", "fastapi",
                "uvicorn", "networkx", "selenium", "sqlalchemy"]


def run_python(code, env=None):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=600, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().splitlines()[-1]


def test_import_loads_no_heavy_library():
    loaded = json.loads(run_python("""
        import json, sys
        import quorlin
        import quorlin.models
        from quorlin import DataSet, ModelZoo, TestSuite
        print(json.dumps(sorted({name.split(".")[0] for name in sys.modules})))
    """))
    assert [name for name in ON_FIRST_USE if name in loaded] == []


def test_a_model_class_loads_its_own_library_only():
    loaded = json.loads(run_python("""
        import json, sys
        from quorlin.models import QoLGBMRegressor
        import quorlin.models.wrappers.builtin.lightgbm as module
        assert QoLGBMRegressor is module.QoLGBMRegressor
        print(json.dumps(sorted({name.split(".")[0] for name in sys.modules})))
    """))
    assert "lightgbm" in loaded
    assert [name for name in ("xgboost", "catboost", "torch", "IPython") if name in loaded] == []


def test_every_module_of_both_packages_imports():
    failures = json.loads(run_python("""
        import importlib, json, pkgutil
        import lumaplot, quorlin

        failures = {}
        for package in (quorlin, lumaplot):
            for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
                try:
                    importlib.import_module(info.name)
                except Exception as error:
                    failures[info.name] = repr(error)
        print(json.dumps(failures))
    """))
    assert failures == {}


def test_first_use_loads_the_library(tmp_path):
    # Building the facades neither loads MLflow nor writes a store; the first call that reads the
    # store does both.
    home = tmp_path / "home"
    assert run_python("""
        import os, sys
        os.environ["MLFLOW_HOME"] = %r
        from quorlin import DataSet, ModelZoo, TestSuite
        suite = TestSuite(name="first-use")
        ModelZoo(DataSet())
        print("mlflow" in sys.modules, os.path.exists(os.environ["MLFLOW_HOME"]), end=" ")
        suite.list_registered_tests()
        print("mlflow" in sys.modules, os.path.exists(os.environ["MLFLOW_HOME"]))
    """ % str(home)) == "False False True True"


@pytest.fixture
def proxy(request):
    """The address of a proxy of the kind named by the test's parameter, and a function that
    tells how many connections it took."""
    kind = request.param
    if kind == "unreachable":  # an address of a block reserved for documentation: no route leads there
        yield "http://192.0.2.1:9", None
        return
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    address = "http://127.0.0.1:%d" % server.getsockname()[1]
    if kind == "refused":  # nothing listens on the port
        server.close()
        yield address, None
        return
    server.listen(8)
    taken = []
    if kind == "hanging up":
        server.settimeout(0.2)
        done = threading.Event()

        def hang_up():
            while not done.is_set():
                try:
                    connection, _ = server.accept()
                except OSError:
                    continue
                taken.append(connection)
                connection.close()

        worker = threading.Thread(target=hang_up, daemon=True)
        worker.start()

        def count():
            done.set()
            worker.join(5)
            return len(taken)
    else:  # "hanging": the connection is made and never answered

        def count():
            server.setblocking(False)
            while True:
                try:
                    taken.append(server.accept()[0])
                except BlockingIOError:
                    return len(taken)

    yield address, count
    for connection in taken:
        connection.close()
    server.close()


# Every host name the process looks up and every connection it opens, before and after the
# import, and the time that building the first two chart pages takes.
ASKING = """
    import json, sys, time
    asked = []
    sys.addaudithook(lambda event, args: asked.append(event)
                     if event in ("socket.getaddrinfo", "socket.connect") else None)
    import quorlin, lumaplot
    from quorlin import DataSet, ModelZoo, TestSuite
    at_import = list(asked)
    from lumaplot.render.frontend import html_template
    start = time.perf_counter()
    pages = [html_template.html_template("c", None, 1, 1, "auto", "{}", "", None) for _ in range(2)]
    print(json.dumps({"at_import": at_import, "at_pages": asked[len(at_import):],
                      "pages_s": time.perf_counter() - start, "offline": html_template.network_available is False,
                      "inline": all("data-lumaplot-library" in page for page in pages)}))
"""


@pytest.mark.parametrize("proxy", ["hanging", "hanging up", "refused", "unreachable"], indirect=True)
def test_the_network_is_asked_once_at_the_first_chart_page_not_at_import(proxy, request):
    address, count = proxy
    env = {name: value for name, value in os.environ.items()
           if name.lower() not in ("https_proxy", "http_proxy", "all_proxy", "no_proxy")}
    env.update(HTTPS_PROXY=address, https_proxy=address)
    said = json.loads(run_python(ASKING, env=env))
    assert said["at_import"] == []
    assert "socket.connect" in said["at_pages"] and said["offline"] and said["inline"]
    if count is not None:
        assert count() == 1  # once for both pages
    if request.node.callspec.params["proxy"] == "hanging":
        # The probe's 3-second time-out is waited for by the first page, no longer by the import.
        assert said["pages_s"] > 2.5
