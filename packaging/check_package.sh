#!/bin/sh
# check_package.sh <package.deb> [--unoptimised]
# Debian's lint of the package: no error, no warning, and none of the hardening notes, which the build's
# flags answer. Pedantic tags and the other notes are shown, not counted.
set -eu
package=$1
suppressed=
if [ "${2:-}" = --unoptimised ]; then
  # An unoptimised program has no fortified calls: _FORTIFY_SOURCE needs optimisation.
  suppressed=--suppress-tags=hardening-no-fortify-functions
fi
status=0
report=$(lintian --pedantic --display-info --fail-on error,warning $suppressed "$package" 2>&1) || status=1
printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -q ': hardening-'; then status=1; fi
exit $status
