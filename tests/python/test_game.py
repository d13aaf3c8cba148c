# tests/python/test_game.py: mallowbox.Game against the real sandbox and
# breakout: frames in place and copied, input of every kind, records and logs,
# a recording that mallowbox-run replays to the same frames, the save store,
# the end of a game in every way a script ends, and the sandbox's executable.
import gc
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import mallowbox


def run_steps(game, count):
    for _ in range(count):
        assert game.step()


def test_a_frame_is_a_view_of_the_frame_file_until_the_next_step(breakout, assets):
    with mallowbox.Game(breakout, assets=assets) as game:
        assert game.frame() is None  # nothing published before the first step
        assert game.step() and game.steps == 1 and game.frames == 1
        first, again = game.frame(), game.frame()
        assert (first.width, first.height, first.number) == (320, 240, 1)
        assert first.pixels.dtype == np.uint8 and first.pixels.shape == (240, 320, 4)
        assert np.shares_memory(first.pixels, again.pixels), "two views of one frame are one mapping"
        assert not first.pixels.flags.writeable
        kept = game.frame_copy()
        assert kept.valid and np.array_equal(kept.pixels, first.pixels) and not np.shares_memory(kept.pixels,
                                                                                                 first.pixels)
        game.step(19)
        game.tap("space")  # the title gives way to the game: another picture
        game.step(2)
        assert not first.valid, "a view says when the game has published over it"
        assert kept.valid and kept.number == 1
        now = game.frame()
        assert now.valid and now.number == 22 and not np.array_equal(now.pixels, kept.pixels)
        assert now.hash() == now.copy().hash() != kept.hash()
    # A view keeps the mapping it shows: the game gone, its last frame can still be read.
    seen = now.hash()
    del game
    gc.collect()
    assert now.hash() == seen and now.pixels.sum() > 0


def test_rgb_is_the_frame_in_r_g_b_order(breakout, assets):
    with mallowbox.Game(breakout, assets=assets) as game:
        assert game.rgb() is None
        game.step(3)
        bgra = game.frame().pixels
        rgb = game.rgb()
        assert rgb.shape == (240, 320, 3) and rgb.flags.c_contiguous and rgb.flags.writeable
        assert np.array_equal(rgb, bgra[:, :, 2::-1]) and np.array_equal(rgb, game.frame().rgb())
        assert rgb.any(), "the title is not black"
        into = np.zeros((240, 320, 3), np.uint8)
        assert game.rgb(into) is into and np.array_equal(into, rgb)
        assert game.rgb(np.zeros((10, 10, 3), np.uint8)) is None, "an array of another size is refused"


def test_input_of_every_kind_reaches_the_game(breakout, assets):
    # Each input moves breakout's paddle or starts its game: what shows is the
    # row of the paddle, a white bar at the bottom of the picture.
    def paddle_x(game):
        row = game.frame().pixels[PADDLE_ROW]
        return int(np.flatnonzero(row[:, 0] > 200)[0])

    with mallowbox.Game(breakout, assets=assets) as game:
        game.step(5)
        assert game.logs() == ["breakout: ready, 3 levels, high score 0"]
        game.tap("space")
        game.step()
        assert game.logs() == ["breakout: game started"]
        start = paddle_x(game)
        moves = [
            (lambda: game.key("right"), lambda: game.key("right", False), +1),
            (lambda: game.key("a"), lambda: game.key("a", False), -1),
            (lambda: (game.pad_present(0), game.pad_button(0, "right")), lambda: game.pad_button(0, "right", False), +1),
            (lambda: game.pad_stick(0, "left", -32000, 0), lambda: game.pad_stick(0, "left", 0, 0), -1),
        ]
        for press, release, way in moves:
            before = paddle_x(game)
            press()
            game.step(10)
            release()
            game.step()
            assert (paddle_x(game) - before) * way > 0, f"the paddle went the wrong way from {before}"
        game.pointer(200, 120)
        game.step()
        assert paddle_x(game) == 200 - PADDLE_W // 2, "the paddle is centred under the pointer"
        game.mouse_button("left")  # launches, as space does
        game.mouse_button("left", False)
        game.step(3)
        assert paddle_x(game) != start
        for bad in (lambda: game.key("nosuchkey"), lambda: game.pad_button(0, "z"), lambda: game.pad_stick(0, "up", 0, 0),
                    lambda: game.mouse_button("wheel")):
            with pytest.raises(ValueError):
                bad()


PADDLE_ROW, PADDLE_W = 224, 40  # examples/breakout/game.c: the paddle, 40 x 6 at y 222


def test_records_come_in_order_and_are_taken_by_type(breakout, assets):
    with mallowbox.Game(breakout, assets=assets) as game:
        game.step()
        game.tap("space")
        game.step()
        # Two steps at 60 a second end on the game's grid rounded up to the millisecond.
        assert game.rate == 60 and game.time_ms == 34
        logs = game.records(mallowbox.records.OUT_LOG)
        assert [r.text for r in logs] == ["breakout: ready, 3 levels, high score 0", "breakout: game started"]
        assert logs[0].name == "OUT_LOG" and logs[0].len == len(logs[0].payload)
        assert game.records(mallowbox.records.OUT_LOG) == [], "taken records are gone"
        assert game.records_dropped == 0


def test_audio_is_kept_when_asked_for(breakout, assets):
    with mallowbox.Game(breakout, assets=assets, keep_audio=True) as game:
        game.step(2)
        game.tap("space")  # the start sound
        game.step(30)
        sound = game.audio()
        assert sound.dtype == np.int16 and sound.ndim == 2 and sound.shape[1] == 2
        assert sound.shape[0] > 0 and np.abs(sound).max() > 0
        assert game.audio().shape == (0, 2), "taken audio is gone"


def test_a_recording_replays_in_mallowbox_run_to_the_same_frames(breakout, assets, mallowbox_run, tmp_path):
    session = tmp_path / "game.session"
    hashes = []
    with mallowbox.Game(breakout, assets=assets, record=session) as game:
        for step in range(240):
            if step % 40 == 10:
                game.tap("space")
            if step % 60 == 20:
                game.key("left", True)
            if step % 60 == 50:
                game.key("left", False)
            if step == 150:
                game.pointer(30, 100)
            game.step()
            hashes.append(f"frame {game.frame().number} {game.frame().hash():016x}")
    text = session.read_text()
    assert text.startswith("# mallowbox session of ") and text.rstrip().endswith("step 240 end")
    assert "step 10 key space down 1\n" in text and "step 50 key space down 2\n" in text
    done = subprocess.run([mallowbox_run, breakout, "--assets", assets, "--replay", str(session), "--hashes", "--quiet"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert [l for l in done.stdout.splitlines() if l.startswith("frame ")] == hashes
    assert game.replay_command(session).startswith("mallowbox-run ")


def lose_a_game(game):
    """Launches and lets every ball go by until breakout says the game is over."""
    game.step()
    for _ in range(40):
        game.tap("space")
        game.step(100)
        if any(line.startswith("breakout: game over") for line in game.logs()):
            return
    pytest.fail("breakout never ended its game")


def test_the_store_is_saved_and_loaded(breakout, assets, tmp_path):
    with mallowbox.Game(breakout, assets=assets, store=b"") as game:
        lose_a_game(game)
    saved = game.store_bytes()
    assert saved, "breakout saved its high score"
    path = tmp_path / "breakout.save"
    assert game.save_store(path) == len(saved) and path.read_bytes() == saved
    # Loaded from bytes: a fresh file each time, the bytes left as they were.
    for store in (saved, path):
        with mallowbox.Game(breakout, assets=assets, store=store) as again:
            again.step()
            (line,) = again.logs()
            assert line.startswith("breakout: ready, 3 levels, high score ") and not line.endswith(" 0")
    with mallowbox.Game(breakout, assets=assets) as none:
        none.step()
        assert none.logs() == ["breakout: ready, 3 levels, high score 0"] and none.store_bytes() == b""


def gone(pid, within=10.0):
    """True once pid has ended (a zombie nobody reaps counts as ended)."""
    until = time.monotonic() + within
    while time.monotonic() < until:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.02)
    return False


def test_close_ends_the_game_and_tidies_up(breakout, assets):
    game = mallowbox.Game(breakout, assets=assets)
    game.step()
    pid, scratch = game.pid, game._dir
    assert os.path.isdir(scratch)
    with game:
        pass
    assert game.exit_status.ok and game.ended and gone(pid, 0.1) and not os.path.exists(scratch)
    assert game.close() is game.exit_status, "close is idempotent"
    assert not game.step() and not game.tap("space"), "an ended game takes nothing"


# How a script can end, and what the sandbox must do then: each case is a child
# Python that starts breakout, prints the sandbox's pid and its folder, and ends.
ENDINGS = {
    "sigterm": ("os.kill(os.getpid(), signal.SIGTERM); time.sleep(30)", -signal.SIGTERM, True),
    "sighup": ("os.kill(os.getpid(), signal.SIGHUP); time.sleep(30)", -signal.SIGHUP, True),
    "sigkill": ("os.kill(os.getpid(), signal.SIGKILL)", -signal.SIGKILL, False),
    "exit without close": ("sys.exit(3)", 3, True),
    "exception": ("raise RuntimeError('boom')", 1, True),
    "os._exit": ("os._exit(4)", 4, False),
}


@pytest.mark.parametrize("how", sorted(ENDINGS))
def test_the_sandbox_never_outlives_python(breakout, assets, how):
    end, status, tidied = ENDINGS[how]
    child = textwrap.dedent(f"""
        import os, signal, sys, time
        import mallowbox
        game = mallowbox.Game({breakout!r}, assets={assets!r})
        game.step(3)
        print(game.pid, game._dir, flush=True)
        {end}
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    assert done.returncode == status, done.stderr
    pid, scratch = done.stdout.split()
    assert gone(int(pid)), f"the sandbox {pid} outlived Python ({how})"
    if tidied:
        assert not os.path.exists(scratch), f"{scratch} was left behind ({how})"


def test_ctrl_c_reaches_only_the_script_which_ends_the_game_in_order(breakout, assets):
    # The terminal sends SIGINT to the whole process group: the sandbox ignores
    # it, and the script's KeyboardInterrupt ends the game through `with`.
    child = textwrap.dedent(f"""
        import sys
        import mallowbox
        try:
            with mallowbox.Game({breakout!r}, assets={assets!r}) as game:
                game.step()
                print(game.pid, flush=True)
                while True:
                    game.step()
        except KeyboardInterrupt:
            print(game.exit_status, flush=True)
    """)
    p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True, start_new_session=True)
    pid = int(p.stdout.readline())
    time.sleep(0.3)
    os.killpg(p.pid, signal.SIGINT)
    out, _ = p.communicate(timeout=30)
    assert out.strip() == "ExitStatus(exited=True, code=0, signal=0)", out
    assert gone(pid)


def test_a_game_that_fails_to_start_raises_with_the_sandbox_s_words(breakout, tmp_path):
    bad = tmp_path / "bad.wasm"
    bad.write_bytes(b"\0asm\1\0\0\0garbage")
    cases = [  # the module, what the sandbox says, what the game logged
        (bad, "mallowbox: ", []),
        (breakout, "mallowbox: ollix_init failed", ["breakout: the sheet asset"]),  # no assets
    ]
    for module, said, logged in cases:
        game = mallowbox.Game(module)
        with pytest.raises(mallowbox.GameError) as failed:
            game.step()
        assert failed.value.status.code == 1 and said in failed.value.stderr and said in str(failed.value)
        logs = game.logs()
        assert len(logs) == len(logged) and all(l.startswith(w) for l, w in zip(logs, logged)), logs
        assert game.ended and not game.step()
    with pytest.raises(FileNotFoundError):
        mallowbox.Game(tmp_path / "none.wasm")


def test_the_sandbox_is_found_by_its_rule(breakout, assets, tmp_path, monkeypatch):
    beside = mallowbox.find_sandbox()
    assert beside.endswith(os.path.join("mallowbox", "bin", "mallowbox"))
    monkeypatch.setenv(mallowbox.SANDBOX_VARIABLE, str(tmp_path / "nowhere"))
    with pytest.raises(FileNotFoundError, match="MALLOWBOX"):
        mallowbox.find_sandbox()
    assert mallowbox.find_sandbox(beside) == beside, "a path given comes first"
    link = tmp_path / "sandbox"
    link.symlink_to(beside)
    monkeypatch.setenv(mallowbox.SANDBOX_VARIABLE, str(link))
    assert mallowbox.find_sandbox() == str(link)
    with mallowbox.Game(breakout, assets=assets) as game:  # the one the variable names
        assert game.step() and game.exit_status is None
