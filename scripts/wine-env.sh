# Sourced: the environment every Wine process of ours runs in. Japanese locale
# (user locale 0411, code page 932), a private prefix, no Mono/Gecko prompts.
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root_dir/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8

# Creates the prefix once; later starts take well under a second.
drvn_make_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    # Without this every closing top-level window waits about 2 s.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
  fi
}

# Starts a private Xvfb when there is no display; drvn_stop_display ends it.
drvn_start_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local n=$((90 + RANDOM % 400))
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    DRVN_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
}

drvn_stop_display() {
  timeout 20 wineserver -k >/dev/null 2>&1 || true
  if [ -n "${DRVN_XVFB_PID:-}" ]; then
    kill "$DRVN_XVFB_PID" 2>/dev/null || true
    unset DRVN_XVFB_PID DISPLAY
  fi
}
