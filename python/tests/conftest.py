"""What the tests of the tz3 package share: emulated cameras on a bus of the test's own
and the built programs.

The tests need TZ3_USB_LIBRARY (the build's bin folder, where libTz3_Usb.so.1, tz3-grab
and vrdmon-cli lie) and the built package on PYTHONPATH; tests/python/CMakeLists.txt
sets both.
"""

import hashlib
import os
import pathlib

import pytest

import tz3._library


@pytest.fixture
def emulated(request, tmp_path, monkeypatch):
    """use(settings) puts TZ3_USB_SIM=settings on a bus key of this test's own and returns
    the value, to hand to programs that share the test's cameras."""

    def use(settings):
        if tz3._library.loaded():
            pytest.fail("the library is loaded already: the tests run with --forked, one process each")
        digest = hashlib.sha1(request.node.nodeid.encode()).hexdigest()[:8]
        value = f"{settings},bus=py{digest}"
        monkeypatch.setenv("TZ3_USB_SIM", value)
        data = tmp_path / "library-data"
        data.mkdir(mode=0o700)
        monkeypatch.setenv("TZ3_USB_DATA_DIR", str(data))
        return value

    return use


@pytest.fixture
def programs():
    """The built programs' folder (that of the library)."""
    folder = os.environ.get("TZ3_USB_LIBRARY")
    if not folder:
        pytest.fail("TZ3_USB_LIBRARY must name the build's bin folder")
    return pathlib.Path(folder)
