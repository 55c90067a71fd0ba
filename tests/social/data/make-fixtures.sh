#!/usr/bin/env bash
# Regenerates the RSA and TLS test fixtures with the openssl command line. The keys are test
# keys only; nothing in the program uses them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$work/main.pem" 2>/dev/null
openssl pkey -in "$work/main.pem" -pubout -outform DER | base64 -w0 > rsa4096-public-spki.b64
openssl pkcs8 -topk8 -nocrypt -in "$work/main.pem" -outform DER | base64 -w0 > rsa4096-private-pkcs8.b64
openssl rsa -in "$work/main.pem" -traditional -outform DER 2>/dev/null | base64 -w0 > rsa4096-private-pkcs1.b64
openssl pkey -in "$work/main.pem" -pubout -out "$work/main-pub.pem"

# Cipher texts made by the command line with PKCS#1 v1.5 padding.
printf 'hello velmor' | openssl pkeyutl -encrypt -pubin -inkey "$work/main-pub.pem" \
    -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0 > cipher-hello.b64
printf '{"appid":"wx-test-app","appSecret":"s3cr3t-test"}' | openssl pkeyutl -encrypt -pubin \
    -inkey "$work/main-pub.pem" -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0 > cipher-appinfo.b64

# A second, unrelated key pair for the wrong-key cases.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/other.pem" 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/other.pem" -outform DER | base64 -w0 > rsa2048-other-private-pkcs8.b64

# A self-signed certificate authority and a loopback server certificate for the TLS tests.
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Velmor Test CA" \
    -keyout "$work/ca.key" -out test-ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server-key.pem \
    -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA test-ca.pem -CAkey "$work/ca.key" \
    -set_serial 1 -days 36500 -extfile "$work/ext.cnf" -out server-cert.pem 2>/dev/null
