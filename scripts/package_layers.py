"""The package's layers, and the imports that run back up them.

Each module of ``quorlin`` and ``lumaplot`` sits in one layer, counted from the bottom:

    lumaplot < quorlin.utils < quorlin.data < quorlin.models < quorlin.testsuite
             < quorlin.dashboard < quorlin (the package's door) < quorlin.automation, quorlin.demo

(``quorlin.exceptions``, ``quorlin._version`` and the native core ``quorlin._native`` belong with
the utilities; the door publishes the three facades, which the demo and the pipeline use as a
user does). A module may import
its own layer and the layers below it, never one above: not at module level and not inside a
function. lumaplot, at the bottom, imports nothing of quorlin. Imports are read from the source,
not run: ``import`` and ``from ... import`` statements (relative ones resolved), a literal name
given to ``importlib.import_module``, the defining modules listed to ``lazy_names``, and any
other string that is exactly the name of a module of the tree (a module imported by name).

Prints the imports that run back up, by layer pair, each with its place, and exits with status 1
when there is one.

    python scripts/package_layers.py [TREE]
"""
import ast
import collections
import os
import sys

LAYERS = (
    ("lumaplot", ("lumaplot",)),
    ("utils", ("quorlin.utils", "quorlin.exceptions", "quorlin._version", "quorlin._native")),
    ("data", ("quorlin.data",)),
    ("models", ("quorlin.models",)),
    ("testsuite", ("quorlin.testsuite",)),
    ("dashboard", ("quorlin.dashboard",)),
    ("the package's door", ("quorlin",)),
    ("automation and demo", ("quorlin.automation", "quorlin.demo")),
)
# Built from cpp/, so not in the tree's sources; they import nothing of the Python packages.
NATIVE = ("quorlin._native", "lumaplot._native")


def layer_of(module):
    """The index in ``LAYERS`` of a module's layer (the longest prefix that names one)."""
    best, found = -1, None
    for index, (_, prefixes) in enumerate(LAYERS):
        for prefix in prefixes:
            if (module == prefix or module.startswith(prefix + ".")) and len(prefix) > best:
                best, found = len(prefix), index
    return found


def package_modules(tree):
    """Module name -> (path, is a package) for every module of the two packages."""
    modules = {name: (None, False) for name in NATIVE}
    for top in ("quorlin", "lumaplot"):
        for folder, subfolders, files in os.walk(os.path.join(tree, top)):
            subfolders[:] = sorted(name for name in subfolders
                                   if name not in ("node_modules", "__pycache__") and not name.startswith("."))
            parts = os.path.relpath(folder, tree).split(os.sep)
            for name in sorted(files):
                if not name.endswith(".py"):
                    continue
                if name == "__init__.py":
                    modules[".".join(parts)] = (os.path.join(folder, name), True)
                else:
                    modules[".".join(parts + [name[:-3]])] = (os.path.join(folder, name), False)
    return modules


def _resolve(name, package, modules):
    """The module of the tree that an imported name reaches, or None (an outside library)."""
    if name.startswith("."):
        dots = len(name) - len(name.lstrip("."))
        base = package.split(".")
        base = base[:len(base) - dots + 1]
        name = ".".join(base + ([name.lstrip(".")] if name.lstrip(".") else []))
    parts = name.split(".")
    for end in range(len(parts), 0, -1):
        if ".".join(parts[:end]) in modules:
            return ".".join(parts[:end])
    return None


def _imported_names(source):
    """(name, line, inside a function) for every name the source imports."""
    found = []
    strings = []

    def visit(node, inside):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            inside = True
        if isinstance(node, ast.Import):
            found.extend((alias.name, node.lineno, inside) for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            module = "." * node.level + (node.module or "")
            joined = module if module.endswith(".") else module + "."
            # Each name is looked up as a submodule first: ``from quorlin import _native`` reaches the
            # native core, ``from quorlin import DataSet`` the door.
            found.extend((module if alias.name == "*" else joined + alias.name, node.lineno, inside)
                         for alias in node.names)
        elif isinstance(node, ast.Call):
            called = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", None)
            if called == "lazy_names" and len(node.args) > 1 and isinstance(node.args[1], ast.Dict):
                for value in node.args[1].values:
                    source = value.elts[0] if isinstance(value, ast.Tuple) and value.elts else value
                    if isinstance(source, ast.Constant) and isinstance(source.value, str):
                        found.append((source.value, node.lineno, True))
            elif called == "import_module" and node.args and isinstance(node.args[0], ast.Constant):
                found.append((node.args[0].value, node.lineno, inside))
        elif isinstance(node, ast.Constant) and isinstance(node.value, str) and node.value.count(".") \
                and node.value.replace(".", "").replace("_", "").isalnum() \
                and node.value.split(".")[0] in ("quorlin", "lumaplot"):
            strings.append((node.value, node.lineno, inside))
        for child in ast.iter_child_nodes(node):
            visit(child, inside)

    visit(ast.parse(source), False)
    return found, strings


def upward_imports(tree):
    """(importing module, line, imported module, inside a function) for each import that runs up."""
    modules = package_modules(tree)
    upward = []
    for module, (path, is_package) in sorted(modules.items()):
        if path is None:
            continue
        with open(path, encoding="utf-8") as handle:
            source = handle.read()
        package = module if is_package else module.rpartition(".")[0]
        statements, strings = _imported_names(source)
        # A string counts only when it names a module of the tree whole, not a prefix of one.
        named = [(name, line, inside) for name, line, inside in strings if name in modules]
        seen = set()
        for name, line, inside in statements + named:
            target = _resolve(name, package, modules)
            if target is None or (line, target) in seen:
                continue
            seen.add((line, target))
            if layer_of(target) > layer_of(module):
                upward.append((module, line, target, inside))
    return upward


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    upward = upward_imports(sys.argv[1] if len(sys.argv) > 1 else here)
    pairs = collections.defaultdict(list)
    for module, line, target, inside in upward:
        pairs[(layer_of(module), layer_of(target))].append((module, line, target, inside))
    print("layers, bottom first: " + " < ".join(name for name, _ in LAYERS))
    for (low, high), found in sorted(pairs.items()):
        print("%s imports %s: %d" % (LAYERS[low][0], LAYERS[high][0], len(found)))
        for module, line, target, inside in found:
            print("    %s:%d  %s%s" % (module, line, target, "  (inside a function)" if inside else ""))
    print("imports that run back up: %d" % len(upward))
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
