"""An opened camera's handle and what must end before it is closed.

Kept apart from Camera so that a finalizer can close it when the Camera object is
collected: the finalizer must not hold the Camera itself.
"""

import ctypes
import threading

from tz3.errors import DEVICE_NOT_AVAILABLE, Error

# Bounds a close's wait for calls of other threads that are inside the library: each of
# them ends within the library's own time limits.
_CALLS_END_SECONDS = 30.0


class Device:
    def __init__(self, library, number, handle):
        self.library = library
        self.number = number
        self.handle = handle
        self._lock = threading.Condition()
        self._calls = 0
        self._closed = False
        # Streams that hold requests in the library; each is closed before the handle.
        self._streams = set()

    @property
    def closed(self):
        return self._closed

    def call(self, step):
        """A context for one library call on the handle; refuses a closed camera.

        A handle's value can be given to a camera opened later, so no call may start
        once the close has begun.
        """
        return _Call(self, step)

    def add_stream(self, stream):
        with self._lock:
            if self._closed:
                raise Error(DEVICE_NOT_AVAILABLE, "start a stream: the camera is closed")
            self._streams.add(stream)

    def remove_stream(self, stream):
        with self._lock:
            self._streams.discard(stream)

    def close(self):
        with self._lock:
            if self._closed:
                return 0
            self._closed = True
            streams = list(self._streams)
        for stream in streams:
            stream.close()
        with self._lock:
            self._lock.wait_for(lambda: self._calls == 0, _CALLS_END_SECONDS)
        handle = ctypes.c_void_p(self.handle)
        return self.library.Close_Cam(ctypes.byref(handle))


class _Call:
    __slots__ = ("_device", "_step")

    def __init__(self, device, step):
        self._device = device
        self._step = step

    def __enter__(self):
        device = self._device
        with device._lock:
            if device._closed:
                raise Error(DEVICE_NOT_AVAILABLE, f"{self._step}: the camera is closed")
            device._calls += 1
        return device.handle

    def __exit__(self, *exc):
        device = self._device
        with device._lock:
            device._calls -= 1
            if device._calls == 0:
                device._lock.notify_all()
        return False
