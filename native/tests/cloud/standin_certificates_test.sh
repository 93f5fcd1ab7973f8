#!/usr/bin/env bash
# The stand-in cloud keeps its test CA between starts in its state folder, and makes a new one
# when what it kept can no longer serve: a certificate near its end, a key of another
# certificate, or when asked. After every start a client that trusts the state folder's CA file
# completes a TLS handshake with the server.
#   standin_certificates_test.sh TOOLS_STANDIN_DIR
set -euo pipefail
tools="${1:?usage: standin_certificates_test.sh TOOLS_STANDIN_DIR}"
state="$(mktemp -d)"
trap '"$tools/stop" "$state" || true; rm -rf "$state"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ca_print() { openssl x509 -noout -fingerprint -sha256 -in "$state/ca.pem"; }

# Starts the stand-in (extra arguments passed on), checks the handshake, stops it.
start_and_reach() {
  local what="$1"
  shift
  "$tools/start" "$state" "$@" >/dev/null
  local port
  port="$(sed -n 's/^STANDIN_PORT=//p' "$state/env")"
  # any answer over a verified connection will do; curl exits non-zero when the handshake fails
  if ! curl -sS -o /dev/null --cacert "$state/ca.pem" --resolve "api.nabric.test:$port:127.0.0.1" \
      "https://api.nabric.test:$port/"; then
    fail "$what: no verified TLS connection"
  fi
  "$tools/stop" "$state"
}

start_and_reach "first start"
first="$(ca_print)"

start_and_reach "second start"
[[ "$(ca_print)" == "$first" ]] || fail "a second start made a new CA although the kept one is valid"

# A server certificate of the same CA that ends within the margin: both are made anew.
openssl x509 -req -in "$state/server.csr" -CA "$state/ca.pem" -CAkey "$state/ca.key" -CAcreateserial \
  -out "$state/server.pem" -days 1 -extfile "$state/server.ext" 2>/dev/null
start_and_reach "certificate near its end"
second="$(ca_print)"
[[ "$second" != "$first" ]] || fail "a certificate ending tomorrow was kept"
openssl x509 -checkend $((20 * 86400)) -noout -in "$state/server.pem" >/dev/null ||
  fail "the new server certificate ends within 20 days"

# A key that does not belong to the certificate.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$state/server.key" 2>/dev/null
start_and_reach "foreign key"
third="$(ca_print)"
[[ "$third" != "$second" ]] || fail "a server key of another certificate was kept"

# Asked for a fresh CA.
start_and_reach "--fresh-ca" --fresh-ca
[[ "$(ca_print)" != "$third" ]] || fail "--fresh-ca kept the CA"

# The private keys are the owner's alone.
for key in ca.key server.key; do
  [[ "$(stat -c %a "$state/$key")" == 600 ]] || fail "$key has mode $(stat -c %a "$state/$key")"
done

((failures == 0)) && echo "all cases passed"
exit $((failures > 0))
