"""A camera streaming through the library's request queue.

The stream has `queued` buffers, each handed to the library as an image request; the
library's image thread serves them in turn, so it always has the next request at hand.
Each frame's array is the buffer the library wrote the image into: it goes back to the
library when the next frame is asked for (unless the stream copies), so `queued` - 1
requests wait in the library while the program looks at a frame.
"""

import collections
import threading
import time
import weakref

from tz3 import _requests
from tz3.errors import DEVICE_NOT_AVAILABLE, IMAGE_LOST, IMAGE_WAIT_TIMEOUT, Error

# The library takes at most this many requests of a device at once.
MAX_QUEUED = 32
# Once Cancel_Images has returned, every request has finished; this only bounds a library
# that breaks that promise (a camera gone, a cancel that timed out).
_CANCELLED_WAIT_SECONDS = 5.0


class Frame:
    """One image of a stream.

    array: (height, width) uint16, the library's buffer (valid until the next frame
    unless the stream copies); index: the request's number in the stream, from 0 (a
    request that failed leaves a gap); host_time: time.monotonic_ns() when the stream saw
    the request's event signalled; status: 0, or the request's error word when the stream
    hands over failed requests too.
    """

    __slots__ = ("array", "index", "host_time", "status")

    def __init__(self, array, index, host_time, status):
        self.array = array
        self.index = index
        self.host_time = host_time
        self.status = status

    def __repr__(self):
        return f"Frame(index={self.index}, status=0x{self.status:08X}, shape={self.array.shape})"


class _StreamRequests:
    """The stream's requests and what the library holds of them; outlives the Stream
    object so that a collected stream is still closed properly."""

    def __init__(self, device, width, height, queued):
        self.device = device
        self.library = device.library
        self.handle = device.handle
        self.queued = queued
        self.lock = threading.Lock()
        self.closed = False
        self.waiters = 0
        self.pool = [_requests.ImageRequest(width, height, self.handle) for _ in range(queued)]
        self.waiting = collections.deque()
        self.free = list(self.pool)
        self.held = None
        self.next_index = 0
        self.refused = 0  # the word of a refused request; the stream ends when the queue is empty

    def fill(self):
        """Queues free buffers until `queued` requests wait (the lock is held)."""
        while self.free and len(self.waiting) < self.queued and not self.refused:
            request = self.free.pop()
            word = request.queue(self.library, self.next_index)
            if word != 0:
                self.free.append(request)
                self.refused = word
                return
            self.next_index += 1
            self.waiting.append(request)

    def close(self):
        with self.lock:
            if self.closed:
                return
            self.closed = True
            pending = [request for request in self.pool if request.pending]
            if pending:
                self.library.Cancel_Images(self.handle)
                _requests.wait_finished(pending, _CANCELLED_WAIT_SECONDS)
            if self.waiters == 0:
                self.release()
        self.device.remove_stream(self)

    def release(self):
        for request in self.pool:
            request.close()


class Stream:
    """Frames of a camera: a context manager and an iterator (see Camera.stream)."""

    def __init__(self, device, width, height, queued=4, copy=False, timeout=5.0, failed_frames=False,
                 max_failures_in_a_row=8):
        if not 1 <= queued <= MAX_QUEUED:
            raise ValueError(f"queued must be 1 to {MAX_QUEUED}")
        self._requests = _StreamRequests(device, width, height, queued)
        self._copy = copy
        self._timeout = timeout
        self._failed_frames = failed_frames
        self._max_failures_in_a_row = max_failures_in_a_row
        self._failures_in_a_row = 0
        self.images = 0
        self.failed = 0
        self.lost = 0
        self.last_error = 0
        try:
            device.add_stream(self._requests)
        except Error:
            self._requests.release()
            raise
        self._finalizer = weakref.finalize(self, self._requests.close)
        with self._requests.lock:
            self._requests.fill()
            refused = self._requests.refused if not self._requests.waiting else 0
        if refused:
            self.close()
            raise Error(refused, "queue an image request")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __iter__(self):
        return self

    @property
    def closed(self):
        return self._requests.closed

    def close(self):
        """Cancels the requests and returns once the library holds none of the buffers.

        May be called from another thread while one waits for a frame: that wait ends, and
        the iteration with it.
        """
        self._finalizer()

    def __next__(self):
        requests = self._requests
        while True:
            with requests.lock:
                if requests.closed:
                    raise StopIteration
                if requests.held is not None:
                    requests.free.append(requests.held)
                    requests.held = None
                    requests.fill()
                if not requests.waiting:
                    refused = requests.refused
                    break
                head = requests.waiting[0]
                requests.waiters += 1
            finished = False
            try:
                finished = head.wait(self._timeout)
            finally:
                signalled_at = time.monotonic_ns()
                with requests.lock:
                    requests.waiters -= 1
                    ended = requests.closed
                    if ended:
                        if requests.waiters == 0:
                            requests.release()
                    elif finished:
                        requests.waiting.popleft()
                        requests.held = head
            if ended:
                raise StopIteration
            if not finished:
                self.close()
                raise Error(IMAGE_WAIT_TIMEOUT, f"wait for image {head.index}: no image in {self._timeout} s")
            status = head.status.value
            if status == 0:
                self.images += 1
                self._failures_in_a_row = 0
                return Frame(head.array.copy() if self._copy else head.array, head.index, signalled_at, 0)
            frame = self._failed(head, status, signalled_at)
            if frame is not None:
                return frame
        self.close()
        raise Error(refused, f"queue image request {requests.next_index}")

    def _failed(self, request, status, signalled_at):
        self.last_error = status
        if status == IMAGE_LOST:
            self.lost += 1
        else:
            self.failed += 1
        self._failures_in_a_row += 1
        device = self._requests.device
        if status == DEVICE_NOT_AVAILABLE or device.library.Check_Device_Availability(device.number) != 0:
            self.close()
            raise Error(DEVICE_NOT_AVAILABLE, f"image {request.index}: the camera has left the bus")
        if self._max_failures_in_a_row is not None and self._failures_in_a_row >= self._max_failures_in_a_row:
            self.close()
            raise Error(status, f"image {request.index}: {self._failures_in_a_row} images in a row failed")
        if self._failed_frames:
            array = request.array.copy() if self._copy else request.array
            return Frame(array, request.index, signalled_at, status)
        return None
