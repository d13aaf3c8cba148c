#!/usr/bin/env python3
"""examples/python/breakout_agent.py: a scripted agent that plays breakout
through the Gymnasium environment.

It reads the ball and the paddle off each observation (an R, G, B array) and
holds left or right to keep the paddle under the ball, taps space to serve,
and is rewarded for each brick that goes. From the top of the tree, after
scripts/build and ``pip install .``:

    python3 examples/python/breakout_agent.py [--steps 3000] [--games 4]

With --games N it plays N games side by side, each in a sandbox of its own.
"""

import argparse
import os
import sys

import numpy as np

import mallowbox

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEYS = ["left", "right", "space"]  # actions: 0 none, 1 left, 2 right, 3 space
NONE, LEFT, RIGHT, SPACE = range(4)

# What the agent knows of breakout's picture (examples/breakout/game.c).
FIELD_TOP, PADDLE_Y, BALL, PADDLE_W = 16, 222, 4, 40
BRICKS_TOP, BRICK_W, BRICK_H, BRICK_ROWS, BRICK_COLS = 32, 32, 10, 8, 10
BACKGROUND = (16, 18, 32)


def bricks(obs):
    """How many bricks stand: the middle pixel of each brick's place is not background."""
    ys = BRICKS_TOP + BRICK_H // 2 + BRICK_H * np.arange(BRICK_ROWS)
    xs = BRICK_W // 2 + BRICK_W * np.arange(BRICK_COLS)
    middles = obs[ys][:, xs]
    return int((middles != BACKGROUND).any(axis=2).sum())


def brick_reward(previous, obs, records):
    """The bricks that went in the step (a new level counts nothing)."""
    return float(max(bricks(previous) - bricks(obs), 0))


def game_over(obs, records):
    return any(r.text.startswith("breakout: game over") for r in records)


def where_ball(obs):
    """The ball's top-left corner, or None (not in play, or text on the screen)."""
    field = obs[FIELD_TOP:PADDLE_Y]
    ys, xs = np.nonzero((field[:, :, 0] & field[:, :, 1] & field[:, :, 2]) == 255)
    if not 1 <= len(xs) <= BALL * BALL:
        return None
    return int(xs.min()), int(ys.min()) + FIELD_TOP


def paddle_middle(obs):
    xs = np.flatnonzero(obs[PADDLE_Y + 2, :, 0] >= 230)
    return None if len(xs) == 0 else int(xs.mean())


def policy(obs, step):
    ball, paddle = where_ball(obs), paddle_middle(obs)
    if ball is None or paddle is None or ball[1] >= PADDLE_Y - BALL:
        # The title, the end or a serve: tap space (held on one step, let go the next).
        return SPACE if step % 2 == 0 else NONE
    aim = ball[0] + BALL // 2
    if aim < paddle - 6:
        return LEFT
    if aim > paddle + 6:
        return RIGHT
    return NONE


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=int, default=3000, help="steps to play (60 a second of the game's time)")
    parser.add_argument("--games", type=int, default=1, help="games side by side, each in a sandbox of its own")
    parser.add_argument("--module", default=os.path.join(TREE, "build", "guests", "breakout.wasm"))
    parser.add_argument("--assets", default=os.path.join(TREE, "build", "assets"))
    args = parser.parse_args()

    options = dict(assets=args.assets, frame_size=(320, 240), terminated=game_over)
    if args.games == 1:
        env = mallowbox.GameEnv(args.module, KEYS, reward=brick_reward, **options)
        obs, _ = env.reset(seed=0)
        total, logs = 0.0, []
        for step in range(args.steps):
            obs, reward, terminated, truncated, info = env.step(policy(obs, step))
            total += reward
            logs += info["logs"]
            if terminated or truncated:
                obs, _ = env.reset()
        env.close()
        for line in logs:
            print(f"log: {line}")
        print(f"{args.steps} steps: {total:.0f} bricks")
        return 0 if total > 0 else 1

    envs = mallowbox.GameVectorEnv(args.games, args.module, KEYS, reward=brick_reward, **options)
    obs, _ = envs.reset(seed=0)
    totals = np.zeros(args.games)
    for step in range(args.steps):
        obs, reward, terminated, truncated, info = envs.step([policy(o, step) for o in obs])
        totals += reward
    envs.close()
    print(f"{args.steps} steps of {args.games} games: {', '.join(f'{t:.0f}' for t in totals)} bricks")
    return 0 if (totals > 0).all() else 1


if __name__ == "__main__":
    sys.exit(main())
