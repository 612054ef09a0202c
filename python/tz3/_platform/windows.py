"""Windows: the library is Tz3_Usb.dll of the interpreter's bitness and an image event is
an event handle (CreateEvent), as the inline helpers of tz3_usb.h make it.
"""

import ctypes
import os
import struct
from ctypes import wintypes

LIBRARY_NAME = "Tz3_Usb.dll"

_kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
_kernel32.CreateEventW.argtypes = [ctypes.c_void_p, wintypes.BOOL, wintypes.BOOL, wintypes.LPCWSTR]
_kernel32.CreateEventW.restype = wintypes.HANDLE
_kernel32.WaitForSingleObject.argtypes = [wintypes.HANDLE, wintypes.DWORD]
_kernel32.WaitForSingleObject.restype = wintypes.DWORD
_kernel32.ResetEvent.argtypes = [wintypes.HANDLE]
_kernel32.ResetEvent.restype = wintypes.BOOL
_kernel32.CloseHandle.argtypes = [wintypes.HANDLE]
_kernel32.CloseHandle.restype = wintypes.BOOL

_WAIT_OBJECT_0 = 0
# Long waits are cut into slices so that Ctrl-C is seen between two of them.
_SLICE_MS = 100


def library_folders():
    """Folders tried after TZ3_USB_LIBRARY, before the loader's own search by name.

    The installer puts the 64-bit DLL into its folder and the 32-bit one into x86\\ of it;
    a 32-bit interpreter takes the one of its own kind.
    """
    program_files = os.environ.get("ProgramW6432") or os.environ.get("ProgramFiles")
    if not program_files:
        return []
    folder = os.path.join(program_files, "VRD Utility")
    if struct.calcsize("P") == 4:
        folder = os.path.join(folder, "x86")
    return [folder]


class ImageEvent:
    """An event for Set_Image_Buffer: a manual-reset event handle."""

    def __init__(self):
        handle = _kernel32.CreateEventW(None, True, False, None)
        if not handle:
            raise ctypes.WinError(ctypes.get_last_error())
        self._handle = handle

    @property
    def handle(self):
        return self._handle

    def wait(self, timeout):
        """True once signalled, False when `timeout` seconds (None: no limit) passed.
        The event stays signalled until reset(), so that another thread sees it too."""
        left = None if timeout is None else max(0, int(timeout * 1000 + 0.999))
        while True:
            step = _SLICE_MS if left is None else min(_SLICE_MS, left)
            if _kernel32.WaitForSingleObject(self._handle, step) == _WAIT_OBJECT_0:
                return True
            if left is not None:
                left -= step
                if left <= 0:
                    return False

    def wait_and_reset(self, timeout):
        """wait(), then reset() when signalled: the owner's wait for its next signal."""
        if not self.wait(timeout):
            return False
        self.reset()
        return True

    # WaitForSingleObject may wait on one handle from several threads at once.
    observe = wait

    def reset(self):
        _kernel32.ResetEvent(self._handle)

    def close(self):
        if self._handle:
            _kernel32.CloseHandle(self._handle)
            self._handle = None
