"""The library's diagnostics: its error lines handed to Python callbacks, and its log file.

The library has one error-message callback for the whole process, called on the thread
that met the error (often its image thread). One C callback is installed here and hands
each line to every callback registered for all lines and to those of the camera whose
handle the line names.
"""

import atexit
import ctypes
import os
import sys
import threading

from tz3 import _library
from tz3.errors import check

# Enable_Error_Messages' flags: report errors (0x1), through the callback (0x4).
_REPORT_TO_CALLBACK = 0x1 | 0x4

_lock = threading.Lock()
_everything = []  # callbacks for every line
_by_handle = {}  # handle -> callbacks for the lines that name it
_installed = False
_install_lock = threading.RLock()


def _handle_word(handle):
    # The library writes a line's handle as all the hexadecimal digits of a pointer, in
    # upper case, on both systems ("0000000000000020").
    return f"{handle:0{2 * ctypes.sizeof(ctypes.c_void_p)}X}"


def _dispatch(raw):
    text = raw.decode("utf-8", "replace") if raw is not None else ""
    with _lock:
        callbacks = list(_everything)
        if _by_handle:
            # "ERROR [time] <handle> message": the handle is among the first few words.
            words = text.split(" ", 4)[:4]
            for handle, handle_callbacks in _by_handle.items():
                if _handle_word(handle) in words:
                    callbacks.extend(handle_callbacks)
    for callback in callbacks:
        try:
            callback(text)
        except Exception:  # noqa: BLE001 - a callback's failure must not reach the library's thread
            sys.excepthook(*sys.exc_info())


# Kept for the life of the process: the library may call it until the process ends.
_c_callback = _library.ERROR_CALLBACK(_dispatch)


def _install():
    global _installed
    with _install_lock:
        wanted = bool(_everything or _by_handle)
        if wanted == _installed:
            return
        library = _library.library()
        if wanted:
            library.Enable_Error_Messages(_REPORT_TO_CALLBACK, _c_callback)
        else:
            library.Enable_Error_Messages(0, _library.ERROR_CALLBACK())
        _installed = wanted


def on_error(callback):
    """Calls callback(line) with each error line of the library, for every camera, on the
    library's thread that met the error. Returns a function that removes the callback.

    A callback may call the package (close a camera without streams included) but must not
    wait there for a frame, a grab or a stream's close (a camera's close closes its
    streams): those wait for the thread it runs on.
    """
    return _register(_everything, callback)


def on_camera_error(handle, callback):
    with _lock:
        callbacks = _by_handle.setdefault(handle, [])
    return _register(callbacks, callback, handle)


def _register(callbacks, callback, handle=None):
    with _lock:
        callbacks.append(callback)
    _install()

    def remove():
        with _lock:
            if callback in callbacks:
                callbacks.remove(callback)
            if handle is not None and not callbacks:
                _by_handle.pop(handle, None)
        _install()

    return remove


def forget_handle(handle):
    """Drops the callbacks of a closed camera (a later camera may get the same handle)."""
    with _lock:
        _by_handle.pop(handle, None)
    if _library.loaded():
        _install()


def log(mask, path=None):
    """Writes the library's diagnostic log to `path` (its own file name when None) with
    the lines of `mask` (see the log mask bits in the README); mask 0 ends the log."""
    name = None if path is None else os.fsencode(path)
    check(_library.library().Enable_Message_Log(mask, name), f"log to {path}")


@atexit.register
def _stop_callbacks():
    # The library's threads may outlive the interpreter's end; none may call into it then.
    if _installed and _library.loaded():
        _library.library().Enable_Error_Messages(0, _library.ERROR_CALLBACK())
