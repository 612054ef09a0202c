"""The error texts are the programs' own, and the library is found as host programs find
it."""

import ctypes
import os
import pathlib
import subprocess
import sys

import pytest

import tz3

PACKAGE_TREE = pathlib.Path(tz3.__file__).parent.parent


def test_every_sampled_word_reads_as_the_programs_table_has_it():
    # Written by the generator beside the package in the build tree, from FormatErrorText.
    samples = PACKAGE_TREE / "error_text_samples.txt"
    if not samples.exists():
        pytest.skip("no error-text samples beside this tz3 (an installed package)")
    lines = samples.read_text().splitlines()
    assert len(lines) > 10000
    differing = [line for line in lines if tz3.error_text(int(line.split("\t")[0], 16)) != line.split("\t", 1)[1]]
    assert differing == []


WORDS = [0, 0x80312006, 0x80312010, 0x80312018, 0xA0312005, 0xA0310005, 0x8000101F, 0x80001006, 0xA0114007,
         0x40001001, 0xC0312001, 0x80051234, 0xFFFFFFFF]


def test_error_texts_match_vrdmon_cli(programs):
    command = [programs / "vrdmon-cli", "error-text"] + [f"0x{word:08X}" for word in WORDS]
    printed = subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()
    assert printed == [tz3.error_text(word) for word in WORDS]
    error = tz3.Error(0x80312006, "open camera 3")
    assert (error.word, error.step, error.text) == (0x80312006, "open camera 3", printed[1])
    assert str(error) == "open camera 3: " + printed[1]


def run_python(code, **environment):
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(PACKAGE_TREE), "PYTHONDONTWRITEBYTECODE": "1",
           "TZ3_USB_SIM": "cameras=1,serial=42,bus=pyloading"}
    # A sanitizer build's runtime, preloaded for the tests, must come first here too.
    env.update({name: os.environ[name] for name in ("LD_PRELOAD", "ASAN_OPTIONS") if name in os.environ})
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_the_library_is_loaded_by_name_through_the_systems_search(programs):
    loaded = run_python("import tz3; print(tz3.cameras()[0].serial, tz3._library.library().path)",
                        LD_LIBRARY_PATH=str(programs))
    assert loaded.returncode == 0, loaded.stderr
    assert loaded.stdout.split() == ["42", "libTz3_Usb.so.1"]


def installed_on_this_system():
    try:
        ctypes.CDLL("libTz3_Usb.so.1")
    except OSError:
        return False
    return True


@pytest.mark.parametrize("where, said", [
    ({"TZ3_USB_LIBRARY": "/nonexistent"}, "TZ3_USB_LIBRARY=/nonexistent: no libTz3_Usb.so.1 there"),
    ({}, "cannot load the camera's interface library libTz3_Usb.so.1"),
])
def test_a_library_that_is_not_there_is_named_in_the_error(where, said):
    if not where and installed_on_this_system():
        pytest.skip("libtz3-usb1 is installed: the library is found by name")
    failed = run_python("import tz3\ntry:\n    tz3.cameras()\nexcept tz3.LibraryNotFound as e:\n    print(e)", **where)
    assert failed.returncode == 0, failed.stderr
    assert said in failed.stdout
