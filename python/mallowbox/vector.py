"""mallowbox.vector: N games as N sandboxes stepped side by side, a Gymnasium
vector environment.

Each step sends every game its key changes and its step, then waits for each
in turn and observes it: the sandboxes are processes of their own and update
at the same time, so a step of N games takes about as long as the slowest
one's, and the observing, while there are processors for them (bench/
measures it). Observations come as one
(N, height, width, 3) uint8 array, each game's frame converted into its row.
Sub-environments reset themselves on the step after they ended (Gymnasium's
next-step autoreset): that step's action is ignored and its observation is the
first of the new episode. ``reset(seed=s)`` seeds game i with s + i.
"""

import numpy as np
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from .env import GameEnv


class GameVectorEnv(VectorEnv):
    """`num_envs` GameEnv games, stepped at once; the arguments are GameEnv's."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 60, "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(self, num_envs, module, keys, **options):
        if num_envs < 1:
            raise ValueError("mallowbox: num_envs is at least 1")
        first = GameEnv(module, keys, **options)
        options.setdefault("frame_size", first.frame_size)  # probed once, for all
        self.envs = [first] + [GameEnv(module, keys, **options) for _ in range(num_envs - 1)]
        self.num_envs = num_envs
        self.render_mode = first.render_mode
        self.single_observation_space = first.observation_space
        self.single_action_space = first.action_space
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self._done = np.zeros(num_envs, dtype=np.bool_)

    def reset(self, *, seed=None, options=None):
        super().reset(seed=seed)
        seeds = seed if isinstance(seed, (list, tuple)) else [None if seed is None else seed + i
                                                               for i in range(self.num_envs)]
        # Every sandbox starts (and compiles its game) before any is waited for.
        for env, s in zip(self.envs, seeds):
            env._begin_reset(s)
        obs = np.empty(self.observation_space.shape, np.uint8)
        infos = [env._finish_reset(obs[i])[1] for i, env in enumerate(self.envs)]
        self._done[:] = False
        return obs, self._batch_infos(infos)

    def step(self, actions):
        n = self.num_envs
        restarting = [i for i in range(n) if self._done[i]]
        for i in restarting:
            self.envs[i]._begin_reset(None)
        stepping = [i for i in range(n) if not self._done[i]]
        for i in stepping:
            self.envs[i]._apply(actions[i])
        skip = self.envs[0].frame_skip
        for _ in range(skip - 1):
            # Every game's step goes out before any is waited for.
            for i in [i for i in stepping if self.envs[i].game.send_step()]:
                self.envs[i].game.await_step()
        for i in stepping:
            self.envs[i].game.send_step()
        obs = np.empty(self.observation_space.shape, np.uint8)
        rewards = np.zeros(n, np.float64)
        terminations = np.zeros(n, np.bool_)
        truncations = np.zeros(n, np.bool_)
        infos = [None] * n
        # Each game is observed as soon as its step is done, while the later
        # ones may still be updating; the restarting ones come last.
        for i in stepping:
            env = self.envs[i]
            env.game.await_step()
            obs[i], rewards[i], terminations[i], truncations[i], infos[i] = env._finish_step(obs[i])
        for i in restarting:
            infos[i] = self.envs[i]._finish_reset(obs[i])[1]
        self._done = terminations | truncations
        return obs, rewards, terminations, truncations, self._batch_infos(infos)

    def _batch_infos(self, infos):
        """The games' infos as Gymnasium batches them: each key an array over the
        games, with its mask "_key" (every game has every key)."""
        batched = {}
        every = np.ones(self.num_envs, dtype=np.bool_)
        for key in infos[0]:
            values = [info[key] for info in infos]
            if isinstance(values[0], list):  # one list a game, not a 2-D array
                array = np.empty(self.num_envs, dtype=object)
                for i, value in enumerate(values):
                    array[i] = value
            else:
                array = np.array(values)
            batched[key], batched["_" + key] = array, every.copy()
        return batched

    def render(self):
        return tuple(env.render() for env in self.envs)

    def close_extras(self, **kwargs):
        for env in self.envs:
            env.close()
