"""mallowbox.env: a game as a Gymnasium environment.

Observations are the game's frames as height x width x 3 arrays of R, G, B
(uint8). The action is which of the given keys are held during the step:

- ``action_type="discrete"`` (the default): ``Discrete(len(keys) + 1)``;
  0 holds none, i holds ``keys[i - 1]`` alone;
- ``action_type="multibinary"``: ``MultiBinary(len(keys))``; bit i holds ``keys[i]``.

A key is named as scripts name it ("space", "left", "a", "#44") or given by its
code; an entry may also be a tuple of keys held together ("right", "space").
A key held over steps stays down (one press); releasing and holding it again
is a new press. Each ``step`` sends the key changes and then ``frame_skip``
steps of the game, and observes the last frame.

``reset(seed=...)`` starts a fresh sandbox (and a fresh copy of the save store
when one is given as bytes), takes one step to see the first frame, plus a
number of steps without input drawn from the seed in 0..``noop_max``. The game
runs parent-clocked, so the same seed and the same actions give the same
observations, rewards and ends. The sandbox's own end terminates an episode;
``reward(previous, obs, records)`` and ``terminated(obs, records)``, given the
observations before and after the step and the records that came out during
it, say the rest (the defaults: 0, and only the sandbox's end). ``max_steps``
truncates.

``gymnasium.make("mallowbox/Game-v0", module=..., keys=[...], ...)`` makes one too.
"""

import gymnasium
import numpy as np
from gymnasium import spaces

from .game import Game, GameError

ACTION_TYPES = ("discrete", "multibinary")
ENV_ID = "mallowbox/Game-v0"  # gymnasium.make(ENV_ID, module=..., keys=[...], ...)


def _key_set(entry):
    return tuple(entry) if isinstance(entry, (tuple, list)) else (entry,)


class GameEnv(gymnasium.Env):
    """A mallowbox game as a Gymnasium environment (see the module's text)."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 60}

    def __init__(self, module, keys, *, action_type="discrete", assets=None, store=None, sandbox=None,
                 frame_size=None, frame_skip=1, noop_max=0, max_steps=None, reward=None, terminated=None,
                 render_mode="rgb_array", watchdog_ms=0):
        if action_type not in ACTION_TYPES:
            raise ValueError(f"mallowbox: action_type is one of {ACTION_TYPES}, not {action_type!r}")
        if render_mode not in (None, "rgb_array"):
            raise ValueError("mallowbox: the only render mode is rgb_array")
        if frame_skip < 1 or noop_max < 0:
            raise ValueError("mallowbox: frame_skip is at least 1 and noop_max at least 0")
        self.keys = [_key_set(k) for k in keys]
        self.action_type = action_type
        self.render_mode = render_mode
        self.frame_skip = frame_skip
        self.noop_max = noop_max
        self.max_steps = max_steps
        self._reward = reward
        self._terminated = terminated
        self._game_options = dict(module=module, assets=assets, sandbox=sandbox, watchdog_ms=watchdog_ms)
        self._store = store
        self.game = None       # the Game of the episode
        self._held = set()     # the keys held now
        self._steps = 0        # steps of this episode
        self._obs = None
        if frame_size is None:
            frame_size = self._probe_frame_size()
        width, height = frame_size
        self.frame_size = (width, height)
        self.observation_space = spaces.Box(0, 255, (height, width, 3), np.uint8)
        if action_type == "discrete":
            self.action_space = spaces.Discrete(len(self.keys) + 1)
        else:
            self.action_space = spaces.MultiBinary(len(self.keys))

    def _new_game(self):
        return Game(store=self._store, **self._game_options)

    def _probe_frame_size(self):
        with self._new_game() as game:
            if not game.step():
                raise GameError("mallowbox: the game published no frame in its first step; give frame_size")
            frame = game.frame()
            return frame.width, frame.height

    # ---- the two halves of reset and step, so that a vector of these can run
    # ---- every game's step at once

    def _begin_reset(self, seed):
        gymnasium.Env.reset(self, seed=seed)
        self._end_game()
        self.game = self._new_game()
        self._held = set()
        self._steps = 0
        self._noops = int(self.np_random.integers(0, self.noop_max + 1)) if self.noop_max else 0
        self._to_take = 1 + self._noops

    def _finish_reset(self, out=None):
        self.game.step(self._to_take)
        self.game.records()
        self._obs = self._observe(out)
        return self._obs, self._info([])

    def _apply(self, action):
        """Sends the key changes of `action` (held from now on)."""
        if self.action_type == "discrete":
            a = int(action)
            if not 0 <= a <= len(self.keys):
                raise ValueError(f"mallowbox: action {action!r} is not in {self.action_space}")
            wanted = set(self.keys[a - 1]) if a else set()
        else:
            bits = np.asarray(action).reshape(-1)
            if bits.shape[0] != len(self.keys):
                raise ValueError(f"mallowbox: action {action!r} is not in {self.action_space}")
            wanted = {k for bit, ks in zip(bits, self.keys) if bit for k in ks}
        for k in sorted(self._held - wanted, key=str):
            self.game.key(k, False)
        for k in sorted(wanted - self._held, key=str):
            self.game.key(k, True)
        self._held = wanted

    def _observe(self, out=None):
        """The frame as R, G, B, into `out` when given; after the game's end its last frame."""
        obs = self.game.rgb(out)
        if obs is not None:
            return obs
        if self._obs is not None and self.game.ended:
            return self._obs.copy() if out is None else np.copyto(out, self._obs) or out
        frame = self.game.frame()
        got = "no frame" if frame is None else f"a frame of {frame.width}x{frame.height}"
        raise GameError(f"mallowbox: the game showed {got}, not the {self.frame_size[0]}x{self.frame_size[1]} "
                        "of the observation space")

    def _finish_step(self, out=None):
        records = self.game.records()
        self._steps += 1
        previous = self._obs
        obs = self._obs = self._observe(out)
        reward = float(self._reward(previous, obs, records)) if self._reward else 0.0
        terminated = self.game.ended or bool(self._terminated and self._terminated(obs, records))
        truncated = bool(self.max_steps is not None and self._steps >= self.max_steps and not terminated)
        return obs, reward, terminated, truncated, self._info(records)

    def _info(self, records):
        return {"steps": self.game.steps, "frame_number": self.game.frames, "time_ms": self.game.time_ms,
                "logs": [r.text for r in records if r.name == "OUT_LOG"]}

    # ---- gymnasium.Env -------------------------------------------------------------------

    def reset(self, *, seed=None, options=None):
        self._begin_reset(seed)
        return self._finish_reset()

    def step(self, action):
        if self.game is None:
            raise RuntimeError("mallowbox: reset the environment before stepping it")
        self._apply(action)
        self.game.step(self.frame_skip)
        return self._finish_step()

    def render(self):
        if self.render_mode != "rgb_array" or self._obs is None:
            return None
        return self._obs.copy()

    def _end_game(self):
        if self.game is not None:
            self.game.close()
            self.game = None

    def close(self):
        self._end_game()


if ENV_ID not in gymnasium.registry:
    gymnasium.register(id=ENV_ID, entry_point="mallowbox.env:GameEnv")
