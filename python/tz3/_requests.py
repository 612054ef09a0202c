"""Image requests: a NumPy buffer the library writes an image into, the event it signals
and the status word it fills, and what happens to buffers the library might still hold.

A request is finished only when its event is signalled: the library sets the status word
to 0 when it takes the request, so the word alone does not tell a finished request from
one still waiting.
"""

import ctypes
import threading
import time

import numpy

from tz3 import _platform

# Requests that did not finish even after a cancel: the library may still write into
# their buffers and signal their events, so both are kept to the end of the process.
_kept_lock = threading.Lock()
_kept = []


class ImageRequest:
    """One buffer of height x width 16-bit pixels with its event and status word."""

    __slots__ = ("array", "event", "status", "index", "pending", "_arguments")

    def __init__(self, width, height, handle):
        # Zeroed: a buffer larger than the camera's image keeps its rest as it was.
        self.array = numpy.zeros((height, width), numpy.uint16)
        self.event = _platform.ImageEvent()
        self.status = ctypes.c_uint32(0)
        self.index = -1
        self.pending = False
        # Made once: a stream hands the same request over for every image. The first 0
        # asks the camera for a new image each time.
        self._arguments = (ctypes.c_void_p(handle), ctypes.c_void_p(self.event.handle), 0, 0, 0, 0,
                           ctypes.c_void_p(self.array.ctypes.data), ctypes.c_uint32(self.array.nbytes),
                           ctypes.pointer(self.status))

    def queue(self, library, index):
        """Hands the buffer to the library for a new image: 0, or the word that refused it."""
        self.index = index
        word = library.Set_Image_Buffer(*self._arguments)
        self.pending = word == 0
        return word

    def wait(self, timeout):
        """The owner's wait for the request to finish: True when it has (its status word
        is then the result)."""
        if not self.event.wait_and_reset(timeout):
            return False
        # A thread watching in wait_finished meanwhile sees the event reset and the
        # request still pending for a moment: it looks again within its step.
        self.pending = False
        return True

    def close(self):
        """Frees the event; a request the library might still write into is kept instead."""
        if self.pending:
            with _kept_lock:
                _kept.append(self)
        else:
            self.event.close()


def wait_finished(requests, seconds):
    """Waits up to `seconds` until every request has finished; True when all have.

    Safe beside the owner's own wait: it only looks at the events, never resets them.
    """
    deadline = time.monotonic() + seconds
    for request in requests:
        while request.pending and not request.event.observe(0.01):
            if time.monotonic() > deadline:
                return False
        request.pending = False
    return True
