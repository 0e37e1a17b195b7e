"""The package as it installs: its data, its marker and its pytest plugin."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path
from typing import List

import pytest

SOURCE = Path(__file__).resolve().parent.parent

PLUGIN_TEST = '''
import trx5590

def test_installed(pytestconfig, boardsim):
    assert pytestconfig.pluginmanager.has_plugin("trx5590.pytest_plugin")
    assert trx5590.decode_readback(3, 0, 0x2105) == "Product code 0x21, Revision code 0x05"
'''


@pytest.fixture(scope="module")
def installed(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The wheel built from a copy of the tree (links followed), unpacked as if installed."""
    root = tmp_path_factory.mktemp("wheel")
    source = root / "source"
    source.mkdir()
    shutil.copytree(
        SOURCE / "trx5590", source / "trx5590", ignore=shutil.ignore_patterns("__pycache__")
    )
    shutil.copy(SOURCE / "pyproject.toml", source)
    subprocess.run(
        [sys.executable, "-c", "from setuptools import build_meta; build_meta.build_wheel('..')"],
        cwd=source,
        check=True,
        capture_output=True,
    )
    (wheel,) = root.glob("trx5590-*.whl")
    site = root / "site"
    with zipfile.ZipFile(wheel) as z:
        z.extractall(site)
    return site


def test_the_wheel_holds_the_table_and_the_marker(installed: Path) -> None:
    package = installed / "trx5590"
    assert (package / "py.typed").is_file()
    table = package / "readback_rules.json"
    assert not table.is_symlink()
    assert table.read_bytes() == (SOURCE.parent / "trx5590" / "readback_rules.json").read_bytes()


@pytest.mark.parametrize("options", [[], ["-p", "trx5590.pytest_plugin"]])
def test_the_plugin_comes_through_its_entry_point(
    installed: Path, tmp_path: Path, options: List[str]
) -> None:
    (tmp_path / "test_installed.py").write_text(PLUGIN_TEST)
    env = dict(os.environ, PYTHONPATH=str(installed))
    run = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *options, str(tmp_path)],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout
