#!/usr/bin/env bash
# Round trip of a generated sound through the real module: CBR and VBR saves
# with a tag, reopened and decoded, every check printed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exec python3 scripts/demo.py "$@"
