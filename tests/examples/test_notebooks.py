"""The example notebooks are kept without outputs; each one runs as a test of its own (see
conftest.py)."""
import nbformat
import pytest

from notebooks import notebook_paths


@pytest.mark.parametrize("path", notebook_paths(), ids=lambda path: path.stem)
def test_kept_without_outputs(path):
    nb = nbformat.read(path, as_version=4)
    nbformat.validate(nb)
    code = [cell for cell in nb.cells if cell.cell_type == "code"]
    assert code and all(not cell.outputs and cell.execution_count is None for cell in code)
    assert "widgets" not in nb.metadata
    # The notebook opens with its title, which the site's table of contents shows.
    assert nb.cells[0].cell_type == "markdown" and nb.cells[0].source.startswith("# ")
