"""mallowbox.game: one game in a sandbox, stepped by the script.

A Game starts the sandbox parent-clocked (``-clock parent``): the game is
updated only when the script steps it, everything sent before a step reaches
the game before that update, and the game's clock counts the steps. The same
input before the same steps gives the same frames, run after run, as
mallowbox-run gives them for the same script (README: "Deterministic games").

The sandbox never outlives the script: ``close()`` (or the end of a ``with``
block) ends it; a Ctrl-C reaches only Python (the sandbox ignores it), whose
KeyboardInterrupt ends the game on its way out; SIGTERM and SIGHUP end every
game before Python ends as those signals would end it; ``atexit`` ends what is
left; and should Python die at once, the sandbox sees its input end and ends
within a second.
"""

import atexit
import os
import shlex
import shutil
import signal
import tempfile
import threading
import weakref
from typing import NamedTuple, Optional

import numpy as np

from . import _mallowbox as _mb

SANDBOX_VARIABLE = "MALLOWBOX"
_HERE = os.path.dirname(os.path.abspath(__file__))


def find_sandbox(path=None):
    """The sandbox executable to run.

    ``path`` when given; else the environment variable MALLOWBOX; else
    the one beside this package (``mallowbox/bin/mallowbox``: the one a wheel
    carries, or in a build folder the build's own ``bin/mallowbox``). Raises
    FileNotFoundError when the one chosen is not an executable file.
    """
    chosen = path or os.environ.get(SANDBOX_VARIABLE) or os.path.join(_HERE, "bin", "mallowbox")
    chosen = os.fspath(chosen)
    if not (os.path.isfile(chosen) and os.access(chosen, os.X_OK)):
        how = "given" if path else (f"from ${SANDBOX_VARIABLE}" if os.environ.get(SANDBOX_VARIABLE) else "beside the package")
        raise FileNotFoundError(f"mallowbox: no sandbox executable at {chosen} ({how})")
    return chosen


class GameError(RuntimeError):
    """The game ended badly: it failed to start, its update failed, it was killed."""

    def __init__(self, message, status=None, stderr=""):
        super().__init__(message)
        self.status = status
        self.stderr = stderr


class ExitStatus(NamedTuple):
    exited: bool  # False: it did not end in time and was killed
    code: int     # its exit status when it exited
    signal: int   # the signal that ended it, or 0

    @property
    def ok(self):
        return self.exited and self.code == 0 and self.signal == 0


class Record(NamedTuple):
    """One output record of the game (README: "The record protocol")."""
    type: int
    sub: int
    len: int
    a: int
    b: int
    payload: bytes

    @property
    def name(self):
        return _mb.OUT_NAMES.get(self.type, f"type {self.type}")

    @property
    def text(self):
        """The payload as text (a log line's), undecodable bytes replaced."""
        return self.payload.decode("utf-8", "replace")


class Frame:
    """A published frame: ``pixels`` is a height x width x 4 array of B, G, R, A.

    A frame from ``Game.frame()`` is a view of the frame-buffer file, no copy:
    it shows the game's last frame until the game publishes another (with
    ``-clock parent`` no sooner than the next step, for a game that presents
    from its update). ``valid`` says whether it still does. A frame from
    ``Game.frame_copy()`` or ``copy()`` is the script's own.
    """

    __slots__ = ("pixels", "number", "flags", "_seq", "_game")

    def __init__(self, pixels, number, flags, seq, game=None):
        self.pixels = pixels
        self.number = number
        self.flags = flags
        self._seq = seq
        self._game = game  # the game whose mapping a view shows; None for a copy

    @property
    def width(self):
        return self.pixels.shape[1]

    @property
    def height(self):
        return self.pixels.shape[0]

    @property
    def valid(self):
        """True while the pixels are the frame's: always for a copy; for a view,
        until the game publishes over it."""
        return self._game is None or self._game.frame_still(self._seq)

    def rgb(self):
        """The frame as a new height x width x 3 array of R, G, B."""
        return np.ascontiguousarray(self.pixels[:, :, 2::-1])

    def hash(self):
        """mallowbox-run's hash of this frame (--hashes): FNV-1a of its size and pixels."""
        return _mb.frame_hash(np.ascontiguousarray(self.pixels), self.width, self.height)

    def copy(self):
        return Frame(self.pixels.copy(), self.number, self.flags, self._seq)

    def __repr__(self):
        return f"<Frame {self.number}: {self.width}x{self.height}>"


# ---- the sandboxes that must not outlive us ---------------------------------------------

_live = weakref.WeakSet()  # every Game not yet closed
_cleanup_lock = threading.Lock()
_cleanup_installed = False
_END_SIGNALS = ("SIGTERM", "SIGHUP")


def _kill_all():
    for game in list(_live):
        game._kill()


def _on_end_signal(number, frame):
    # End every sandbox at once, then end as the signal would have ended us.
    _kill_all()
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)


def _install_cleanup():
    global _cleanup_installed
    with _cleanup_lock:
        if _cleanup_installed:
            return
        _cleanup_installed = True
    atexit.register(_kill_all)
    # Only the main thread may set handlers; a script's own handler is kept.
    if threading.current_thread() is not threading.main_thread():
        return
    for name in _END_SIGNALS:
        number = getattr(signal, name, None)
        if number is not None and signal.getsignal(number) == signal.SIG_DFL:
            signal.signal(number, _on_end_signal)


def _code(lookup, name, what):
    if isinstance(name, int):
        return name
    code = lookup(name)
    if code is None:
        raise ValueError(f"mallowbox: no {what} is named {name!r}")
    return code


class Game:
    """One game in a sandbox of its own, stepped by the script.

    ``module``: the game (.wasm). ``assets``: its asset folder. ``store``: its
    save store, a path (the game writes to that file) or bytes (a fresh file
    holding them, for a game that must start from the same save every time);
    ``store_bytes()`` reads what the game saved. ``sandbox``: the sandbox
    executable (else find_sandbox's rule). ``capacity``: (width, height), the
    largest frame the game may show (default 1280 x 1024). ``watchdog_ms``: end
    the game when one of its calls runs longer. ``record``: write every input
    record sent into this file as a mallowbox-run script, stamped by step
    (``mallowbox-run game.wasm --replay FILE --hashes`` plays it again).
    ``keep_audio``: keep the game's audio for ``audio()``.
    """

    def __init__(self, module, *, assets=None, store=None, sandbox=None, capacity=None, watchdog_ms=0,
                 record=None, keep_audio=False):
        module = os.fspath(module)
        if not os.path.isfile(module):
            raise FileNotFoundError(f"mallowbox: no game module at {module}")
        program = find_sandbox(sandbox)
        _install_cleanup()
        self.module = module
        self.assets = None if assets is None else os.fspath(assets)
        self.exit_status = None
        self.stderr = ""
        self._final_store = None
        self._dir = tempfile.mkdtemp(prefix="mallowbox-py-")
        self._store_path = None
        if isinstance(store, (bytes, bytearray, memoryview)):
            self._store_path = os.path.join(self._dir, "store")
            with open(self._store_path, "wb") as f:
                f.write(bytes(store))
        elif store is not None:
            self._store_path = os.fspath(store)
        argv = [program, "-clock", "parent", "-frame", os.path.join(self._dir, "frame"), "-module", module]
        if assets is not None:
            argv += ["-assets", os.fspath(assets)]
        if self._store_path is not None:
            argv += ["-store", self._store_path]
        if watchdog_ms:
            argv += ["-watchdog", str(int(watchdog_ms))]
        cap_w, cap_h = capacity or (0, 0)
        self._g = _mb._Game()
        self._g.keep_audio = keep_audio
        why = self._g.start(argv, argv[4], cap_w, cap_h, os.fspath(record) if record else "", module)
        if why:
            shutil.rmtree(self._dir, ignore_errors=True)
            raise OSError(f"mallowbox: {why}")
        _live.add(self)

    # ---- input: the kit's convention (README: "The input and audio convention") --------
    # Input goes out with the next step, in one write with it: the game sees it
    # before that step's update, as it would had each record gone out at once.

    def send(self, type, sub=0, len=0, a=0, b=0, payload=b""):
        """One input record as it is, for the next step; False once the game has ended."""
        return self._g.send(type, sub, len, a, b, bytes(payload))

    def key(self, name, down=True, presses=None):
        """A key down or up: a script name ("space", "left", "a", "f1", "#44") or a code."""
        code = _code(_mb.key_code, name, "key")
        return self._g.key(_mb.DEV_KEYBOARD, code, down, -1 if presses is None else presses)

    def tap(self, name):
        """A key down and up before the next step: one press, as the game counts them."""
        return self.key(name, True) and self.key(name, False)

    def mouse_button(self, name, down=True):
        """A mouse button: "left", "middle", "right", "x1", "x2" or 1..5."""
        return self._g.key(_mb.DEV_MOUSE, _code(_mb.mouse_button_code, name, "mouse button"), down)

    def pad_button(self, pad, name, down=True):
        """A button of pad 0..3: "a", "b", "start", "up", ... or its number."""
        return self._g.key(_mb.DEV_PAD0 + pad, _code(_mb.pad_button_code, name, "pad button"), down)

    def pad_present(self, pad, present=True):
        return self.send(*_mb.input_pad_present(pad, present))

    def pad_stick(self, pad, stick, x, y):
        """A stick ("left", "right") or the two triggers ("triggers") of pad 0..3."""
        return self.send(*_mb.input_pad_stick(pad, _code(_mb.stick_code, stick, "stick"), x, y))

    def pointer(self, x, y):
        """The pointer at x, y in frame pixels (-1, -1: outside the picture)."""
        return self.send(*_mb.input_pointer(x, y))

    def motion(self, dx, dy):
        return self.send(*_mb.input_motion(dx, dy))

    def wheel(self, dx, dy):
        return self.send(*_mb.input_wheel(dx, dy))

    def data(self, payload):
        """IN_DATA: bytes (or text, as UTF-8) handed to the game's ollix_on_data."""
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        return self.send(_mb.IN_DATA, 0, len(payload), 0, 0, payload)

    text = data

    def resize(self, width, height):
        return self.send(_mb.IN_RESIZE, 0, 0, width, height)

    # ---- steps ---------------------------------------------------------------------------

    def step(self, count=1):
        """Takes `count` steps, each done when its frame came (or, for a game that
        does not present every update, when mallowbox-run would take it as done).
        True when the last one published a frame; False when it did not, or the
        game ended well. Raises GameError when the game ended badly."""
        framed = False
        for _ in range(count):
            if not self.send_step():
                break
            framed = self.await_step()
        return framed

    def send_step(self):
        """Sends the next step and returns at once (``await_step`` waits for it):
        for stepping many games side by side. False once the game has ended."""
        if self._g.send_step():
            return True
        self._finish_if_ended()
        return False

    def await_step(self):
        """Waits for the step sent; True when its frame came (step's rule)."""
        end = self._g.await_step()
        if end == _mb.STEP_ENDED:
            self._finish_if_ended()
            return False
        return end == _mb.STEP_FRAMED

    @property
    def steps(self):
        """Steps taken so far."""
        return self._g.steps

    @property
    def time_ms(self):
        """The game's clock after the steps taken, as its time_ms sees it."""
        return self._g.time_ns / 1e6

    @property
    def rate(self):
        """The update rate the game asked for (its last set_tick), 0 before it asked."""
        return max(self._g.rate, 0)

    @property
    def frames(self):
        """Frames published so far."""
        return self._g.frames

    @property
    def pid(self):
        return self._g.pid

    @property
    def ended(self):
        return self._g.ended

    # ---- frames --------------------------------------------------------------------------

    def frame(self):
        """The last frame, a view of the frame-buffer file (no copy), or None before
        the first. Good until the game publishes again (Frame.valid)."""
        got = self._g.frame_view()
        return None if got is None else Frame(*got, game=self._g)

    def frame_copy(self):
        """The last frame copied under the sequence counter, or None before the first."""
        got = self._g.frame_copy()
        return None if got is None else Frame(*got)

    def rgb(self, out=None):
        """The last frame as a height x width x 3 array of R, G, B, converted as it
        is copied under the sequence counter; into `out` when given. None before
        the first frame (or when `out` is not of the frame's size)."""
        got = self._g.frame_rgb(out)
        return None if got is None else got[0]

    # ---- what came out ---------------------------------------------------------------------

    def records(self, *types):
        """Takes the records that came out (all but frames, audio and ticks, which
        the game keeps itself), of the types given or all."""
        return [Record(*r) for r in self._g.take(list(types))]

    def logs(self):
        """Takes the log lines that came out, as text."""
        return [r.text for r in self.records(_mb.OUT_LOG)]

    def audio(self):
        """Takes the audio kept (keep_audio=True): an (N, 2) int16 array at 48,000 Hz."""
        return self._g.take_audio()

    @property
    def records_dropped(self):
        """Records that went unread because 65,536 were waiting."""
        return self._g.records_dropped

    # ---- the save store ---------------------------------------------------------------------

    def store_bytes(self):
        """What the game's save store holds now (b"" without one, or before a save)."""
        if self._final_store is not None:
            return self._final_store
        if self._store_path is None:
            return b""
        try:
            with open(self._store_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def save_store(self, path):
        """Writes what the game's save store holds to `path` (Game(store=path) loads it)."""
        data = self.store_bytes()
        with open(path, "wb") as f:
            f.write(data)
        return len(data)

    # ---- the end --------------------------------------------------------------------------

    def close(self, timeout=5.0):
        """Ends the game: the quit record, its input closed, up to `timeout` seconds
        for it to end (then it is killed). Returns its ExitStatus; idempotent."""
        if self.exit_status is None:
            exited, code, sig, errors = self._g.end(int(timeout * 1000))
            self.exit_status = ExitStatus(exited, code, sig)
            self.stderr = errors
            self._tidy()
        return self.exit_status

    def _finish_if_ended(self):
        if not self._g.ended or self.exit_status is not None:
            return
        status = self.close()
        if not status.ok:
            how = (f"was ended by signal {status.signal}" if status.signal else
                   f"exited with status {status.code}" if status.exited else "did not end")
            raise GameError(f"mallowbox: the game {how}" + (f": {self.stderr.strip()}" if self.stderr else ""),
                            status, self.stderr)

    def _kill(self):
        """Ends the sandbox at once, without waiting: for a clean-up on the way out."""
        if self.exit_status is None:
            self._g.kill()
            self.exit_status = ExitStatus(False, -1, signal.SIGKILL)
            self._tidy()

    def _tidy(self):
        _live.discard(self)
        if self._store_path is not None and self._store_path.startswith(self._dir + os.sep):
            self._final_store = self.store_bytes() if self._final_store is None else self._final_store
        # The mapping stays while views of it live; the files can go now.
        shutil.rmtree(self._dir, ignore_errors=True)

    def replay_command(self, script, run="mallowbox-run"):
        """The mallowbox-run command that replays a script of this game (record=...), for a shell."""
        words = [run, self.module] + (["--assets", self.assets] if self.assets else []) + ["--replay", os.fspath(script)]
        return " ".join(shlex.quote(w) for w in words)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self._kill()
        except Exception:
            pass

    def __repr__(self):
        state = "ended" if self.exit_status is not None else f"pid {self.pid}"
        return f"<Game {os.path.basename(self.module)}: {state}, {self.steps} steps>"
