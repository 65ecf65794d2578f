#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is there,
# and makes 32-bit x86 processes (32-bit Wine) run on hosts whose kernel
# refuses them, through QEMU user-mode emulation.
set -euo pipefail

packages=(cmake ninja-build g++ googletest clang libclang-rt-14-dev
          g++-mingw-w64-i686-win32 mingw-w64-i686-dev
          g++-mingw-w64-x86-64-win32 mingw-w64-x86-64-dev
          wine wine32:i386 wine32-preloader:i386 qemu-user-static
          xvfb xauth x11-utils locales
          fonts-ipafont-gothic imagemagick xdotool zip file osslsigncode openssl)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# The workflow validator (scripts/check-workflows.sh), from the npm registry at
# the versions of tools/workflow-validator/package-lock.json. Node.js from
# Debian where the machine has none of its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: installing nodejs npm"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends nodejs npm >/dev/null
fi
validator_dir="$(dirname "$0")/../tools/workflow-validator"
if ! cmp -s "$validator_dir/package-lock.json" "$validator_dir/node_modules/.drvn-installed-lock"; then
  echo "setup: installing the workflow validator (npm ci in tools/workflow-validator)"
  npm ci --prefix "$validator_dir" --no-audit --no-fund --loglevel=error >/dev/null
  cp "$validator_dir/package-lock.json" "$validator_dir/node_modules/.drvn-installed-lock"
fi

# Wine takes its code page from the C library's locale: ja_JP.UTF-8 must exist.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi

# 32-bit execution. Some kernels have no 32-bit mode; QEMU then runs i386 ELF
# files, registered in binfmt_misc with the F flag (the interpreter is opened
# now, so it also works inside Wine's own re-executions).
runs_32bit() { /lib/ld-linux.so.2 --help >/dev/null 2>&1; }
if ! runs_32bit; then
  binfmt=/proc/sys/fs/binfmt_misc
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  fi
  if [ ! -e "$binfmt/qemu-i386" ] && [ -w "$binfmt/register" ]; then
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >"$binfmt/register" 2>/dev/null || true
  fi
  if [ -e "$binfmt/qemu-i386" ] && [ "$(head -n1 "$binfmt/qemu-i386")" = disabled ]; then
    echo 1 >"$binfmt/qemu-i386" 2>/dev/null || true
  fi
  if ! runs_32bit; then
    # The fallback then runs the x86_64 build under the 64-bit loader.
    dpkg-query -W -f='${Status}' wine64 2>/dev/null | grep -q "install ok installed" ||
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends wine64 >/dev/null
    cat >&2 <<'MSG'
setup: WARNING: this host cannot run 32-bit x86 processes, and QEMU emulation
setup: could not be registered (binfmt_misc is not mounted or not writable:
setup: run as root on a host, or in a container started with binfmt_misc
setup: available). 32-bit Wine cannot start here: only the x86_64 build of the
setup: programs can run under Wine (wine64).
MSG
  fi
fi
