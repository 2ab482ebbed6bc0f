"""The store's layers as its imports make them (imports inside functions counted).

Prints each module of ``quorlin/utils/_store`` and the two doors (``quorlin.utils.mlflow``,
``quorlin.utils.registry``) with its layer (the longest road of imports down from it), its lines
and what it imports of the store, and exits with status 1 when a module of the store imports a
door or the store's modules import each other in a circle.

    python scripts/store_layers.py [TREE]
"""
import ast
import os
import sys

DOORS = ("quorlin.utils.mlflow", "quorlin.utils.registry")


def store_imports(tree):
    folder = os.path.join(tree, "quorlin", "utils", "_store")
    paths = {"quorlin.utils._store." + name[:-3]: os.path.join(folder, name)
             for name in sorted(os.listdir(folder)) if name.endswith(".py") and name != "__init__.py"}
    paths.update({door: os.path.join(tree, *door.split(".")) + ".py" for door in DOORS})
    imports = {}
    for module, path in paths.items():
        with open(path, encoding="utf-8") as handle:
            source = handle.read()
        found = set()
        for node in ast.walk(ast.parse(source)):
            if isinstance(node, ast.Import):
                found.update(alias.name for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.module:
                found.add(node.module)
                found.update(node.module + "." + alias.name for alias in node.names)
        imports[module] = (sorted(found & set(paths) - {module}), source.count("\n"))
    return imports


def circle(imports):
    """A list of modules that import each other in a circle, or None."""
    state = {}

    def walk(module, road):
        state[module] = "open"
        for other in imports[module][0]:
            if state.get(other) == "open":
                return road[road.index(other):] + [other]
            if other not in state:
                found = walk(other, road + [other])
                if found:
                    return found
        state[module] = "done"
        return None

    for module in imports:
        if module not in state:
            found = walk(module, [module])
            if found:
                return found
    return None


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    imports = store_imports(sys.argv[1] if len(sys.argv) > 1 else here)
    upward = [(module, door) for module, (found, _) in imports.items() if module not in DOORS
              for door in found if door in DOORS]
    found = circle(imports)
    if found:
        print("circle:", " -> ".join(found))
        return 1
    layers = {}

    def layer(module):
        if module not in layers:
            layers[module] = 1 + max((layer(other) for other in imports[module][0]), default=-1)
        return layers[module]

    for module in sorted(imports, key=lambda module: (layer(module), module)):
        found, lines = imports[module]
        print("%d  %-34s %4d lines  %s" % (layer(module), module, lines,
                                            ", ".join(other.rsplit(".", 1)[-1] for other in found) or "-"))
    for module, door in upward:
        print("the store's %s imports the door %s" % (module, door))
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main())
