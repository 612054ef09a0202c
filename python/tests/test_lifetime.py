"""Buffers and threads: a stream ended in any way while the library holds its requests
leaves none of them behind, and never a buffer the library could still write into;
waits end when another thread cancels; a stream and commands run side by side."""

import gc
import threading
import weakref

import pytest

import tz3
from picture import pattern

WIDTH, HEIGHT = 64, 48
# Each image request is answered after 300 ms, so that requests wait in the library.
SLOW_CAMERA = f"image={WIDTH}x{HEIGHT},fault=0615@*:slow=300"
CANCELLED = 0x80312010


def close_from_another_thread(camera, box):
    closer = threading.Timer(0.05, box[0].close)
    closer.start()
    for _ in box[0]:
        pass
    closer.join()


def collect_the_stream(camera, box):
    stream = weakref.ref(box[0])
    box.clear()
    gc.collect()
    assert stream() is None


def raise_in_the_loop(camera, box):
    with pytest.raises(ZeroDivisionError):
        with box[0] as frames:
            for _ in frames:
                1 / 0


def close_the_camera_from_another_thread(camera, box):
    closer = threading.Timer(0.05, camera.close)
    closer.start()
    for _ in box[0]:
        pass
    closer.join()


@pytest.mark.parametrize("end", [close_from_another_thread, collect_the_stream, raise_in_the_loop,
                                 close_the_camera_from_another_thread])
def test_a_stream_ended_with_requests_pending_leaves_none_behind(emulated, end):
    emulated(SLOW_CAMERA)
    camera = tz3.open()
    # The slow answers must not count as failures.
    camera.set_timeouts(2.0)
    box = [camera.stream(WIDTH, HEIGHT, queued=4)]
    frame = next(box[0])
    # The three others wait (the library may count the first a moment longer).
    assert camera.pending() >= 3
    kept, as_taken = frame.array, frame.array.copy()
    end(camera, box)
    if box:
        assert box[0].closed
    if not camera.closed:
        assert camera.pending() == 0
        assert camera.grab(WIDTH, HEIGHT).any()
        camera.close()
    # The buffer of the frame still held is the library's no more.
    assert (kept == as_taken).all()
    assert kept.tolist() == pattern(0, WIDTH, HEIGHT).tolist()


def test_a_grab_waiting_behind_another_is_cancelled_from_another_thread(emulated):
    emulated(SLOW_CAMERA)
    outcomes = {}

    def grab(name):
        try:
            outcomes[name] = camera.grab(WIDTH, HEIGHT)
        except tz3.Error as error:
            outcomes[name] = error.word

    with tz3.open() as camera:
        camera.set_timeouts(2.0)
        first = threading.Thread(target=grab, args=("first",))
        first.start()
        while camera.pending() < 1:
            pass
        second = threading.Thread(target=grab, args=("second",))
        second.start()
        while camera.pending() < 2:
            pass
        camera.cancel()
        first.join()
        second.join()
        assert camera.pending() == 0
    # The request in flight is served, or cancelled if the image thread had not taken it
    # yet; the one behind it is cancelled.
    first = outcomes["first"]
    assert first == CANCELLED if isinstance(first, int) else first.tolist() == pattern(0, WIDTH, HEIGHT).tolist()
    assert outcomes["second"] == CANCELLED


def test_a_stream_and_commands_run_side_by_side(emulated):
    emulated(f"image={WIDTH}x{HEIGHT},serial=321")
    failures = []

    def send_commands():
        try:
            for _ in range(200):
                assert camera.camera_type() == (0x0D30, 0x031D, 321)
                assert camera.transfer_parameters().mode == "bulk"
        except Exception as error:  # noqa: BLE001 - reported by the test's own thread
            failures.append(error)

    with tz3.open() as camera:
        commands = threading.Thread(target=send_commands)
        with camera.stream(WIDTH, HEIGHT) as frames:
            commands.start()
            for frame in frames:
                assert frame.array.tolist() == pattern(frame.index, WIDTH, HEIGHT).tolist()
                if frame.index == 299:
                    break
        commands.join()
    assert failures == []
    assert (frames.images, frames.failed, frames.lost) == (300, 0, 0)


def test_a_request_the_cancel_does_not_end_keeps_its_buffer(emulated, monkeypatch):
    # The answer to the second image request never comes and the library waits 6 s for
    # it: longer than its cancel waits (5 s), so the request is still in the library
    # when the stream has to let go.
    emulated(f"image={WIDTH}x{HEIGHT},fault=0615@2:drop")
    monkeypatch.setattr(tz3.stream, "_CANCELLED_WAIT_SECONDS", 0.2)
    with tz3.open() as camera:
        camera.set_timeouts(6.0)
        frames = camera.stream(WIDTH, HEIGHT, queued=2)
        next(frames)
        pool = list(frames._requests.pool)
        frames.close()
        for request in pool:
            assert not request.pending or request in tz3._requests._kept
        if not any(request.pending for request in pool):
            pytest.skip("the library's cancel ended the request waiting for its answer: nothing was left to keep")
