#!/usr/bin/env bash
# Checks the signed release: makes a throwaway self-signed code-signing
# certificate, has scripts/package.sh build a signed zip with it, verifies the
# Authenticode signature of both programs in the zip against that certificate
# (osslsigncode verify), checks that the password appears in no output, and
# runs the signed DrvnController under Wine through a handover, which must end
# with exit code 0 and the request written. Uses the current X display and
# WINEPREFIX when set (scripts/test.sh), else a private Xvfb and the default
# prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "signing: $*" >&2; exit 1; }

# The certificate, its key and a random password; the password goes to openssl
# through a file, never on a command line.
(umask 077 && openssl rand -hex 16 >"$scratch/password")
password=$(cat "$scratch/password")
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Dravenel test code signing" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -out "$scratch/cert.pfx" \
  -passout "file:$scratch/password"

DRVN_SIGN_PFX="$scratch/cert.pfx" DRVN_SIGN_PASSWORD="$password" scripts/package.sh \
  >"$scratch/package.log" 2>&1 || { cat "$scratch/package.log"; fail "package.sh failed"; }
! grep -qFf "$scratch/password" "$scratch/package.log" || fail "the password appears in package.sh's output"
zip=$(tail -n1 "$scratch/package.log")
[ -f "$zip" ] || fail "no signed zip ($zip)"
echo "signing: signed zip $zip"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$OLDPWD/$zip")
for exe in DrvnController.exe DrvnUtility.exe; do
  file=$(find "$scratch/unpacked" -name "$exe")
  [ -n "$file" ] || fail "$exe is not in the zip"
  osslsigncode verify -CAfile "$scratch/cert.pem" -in "$file" >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log"; fail "$exe: the signature does not verify"; }
  grep -q "Message digest algorithm *: SHA256" "$scratch/verify.log" ||
    { cat "$scratch/verify.log"; fail "$exe: not signed with SHA-256"; }
  echo "signing: $exe: $(grep -m1 'Signature verification' "$scratch/verify.log")"
done

# A signed program still runs: a handover to a resident instance that is not
# there writes the request and ends with 0 after its bounded wait.
if ! drvn_host_runs_32bit; then
  echo "signing: this host cannot run 32-bit programs; the signed programs were not run"
  exit 0
fi
started_display=
if [ -z "${DISPLAY:-}" ]; then
  drvn_start_display
  started_display=1
fi
drvn_make_prefix
node='HKCU\Software\JavaSoft\Prefs\drvn'
# Wine's reg.exe on the prefix, tried up to three times: a Wine command fails
# now and then on a freshly booted prefix. The output of the try that worked.
wine_reg() {
  local out
  for _ in 1 2 3; do
    if out=$(timeout 60 "${DRVN_WINE[@]}" reg "$@" 2>/dev/null); then
      printf '%s\n' "$out"
      return 0
    fi
  done
  return 1
}
wine_reg add "$node" /v rockdata /t REG_SZ /d 2 /f >/dev/null ||
  fail "could not stage the state code in the Wine prefix"
status=0
(cd "$scratch/unpacked"/DrvnTools-* && timeout 120 "${DRVN_WINE[@]}" DrvnController.exe 3 u c \
  >/dev/null 2>&1 </dev/null) || status=$?
record=$(wine_reg query "$node" /v execno) || record=
written=$(tr -d '\r' <<<"$record" | awk '$1 == "execno" {print $3}')
wine_reg delete "$node" /f >/dev/null || true
[ -n "$started_display" ] && drvn_stop_display
[ "$status" = 0 ] || fail "the signed DrvnController ended with $status"
[ "$written" = 3 ] || fail "the signed DrvnController did not hand the request over (execno '$written')"
echo "signing: the signed DrvnController ran under Wine and handed a request over"
