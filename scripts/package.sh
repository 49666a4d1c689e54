#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the three Debian packages into build/package (or VORN_PACKAGE_BUILD),
# unpacks them into a scratch root and checks what each holds: the file lists, the
# dependencies, the desktop entry, the AppStream file, the session file type, the
# unpacked program's window (class and icon), the library's soname against its header,
# and a C program built against the unpacked library through pkg-config and through
# CMake. Runs lintian when it is installed.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$top/scripts/install-deps.sh"

build="${VORN_PACKAGE_BUILD:-$top/build/package}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=OFF \
    -DBUILD_TESTING=OFF -DVORN_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)

version="$(sed -n 's/^project (VornTyx VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
major="${version%%.*}"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
app=com.vorn.TyxControlPanel
program=vorntyx-control-panel
library="libvorntyxinterface$major"
dev=libvorntyxinterface-dev

failures=0
fail()
{
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

deb() { echo "$build/${1}_${version}_${arch}.deb"; }

# What each package holds, files and links only.
expected_files()
{
    case "$1" in
        "$program")
            echo usr/bin/VornTyxControlPanel
            echo "usr/share/applications/$app.desktop"
            echo "usr/share/metainfo/$app.metainfo.xml"
            echo "usr/share/mime/packages/$app.xml"
            echo usr/share/man/man1/VornTyxControlPanel.1.gz
            echo "usr/share/icons/hicolor/scalable/apps/$app.svg"
            for size in 16 22 24 32 48 64 128 256 512; do
                echo "usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
            done
            ;;
        "$library")
            echo "usr/lib/$multiarch/libVornTyxInterface.so.$major"
            echo "usr/lib/$multiarch/libVornTyxInterface.so.$version"
            echo usr/lib/udev/rules.d/70-vorntyx.rules
            ;;
        "$dev")
            echo usr/include/vorntyx/VornTyxInterface.h
            echo "usr/lib/$multiarch/libVornTyxInterface.so"
            echo "usr/lib/$multiarch/pkgconfig/VornTyxInterface.pc"
            for f in Config ConfigVersion Targets Targets-relwithdebinfo; do
                echo "usr/lib/$multiarch/cmake/VornTyxInterface/VornTyxInterface$f.cmake"
            done
            ;;
    esac
    echo "usr/share/doc/$1/copyright"
    echo "usr/share/doc/$1/changelog.gz"
}

root="$build/package-root"
rm -rf "$root"
mkdir -p "$root"

for package in "$program" "$library" "$dev"; do
    file="$(deb "$package")"
    if [ ! -f "$file" ]; then
        fail "no package $file"
        continue
    fi

    # Each package alone, for its file list; then all together, for the checks below.
    alone="$build/package-$package"
    rm -rf "$alone"
    dpkg -x "$file" "$alone"
    dpkg -x "$file" "$root"
    if ! diff -u <(expected_files "$package" | sort) <(cd "$alone" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); then
        fail "$package holds other files than expected"
    fi
    rm -rf "$alone"
done

# Dependencies: the program and the header need the library (the program for its udev
# rule); dpkg-shlibdeps found the rest.
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for package in "$program" "$dev"; do
    depends "$package" | grep "$library (= $version)" > /dev/null || fail "$package does not depend on $library"
done
for package in "$program" "$library"; do
    depends "$package" | grep 'libc6 (>=' > /dev/null || fail "$package has no dependencies from dpkg-shlibdeps"
done
dpkg-deb -I "$(deb "$library")" shlibs | grep "^libVornTyxInterface $major $library" > /dev/null || fail "$library has no shlibs entry"

# The soname carries the header's major version.
header="$root/usr/include/vorntyx/VornTyxInterface.h"
header_major="$(sed -n 's/^#define TYX_VERSION_MAJOR \([0-9]*\)$/\1/p' "$header")"
soname="$(readelf -d "$root/usr/lib/$multiarch/libVornTyxInterface.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libVornTyxInterface.so.$header_major" ] || fail "soname $soname, header version $header_major"

# Desktop files.
desktop-file-validate "$root/usr/share/applications/$app.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "AppStream file"
mime="$build/package-mime"
rm -rf "$mime"
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/$app.xml" "$mime/packages/"
# The database is built in a scratch folder outside the search path, which it notes.
update-mime-database "$mime" > /dev/null 2>&1 || fail "session file type"
grep -qx 'application/x-vorntyx-session+xml' "$mime/types" || fail "session file type not in the database"
grep -q ':application/x-vorntyx-session+xml:\*\.Tyx-??:cs$' "$mime/globs2" || fail "session file extension not in the database"
rm -rf "$mime"
# The unpacked program's window, as the desktop sees it.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$top/scripts/check-window.sh" \
    "$root/usr/bin/VornTyxControlPanel" "$root/usr/share/applications/$app.desktop" || fail "the installed program's window"
gzip -dc "$root/usr/share/man/man1/VornTyxControlPanel.1.gz" | groff -man -Tutf8 -ww -z 2>&1 | grep . && fail "manual page"

# A C program finds the unpacked library both ways.
for mode in pkg-config cmake; do
    cmake -DMODE=$mode -DPREFIX="$root/usr" -DCLIENT_SOURCE="$top/tests/library/clients/tyx_client.c" \
        -DUNIT_FILE="$top/simulator/units/default.xml" -DWORK_DIR="$build/package-client-$mode" \
        -DCC=cc -DPKG_CONFIG=pkg-config -DVERSION="$major" -DINPUTS=14 -DOUTPUTS=12 \
        -P "$top/tests/library/RunInstalledClient.cmake" || fail "C client through $mode"
done

if command -v lintian > /dev/null; then
    # Errors fail the run; warnings are listed.
    lintian --fail-on error --allow-root "$(deb "$program")" "$(deb "$library")" "$(deb "$dev")" || fail "lintian"
else
    echo "lintian is not installed: the packages were not linted"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures package checks failed" >&2
    exit 1
fi
echo "Packages in $build: $(cd "$build" && ls ./*.deb | tr '\n' ' ')"
