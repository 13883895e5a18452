#!/usr/bin/env bash
# Every release into dist/, with SHA256SUMS:
#   windmill-demo_VERSION_amd64.deb   the Debian package (scripts/build-deb.sh)
#   windmill-demo-windows.zip         the Windows player (scripts/build-windows.sh)
#   web/                              the browser site (scripts/build-web.sh)
# The version is the project's, in CMakeLists.txt.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
dist=$root/dist

say "the Debian package"
deb=$("$root/scripts/build-deb.sh")
say "the Windows zip"
zip=$("$root/scripts/build-windows.sh" | tail -n 1)
say "the web site"
"$root/scripts/build-web.sh" >/dev/null

# Sums of what this run made, written whole or not at all.
(cd "$dist" &&
   { sha256sum "$(basename "$deb")" "$(basename "$zip")"; find web -type f -print0 | sort -z | xargs -0 sha256sum; } \
     >SHA256SUMS.part &&
   mv SHA256SUMS.part SHA256SUMS)
say "$dist ($(basename "$deb"), $(basename "$zip"), web/, SHA256SUMS)"
