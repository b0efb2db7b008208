#!/usr/bin/env bash
# Installs, builds and starts comdireta.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
build_tree build
exec build/app/comdireta
