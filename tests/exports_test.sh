#!/bin/sh
# Checks the dynamic symbol table of the shared library: the public interface
# is exported, the library's internals are not.
set -eu
library=$1
symbols=$(nm -D --defined-only -C "$library")

for wanted in 'QNStatus::SetError' 'QNHeapObject::operator new' '_QNAssertFailure' \
    'QNMakeHostString' 'QNFreeHostString' 'qnhost::PumpMessages' 'qnhost::PeekMessage' \
    'qnhost::DispatchMessage' 'qnhost::PostMessage' 'QNGaugeInit' 'GaugeWndProc' \
    'qnhost::CreateWindow' 'qnhost::SaveWindowAsPng'; do
  if ! printf '%s\n' "$symbols" | grep -qF "$wanted"; then
    echo "not exported: $wanted"
    exit 1
  fi
done

# The wildcard functions have C linkage: exported under their bare names.
plain=$(nm -D --defined-only "$library")
for wanted in match matche is_pattern is_valid_pattern; do
  if ! printf '%s\n' "$plain" | grep -qE " T $wanted\$"; then
    echo "not exported unmangled: $wanted"
    exit 1
  fi
done

# Internal helpers live in namespace qn:: and must stay hidden.
leaked=$(printf '%s\n' "$symbols" | grep -E ' qn::' || true)
if [ -n "$leaked" ]; then
  echo "internal symbols exported:"
  printf '%s\n' "$leaked"
  exit 1
fi
echo "exports ok"
