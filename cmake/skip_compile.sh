#!/bin/sh
# Compiler launcher that compiles nothing: it leaves the object file empty, so the archive step
# and the next build's up-to-date check work as usual. The thread-safety build uses it for the
# generated schema sources, whose headers the checked sources include but whose code it never
# links.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
[ -n "$out" ] && : >"$out"
