"""The interface library, loaded by file name with its exports bound by name, as every
host program of the camera does: from the folder in TZ3_USB_LIBRARY when it is set, else
by name through the system's search (and, on Windows, the installation folder).

The library chooses its bus once, when it is loaded: TZ3_USB_SIM must be set (or unset)
before the first call that needs it. Loading is deferred until then.
"""

import ctypes
import os
import threading
from ctypes import POINTER, c_char_p, c_int32, c_uint32, c_void_p

from tz3 import _platform

ERROR_CALLBACK = ctypes.CFUNCTYPE(None, c_char_p)

# name: (argument types); every export returns a 32-bit error word.
_EXPORTS = {
    "Open_Cam": (c_uint32, POINTER(c_void_p)),
    "Close_Cam": (POINTER(c_void_p),),
    "Check_Device_Availability": (c_uint32,),
    "Get_Generation_Count": (c_void_p, POINTER(c_uint32)),
    "Control_Command": (c_void_p, c_void_p, c_uint32, c_void_p, c_uint32),
    "Set_Timeouts": (c_void_p, POINTER(c_uint32), c_uint32),
    "Set_Image_Buffer": (c_void_p, c_void_p, c_uint32, c_uint32, c_uint32, c_uint32, c_void_p, c_uint32,
                         POINTER(c_uint32)),
    "Get_Pending_Buffer": (c_void_p, POINTER(c_uint32)),
    "Cancel_Images": (c_void_p,),
    "Get_Image_Queued": (c_void_p, c_uint32, c_uint32, c_uint32, c_uint32, c_uint32, c_void_p, c_uint32),
    "Get_Transfer_Parameters": (c_void_p, POINTER(c_uint32), c_int32),
    "Set_Transfer_Parameters": (c_void_p, POINTER(c_uint32), c_int32),
    "Enable_Message_Log": (c_uint32, c_char_p),
    "Enable_Error_Messages": (c_uint32, ERROR_CALLBACK),
    "Driver_Status_Info": (c_void_p, POINTER(c_uint32), POINTER(c_uint32)),
}


class LibraryNotFound(OSError):
    """The interface library could not be loaded, or lacks an export."""


class Library:
    """The bound exports, as attributes named like them."""

    def __init__(self, path):
        self.path = path
        # The exports are cdecl on both systems (tz3_usb.h declares no calling convention).
        self._dll = ctypes.CDLL(path)
        for name, argtypes in _EXPORTS.items():
            try:
                function = getattr(self._dll, name)
            except AttributeError:
                raise LibraryNotFound(f"{path} has no export {name}") from None
            function.argtypes = argtypes
            function.restype = c_uint32
            setattr(self, name, function)


_lock = threading.Lock()
_library = None


def library():
    """The process's library, loaded at the first call."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library


def loaded():
    return _library is not None


def _load():
    folder = os.environ.get("TZ3_USB_LIBRARY")
    if folder:
        # A folder named here is a choice, not a hint: without the library in it the load
        # fails rather than taking another one by surprise.
        path = os.path.join(folder, _platform.LIBRARY_NAME)
        if not os.path.exists(path):
            raise LibraryNotFound(f"TZ3_USB_LIBRARY={folder}: no {_platform.LIBRARY_NAME} there")
        return _bind(path)
    for folder in _platform.library_folders():
        path = os.path.join(folder, _platform.LIBRARY_NAME)
        if os.path.exists(path):
            return _bind(path)
    return _bind(_platform.LIBRARY_NAME)


def _bind(path):
    try:
        return Library(path)
    except LibraryNotFound:
        raise
    except OSError as error:
        raise LibraryNotFound(f"cannot load the camera's interface library {path}: {error}") from None
