#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's environment; used by
# CTest as the emulator of the Windows builds.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" || exit 1
drvn_make_prefix
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "${DRVN_WINE[@]}" "$@"
fi
exec "${DRVN_WINE[@]}" "$@"
