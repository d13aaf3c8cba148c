#!/usr/bin/env bash
# tests/python/run_tests.sh TREE BUILD: the Python package as a user gets it: a
# venv in the build folder, the tree pip-installed into it (built in
# BUILD/python-wheel, again only what changed), then pytest over tests/python
# and examples/python, with the build's games and mallowbox-run (the variables
# come from ctest). Skipped, with one line and status 77, when no venv with the
# package's dependencies can be made (no venv module, or no PyPI to fetch from).
set -uo pipefail
tree=$1 build=$2
venv=$build/python-venv
log=$build/python-venv.log
needs=(numpy gymnasium pytest scikit-build-core nanobind)
if ! "$venv/bin/python" -c 'import numpy, gymnasium, pytest, scikit_build_core, nanobind' 2>/dev/null; then
  if ! { python3 -m venv "$venv" && "$venv/bin/pip" install -q "${needs[@]}"; } >"$log" 2>&1 </dev/null; then
    echo "python: skipped: no venv with ${needs[*]} could be made in $venv (see $log)"
    exit 77
  fi
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
# The dependencies are in the venv already: the build needs no PyPI.
"$venv/bin/pip" install -q --no-build-isolation --no-deps --force-reinstall \
  --config-settings=build-dir="$build/python-wheel" "$tree" </dev/null || exit 1
cd "$build" || exit 1
# What is tested is what pip installed, with the sandbox its wheel carries.
"$venv/bin/python" -c 'import mallowbox, sys; sys.exit("site-packages" not in mallowbox.find_sandbox())' \
  || { echo "python: the installed package is not the one imported"; exit 1; }
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tree/tests/python" "$tree/examples/python"
