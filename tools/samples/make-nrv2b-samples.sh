#!/usr/bin/env bash
# Rebuilds tests/data/nrv2b from MakeNRV2BSamples.cpp. Needs Debian's libucl-dev (not part of the build).
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++17 -O2 -Wall -Wextra tools/samples/MakeNRV2BSamples.cpp -lucl -o "$tmp/make-nrv2b-samples"
mkdir -p tests/data/nrv2b
"$tmp/make-nrv2b-samples" tests/data/nrv2b
