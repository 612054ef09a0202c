"""The TZ3 camera from Python, through its USB interface library (libTz3_Usb.so.1,
Tz3_Usb.dll on Windows), loaded by name as every host program loads it.

    import tz3
    with tz3.open() as camera:
        image = camera.grab(640, 480)            # numpy.ndarray (480, 640) uint16
        with camera.stream(640, 480) as frames:
            for frame in frames:
                ...                              # frame.array, frame.index, frame.host_time

TZ3_USB_LIBRARY names the folder to load the library from; TZ3_USB_SIM (set before the
first call) makes the library host emulated cameras instead of real USB ones.
"""

from tz3._library import LibraryNotFound
from tz3._version import __version__
from tz3.camera import EMULATED, EMULATED_ON_USB, REAL, Camera, CameraInfo, TransferParameters, cameras, open
from tz3.diagnostics import log, on_error
from tz3.errors import Error, error_text
from tz3.stream import Frame, Stream
from tz3.telegrams import telegram

__all__ = [
    "Camera",
    "CameraInfo",
    "EMULATED",
    "EMULATED_ON_USB",
    "Error",
    "Frame",
    "LibraryNotFound",
    "REAL",
    "Stream",
    "TransferParameters",
    "__version__",
    "cameras",
    "error_text",
    "log",
    "on_error",
    "open",
    "telegram",
]
