# Sourced: the environment every Wine process of ours runs in. Japanese locale
# (user locale 0411, code page 932), a private prefix, no Mono/Gecko prompts.
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root_dir/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# winedbg is off: under QEMU emulation some of Wine's own services crash while
# a prefix boots, and the debugger it would attach then waits for ever.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Wine's commands, and only they, run in the Japanese locale: this shell keeps
# its own. A bash started before the locale was generated (run.sh's own, on a
# fresh machine) cannot switch to it and warns "setlocale: LC_ALL: cannot
# change locale" whenever LC_ALL names it in the shell itself; a new process
# can. Wine would take code page 932 from LANG even without the locale, but
# its Unix side (file names) would then run in ASCII: scripts/setup.sh
# generates it.
DRVN_WINE_LOCALE=ja_JP.UTF-8
if [ "$(LC_ALL=$DRVN_WINE_LOCALE locale charmap 2>/dev/null)" != UTF-8 ]; then
  echo "wine-env: the locale $DRVN_WINE_LOCALE has not been generated: run scripts/setup.sh (as root)" >&2
  return 1
fi
DRVN_IN_WINE_LOCALE=(env LANG=$DRVN_WINE_LOCALE LC_ALL=$DRVN_WINE_LOCALE)

# True when this host can execute 32-bit x86 processes, which 32-bit Wine
# needs. Some virtual machines have no 32-bit mode at all; there only the
# 64-bit Wine loader runs, and only 64-bit Windows programs.
drvn_host_runs_32bit() {
  [ -x /lib/ld-linux.so.2 ] && /lib/ld-linux.so.2 --help >/dev/null 2>&1
}

# True when 32-bit processes run only through QEMU user-mode emulation
# (registered in binfmt_misc by scripts/setup.sh).
drvn_32bit_emulated() {
  [ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ]
}

# The tests apply the emulator's known differences (tests/e2e/emulation.h)
# only when this says that 32-bit processes are emulated.
if drvn_32bit_emulated; then
  export DRVN_32BIT_EMULATED=1
else
  unset DRVN_32BIT_EMULATED
fi

# Under CI=true the shipped i686 programs must run: a host that cannot run
# 32-bit processes is an error there, not a reason to test another build.
drvn_require_32bit_in_ci() {
  if [ "${CI:-}" = true ] && ! drvn_host_runs_32bit; then
    echo "$1: ERROR: CI=true, but this host cannot run 32-bit processes, so the i686 programs" >&2
    echo "$1: we ship cannot run under Wine. Run scripts/setup.sh as root on a host that runs" >&2
    echo "$1: 32-bit processes natively or lets it register QEMU emulation in binfmt_misc." >&2
    return 1
  fi
}

# The Wine loader every script and test starts programs with, and the server
# command, each as a command line in the Japanese locale: start Wine only
# through them ("${DRVN_WINE[@]}" PROGRAM..., "${DRVN_WINESERVER[@]}" -k).
if ! drvn_host_runs_32bit && [ -x /usr/lib/wine/wine64 ]; then
  export WINELOADER=/usr/lib/wine/wine64
fi
DRVN_WINE=("${DRVN_IN_WINE_LOCALE[@]}" "${WINELOADER:-wine}")
DRVN_WINESERVER=("${DRVN_IN_WINE_LOCALE[@]}" wineserver)

# Ends every Wine process of this prefix, also when its wineserver has died
# and wineserver -k can no longer reach them. Only Wine's own processes: the
# scripts that called this have the same WINEPREFIX in their environment.
drvn_kill_prefix() {
  timeout 20 "${DRVN_WINESERVER[@]}" -k >/dev/null 2>&1 || true
  local pid
  for pid in $(grep -lszxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ | cut -d/ -f3); do
    grep -qsaF /lib/wine/ "/proc/$pid/cmdline" && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

# One boot of a fresh prefix with our settings, each step bounded. Without the
# Managed setting every closing top-level window waits about 2 s. Wine has no
# Tahoma and would fall back to a fixed-width Japanese font that is too wide
# for the utility's layout; use the proportional one, as a Japanese Windows'
# Tahoma with its Japanese fallback looks.
# The bounds stay in the caller's process group (timeout --foreground), so
# that a bound around a whole script (run.sh's) stops them too; what a step
# that overran leaves running, drvn_kill_prefix ends.
drvn_boot_prefix() {
  local font
  timeout --foreground 240 "${DRVN_WINE[@]}" wineboot -i >/dev/null 2>&1 || return 1
  timeout --foreground 60 "${DRVN_WINE[@]}" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1 || return 1
  for font in Tahoma "MS UI Gothic"; do
    timeout --foreground 60 "${DRVN_WINE[@]}" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" \
      /t REG_SZ /d IPAPGothic /f >/dev/null 2>&1 || return 1
  done
  timeout --foreground 120 "${DRVN_WINESERVER[@]}" -w || return 1
  # Under QEMU a wineboot that crashed during its install may still exit with
  # 0 and leave a prefix without Wine's services, whose session is never whole
  # (tests/support/wine_session.cpp). The server has saved the registry by now.
  local service
  for service in Eventlog PlugPlay nsiproxy; do
    grep -qsF "[System\\\\CurrentControlSet\\\\Services\\\\$service]" "$WINEPREFIX/system.reg" || return 1
  done
}

# Creates the prefix once; later starts take well under a second. Under QEMU
# emulation a boot now and then hangs for good (its wineserver dies): each
# step is bounded, and a failed boot is cleared away and tried again.
drvn_make_prefix() {
  [ -f "$WINEPREFIX/.drvn-ready" ] && return 0
  local attempt
  for attempt in 1 2 3; do
    drvn_kill_prefix
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    if drvn_boot_prefix; then
      touch "$WINEPREFIX/.drvn-ready"
      return 0
    fi
    echo "wine-env: creating the Wine prefix failed (attempt $attempt of 3)" >&2
  done
  drvn_kill_prefix
  echo "wine-env: could not create the Wine prefix $WINEPREFIX" >&2
  return 1
}

# Starts the program $1 (tests/support/wine_session.cpp) in the background and waits
# until it reports a whole session (Wine's services and a working desktop):
# while it runs, the programs of the tests start into one booted Wine session.
# A session whose boot failed or came up without one of Wine's services is
# ended and booted again. drvn_stop_display ends it; its output (Wine's own
# messages from booting the session, and what the keeper found) goes to
# $WINEPREFIX/session.log. The keeper ends when the session later loses one of
# those services; drvn_renew_session then starts it again.
drvn_keep_session() {
  local keeper log="$WINEPREFIX/session.log" attempt pid
  keeper=$(readlink -f "$1") || return 1
  for attempt in 1 2 3; do
    "${DRVN_WINE[@]}" "$keeper" </dev/null >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 1200); do
      if grep -qs '^ready' "$log"; then
        echo "$keeper" >"$WINEPREFIX/session.keeper"
        echo "$pid" >"$WINEPREFIX/session.pid"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    echo "wine-env: the Wine session did not come up (attempt $attempt of 3); Wine said:" >&2
    tail -n 5 "$log" >&2
    drvn_kill_prefix
  done
  rm -f "$WINEPREFIX/session.pid"
  echo "wine-env: could not start the Wine session of $WINEPREFIX" >&2
  return 1
}

# Starts the kept session (drvn_keep_session) again when its keeper has ended,
# as it does when the session loses one of Wine's services; before each Wine
# test (tests/support/run_wine_test.sh), when no test runs. Does nothing where
# no session is kept.
drvn_renew_session() {
  local pid keeper
  pid=$(cat "$WINEPREFIX/session.pid" 2>/dev/null) || return 0
  keeper=$(cat "$WINEPREFIX/session.keeper" 2>/dev/null) || return 0
  # By name and prefix: what /proc shows of a Wine program's command line differs
  # between native and emulated runs.
  grep -qsaF "$(basename "$keeper")" "/proc/$pid/cmdline" &&
    grep -qszxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" && return 0
  echo "wine-env: the kept Wine session has ended; it said: $(tr -d '\r' <"$WINEPREFIX/session.log" | tail -n 1)" >&2
  drvn_kill_prefix
  drvn_keep_session "$keeper"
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
  rm -f "$WINEPREFIX/session.pid"
  timeout 20 "${DRVN_WINESERVER[@]}" -k >/dev/null 2>&1 || true
  if [ -n "${DRVN_XVFB_PID:-}" ]; then
    kill "$DRVN_XVFB_PID" 2>/dev/null || true
    unset DRVN_XVFB_PID DISPLAY
  fi
}
