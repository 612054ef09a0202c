"""Faults of the camera (fault rules of TZ3_USB_SIM) reach the program as the library's
words: counted in a stream that goes on, raised where it cannot."""

import pytest

import tz3
from picture import pattern

WIDTH, HEIGHT = 64, 48
TIMEOUT = 0xA0312005
SPOILED_ANSWER = 0x80312008
CAMERA_GONE = 0x80312006

# name, fault rules, frames handed over (their indexes), word raised (None: the stream
# goes on), requests counted as failed, last error word.
STREAM_FAULTS = [
    ("dropped answer", "fault=0615@3:drop", [0, 1, 3, 4, 5, 6], None, 1, TIMEOUT),
    ("slow answer", "fault=0615@3:slow=1000", [0, 1, 3, 4, 5, 6], None, 1, TIMEOUT),
    ("spoiled answer", "fault=0615@3:badsum", [0, 1, 3, 4, 5, 6], None, 1, SPOILED_ANSWER),
    ("unplugged", "fault=0615@3:unplug,reboot_ms=60000", [0, 1], CAMERA_GONE, 1, CAMERA_GONE),
    ("refuses every image", "fault=0615@*:error=0x8000101F", [], 0x8000101F, 3, 0x8000101F),
]


@pytest.mark.parametrize("fault, indexes, raised, failed, last_error",
                         [case[1:] for case in STREAM_FAULTS], ids=[case[0] for case in STREAM_FAULTS])
def test_stream_counts_or_raises_the_fault(emulated, fault, indexes, raised, failed, last_error):
    emulated(f"image={WIDTH}x{HEIGHT},{fault}")
    seen = []
    word = None
    with tz3.open() as camera:
        frames = camera.stream(WIDTH, HEIGHT, queued=4, max_failures_in_a_row=3)
        try:
            with frames:
                for frame in frames:
                    # Image m goes with request m: the camera made the image of a failed
                    # request too, and the library dropped it.
                    assert frame.array.tolist() == pattern(frame.index, WIDTH, HEIGHT).tolist()
                    seen.append(frame.index)
                    if len(seen) == len(indexes) + (0 if raised is None else 10):
                        break
        except tz3.Error as error:
            word = error.word
        assert frames.closed
        assert raised == CAMERA_GONE or camera.pending() == 0
    assert (seen, word) == (indexes, raised)
    assert (frames.failed, frames.lost, frames.last_error) == (failed, 0, last_error)


# name, fault rules, word of the first grab, the image the second grab gets (a camera
# that refuses the command makes no image for it).
GRAB_FAULTS = [
    ("dropped answer", "fault=0615@1:drop", TIMEOUT, 1),
    ("spoiled answer", "fault=0615@1:badsum", SPOILED_ANSWER, 1),
    ("camera refuses", "fault=0615@1:error=0x8000101F", 0x8000101F, 0),
]


@pytest.mark.parametrize("fault, word, next_image", [case[1:] for case in GRAB_FAULTS],
                         ids=[case[0] for case in GRAB_FAULTS])
def test_a_failed_grab_raises_its_word_and_the_next_gets_its_own_image(emulated, fault, word, next_image):
    emulated(f"image={WIDTH}x{HEIGHT},{fault}")
    with tz3.open() as camera:
        with pytest.raises(tz3.Error) as failure:
            camera.grab(WIDTH, HEIGHT)
        assert failure.value.word == word
        assert failure.value.text == tz3.error_text(word)
        assert camera.grab(WIDTH, HEIGHT).tolist() == pattern(next_image, WIDTH, HEIGHT).tolist()


def test_an_unplugged_camera_fails_everything_with_device_not_available(emulated):
    emulated(f"image={WIDTH}x{HEIGHT},reboot_ms=60000,fault=0110@2:unplug")
    with tz3.open() as camera:
        assert camera.serial == 1234567
        with pytest.raises(tz3.Error) as failure:
            camera.camera_type()
        with pytest.raises(tz3.Error) as grab_failure:
            camera.grab(WIDTH, HEIGHT)
    assert failure.value.word == CAMERA_GONE
    assert grab_failure.value.word == CAMERA_GONE


# name, fault rules, word raised by the command
COMMAND_FAULTS = [
    ("dropped answer", "fault=0110@1:drop", TIMEOUT),
    ("spoiled answer", "fault=0110@1:badsum", SPOILED_ANSWER),
    ("error answer", "fault=0110@1:error=0x80001002", 0x80001002),
]


@pytest.mark.parametrize("fault, word", [case[1:] for case in COMMAND_FAULTS],
                         ids=[case[0] for case in COMMAND_FAULTS])
def test_a_failed_command_raises_its_word_and_the_next_gets_its_own_answer(emulated, fault, word):
    emulated(f"image={WIDTH}x{HEIGHT},serial=4711,{fault}")
    with tz3.open() as camera:
        with pytest.raises(tz3.Error) as failure:
            camera.camera_type()
        assert failure.value.word == word
        assert camera.camera_type() == (0x0D30, 0x031D, 4711)
