"""The library's 32-bit error words as Python exceptions, with the programs' texts.

The texts come from the same table as vrdmon-cli's and the logs' (tz3/_error_texts.py is
generated from it when the package is built).
"""

from tz3 import _error_texts as _texts

# Words the package itself tells apart.
DEVICE_NOT_AVAILABLE = 0x80312006  # the camera left the bus, or the handle is closed
WRONG_PARAMETER = 0xA0312001
TIMEOUT = 0xA0312005
CANCELLED = 0x80312010  # the request was cancelled, or its camera closed
IMAGE_LOST = 0x80312018  # the image's data came, its end-of-image message did not
IMAGE_WAIT_TIMEOUT = 0xA0310005  # no image within the time the host waits
ANSWER_TOO_SHORT = 0xA0114006  # an answer ends before what is read from it (the programmer's word)


def error_text(word):
    """The line the programs show for `word`, e.g. for 0x80312006
    "Driver error 80312006 at device 'USB 2.0 driver': Open driver or driver class failed."
    """
    word &= 0xFFFFFFFF
    code = word & 0xFFF
    if code == 0:
        return _texts.OK_TEXT
    layer = (word >> 12) & 0xF
    device = (word >> 16) & 0xFF
    warning = (word >> 30) & 1
    common = (word >> 29) & 1
    table, beyond = _texts.TEXT_CHOICE[(common, layer, warning)]
    texts = _texts.TEXT_TABLES[table]
    text = texts[code] if code < len(texts) else beyond
    device_name = _texts.DEVICE_NAMES.get((layer, device), _texts.UNKNOWN_DEVICE)
    kind = "warning" if warning else "error"
    return f"{_texts.LAYER_NAMES[layer]} {kind} {word:x} at device '{device_name}': {text}"


class Error(Exception):
    """A call into the camera's library failed.

    word: the library's 32-bit error word; text: its line from the programs' table;
    step: what the package was doing (e.g. "open camera 1"), or None.
    """

    def __init__(self, word, step=None):
        self.word = word & 0xFFFFFFFF
        self.text = error_text(self.word)
        self.step = step
        super().__init__(f"{step}: {self.text}" if step else self.text)


def check(word, step=None):
    """Raises Error for a non-zero word."""
    if word != 0:
        raise Error(word, step)
