#!/bin/sh
# Runs a command so that file modes bind it, for the cases that show what a refused access
# does. Root passes every mode check through its capabilities, so as root the command runs
# without any: none in any of its sets and none to gain by a later exec, still as root's
# user and group, so that it reaches every folder the test run reaches and owns the files
# it makes, whose modes then bind it as they bind their owner. Any other user's command
# runs as it is.
set -eu
if [ "$(id -u)" = 0 ]; then
  exec setpriv --inh-caps=-all --ambient-caps=-all --bounding-set=-all -- "$@"
fi
exec "$@"
