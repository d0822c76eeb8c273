#!/usr/bin/env bash
# Prints the public key of the demo's store key (made by demo_store.sh), base64 of its 32 raw
# bytes, as the launcher's STORE_PUBLIC_KEY setting takes it.
# Usage: demo_store_key.sh BUILD_DIR
set -euo pipefail
key=$(realpath "$1")/demo-store-key.pem
[ -f "$key" ] || { echo "demo_store_key: $key is missing; run demo_store.sh first" >&2; exit 1; }
# The DER form of an Ed25519 public key ends in its 32 raw bytes.
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | base64
