"""Images through the package are the camera's: the emulated camera's picture, the same
as tz3-grab's, in the very buffers the library wrote, and a size that is not the
camera's ends with the library's word."""

import subprocess

import numpy
import pytest

import tz3
from picture import pattern, read_pgm16

WIDTH, HEIGHT = 64, 48

# (mode, packed): the image endpoints and the 12-bit packed data over bulk.
TRANSFERS = [("bulk", False), ("bulk", True), ("iso", False)]


@pytest.mark.parametrize("mode, packed", TRANSFERS)
def test_grab_then_stream_give_the_cameras_images_in_order(emulated, mode, packed):
    emulated(f"image={WIDTH}x{HEIGHT}")
    with tz3.open() as camera:
        parameters = camera.transfer(mode, packed=packed)
        assert (parameters.mode, parameters.packed) == (mode, packed)
        image = camera.grab(WIDTH, HEIGHT)
        assert image.shape == (HEIGHT, WIDTH) and image.dtype == numpy.uint16
        assert image.flags.owndata
        numpy.testing.assert_array_equal(image, pattern(0, WIDTH, HEIGHT))
        with camera.stream(WIDTH, HEIGHT, queued=4) as frames:
            for expected_index, frame in zip(range(20), frames):
                assert frame.index == expected_index and frame.status == 0
                numpy.testing.assert_array_equal(frame.array, pattern(1 + frame.index, WIDTH, HEIGHT))
        assert (frames.images, frames.failed, frames.lost) == (20, 0, 0)


@pytest.mark.parametrize("mode, packed", TRANSFERS)
def test_stream_pixels_equal_tz3_grabs_images(emulated, programs, tmp_path, mode, packed):
    sim = emulated(f"image={WIDTH}x{HEIGHT}")
    # tz3-grab is a process of its own: its camera starts at image 0 as this one does.
    command = [programs / "tz3-grab", "-n", "3", "--width", str(WIDTH), "--height", str(HEIGHT), "--mode", mode,
               "-o", tmp_path / "grab"] + (["--packed"] if packed else [])
    subprocess.run(command, check=True, capture_output=True, env={"TZ3_USB_SIM": sim, "PATH": "/usr/bin:/bin"})
    with tz3.open() as camera:
        camera.transfer(mode, packed=packed)
        with camera.stream(WIDTH, HEIGHT) as frames:
            ours = [frame.array.copy() for _, frame in zip(range(3), frames)]
    for m, image in enumerate(ours):
        grabbed = read_pgm16(tmp_path / "grab" / f"image_{m:05d}.pgm")
        numpy.testing.assert_array_equal(image, grabbed)
        numpy.testing.assert_array_equal(image, pattern(m, WIDTH, HEIGHT))


@pytest.mark.parametrize("copy", [False, True])
def test_frames_are_the_buffers_the_library_filled_unless_copied(emulated, monkeypatch, copy):
    emulated(f"image={WIDTH}x{HEIGHT}")
    library = tz3._library.library()
    handed_over = []  # the buffer of each Set_Image_Buffer call, in order
    set_image_buffer = library.Set_Image_Buffer

    def recording(handle, event, segment, first, last, reserved, buffer, size, status):
        handed_over.append(getattr(buffer, "value", buffer))
        return set_image_buffer(handle, event, segment, first, last, reserved, buffer, size, status)

    monkeypatch.setattr(library, "Set_Image_Buffer", recording)
    queued = 3
    with tz3.open() as camera, camera.stream(WIDTH, HEIGHT, queued=queued, copy=copy) as frames:
        for _, frame in zip(range(12), frames):
            # Requests are numbered in the order they were handed over.
            address = frame.array.ctypes.data
            if copy:
                assert address not in handed_over
            else:
                assert address == handed_over[frame.index]
            numpy.testing.assert_array_equal(frame.array, pattern(frame.index, WIDTH, HEIGHT))
    # The stream goes round its own buffers, as many as it queues.
    assert len(set(handed_over)) == queued


@pytest.mark.parametrize("use", ["grab", "stream"])
def test_a_buffer_smaller_than_the_cameras_image_fails_with_the_librarys_word(emulated, use):
    emulated(f"image={WIDTH}x{HEIGHT}")
    with tz3.open() as camera, pytest.raises(tz3.Error) as failure:
        if use == "grab":
            camera.grab(WIDTH // 2, HEIGHT)
        else:
            with camera.stream(WIDTH // 2, HEIGHT, queued=2, max_failures_in_a_row=2) as frames:
                next(frames)
    # The camera sends more than the buffer holds: its end-of-image message is not where
    # the library looks for it, so the image is "lost in transfer".
    assert failure.value.word == 0x80312018
    if use == "stream":
        assert (frames.lost, frames.images) == (2, 0)


def test_a_larger_buffer_holds_the_image_in_its_first_pixels(emulated):
    emulated(f"image={WIDTH}x{HEIGHT}")
    with tz3.open() as camera:
        image = camera.grab(2 * WIDTH, HEIGHT)
    flat = image.ravel()
    numpy.testing.assert_array_equal(flat[:WIDTH * HEIGHT], pattern(0, WIDTH, HEIGHT).ravel())
    assert not flat[WIDTH * HEIGHT:].any()
