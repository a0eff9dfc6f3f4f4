#!/bin/sh
# Runs a test program with the user and group database of data/ in place of
# the system's.
here=$(dirname "$0")
export LD_PRELOAD=libnss_wrapper.so
export NSS_WRAPPER_PASSWD="$here/data/passwd"
export NSS_WRAPPER_GROUP="$here/data/group"
# The sanitizer runtime is not first in the list once the wrapper is preloaded.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
exec "$@"
