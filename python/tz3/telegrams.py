"""The camera's command telegrams: a little-endian 16-bit code, a 16-bit size (the whole
telegram with its checksum byte), the parameters, and a checksum byte, the low 8 bits of
the sum of every byte before it. Control_Command completes the checksum itself.
"""

import struct

GET_CAMERA_TYPE = 0x0110
CAMERA_TYPE_ANSWER_SIZE = 13
_HEADER = struct.Struct("<HH")
_CAMERA_TYPE_ANSWER = struct.Struct("<4xHHI")  # type at 4, running version at 6, serial at 8


def telegram(code, parameters=b""):
    """The telegram of `code` with `parameters`, its size field set and its checksum made."""
    body = _HEADER.pack(code, _HEADER.size + len(parameters) + 1) + bytes(parameters)
    return body + bytes([sum(body) & 0xFF])


def code_of(answer):
    return _HEADER.unpack_from(answer)[0]


def size_of(answer):
    return _HEADER.unpack_from(answer)[1]


def camera_type(answer):
    """(camera type, running code version, serial number) from GET_CAMERA_TYPE's answer."""
    return _CAMERA_TYPE_ANSWER.unpack_from(answer)
