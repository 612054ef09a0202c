"""Linux: the library is libTz3_Usb.so.1 and an image event is an eventfd.

The library signals an event by writing 1 to it and never waits on it; the host waits
with poll and empties it by reading, as the inline helpers of tz3_usb.h do.
"""

import os
import select

# The SONAME: the name carries the interface's version, so a later library that changed
# the exports incompatibly (libTz3_Usb.so.2) is never bound by this package by mistake.
LIBRARY_NAME = "libTz3_Usb.so.1"


def library_folders():
    """Folders tried after TZ3_USB_LIBRARY, before the loader's own search by name."""
    return []


def _milliseconds(timeout):
    return None if timeout is None else max(0, int(timeout * 1000 + 0.999))


class ImageEvent:
    """An event for Set_Image_Buffer: an eventfd passed to the library as its handle."""

    def __init__(self):
        # Never a standard descriptor: 0 would be the NULL handle the library refuses, and
        # in a program that closed 1 or 2 a stray signal would write into its output.
        held = []
        fd = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
        while fd <= 2:
            held.append(fd)
            fd = os.eventfd(0, os.EFD_NONBLOCK | os.EFD_CLOEXEC)
        for standard in held:
            os.close(standard)
        self._fd = fd
        self._poll = select.poll()
        self._poll.register(fd, select.POLLIN)

    @property
    def handle(self):
        return self._fd

    def wait(self, timeout):
        """True once signalled, False when `timeout` seconds (None: no limit) passed.
        The event stays signalled until reset(), so that another thread sees it too.
        One thread at a time (the request's owner) waits here; others use observe().

        A signal handler that raises (KeyboardInterrupt) ends the wait with its exception.
        """
        return bool(self._poll.poll(_milliseconds(timeout)))

    def wait_and_reset(self, timeout):
        """wait(), then reset() when signalled: the owner's wait for its next signal."""
        # A stream mostly comes back for an image that is there already: then the read
        # alone tells it, and the poll is saved.
        try:
            os.eventfd_read(self._fd)
            return True
        except BlockingIOError:
            pass
        if not self._poll.poll(_milliseconds(timeout)):
            return False
        try:
            os.eventfd_read(self._fd)
        except BlockingIOError:
            pass
        return True

    def observe(self, timeout):
        """wait() for any thread, beside the owner's wait."""
        observer = select.poll()
        observer.register(self._fd, select.POLLIN)
        return bool(observer.poll(_milliseconds(timeout)))

    def reset(self):
        # One read takes the whole count and leaves the event unsignalled.
        try:
            os.eventfd_read(self._fd)
        except BlockingIOError:
            pass

    def close(self):
        if self._fd >= 0:
            self._poll.unregister(self._fd)
            os.close(self._fd)
            self._fd = -1
