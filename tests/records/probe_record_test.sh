#!/usr/bin/env bash
# korvo-probe record: the last line and exit status scripts rely on.
set -u
probe=$1
failures=0

expect() {
  local want_status=$1 want_line=$2
  shift 2
  local out status
  out=$("$probe" "$@" 2>/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "$want_line" ]; then
    echo "FAIL: korvo-probe $*: status $status, output: $out (wanted $want_status: $want_line)"
    failures=$((failures + 1))
  fi
}

expect 0 'ok {"code":-1,"message":"m"}' record RpcError '{"message":"m","code":-1,"x":{"y":[]}}'
expect 1 'error missing field `code` at line 1 column 15' record RpcError '{"message":"m"}'
expect 1 'error missing field `code`' record RpcError '{"message":"m"}' --buffered
expect 1 'error trailing characters at line 1 column 8' record RpcError '[1,"m",2]'
expect 1 'error invalid length 3, expected 2 elements in sequence' record RpcError '[1,"m",2]' --buffered
expect 1 'error EOF while parsing a string at line 2 column 2' record RpcError $'{"message":\n"a'
expect 0 'ok "busy"' record RunnerStatus '{"busy":null}'
expect 2 'error usage: korvo-probe record <Name> <json> [--buffered]' record NoSuchRecord '{}'
expect 2 'error usage: korvo-probe record <Name> <json> [--buffered]' record RpcError

echo "$((9 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
