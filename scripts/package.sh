#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages into build/package (or VORN_PACKAGE_BUILD) with the
# hardening flags of a Debian package build, and checks them:
#   - what each package holds (file lists) and says (control fields, dependencies,
#     maintainer scripts, the library's symbols file);
#   - hardening of the program and the library (readelf), the debug files of both;
#   - the udev rule and the AppStream modaliases against the product table, the desktop
#     entry, AppStream and MIME files, the manual page, the pkg-config file;
#   - the unpacked program's window, and C programs built against the unpacked library
#     through pkg-config and through CMake;
#   - lintian at --pedantic, with nothing left over;
#   - the packages installed into a fresh minimal Debian 12 (debootstrap, cached under
#     VORN_PACKAGE_CACHE), where the program must start on a simulated unit and draw text,
#     then purged;
#   - installed on this machine and purged again, which must leave it as it was
#     (VORN_PACKAGE_HOST_INSTALL=0 leaves this one out).
# Root, or sudo, is needed for the last two.
set -euo pipefail
source "$(dirname "$0")/env.sh"
bash "$top/scripts/install-deps.sh"
started=$SECONDS

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

build="${VORN_PACKAGE_BUILD:-$top/build/package}"
# The flags a Debian package build uses, every hardening feature on (bindnow too).
# CMake reads no CPPFLAGS, so they go with the compiler flags.
cd "$top"
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_SANITIZE=OFF \
    -DBUILD_TESTING=OFF -DVORN_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS"
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB)

version="$(sed -n 's/^project (VornTyx VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
major="${version%%.*}"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
app=com.vorn.TyxControlPanel
program=vorntyx-control-panel
library="libvorntyxinterface$major"
dev=libvorntyxinterface-dev
rule=vorntyx-udev
packages=("$rule" "$library" "$dev" "$program")
debug_packages=("$library-dbgsym" "$program-dbgsym")
program_file=usr/bin/VornTyxControlPanel
library_file="usr/lib/$multiarch/libVornTyxInterface.so.$version"

failures=0
fail()
{
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

deb()
{
    case "$1" in
        "$rule") echo "$build/${1}_${version}_all.deb" ;;
        *-dbgsym) echo "$build/${1}_${version}_${arch}.ddeb" ;;
        *) echo "$build/${1}_${version}_${arch}.deb" ;;
    esac
}
field() { dpkg-deb -f "$(deb "$1")" "$2"; }

#==============================================================================
# File lists: each package alone, then all together in one root for the checks below
# (the debug files in a root of their own, which the C clients do not search).
root="$build/package-root"
debug_root="$build/package-debug-root"
rm -rf "$root" "$debug_root"
mkdir -p "$root" "$debug_root"
for package in "${packages[@]}" "${debug_packages[@]}"; do
    [ -f "$(deb "$package")" ] || fail "no package $(deb "$package")"
done
[ "$failures" -eq 0 ] || exit 1
for package in "${packages[@]}"; do
    dpkg -x "$(deb "$package")" "$root"
done
for package in "${debug_packages[@]}"; do
    dpkg -x "$(deb "$package")" "$debug_root"
done

build_id() { readelf -n "$root/$1" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p'; }

expected_files()
{
    case "$1" in
        "$program")
            echo "$program_file"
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
            echo "$library_file"
            ;;
        "$rule")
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
        *-dbgsym)
            # The debug file under the binary's build id; the documentation is the package's own.
            local binary="$program_file" id
            [ "$1" = "$library-dbgsym" ] && binary="$library_file"
            id="$(build_id "$binary")"
            echo "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
            echo "usr/share/doc/$1"
            return
            ;;
    esac
    echo "usr/share/doc/$1/copyright"
    echo "usr/share/doc/$1/changelog.gz"
}

for package in "${packages[@]}" "${debug_packages[@]}"; do
    if ! diff -u <(expected_files "$package" | sort) \
        <(dpkg-deb -c "$(deb "$package")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort); then
        fail "$package holds other files than expected"
    fi
done

#==============================================================================
# Control fields. The rule is shared by every library version (>=); the header needs its
# very library (=); dpkg-shlibdeps found what the binaries link (libc6 and the rest).
expect_field()
{
    local package="$1" name="$2" pattern="$3" value
    value="$(field "$package" "$name")"
    grep -Eq -- "$pattern" <<< "$value" || fail "$package: $name is '$value', expected /$pattern/"
}
expect_no_field()
{
    [ -z "$(field "$1" "$2")" ] || fail "$1 has a $2 field: $(field "$1" "$2")"
}
juce_source="$(dpkg-query -W -f='${source:Package} (= ${source:Version})' juce-modules-source)"
udev_depends="$rule \(>= $version\)"

expect_field "$rule" Architecture '^all$'
expect_field "$rule" Multi-Arch '^foreign$'
expect_no_field "$rule" Depends
expect_field "$library" Multi-Arch '^same$'
expect_field "$library" Depends "(^|, )$udev_depends(,|$)"
expect_field "$library" Depends '(^|, )libc6 \(>='
[ "$(field "$library" Built-Using)" = "$juce_source" ] || fail "$library: Built-Using is not $juce_source"
expect_field "$library" Section '^libs$'
expect_field "$dev" Multi-Arch '^same$'
expect_field "$dev" Depends "^$library \(= $version\)$"
expect_field "$program" Depends "(^|, )$udev_depends(,|$)"
expect_field "$program" Depends '(^|, )libx11-6(,|$)'
expect_field "$program" Depends '(^|, )fontconfig-config(,|$)'
expect_field "$program" Depends '(^|, )fonts-dejavu-core \| fonts-freefont-ttf(,|$)'
expect_field "$program" Depends '(^|, )libfreetype6 \(>='
expect_field "$program" Recommends '^libxext6, libxcursor1, libxinerama1, libxrandr2$'
[ "$(field "$program" Built-Using)" = "$juce_source" ] || fail "$program: Built-Using is not $juce_source"
field "$program" Depends | grep -q "$library" && fail "$program depends on $library, which it does not link"
field "$program" Depends | grep -q libxrender && fail "$program depends on libxrender1, which it never loads"
for package in "${debug_packages[@]}"; do
    expect_field "$package" Depends "^${package%-dbgsym} \(= $version\)$"
    expect_field "$package" Section '^debug$'
done
expect_field "$library-dbgsym" Multi-Arch '^same$'

# Maintainer scripts: ldconfig by the trigger only; the rule package applies its rule.
control_files() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' '; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; }
[ "$(control_files "$library")" = "control md5sums shlibs symbols triggers " ] || fail "$library control files: $(control_files "$library")"
[ "$(control_file "$library" triggers)" = "activate-noawait ldconfig" ] || fail "$library does not run ldconfig by its trigger"
[ "$(control_file "$library" shlibs)" = "libVornTyxInterface $major $library (>= $version)" ] || fail "$library shlibs"
[ "$(control_files "$rule")" = "control md5sums postinst postrm " ] || fail "$rule control files: $(control_files "$rule")"
for package in "$dev" "$program"; do
    [ "$(control_files "$package")" = "control md5sums " ] || fail "$package control files: $(control_files "$package")"
done

#==============================================================================
# The product table, and what is generated from it: the udev rule's lines, the rule
# package's udevadm triggers and the AppStream modaliases.
table="$top/device/usb/UsbProducts.h"
vendor="$(sed -n 's/.*vendorId = 0x\([0-9a-fA-F]*\);.*/\1/p' "$table")"
products="$(sed -n 's/.*productIds {\(.*\)};.*/\1/p' "$table" | grep -o '0x[0-9a-fA-F]*' | sed 's/^0x//')"
hex4() { printf '%04x' "$((16#$1))"; }
[ -n "$vendor" ] && [ "$(wc -w <<< "$products")" -eq 5 ] || fail "cannot read five product ids from $table"
expected_rules=""
expected_modaliases=""
for product in $products; do
    expected_rules+="$(hex4 "$vendor") $(hex4 "$product")"$'\n'
    expected_modaliases+="usb:v$(hex4 "$vendor" | tr a-f A-F)p$(hex4 "$product" | tr a-f A-F)d*"$'\n'
done
diff -u <(printf '%s' "$expected_rules") \
    <(sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]*\)", ATTR{idProduct}=="\([0-9a-f]*\)", TAG+="uaccess"$/\1 \2/p' \
        "$root/usr/lib/udev/rules.d/70-vorntyx.rules") || fail "the udev rule against the product table"
diff -u <(printf '%s' "$expected_modaliases") \
    <(sed -n 's|^ *<modalias>\(.*\)</modalias>$|\1|p' "$root/usr/share/metainfo/$app.metainfo.xml") \
    || fail "the AppStream modaliases against the product table"
for script in postinst postrm; do
    control_file "$rule" "$script" > "$build/rule-$script"
    sh -n "$build/rule-$script" || fail "$rule $script is no shell script"
    diff -u <(for product in $products; do hex4 "$product"; echo; done) \
        <(sed -n 's/^ *for product in \(.*\); do$/\1/p' "$build/rule-$script" | tr ' ' '\n') \
        || fail "$rule $script triggers other products than the table's"
    grep -q "idVendor=$(hex4 "$vendor") " "$build/rule-$script" || fail "$rule $script: vendor id"
done
rm -f "$build"/rule-post*

#==============================================================================
# The library's symbols: the shipped file lists exactly what the packaged library exports.
control_file "$library" symbols > "$build/symbols.shipped"
[ "$(grep -c '^ TYX_[A-Za-z]*@Base ' "$build/symbols.shipped")" -eq 28 ] || fail "$library symbols: not 28 TYX_ functions"
(cd "$build" && dpkg-gensymbols -q -c4 -p"$library" -v"$version" -e"$root/$library_file" \
    -I"$top/packaging/debian/symbols" -O"$build/symbols.packaged") || fail "$library exports other symbols than its symbols file"
diff -u "$build/symbols.packaged" "$build/symbols.shipped" || fail "$library ships another symbols file than its library's"
rm -f "$build"/symbols.*

#==============================================================================
# Hardening of both binaries, and their debug files.
# Each readelf output is read whole: grep -q would end the pipe early and fail it.
for binary in "$program_file" "$library_file"; do
    file="$root/$binary"
    dynamic="$(readelf -dW "$file")"
    segments="$(readelf -lW "$file" 2> /dev/null)"
    symbols="$(readelf --dyn-syms -W "$file")"
    sections="$(readelf -SW "$file")"
    grep -Eq '\(FLAGS\).*BIND_NOW|\(BIND_NOW\)' <<< "$dynamic" || fail "$binary: not linked with -z now"
    grep -q GNU_RELRO <<< "$segments" || fail "$binary: no RELRO"
    grep -q ' __stack_chk_fail' <<< "$symbols" || fail "$binary: no stack protector"
    grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<< "$symbols" || fail "$binary: no _FORTIFY_SOURCE functions"
    grep -q ' \.debug_info ' <<< "$sections" && fail "$binary: not stripped"
    grep -q ' \.gnu_debuglink ' <<< "$sections" || fail "$binary: no link to its debug file"
    id="$(build_id "$binary")"
    grep -q ' \.debug_info ' <<< "$(readelf -SW "$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2> /dev/null)" \
        || fail "$binary: its debug file holds no debug information"
done
grep -q 'Type: *DYN' <<< "$(readelf -hW "$root/$program_file")" || fail "the program is not position-independent"

#==============================================================================
# Desktop files.
# Its one hint, more than one main category, is for Settings, which HardwareSettings
# belongs under, beside Audio, which needs AudioVideo.
desktop-file-validate "$root/usr/share/applications/$app.desktop" || fail "desktop entry"
# Its one pedantic note, cid-contains-uppercase-letter, is for the id that the desktop
# entry, the D-Bus name and the icon share.
appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml" || fail "AppStream file"
diff -u <(sed -n 's/^Categories=//p' "$root/usr/share/applications/$app.desktop" | tr ';' '\n' | grep . | sort) \
    <(sed -n 's|^ *<category>\(.*\)</category>$|\1|p' "$root/usr/share/metainfo/$app.metainfo.xml" | sort) \
    || fail "AppStream categories differ from the desktop entry's"
grep -q '<release version="'"$version"'".*>' "$root/usr/share/metainfo/$app.metainfo.xml" \
    && grep -q '<description>' <<< "$(sed -n '/<release /,/<\/release>/p' "$root/usr/share/metainfo/$app.metainfo.xml")" \
    || fail "AppStream: the release has no description"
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
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$top/scripts/check-window.sh" \
    "$root/$program_file" "$root/usr/share/applications/$app.desktop" || fail "the installed program's window"
gzip -dc "$root/usr/share/man/man1/VornTyxControlPanel.1.gz" | groff -man -Tutf8 -ww -z 2>&1 | grep . && fail "manual page"
grep -q '^\.SH "\?EXIT STATUS' <<< "$(gzip -dc "$root/usr/share/man/man1/VornTyxControlPanel.1.gz")" || fail "manual page: no EXIT STATUS"

#==============================================================================
# pkg-config: the prefix written plainly, no -L on the system's library folder.
pc="$root/usr/lib/$multiarch/pkgconfig/VornTyxInterface.pc"
grep -qx 'prefix=/usr' "$pc" || fail "pkg-config: $(grep '^prefix=' "$pc")"
flags="$(PKG_CONFIG_PATH="${pc%/*}" pkg-config --cflags --libs VornTyxInterface)"
[ "$(echo $flags)" = "-I/usr/include/vorntyx -lVornTyxInterface" ] || fail "pkg-config gives: $flags"

# A C program finds the unpacked library both ways.
for mode in pkg-config cmake; do
    cmake -DMODE=$mode -DPREFIX="$root/usr" -DSYSROOT="$root" -DCLIENT_SOURCE="$top/tests/library/clients/tyx_client.c" \
        -DUNIT_FILE="$top/simulator/units/default.xml" -DWORK_DIR="$build/package-client-$mode" \
        -DCC=cc -DPKG_CONFIG=pkg-config -DVERSION="$major" -DINPUTS=14 -DOUTPUTS=12 \
        -P "$top/tests/library/RunInstalledClient.cmake" || fail "C client through $mode"
done

#==============================================================================
# lintian: nothing at any level, pedantic and experimental included.
all_files=()
for package in "${packages[@]}" "${debug_packages[@]}"; do
    all_files+=("$(deb "$package")")
done
lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
    --allow-root "${all_files[@]}" || fail "lintian"
debs=()
for package in "${packages[@]}"; do
    debs+=("$(deb "$package")")
done

#==============================================================================
# A fresh minimal Debian 12: the packages and what they depend on (no recommends), and
# the program must draw text on a simulated unit. The base system comes from the
# Debian mirror apt already uses, and is kept for a week under the cache folder.
cache="${VORN_PACKAGE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorntyx-package}"
fresh="$build/fresh-debian"
xvfb=""
running=""
cleanup()
{
    [ -n "$running" ] && kill "$running" 2> /dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null
    if mountpoint -q "$fresh/proc" 2> /dev/null; then
        $sudo umount "$fresh/proc"
    fi
    return 0
}
trap cleanup EXIT

mirror_of() { apt-cache policy | sed -n "s|^ *[0-9]* \([a-z]*://[^ ]*\) $1/main $arch Packages\$|\1|p" | head -1; }
mirror="$(mirror_of bookworm)"
mirror="${mirror:-http://deb.debian.org/debian}"
base="$cache/bookworm-minbase-$arch.tar"
mkdir -p "$cache/archives"
if [ ! -f "$base" ] || [ -n "$(find "$base" -mtime +6)" ]; then
    echo "== debootstrap --variant=minbase bookworm from $mirror into $base"
    new_root="$(mktemp -d "$cache/root.XXXXXX")"
    $sudo debootstrap --variant=minbase bookworm "$new_root" "$mirror" > "$new_root.log" 2>&1 \
        || { tail -20 "$new_root.log" >&2; exit 1; }
    $sudo tar -C "$new_root" -cf "$new_root.tar" .
    $sudo rm -rf "$new_root" "$new_root.log"
    mv "$new_root.tar" "$base"
fi
cleanup
$sudo rm -rf "$fresh"
mkdir -p "$fresh"
$sudo tar -C "$fresh" -xf "$base"
{
    echo "deb $mirror bookworm main"
    for suite in bookworm-updates bookworm-security; do
        uri="$(mirror_of "$suite")"
        [ -n "$uri" ] && echo "deb $uri $suite main"
    done
} | $sudo tee "$fresh/etc/apt/sources.list" > /dev/null
$sudo cp /etc/resolv.conf "$fresh/etc/resolv.conf"
# No services start in the chroot.
printf '#!/bin/sh\nexit 101\n' | $sudo tee "$fresh/usr/sbin/policy-rc.d" > /dev/null
$sudo chmod 755 "$fresh/usr/sbin/policy-rc.d"
$sudo mount -t proc proc "$fresh/proc"
$sudo mkdir -p "$fresh/tmp/packages" "$fresh/tmp/units" "$fresh/tmp/home"
$sudo cp "${debs[@]}" "$fresh/tmp/packages/"
$sudo cp "$top/simulator/units/default.xml" "$fresh/tmp/units/"
$sudo cp -n "$cache/archives/"*.deb "$fresh/var/cache/apt/archives/" 2> /dev/null || true
in_fresh() { $sudo chroot "$fresh" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_fresh apt-get -q update > "$build/fresh-apt.log" 2>&1 || { cat "$build/fresh-apt.log" >&2; exit 1; }
in_fresh apt-get install -y -q --no-install-recommends $(for d in "${debs[@]}"; do echo "/tmp/packages/${d##*/}"; done) \
    >> "$build/fresh-apt.log" 2>&1 || { cat "$build/fresh-apt.log" >&2; exit 1; }
cp -n "$fresh/var/cache/apt/archives/"*.deb "$cache/archives/" 2> /dev/null || true

exec 5> "$build/fresh-display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset > "$build/fresh-xvfb.log" 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 50); do
    [ -s "$build/fresh-display" ] && break
    sleep 0.1
done
display=":$(cat "$build/fresh-display")"

# The number of colours in the menu bar's left part (File, Window, Help): a few for its
# background alone, many where text is drawn on it with antialiasing.
menu_colours()
{
    local window="" shot="$build/fresh-$1.png"
    # Not through in_fresh: $! must be the program (chroot and env exec it), not a subshell.
    $sudo chroot "$fresh" env -i PATH=/usr/bin:/bin HOME=/tmp/home DISPLAY="$display" VORNTYX_SIMULATOR=/tmp/units \
        VornTyxControlPanel > "$build/fresh-$1.log" 2>&1 &
    running=$!
    for _ in $(seq 100); do
        window="$(DISPLAY="$display" xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Vorn Tyx-AT".*/\1/p' | head -1)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    if [ -z "$window" ]; then
        echo "no main window" >&2
        cat "$build/fresh-$1.log" >&2
        echo 0
    else
        sleep 1
        DISPLAY="$display" import -window "$window" "$shot"
        convert "$shot" -crop 200x22+0+0 +repage -format '%k' info:
    fi
    kill "$running"
    wait "$running" || true
    running=""
}
with_text="$(menu_colours fonts)"
echo "fresh Debian 12: the menu bar has $with_text colours"
[ "$with_text" -ge 32 ] || fail "the program draws no text on a fresh Debian 12 (see $build/fresh-fonts.png)"
# The same without the font configuration must look blank to this check, or it proves nothing.
$sudo mv "$fresh/etc/fonts/fonts.conf" "$fresh/etc/fonts/fonts.conf.hidden"
without_text="$(menu_colours no-fonts)"
$sudo mv "$fresh/etc/fonts/fonts.conf.hidden" "$fresh/etc/fonts/fonts.conf"
echo "without /etc/fonts/fonts.conf: $without_text colours"
[ "$without_text" -lt 32 ] || fail "the text check cannot tell text from none"

in_fresh apt-get purge -y -q "${packages[@]}" >> "$build/fresh-apt.log" 2>&1 || fail "purge on a fresh Debian 12"
[ ! -e "$fresh/usr/lib/udev/rules.d/70-vorntyx.rules" ] || fail "the udev rule is left after a purge"
left="$(in_fresh dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2> /dev/null | grep -v '^un ' || true)"
[ -z "$left" ] || fail "left after a purge: $left"
cleanup
xvfb=""
$sudo rm -rf "$fresh"

#==============================================================================
# Installed here and purged again, the machine is as it was: the same packages in the
# same states, and the same files in /etc, /usr and dpkg's own folder.
state()
{
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | sort
    find /etc /usr /var/lib/dpkg/info -xdev \( -type f -o -type l \) 2> /dev/null | sort
}
if [ "${VORN_PACKAGE_HOST_INSTALL:-1}" = "0" ]; then
    echo "VORN_PACKAGE_HOST_INSTALL=0: not installed on this machine"
elif dpkg-query -W -f='${db:Status-Abbrev}\n' "${packages[@]}" 2> /dev/null | grep -qv '^un'; then
    echo "Some of the packages are installed on this machine already: not installed and purged here"
else
    state > "$build/host-before"
    before_packages="$(dpkg-query -W -f='${binary:Package}\n' | sort)"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q -o DPkg::Lock::Timeout=300 --no-install-recommends "${debs[@]}" > "$build/host-apt.log" 2>&1 \
        || { cat "$build/host-apt.log" >&2; fail "install on this machine"; }
    # What apt brought along goes again with the packages.
    added="$(comm -13 <(echo "$before_packages") <(dpkg-query -W -f='${binary:Package}\n' | sort))"
    echo "installed here: $(echo $added)"

    [ "$(VornTyxControlPanel --version)" = "Vorn Tyx Control Panel ${version%.*}" ] || fail "installed program: --version"
    [ -f /usr/lib/udev/rules.d/70-vorntyx.rules ] || fail "installed: no udev rule"
    grep -q "libVornTyxInterface.so.$major " <<< "$(/sbin/ldconfig -p)" || fail "installed: ldconfig does not know the library"
    [ "$(echo $(pkg-config --cflags --libs VornTyxInterface))" = "-I/usr/include/vorntyx -lVornTyxInterface" ] \
        || fail "installed: pkg-config gives $(pkg-config --cflags --libs VornTyxInterface)"
    client="$build/host-client"
    rm -rf "$client"
    mkdir -p "$client/units"
    cp "$top/simulator/units/default.xml" "$client/units/"
    # shellcheck disable=SC2046
    cc -std=c99 -pedantic -Wall -Wextra -Werror "$top/tests/library/clients/tyx_client.c" \
        $(pkg-config --cflags --libs VornTyxInterface) -o "$client/tyx_client" \
        && VORNTYX_SIMULATOR="$client/units" "$client/tyx_client" 14 12 > /dev/null \
        || fail "a C client of the installed library"
    rm -rf "$client"

    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -q -o DPkg::Lock::Timeout=300 $added >> "$build/host-apt.log" 2>&1 \
        || { cat "$build/host-apt.log" >&2; fail "purge on this machine"; }
    diff -u "$build/host-before" <(state) || fail "install and purge left this machine changed"
    rm -f "$build/host-before"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures package checks failed" >&2
    exit 1
fi
echo "Packages in $build: $(cd "$build" && ls ./*.deb ./*.ddeb | tr '\n' ' ')"
echo "package.sh: $((SECONDS - started)) s"
