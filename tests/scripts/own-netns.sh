#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so a suite that binds the
# stand-in's fixed port never meets another run holding it (needs root).
exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
