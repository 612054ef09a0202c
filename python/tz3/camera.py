"""Finding and opening cameras, and what an opened camera does: one image, a stream,
transfer parameters, command telegrams, time-outs, error lines.
"""

import ctypes
import threading
import typing
import weakref

from tz3 import _library, _requests, diagnostics, telegrams
from tz3._device import Device
from tz3.errors import ANSWER_TOO_SHORT, DEVICE_NOT_AVAILABLE, IMAGE_WAIT_TIMEOUT, Error, check
from tz3.stream import Stream

# Device numbers the library knows.
MAX_CAMERAS = 32
# What Driver_Status_Info's request 6 says the camera is.
REAL = 0
EMULATED = 1  # the emulated camera inside the library (TZ3_USB_SIM)
EMULATED_ON_USB = 2  # the emulated camera on a real USB stack (tz3-usbip-camera)

_MODES = {"bulk": 0, "iso": 1}
# A command's answer is at most the library's transfer buffer.
_ANSWER_ROOM = 512


class CameraInfo(typing.NamedTuple):
    """A camera on the bus.

    bus_path and high_speed are None: the library's exports do not tell where a camera
    is plugged in nor at what speed (`vrdmon-cli list` asks the USB layer for that).
    serial is None when the camera did not answer GET_CAMERA_TYPE.
    """

    number: int
    serial: typing.Optional[int]
    bus_path: typing.Optional[str] = None
    high_speed: typing.Optional[bool] = None


class TransferParameters(typing.NamedTuple):
    packets_per_request: int
    camera_link_clock_hz: int
    camera_link_t: int
    mode: str  # "bulk" or "iso"
    packed: bool  # 12-bit packed data over the bulk endpoint


# Cameras open in this process: cameras() and open(serial=...) ask these for their
# serial numbers rather than sending the camera a telegram for each.
_open_lock = threading.Lock()
_open_cameras = weakref.WeakSet()


def _open_here(number):
    with _open_lock:
        for camera in _open_cameras:
            if camera.number == number and not camera.closed:
                return camera
    return None


class Camera:
    """An opened camera; a context manager that closes it. Closing (also by garbage
    collection) first ends its streams: the library then holds none of their buffers."""

    def __init__(self, number, handle):
        self._device = Device(_library.library(), number, handle)
        self._serial = None
        self._finalizer = weakref.finalize(self, _close_device, self._device)

    @property
    def number(self):
        return self._device.number

    @property
    def handle(self):
        """The library's handle, for calls this package does not make."""
        return self._device.handle

    @property
    def closed(self):
        return self._device.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<tz3.Camera {self.number} serial={self._serial} {state}>"

    def close(self):
        """Ends the camera's streams, then closes it. Any thread may call it."""
        self._finalizer()

    @property
    def serial(self):
        """The serial number, read once with GET_CAMERA_TYPE."""
        if self._serial is None:
            self._serial = self.camera_type()[2]
        return self._serial

    def camera_type(self):
        """(camera type, version of the running code image, serial number)."""
        answer = self.command(telegrams.telegram(telegrams.GET_CAMERA_TYPE))
        if len(answer) < telegrams.CAMERA_TYPE_ANSWER_SIZE - 1:
            raise Error(ANSWER_TOO_SHORT, "read the camera type: the answer is too short")
        return telegrams.camera_type(answer)

    @property
    def kind(self):
        """REAL, EMULATED (TZ3_USB_SIM) or EMULATED_ON_USB (tz3-usbip-camera)."""
        return self._status_info(6)[0]

    @property
    def emulated(self):
        return self.kind != REAL

    def _status_info(self, request):
        info = (ctypes.c_uint32 * 1)(request)
        length = ctypes.c_uint32(ctypes.sizeof(info))
        with self._device.call("status info") as handle:
            check(self._device.library.Driver_Status_Info(handle, info, ctypes.byref(length)),
                  f"status info {request}")
        return list(info)

    def command(self, telegram):
        """Sends a command telegram (its size field set; the checksum byte is completed by
        the library) and returns the answer without its checksum byte. An error answer
        raises Error with the camera's word; its bytes are in the error's `answer`."""
        command = bytes(telegram)
        answer = ctypes.create_string_buffer(_ANSWER_ROOM)
        code = telegrams.code_of(command) if len(command) >= 2 else 0
        with self._device.call(f"command 0x{code:04X}") as handle:
            word = self._device.library.Control_Command(handle, command, len(command), answer, _ANSWER_ROOM)
        if word != 0:
            error = Error(word, f"command 0x{code:04X}")
            # The camera's own error word comes with its error answer; the library's
            # words leave the buffer without one.
            size = telegrams.size_of(answer.raw)
            error.answer = answer.raw[:size - 1] if 5 <= size <= _ANSWER_ROOM else None
            raise error
        size = telegrams.size_of(answer.raw)
        return answer.raw[:max(0, min(size, _ANSWER_ROOM + 1) - 1)]

    def set_timeouts(self, command, image=None, transfer=None):
        """The library's time-outs in seconds: for a command's answer, an image, a block of
        an image (the library's defaults: 0.2, 3 and 1)."""
        values = [command] + [value for value in (image, transfer) if value is not None]
        if transfer is not None and image is None:
            raise ValueError("the transfer time-out comes after the image time-out")
        times = (ctypes.c_uint32 * len(values))(*(round(value * 1000) for value in values))
        with self._device.call("set the time-outs") as handle:
            check(self._device.library.Set_Timeouts(handle, times, ctypes.sizeof(times)), "set the time-outs")

    def transfer(self, mode=None, packed=False, packets_per_request=None):
        """Sets the image endpoint ("bulk" or "iso"; None keeps it), 12-bit packed data
        (bulk only) and the packets per data request (None keeps it); returns the
        parameters the camera has then."""
        if mode is not None and mode not in _MODES:
            raise ValueError('mode must be "bulk" or "iso"')
        parameters = self._transfer_parameters()
        if packets_per_request is not None:
            parameters[0] = packets_per_request
        if mode is not None:
            parameters[3] = _MODES[mode]
        if packed and parameters[3] == _MODES["iso"]:
            raise ValueError("the isochronous endpoint carries no packed images")
        parameters[4] = 1 if packed else 0
        with self._device.call("set the transfer parameters") as handle:
            check(self._device.library.Set_Transfer_Parameters(handle, parameters, ctypes.sizeof(parameters)),
                  "set the transfer parameters")
        return self.transfer_parameters()

    def transfer_parameters(self):
        parameters = self._transfer_parameters()
        return TransferParameters(parameters[0], parameters[1], parameters[2],
                                  "iso" if parameters[3] == _MODES["iso"] else "bulk", parameters[4] == 1)

    def _transfer_parameters(self):
        parameters = (ctypes.c_uint32 * 5)()
        with self._device.call("read the transfer parameters") as handle:
            check(self._device.library.Get_Transfer_Parameters(handle, parameters, ctypes.sizeof(parameters)),
                  "read the transfer parameters")
        return parameters

    def grab(self, width, height, timeout=5.0):
        """One new image as a (height, width) uint16 array that owns its memory.

        A wait longer than `timeout` seconds cancels every request of the camera (the
        library cancels per camera) and raises Error 0xA0310005.
        """
        request = _requests.ImageRequest(width, height, self._device.handle)
        try:
            with self._device.call("grab"):
                check(request.queue(self._device.library, 0), "grab: queue the request")
            if not request.wait(timeout):
                try:
                    self.cancel()
                except Error:
                    pass
                # A request that races the cancel is either cancelled or served.
                if not _requests.wait_finished([request], 5.0) or request.status.value != 0:
                    raise Error(IMAGE_WAIT_TIMEOUT, f"grab: no image in {timeout} s")
            check(request.status.value, "grab")
            return request.array
        finally:
            request.close()

    def stream(self, width, height, queued=4, copy=False, timeout=5.0, failed_frames=False,
               max_failures_in_a_row=8):
        """Frames of (height, width) 16-bit pixels through the request queue: a context
        manager and an iterator (see README, Python).

        queued: the stream's buffers, each an image request in the library but the one the
        program looks at (1 to 32); copy: each frame's array is a copy of its own instead of the library's buffer;
        timeout: seconds to wait for one frame before the stream is cancelled with Error
        0xA0310005; failed_frames: hand over failed and lost requests as frames with their
        status too (else only counted); max_failures_in_a_row: raise Error with the last
        word after this many requests in a row failed (None: never).
        """
        return Stream(self._device, width, height, queued, copy, timeout, failed_frames, max_failures_in_a_row)

    def cancel(self):
        """Cancels every image request of this camera (grabs and streams); returns once
        each has finished."""
        with self._device.call("cancel the image requests") as handle:
            check(self._device.library.Cancel_Images(handle), "cancel the image requests")

    def pending(self):
        """The number of image requests waiting in the library."""
        count = ctypes.c_uint32(0)
        with self._device.call("count the pending requests") as handle:
            check(self._device.library.Get_Pending_Buffer(handle, ctypes.byref(count)), "count the pending requests")
        return count.value

    def on_error(self, callback):
        """Calls callback(line) with the library's error lines about this camera, on the
        thread that met the error; returns a function that removes it (see tz3.on_error)."""
        return diagnostics.on_camera_error(self._device.handle, callback)


def _close_device(device):
    device.close()
    with _open_lock:
        shared = any(camera.handle == device.handle and not camera.closed for camera in _open_cameras)
    if not shared:
        diagnostics.forget_handle(device.handle)


def _open_number(number):
    library = _library.library()
    handle = ctypes.c_void_p()
    check(library.Open_Cam(number, ctypes.byref(handle)), f"open camera {number}")
    camera = Camera(number, handle.value)
    with _open_lock:
        _open_cameras.add(camera)
    return camera


def _numbers_present():
    library = _library.library()
    for number in range(MAX_CAMERAS):
        if library.Check_Device_Availability(number) != 0:
            return
        yield number


def cameras():
    """The cameras on the bus now, by device number, with their serial numbers."""
    found = []
    for number in _numbers_present():
        camera = _open_here(number)
        try:
            if camera is not None:
                found.append(CameraInfo(number, camera.serial))
                continue
            with _open_number(number) as camera:
                found.append(CameraInfo(number, camera.serial))
        except Error:
            found.append(CameraInfo(number, None))
    return found


def open(number=None, serial=None):  # noqa: A001 - tz3.open is the package's name for it
    """Opens camera `number` (0 when neither is given), or the camera with `serial`.

    A camera already open in this process opens again as the library does it: the new
    Camera shares the handle, and the camera stays open until both are closed.
    """
    if serial is None:
        return _open_number(0 if number is None else number)
    if number is not None:
        camera = _open_number(number)
        if camera.serial != serial:
            found = camera.serial
            camera.close()
            raise Error(DEVICE_NOT_AVAILABLE, f"camera {number} has serial number {found}, not {serial}")
        return camera
    refused = []
    for number in _numbers_present():
        here = _open_here(number)
        if here is not None and here.serial != serial:
            continue
        try:
            camera = _open_number(number)
        except Error as error:
            refused.append(f"device {number}: {error}")
            continue
        try:
            if camera.serial == serial:
                return camera
        except Error as error:
            refused.append(f"device {number}: {error}")
        camera.close()
    why = f" ({'; '.join(refused)})" if refused else ""
    raise Error(DEVICE_NOT_AVAILABLE, f"no camera with serial number {serial}{why}")
