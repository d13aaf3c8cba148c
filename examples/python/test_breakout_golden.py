"""examples/python/test_breakout_golden.py: a golden test of a game in pytest.

Breakout plays 600 steps of scripted input: keys, the pointer and a gamepad.
Every frame's hash must be the one in breakout_600.hashes (the format of
``mallowbox-run --hashes``), and the same input written as a mallowbox-run
script must give mallowbox-run the very same hashes. After a change that is
meant to show in breakout's pictures, write the file again:

    MALLOWBOX_WRITE_GOLDEN=1 pytest examples/python/test_breakout_golden.py

Run from the top of the tree after scripts/build and ``pip install .`` (the
variables MALLOWBOX_GUEST_DIR, MALLOWBOX_ASSETS and MALLOWBOX_RUN point
elsewhere).
"""

import os
import subprocess

import pytest

import mallowbox

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build")
GOLDEN = os.path.join(HERE, "breakout_600.hashes")
STEPS = 600

# The input: after the step numbered, before the next. Each entry is a record of
# the kit's convention, as a Game method and as a line of a mallowbox-run script.
ACTIONS = [
    (20, "key", "space", True), (22, "key", "space", False),        # start
    (40, "key", "right", True), (44, "key", "space", True),         # launch leaning right
    (46, "key", "space", False), (70, "key", "right", False),
    (90, "pointer", 60, 120), (130, "pointer", 250, 120),           # the paddle follows the pointer
    (170, "key", "left", True), (230, "key", "left", False),
    (260, "pad_present", 0, True), (262, "pad_button", 0, "right", True),
    (300, "pad_button", 0, "right", False), (320, "pad_stick", 0, "left", -30000, 0),
    (360, "pad_stick", 0, "left", 0, 0), (380, "key", "p", True),   # pause, and go on
    (381, "key", "p", False), (420, "key", "p", True), (421, "key", "p", False),
    (450, "key", "right", True), (520, "key", "right", False), (540, "pad_button", 0, "a", True),
    (541, "pad_button", 0, "a", False),
]


def send(game, action):
    kind, *args = action[1:]
    getattr(game, kind)(*args)


def script_line(action):
    step, kind, *args = action
    words = {
        "key": lambda name, down: f"key {name} {'down' if down else 'up'}",
        "pointer": lambda x, y: f"point {x} {y}",
        "pad_present": lambda pad, present: f"pad {pad} {'connected' if present else 'removed'}",
        "pad_button": lambda pad, name, down: f"pad {pad} {name} {'down' if down else 'up'}",
        "pad_stick": lambda pad, stick, x, y: f"stick {pad} {stick} {x} {y}",
    }[kind](*args)
    return f"step {step} {words}"


def frame_lines(text):
    """The 'frame N HASH' lines of --hashes output (or of a golden file)."""
    return [line for line in text.splitlines() if line.startswith("frame ")]


def play(game):
    """Plays the actions; the 'frame N HASH' line of every frame."""
    lines = []
    pending = sorted(ACTIONS, key=lambda a: a[0])
    for step in range(STEPS):
        while pending and pending[0][0] == step:
            send(game, pending.pop(0))
        assert game.step(), f"step {step + 1} published no frame"
        frame = game.frame()
        lines.append(f"frame {frame.number} {frame.hash():016x}")
    return lines


def where(variable, default):
    path = os.environ.get(variable, default)
    if not os.path.exists(path):
        pytest.skip(f"no {path}: build the tree first (scripts/build), or set {variable}")
    return path


@pytest.fixture(scope="module")
def played():
    module = where("MALLOWBOX_GUEST_DIR", os.path.join(BUILD, "guests")) + "/breakout.wasm"
    assets = where("MALLOWBOX_ASSETS", os.path.join(BUILD, "assets"))
    with mallowbox.Game(module, assets=assets) as game:
        lines = play(game)
    assert game.exit_status.ok, game.stderr
    return module, assets, lines


def test_frames_are_the_golden_ones(played):
    lines = played[2]
    if os.environ.get("MALLOWBOX_WRITE_GOLDEN"):
        with open(GOLDEN, "w") as f:
            f.write("\n".join(lines) + "\n")
    with open(GOLDEN) as f:
        golden = frame_lines(f.read())
    assert len(lines) == STEPS
    first = next((i for i, (a, b) in enumerate(zip(lines, golden)) if a != b), None)
    assert first is None and len(golden) == STEPS, f"first difference: {lines[first] if first is not None else ''}"


def test_mallowbox_run_gives_the_same_frames(played, tmp_path):
    module, assets, lines = played
    run = where("MALLOWBOX_RUN", os.path.join(BUILD, "bin", "mallowbox-run"))
    script = tmp_path / "breakout.script"
    script.write_text("\n".join(script_line(a) for a in ACTIONS) + f"\nstep {STEPS} end\n")
    done = subprocess.run([run, module, "--assets", assets, "--script", str(script), "--hashes", "--quiet"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert frame_lines(done.stdout) == lines
