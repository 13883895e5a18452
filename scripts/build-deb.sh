#!/usr/bin/env bash
# The Debian package: dist/windmill-demo_VERSION_amd64.deb, from a staged
# install of the player and the capture tool (cmake --install), with the
# run-time dependencies that dpkg-shlibdeps reads from the programs.
#   scripts/build-deb.sh [BUILD_DIR]
# BUILD_DIR (default build-deb) is configured for Release with Debian's
# hardening flags when it is new; an existing one (the test command's build/)
# is used as it is configured. Prints the package's path; DEMO_DIST names
# another folder for it than dist/.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-$root/build-deb}
need_tools "cmake dpkg-dev binutils gzip" cmake dpkg-deb dpkg-shlibdeps dpkg-buildflags strip gzip

if [ ! -f "$build/CMakeCache.txt" ]; then
  # Debian's hardening flags, all of them (stack protector, fortified
  # functions, read-only relocations bound at start), as dpkg-buildpackage
  # would give them; CMake reads no CPPFLAGS, so they join the compiler flags.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target player capture >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
package=windmill-demo
arch=$(dpkg --print-architecture)

work=$(mktemp -d /tmp/demo-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The staged tree where dpkg-shlibdeps expects a package's files.
stage=$work/debian/$package
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

# Programs without their debugging symbols; manual pages and the changelog
# compressed, reproducibly (no name or time in the gzip header).
for program in "$stage/usr/games/windmill-demo" "$stage/usr/bin/windmill-demo-capture"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$program"
done
doc=$stage/usr/share/doc/$package
mkdir -p "$doc"
cp "$root/packaging/copyright" "$doc/copyright"
gzip -9n -c "$root/packaging/changelog" >"$doc/changelog.gz"
find "$stage/usr/share/man" -type f -exec gzip -9n {} +
# lintian's remarks that stand, each with its reason:
# - package-section-games-but-has-usr-bin: the player is a game-like program
#   in /usr/games, but the capture tool is a command-line tool for anyone
#   making a video, so it belongs in /usr/bin.
mkdir -p "$stage/usr/share/lintian/overrides"
echo "$package: package-section-games-but-has-usr-bin" >"$stage/usr/share/lintian/overrides/$package"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage/usr/games/windmill-demo" "$stage/usr/bin/windmill-demo-capture"

# dpkg-shlibdeps reads the package's name from a debian/control beside it.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e"debian/$package/usr/games/windmill-demo" \
            -e"debian/$package/usr/bin/windmill-demo-capture" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
# Recommends: ffmpeg writes the capture tool's videos (a program it runs, not
# a library it links, so dpkg-shlibdeps cannot see it); Mesa's drivers give
# OpenGL on a machine whose graphics driver does not.
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Section: games
Priority: optional
Architecture: $arch
Maintainer: Windmill demo team <windmill-demo@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: ffmpeg, libgl1-mesa-dri, libglx-mesa0, libegl-mesa0
Description: real-time windmill demo in step with its music
 A real-time demo: a ray-marched windmill landscape followed by a chain of
 image effects, every picture computed by fragment shaders, in step with its
 music.
 .
 windmill-demo plays it on the desktop, after a dialog that asks for the
 screen size. windmill-demo-capture renders it offscreen, deterministically,
 to a video, to numbered PNG pictures or to one picture.
EOF

dist=${DEMO_DIST:-$root/dist}
mkdir -p "$dist"
out=$dist/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out.part" >/dev/null
mv "$out.part" "$out"
echo "$out"
