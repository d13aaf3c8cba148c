# tests/python/test_env.py: breakout as a Gymnasium environment and as a vector
# of them: Gymnasium's own checker, the action spaces, determinism for a seed,
# episodes that end, and the vector form step for step against single games.
import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import mallowbox
from mallowbox import GameEnv, GameVectorEnv

KEYS = ["left", "right", "space"]


@pytest.fixture
def make(breakout, assets):
    made = []

    def make(cls=GameEnv, *args, **options):
        options.setdefault("frame_size", (320, 240))
        env = cls(*args, breakout, KEYS, assets=assets, **options)
        made.append(env)
        return env

    yield make
    for env in made:
        env.close()


def play(env, seed, actions):
    """Everything an episode gives for a seed and a list of actions."""
    obs, info = env.reset(seed=seed)
    out = [(obs, info["steps"])]
    for a in actions:
        obs, reward, terminated, truncated, info = env.step(a)
        out.append((obs, reward, terminated, truncated, info["steps"], info["logs"]))
    return out


def same(a, b):
    return len(a) == len(b) and all(
        all(np.array_equal(x, y) if isinstance(x, np.ndarray) else x == y for x, y in zip(p, q)) for p, q in zip(a, b))


def test_gymnasium_s_checker_passes(breakout, assets):
    for options in ({}, {"action_type": "multibinary", "noop_max": 5, "frame_skip": 2}):
        # Made by its id, so that the checker can make it again in each render mode.
        env = gymnasium.make("mallowbox/Game-v0", module=breakout, keys=KEYS, assets=assets, **options)
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # a warning of the checker is a failure here
            check_env(env.unwrapped, skip_render_check=False)
        env.close()


def test_the_frame_size_is_found_when_not_given(breakout, assets):
    env = GameEnv(breakout, KEYS, assets=assets)
    assert env.observation_space == gymnasium.spaces.Box(0, 255, (240, 320, 3), np.uint8)
    env.close()


def test_actions_hold_keys(make):
    env = make()
    assert env.action_space == gymnasium.spaces.Discrete(4)
    obs, _ = env.reset(seed=1)
    assert obs.shape == (240, 320, 3) and obs.dtype == np.uint8
    assert np.array_equal(env.render(), obs) and env.render() is not obs
    # Holding space over steps is one press: it starts the game, and the second
    # press is needed to launch the ball (a launch leans as the paddle moves).
    logs = []
    for a in [3, 3, 3, 0, 2, 3, 2, 2]:
        logs += env.step(a)[4]["logs"]
    assert logs == ["breakout: game started"]
    assert env.game.steps == 9
    for bad in (4, -1):
        with pytest.raises(ValueError):
            env.step(bad)
    multi = make(action_type="multibinary")
    assert multi.action_space == gymnasium.spaces.MultiBinary(3)
    multi.reset(seed=1)
    assert multi.step(np.array([0, 1, 1]))[4]["logs"] == ["breakout: game started"]
    assert multi._held == {"right", "space"}
    with pytest.raises(ValueError):
        multi.step([1, 0])


def test_a_seed_and_the_actions_decide_everything(make):
    actions = [3, 0, 0, 3, 2, 2, 2, 1, 1, 0, 0, 3] * 8
    env, other = make(noop_max=30), make(noop_max=30)
    first = play(env, 7, actions)
    assert same(first, play(other, 7, actions)), "two environments, one seed: the same episode"
    assert same(first, play(env, 7, actions)), "the same environment again"
    starts = {play(env, seed, [])[0][1] for seed in range(6)}
    assert len(starts) > 1 and all(1 <= s <= 31 for s in starts), "the seed draws the steps before the first observation"


def test_an_episode_ends_by_the_game_by_the_script_and_by_time(make):
    rewards = []

    def reward(previous, obs, records):
        assert previous.shape == obs.shape
        rewards.append(len(records))
        return 0.5

    over = lambda obs, records: any(r.text.startswith("breakout: game started") for r in records)
    env = make(reward=reward, terminated=over, max_steps=5)
    env.reset(seed=0)
    obs, r, terminated, truncated, _ = env.step(3)
    assert (r, terminated, truncated) == (0.5, True, False) and rewards == [1], "the step's one record, its log"
    env.reset(seed=0)
    ends = [env.step(0)[2:4] for _ in range(5)]
    assert ends == [(False, False)] * 4 + [(False, True)], "max_steps truncates"
    # The game's own end: its sandbox gone, the episode is over and keeps its last frame.
    env.reset(seed=0)
    env.game.send(mallowbox.records.IN_QUIT)
    obs, r, terminated, truncated, _ = env.step(0)
    assert terminated and not truncated and obs.shape == (240, 320, 3)


def test_the_vector_form_steps_like_single_games(make):
    n = 3
    vector = make(GameVectorEnv, n, noop_max=10, max_steps=6)
    assert vector.single_action_space == gymnasium.spaces.Discrete(4)
    assert vector.observation_space.shape == (n, 240, 320, 3)
    singles = [make(noop_max=10, max_steps=6) for _ in range(n)]
    rng = np.random.default_rng(5)
    actions = rng.integers(0, 4, size=(14, n))
    obs, infos = vector.reset(seed=40)
    expect = [play(env, 40 + i, actions[:6, i]) for i, env in enumerate(singles)]
    for i in range(n):
        assert np.array_equal(obs[i], expect[i][0][0]) and infos["steps"][i] == expect[i][0][1]
    pids = [env.game.pid for env in vector.envs]
    assert len(set(pids)) == n, "one sandbox a game"
    for t in range(6):
        obs, rewards, terminations, truncations, infos = vector.step(actions[t])
        for i in range(n):
            got = (obs[i], rewards[i], terminations[i], truncations[i], infos["steps"][i])
            assert same([got], [expect[i][t + 1][:5]]), f"game {i} at step {t + 1}"
    assert truncations.all()
    # The next step starts every game again (the action is not taken), as a
    # single game's reset without a seed does.
    obs, rewards, terminations, truncations, infos = vector.step(actions[6])
    assert not (terminations | truncations).any() and (rewards == 0).all()
    again = [env.reset()[0] for env in singles]
    for i in range(n):
        assert np.array_equal(obs[i], again[i])
    assert all(env.game.pid not in pids for env in vector.envs), "each game in a new sandbox"
    assert len(vector.render()) == n
    vector.close()
    assert all(env.game is None for env in vector.envs)
