#!/usr/bin/env bash
# Authenticode signatures of the Windows programs, with Debian's osslsigncode. The build calls it
# (cmake/windows_signing.cmake, and makensis for the installer and its uninstaller):
#   windows_sign.sh identity SIGNING_DIR                    which certificate signs, in SIGNING_DIR/identity
#   windows_sign.sh sign SIGNING_DIR FILE [DESCRIPTION] [URL]   signs FILE in place
#
# The operator's certificate, from the build's environment:
#   LORV_SIGN_CERT + LORV_SIGN_KEY     PEM files: the certificate (with its chain) and its key
#   LORV_SIGN_PKCS12                   or a PKCS#12 file with both
#   LORV_SIGN_PASSWORD                 the password of the key or the PKCS#12 file, if it has one
#   LORV_SIGN_TIMESTAMP_URL            an RFC 3161 time-stamping service (optional), so the
#                                      signature stays valid after the certificate expires
# Without them a throwaway test certificate signs: a test CA and a code-signing certificate it
# issued, made once in SIGNING_DIR (test-ca.pem, what the tests verify against). No player's
# Windows trusts it.
#
# The password never appears on a command line (osslsigncode reads it from a file of this
# user's alone, deleted at once), and nothing here prints a key or a password.
set -euo pipefail
umask 077

usage() {
    echo "usage: $0 identity SIGNING_DIR | sign SIGNING_DIR FILE [DESCRIPTION] [URL]" >&2
    exit 2
}

digest_of() { sha256sum "$1" | cut -d' ' -f1; }

# The operator's way of signing, or "test".
mode() {
    if [ -n "${LORV_SIGN_PKCS12:-}" ]; then
        [ -z "${LORV_SIGN_CERT:-}${LORV_SIGN_KEY:-}" ] ||
            { echo "windows_sign: LORV_SIGN_PKCS12 or LORV_SIGN_CERT + LORV_SIGN_KEY, not both" >&2; exit 1; }
        [ -r "$LORV_SIGN_PKCS12" ] || { echo "windows_sign: cannot read LORV_SIGN_PKCS12 $LORV_SIGN_PKCS12" >&2; exit 1; }
        echo pkcs12
    elif [ -n "${LORV_SIGN_CERT:-}${LORV_SIGN_KEY:-}" ]; then
        [ -r "${LORV_SIGN_CERT:-}" ] && [ -r "${LORV_SIGN_KEY:-}" ] ||
            { echo "windows_sign: LORV_SIGN_CERT and LORV_SIGN_KEY must both name readable PEM files" >&2; exit 1; }
        echo pem
    else
        echo test
    fi
}

# The test CA and its code-signing certificate, made when missing or about to expire.
make_test_certificate() {
    local dir=$1
    if [ -f "$dir/test-signer.pem" ] && [ -f "$dir/test-signer.key" ] && [ -f "$dir/test-ca.pem" ] &&
        openssl x509 -checkend 604800 -noout -in "$dir/test-signer.pem" >/dev/null; then
        return
    fi
    mkdir -p "$dir"
    local work
    work=$(mktemp -d "$dir/.make.XXXXXX")
    openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 1825 -keyout "$work/ca.key" -out "$work/ca.pem" \
        -subj "/CN=LorvOnline test CA (build only, not trusted)" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        2>/dev/null
    openssl req -newkey rsa:3072 -nodes -sha256 -keyout "$work/signer.key" -out "$work/signer.csr" \
        -subj "/CN=LorvOnline test signer" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" \
        >"$work/signer.ext"
    openssl x509 -req -sha256 -days 825 -in "$work/signer.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
        -set_serial "0x$(openssl rand -hex 16)" -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
    mv -f "$work/ca.pem" "$dir/test-ca.pem"
    mv -f "$work/signer.key" "$dir/test-signer.key"
    mv -f "$work/signer.pem" "$dir/test-signer.pem"
    rm -rf "$work"  # the CA's key goes: nothing is ever issued by it again
}

identity() {
    local dir=$1 text
    case $(mode) in
        pkcs12) text="operator pkcs12 $LORV_SIGN_PKCS12 $(digest_of "$LORV_SIGN_PKCS12")" ;;
        pem) text="operator pem $LORV_SIGN_CERT $(digest_of "$LORV_SIGN_CERT")" ;;
        test)
            make_test_certificate "$dir"
            text="test $(digest_of "$dir/test-signer.pem")"
            ;;
    esac
    mkdir -p "$dir"
    # Written only when it changes: what depends on it is signed again only then.
    if [ "$(cat "$dir/identity" 2>/dev/null)" != "$text" ]; then
        printf '%s\n' "$text" >"$dir/identity.new"
        mv -f "$dir/identity.new" "$dir/identity"
    fi
}

sign() {
    local dir=$1 file=$2 description=${3:-} url=${4:-}
    local args=(-h sha256)
    [ -z "$description" ] || args+=(-n "$description")
    [ -z "$url" ] || args+=(-i "$url")
    [ -z "${LORV_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$LORV_SIGN_TIMESTAMP_URL")
    mkdir -p "$dir"
    case $(mode) in
        pkcs12) args+=(-pkcs12 "$LORV_SIGN_PKCS12") ;;
        pem) args+=(-certs "$LORV_SIGN_CERT" -key "$LORV_SIGN_KEY") ;;
        test)
            make_test_certificate "$dir"
            args+=(-certs "$dir/test-signer.pem" -key "$dir/test-signer.key")
            ;;
    esac
    # Globals, for the exit trap.
    signed="$file.signing"
    sign_log=$(mktemp "$dir/.sign-log.XXXXXX")
    password_file=""
    trap 'rm -f "$signed" "$sign_log" ${password_file:+"$password_file"}' EXIT
    if [ -n "${LORV_SIGN_PASSWORD:-}" ]; then
        password_file=$(mktemp "$dir/.password.XXXXXX")
        printf '%s' "$LORV_SIGN_PASSWORD" >"$password_file"  # a shell builtin: no command line
        args+=(-readpass "$password_file")
    fi
    rm -f "$signed"
    if ! osslsigncode sign "${args[@]}" -in "$file" -out "$signed" >"$sign_log" 2>&1; then
        echo "windows_sign: signing $file failed:" >&2
        cat "$sign_log" >&2
        exit 1
    fi
    mv -f "$signed" "$file"
    chmod 755 "$file"
}

[ $# -ge 2 ] || usage
case $1 in
    identity) [ $# -eq 2 ] || usage; identity "$2" ;;
    sign) [ $# -ge 3 ] && [ $# -le 5 ] || usage; sign "$2" "$3" "${4:-}" "${5:-}" ;;
    *) usage ;;
esac
