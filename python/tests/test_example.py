"""The example program runs against an emulated camera."""

import os
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "live.py"


def test_live_prints_what_arrived(emulated):
    sim = emulated("image=64x48")
    env = dict(os.environ, TZ3_USB_SIM=sim)
    done = subprocess.run([sys.executable, EXAMPLE, "--print", "--seconds", "1.5", "--width", "64", "--height", "48"],
                          capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("tz3 camera 1234567 (emulated): 64x48")
    assert "images/s  failed 0  lost 0" in lines[1]
    images, failed, lost = lines[-1].split(", ")
    assert int(images.split()[0]) > 0 and (failed, lost) == ("0 failed", "0 lost")
