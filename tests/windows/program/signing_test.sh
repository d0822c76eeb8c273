#!/usr/bin/env bash
# scripts/windows_sign.sh with an operator's certificate, as README "Windows" describes it: PEM
# files, an encrypted PEM key and a PKCS#12 file with their password. Each signs a Windows
# program that then verifies against the operator's CA; the password never reaches a command
# line (a stand-in osslsigncode first in PATH records every argument list) nor the output, and
# no file of it is left behind; a wrong password fails the signing and leaves the program as it
# was.
# Usage: signing_test.sh PROGRAM.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
sign=$root/scripts/windows_sign.sh
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password='s3nha com espacos; $(nao executar) "aspas"'

fail() { echo "FAIL: $*" >&2; exit 1; }

# The operator's CA and a code-signing certificate it issued.
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=Operador CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Operador" 2>/dev/null
printf '%s\n' "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30 -extfile signer.ext \
    -out signer.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 30 -subj "/CN=Outra CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl pkey -in signer.key -aes256 -passout "pass:$password" -out signer-encrypted.key
openssl pkcs12 -export -in signer.pem -inkey signer.key -passout "pass:$password" -out signer.p12

# A stand-in osslsigncode that records its arguments, then runs the real one.
mkdir bin
real=$(command -v osslsigncode)
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/arguments"\nexec "%s" "$@"\n' "$work" "$real" >bin/osslsigncode
chmod +x bin/osslsigncode
export PATH=$work/bin:$PATH

check_signed() {
    local name=$1
    osslsigncode verify -CAfile ca.pem -in "$name.exe" >/dev/null 2>&1 || fail "$name: no valid signature"
    ! osslsigncode verify -CAfile other.pem -in "$name.exe" >/dev/null 2>&1 || fail "$name: verified by another CA"
}

cp "$program" pem.exe
env -u LORV_SIGN_PKCS12 -u LORV_SIGN_PASSWORD LORV_SIGN_CERT=signer.pem LORV_SIGN_KEY=signer.key \
    "$sign" sign signing pem.exe "Programa" https://example.org/ >out.txt 2>&1
check_signed pem

cp "$program" encrypted.exe
env -u LORV_SIGN_PKCS12 LORV_SIGN_CERT=signer.pem LORV_SIGN_KEY=signer-encrypted.key LORV_SIGN_PASSWORD="$password" \
    "$sign" sign signing encrypted.exe >>out.txt 2>&1
check_signed encrypted

cp "$program" pkcs12.exe
env -u LORV_SIGN_CERT -u LORV_SIGN_KEY LORV_SIGN_PKCS12=signer.p12 LORV_SIGN_PASSWORD="$password" \
    "$sign" sign signing pkcs12.exe >>out.txt 2>&1
check_signed pkcs12

cp "$program" wrong.exe
if env -u LORV_SIGN_CERT -u LORV_SIGN_KEY LORV_SIGN_PKCS12=signer.p12 LORV_SIGN_PASSWORD="not it" \
    "$sign" sign signing wrong.exe >>out.txt 2>&1; then
    fail "a wrong password signed"
fi
cmp -s "$program" wrong.exe || fail "a failed signing changed the program"
! env -u LORV_SIGN_PKCS12 LORV_SIGN_CERT=signer.pem "$sign" identity signing 2>/dev/null ||
    fail "a certificate without its key was taken"

[ "$(grep -c . arguments)" -ge 4 ] || fail "the stand-in osslsigncode was not used"
! grep -qF -- "$password" arguments || fail "the password was on a command line"
! grep -qF -- "$password" out.txt || fail "the password was in the output"
! grep -qF -- "-pass " arguments || fail "-pass used"
[ -z "$(find signing -name '.password.*' -o -name '*.signing' -o -name '.sign-log.*')" ] ||
    fail "files of the signing were left behind"
[ ! -e signing/test-ca.pem ] || fail "a test certificate was made although the operator's was given"
echo "operator certificates: PEM, encrypted PEM and PKCS#12 sign; the password stays off every command line"
