"""Finding and opening cameras, command telegrams, transfer parameters, error lines and
the library's log."""

import pytest

import tz3

TWO_CAMERAS = "cameras=2,serial=500,image=64x48"
CAMERA_GONE = 0x80312006


def test_cameras_lists_each_with_its_serial_number(emulated):
    emulated(TWO_CAMERAS)
    expected = [tz3.CameraInfo(0, 500, None, None), tz3.CameraInfo(1, 501, None, None)]
    assert tz3.cameras() == expected
    # A camera open in this process is listed from what it knows.
    with tz3.open(1):
        assert tz3.cameras() == expected


@pytest.mark.parametrize("serial, number", [(500, 0), (501, 1)])
def test_open_by_serial_number_finds_the_camera_and_leaves_the_other_closed(emulated, serial, number):
    emulated(TWO_CAMERAS)
    with tz3.open(serial=serial) as camera:
        assert (camera.number, camera.serial) == (number, serial)
        # The other camera was closed again: it opens here.
        with tz3.open(1 - number) as other:
            assert other.serial == 1001 - serial


@pytest.mark.parametrize("arguments, word", [
    ({"serial": 999}, CAMERA_GONE),
    ({"number": 0, "serial": 501}, CAMERA_GONE),
    ({"number": 2}, CAMERA_GONE),
])
def test_a_camera_that_is_not_there_does_not_open(emulated, arguments, word):
    emulated(TWO_CAMERAS)
    with pytest.raises(tz3.Error) as failure:
        tz3.open(**arguments)
    assert failure.value.word == word
    assert tz3.cameras()[0].serial == 500


@pytest.mark.parametrize("again", [{"number": 0}, {"serial": 500}])
def test_a_camera_open_here_opens_again_on_the_same_handle(emulated, again):
    emulated(TWO_CAMERAS)
    first = tz3.open(0)
    second = tz3.open(**again)
    assert second.handle == first.handle
    first.close()
    assert second.grab(64, 48).any()
    second.close()


def test_a_closed_camera_refuses_every_call(emulated):
    emulated(TWO_CAMERAS)
    camera = tz3.open()
    camera.close()
    for call in (camera.camera_type, lambda: camera.grab(64, 48), lambda: camera.stream(64, 48), camera.cancel):
        with pytest.raises(tz3.Error) as failure:
            call()
        assert failure.value.word == CAMERA_GONE


def test_command_returns_the_answer_or_raises_the_cameras_word(emulated):
    emulated("serial=7654321")
    with tz3.open() as camera:
        answer = camera.command(tz3.telegram(0x0110))
        # The answer's code, its size (13, with the checksum byte the answer comes without),
        # camera type 0x0D30, the running version 3.29 and the serial number.
        assert answer == bytes.fromhex("9001 0d00 300d 1d03") + (7654321).to_bytes(4, "little")
        with pytest.raises(tz3.Error) as failure:
            camera.command(tz3.telegram(0x0199))
        assert camera.emulated and camera.kind == tz3.EMULATED
    assert failure.value.word == 0x80001006
    assert failure.value.answer == bytes.fromhex("d901 0900") + (0x80001006).to_bytes(4, "little")


def test_transfer_sets_what_is_given_and_keeps_the_rest(emulated):
    emulated("image=64x48")
    with tz3.open() as camera:
        opened = camera.transfer_parameters()
        assert camera.transfer(packets_per_request=16) == opened._replace(packets_per_request=16)
        assert camera.transfer("iso") == opened._replace(packets_per_request=16, mode="iso")
        assert camera.transfer("bulk", packed=True) == opened._replace(packets_per_request=16, packed=True)
        with pytest.raises(ValueError):
            camera.transfer("iso", packed=True)


def test_error_lines_go_to_every_callback_and_to_their_cameras(emulated):
    emulated("cameras=2,fault=0110@*:drop")
    everything, of_camera_1 = [], []
    remove = tz3.on_error(everything.append)
    assert everything == ["Errormessages will appear"]
    with tz3.open(0) as camera_0, tz3.open(1) as camera_1:
        camera_1.on_error(of_camera_1.append)
        for camera in (camera_0, camera_1):
            with pytest.raises(tz3.Error):
                camera.camera_type()
    handle_1 = f"{camera_1.handle:016X}"
    assert of_camera_1 and all(handle_1 in line.split() for line in of_camera_1)
    assert set(of_camera_1) < set(everything)
    assert any(f"{camera_0.handle:016X}" in line.split() for line in everything)
    remove()
    seen = len(everything)
    with tz3.open(0) as camera_0, pytest.raises(tz3.Error):
        camera_0.camera_type()
    assert len(everything) == seen


def test_log_writes_the_librarys_lines_to_the_file(emulated, tmp_path):
    emulated("image=64x48")
    log = tmp_path / "tz3.log"
    tz3.log(0x2 | 0x8, log)
    with tz3.open() as camera:
        camera.grab(64, 48)
    tz3.log(0)
    text = log.read_text(errors="replace")
    assert "USB logfile log started" in text
    assert "Open_Cam" in text and "Set_Image_Buffer" in text
