#!/usr/bin/env bash
# korvo-probe decode and debug: the last line and exit status scripts rely on.
set -u
probe=$1
failures=0
total=0

expect() {
  local want_status=$1 want_line=$2
  shift 2
  total=$((total + 1))
  local out status
  out=$("$probe" "$@" 2>/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "$want_line" ]; then
    echo "FAIL: korvo-probe $*: status $status, output: $out (wanted $want_status: $want_line)"
    failures=$((failures + 1))
  fi
}

expect 0 'ok {"result":"ack"}' decode '{"data":null,"result":"ack"}'
expect 0 'ok {"result":"session_handoff","data":{"code":"c","user_id":null,"email":null}}' \
  decode '["session_handoff",{"code":"c"}]'
expect 1 'error invalid type: map, expected unit variant Response::Ack at line 1 column 26' \
  decode '{"data":{},"result":"ack"}'
expect 1 'error EOF while parsing a value at line 1 column 0' decode ''
expect 0 'ok "Ack"' debug '{"result":"ack"}'
expect 0 'ok "Error(RpcError { code: -1, message: \"two\\nlines\" })"' \
  debug '{"result":"error","data":{"code":-1,"message":"two\nlines"}}'
expect 0 'ok "EngineModelToken { token: \"<redacted>\", expires_at: 2026-01-05T09:03:07Z }"' \
  debug '{"result":"engine_model_token","data":{"token":"t0k3n","expires_at":"2026-01-05T09:03:07Z"}}'
expect 1 'error missing field `data` at line 1 column 19' debug '{"result":"config"}'
expect 2 'error usage: korvo-probe decode <line>' decode
expect 2 'error usage: korvo-probe debug <line>' debug a b

echo "$((total - failures)) passed, $failures failed"
[ "$failures" = 0 ]
