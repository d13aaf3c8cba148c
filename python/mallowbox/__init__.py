"""mallowbox: run games in the mallowbox sandbox from Python.

    import mallowbox
    with mallowbox.Game("build/guests/breakout.wasm", assets="build/assets") as game:
        game.step(20)
        game.tap("space")
        game.step(100)
        frame = game.frame()        # B, G, R, A pixels over the frame-buffer file, no copy
        print(game.logs(), frame.hash())

``Game`` (mallowbox.game) is one game stepped by the script; ``GameEnv`` and
``GameVectorEnv`` (mallowbox.env, mallowbox.vector) make it a Gymnasium
environment and N of them a vector environment. The sandbox executable is
found by find_sandbox's rule: a path given, else $MALLOWBOX, else the
one beside this package.
"""

from types import SimpleNamespace

from . import _mallowbox
from ._mallowbox import frame_hash, key_code, mouse_button_code, pad_button_code, stick_code, step_length_ms
from .game import SANDBOX_VARIABLE, ExitStatus, Frame, Game, GameError, Record, find_sandbox

__all__ = ["Game", "GameError", "Frame", "Record", "ExitStatus", "find_sandbox", "SANDBOX_VARIABLE", "frame_hash",
           "key_code", "mouse_button_code", "pad_button_code", "stick_code", "step_length_ms", "GameEnv",
           "GameVectorEnv", "records"]

# The record types by name (mallowbox.records.OUT_LOG, ...), from the link's table.
records = SimpleNamespace(**{name: getattr(_mallowbox, name)
                             for name in list(_mallowbox.IN_NAMES.values()) + list(_mallowbox.OUT_NAMES.values())})


def __getattr__(name):
    # The environments import gymnasium only when asked for.
    if name == "GameEnv":
        from .env import GameEnv
        return GameEnv
    if name == "GameVectorEnv":
        from .vector import GameVectorEnv
        return GameVectorEnv
    raise AttributeError(f"module 'mallowbox' has no attribute {name!r}")
