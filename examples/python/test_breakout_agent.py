"""examples/python/test_breakout_agent.py: the scripted agent of
breakout_agent.py plays breakout, alone and as two games side by side, and
knocks bricks out in both."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import breakout_agent  # noqa: E402


@pytest.mark.parametrize("games", [1, 2])
def test_the_agent_knocks_bricks_out(games, monkeypatch, capsys):
    build = os.path.join(breakout_agent.TREE, "build")
    module = os.path.join(os.environ.get("MALLOWBOX_GUEST_DIR", os.path.join(build, "guests")), "breakout.wasm")
    assets = os.environ.get("MALLOWBOX_ASSETS", os.path.join(build, "assets"))
    if not os.path.isfile(module):
        pytest.skip(f"no {module}: build the tree first (scripts/build)")
    monkeypatch.setattr(sys, "argv", ["breakout_agent.py", "--steps", "1500", "--games", str(games),
                                      "--module", module, "--assets", assets])
    assert breakout_agent.main() == 0, capsys.readouterr().out
    assert " bricks" in capsys.readouterr().out
