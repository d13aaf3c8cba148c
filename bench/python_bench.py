#!/usr/bin/env python3
"""bench/python_bench.py BUILD: the Python package's figures, as "name value"
lines like the other measurements (report.py runs it, with the package of the
bench build, BUILD/python, on its path).

A 100 s session of breakout (6,000 steps at 60 a second, generated: a press of
space every 300 steps and the paddle pushed left and right) is played three
ways, each its median over REPEATS runs, start-up included:
- by mallowbox-run --script, which steps the game and copies every frame;
- by mallowbox.GameEnv, whose every step holds the session's key and observes
  the frame as an R, G, B array;
- by mallowbox.Game alone, the same keys and steps without an observation;
- by mallowbox.GameVectorEnv with N = 1, 2, 4, 8 games, each playing the
  session, stepped side by side: game steps per second over all N.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

STEPS = 6000
REPEATS = int(os.environ.get("BENCH_REPEATS", 3))
VECTOR_STEPS = 2000
VECTOR_SIZES = (1, 2, 4, 8)
KEYS = ["left", "right", "space"]  # actions 1, 2, 3; 0 holds none


def session_actions():
    """The key held in each step, as the replay benchmark's session presses them."""
    actions = [0] * STEPS
    for base in range(0, STEPS, 300):
        for at, action, held in ((10, 3, 2), (40, 2, 30), (100, 1, 40), (170, 2, 30), (230, 1, 30)):
            actions[base + at:base + at + held] = [action] * held
    return actions


def session_script(actions):
    """The same input as a mallowbox-run script. The environment's reset takes
    step 1, and its k-th step sends its keys after step k."""
    lines, held = [], 0
    for k, action in enumerate(actions, start=1):
        if action != held:
            if held:
                lines.append(f"step {k} key {KEYS[held - 1]} up")
            if action:
                lines.append(f"step {k} key {KEYS[action - 1]} down")
            held = action
    return "\n".join(lines + [f"step {len(actions) + 1} end"]) + "\n"


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    build = sys.argv[1]
    module = os.path.join(build, "guests", "breakout.wasm")
    assets = os.path.join(build, "assets")
    import mallowbox  # the bench build's, from BUILD/python

    actions = session_actions()
    with tempfile.TemporaryDirectory(prefix="mallowbox-bench-python-") as scratch:
        script = os.path.join(scratch, "session.script")
        with open(script, "w") as f:
            f.write(session_script(actions))
        run = [os.path.join(build, "bin", "mallowbox-run"), module, "--assets", assets, "--script", script, "--quiet"]

        def by_runner():
            subprocess.run(run, check=True, stdout=subprocess.DEVNULL)

        def by_env():
            env = mallowbox.GameEnv(module, KEYS, assets=assets, frame_size=(320, 240))
            env.reset(seed=0)
            for a in actions:
                env.step(a)
            env.close()

        def by_game():
            # The same steps and keys through mallowbox.Game alone, no observation.
            with mallowbox.Game(module, assets=assets) as game:
                game.step()
                held = 0
                for a in actions:
                    if a != held:
                        if held:
                            game.key(KEYS[held - 1], False)
                        if a:
                            game.key(KEYS[a - 1], True)
                        held = a
                    game.step()

        runner, environment, game = [], [], []
        for _ in range(REPEATS):  # interleaved, so that all see the same machine
            runner.append(timed(by_runner))
            environment.append(timed(by_env))
            game.append(timed(by_game))

        with mallowbox.Game(module, assets=assets) as one:
            one.step()
            into = one.rgb()
            rgb = min(timed(lambda: [one.rgb(into) for _ in range(1000)]) for _ in range(REPEATS)) / 1000
    print(f"python_steps {STEPS + 1}")
    print(f"python_run_sps {(STEPS + 1) / statistics.median(runner):.6g}")
    print(f"python_env_sps {(STEPS + 1) / statistics.median(environment):.6g}")
    print(f"python_game_sps {(STEPS + 1) / statistics.median(game):.6g}")
    print(f"python_rgb_us {rgb * 1e6:.6g}")

    for n in VECTOR_SIZES:
        def by_vector():
            envs = mallowbox.GameVectorEnv(n, module, KEYS, assets=assets, frame_size=(320, 240))
            envs.reset(seed=0)
            for a in actions[:VECTOR_STEPS]:
                envs.step([a] * n)
            envs.close()

        walls = [timed(by_vector) for _ in range(REPEATS)]
        print(f"python_vector{n}_sps {n * (VECTOR_STEPS + 1) / statistics.median(walls):.6g}")
    print(f"python_vector_steps {VECTOR_STEPS + 1}")


if __name__ == "__main__":
    main()
