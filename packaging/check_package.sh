#!/bin/sh
# check_package.sh <package.deb> [--unoptimised]
# Debian's lint of the package: no error, no warning, and none of the hardening notes, which the build's
# flags answer. Pedantic tags and the other notes are shown, not counted. Then its AppStream metadata as
# the package installs it: valid, with a release for the package's version on its changelog's latest date.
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

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"
# The AppStream version of a Debian pre-release has its hyphen back.
version=$(dpkg-deb -f "$package" Version | tr '~' '-')
gzip -dc "$contents"/usr/share/doc/*/changelog.gz >"$contents/changelog"
# The date as the entry writes it ("Wed, 16 Dec 2026 12:00:00 +0000"), not moved to this machine's zone.
set -- $(dpkg-parsechangelog -l "$contents/changelog" -S Date)
date=$(date -d "$2 $3 $4" +%F)
found=0
for metainfo in "$contents"/usr/share/metainfo/*.metainfo.xml; do
  [ -f "$metainfo" ] || continue
  found=1
  appstreamcli validate --no-net --pedantic "$metainfo" || status=1
  if ! grep -q "<release version=\"$version\" date=\"$date\"/>" "$metainfo"; then
    echo "${metainfo#"$contents"}: no release $version of $date"
    status=1
  fi
done
if [ $found = 0 ]; then
  echo "no AppStream metadata in /usr/share/metainfo"
  status=1
fi
exit $status
