#!/usr/bin/env bash
# Installs from the build folder as users and distributions do, each time into a temporary folder:
#   per-user  cmake --install into a temporary HOME: every file in its place and none outside that home; the
#             installed VST3 and LV2 load through JUCE's hosting from there; the uninstall, run by a user who is
#             not root, removes exactly what the install put there, keeps the user's own presets and a factory
#             preset the user changed, and leaves nothing else behind
#   staged    cmake --install --prefix /usr with DESTDIR: exactly the system-wide tree
#   package   cpack -G DEB: brimvale_<version>_amd64.deb holds that tree (dpkg-deb -c), carries the version, a
#             description and the library dependencies dpkg-shlibdeps found, and lintian finds no error and no
#             warning in it;
#             unpacked (dpkg-deb -x), lv2ls lists its LV2 and its binaries hold no hosting code
# Usage: install.sh per-user|staged|package BUILD_DIR SOURCE_DIR VERSION LV2_URI HOST_TEST_PROGRAM
set -euo pipefail

mode="$1"
build="$2"
source="$3"
version="$4"
lv2_uri="$5"
host_tests="$6"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install test ($mode): $*" >&2
    exit 1
}

# The files below a folder, one relative path a line, sorted.
files_below() {
    (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort)
}

# Fails unless the files below folder are exactly the expected list (given on stdin).
expect_files() {
    local folder="$1"
    LC_ALL=C sort >"$work/expected"
    files_below "$folder" >"$work/found"
    if ! diff -u "$work/expected" "$work/found" >"$work/difference"; then
        cat "$work/difference" >&2
        fail "the files below $folder are not the expected ones (- missing, + unexpected)"
    fi
}

factory_presets() {
    (cd "$build/factory-presets" && ls -1 -- *.tvp)
}

# The system-wide tree below a prefix, relative to the folder that holds it.
system_tree() {
    local prefix="$1"
    printf '%s\n' "$prefix/bin/Brimvale" "$prefix/bin/brimvale-render" \
        "$prefix/lib/vst3/Brimvale.vst3/Contents/x86_64-linux/Brimvale.so" \
        "$prefix/lib/lv2/Brimvale.lv2/dsp.ttl" "$prefix/lib/lv2/Brimvale.lv2/libBrimvale.so" \
        "$prefix/lib/lv2/Brimvale.lv2/manifest.ttl" "$prefix/lib/lv2/Brimvale.lv2/ui.ttl" \
        "$prefix/share/doc/brimvale/changelog.gz" "$prefix/share/doc/brimvale/copyright" \
        "$prefix/share/man/man1/Brimvale.1.gz" "$prefix/share/man/man1/brimvale-render.1.gz"
    factory_presets | sed "s|^|$prefix/share/Tavrel Audio/presets/Brimvale/|"
}

expect_no_hosting_code() {
    bash "$source/tests/shipped/no-hosting-code.sh" "$@" --control "$host_tests" >/dev/null ||
        fail "an installed binary holds plug-in hosting code"
}

per_user() {
    local home="$work/home"
    local presets="$home/.local/share/Tavrel Audio/presets/Brimvale"
    mkdir -p "$home"

    # A normal user gets the per-user layout from the plain command; root asks for it by its prefix.
    local install=(cmake --install "$build")
    if [ "$(id -u)" -eq 0 ]; then
        install+=(--prefix "$home/.local")
    fi
    env -u XDG_DATA_HOME -u DESTDIR HOME="$home" "${install[@]}" >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "the install failed"; }
    grep -q "per-user install:" "$work/install.log" || fail "the install did not report a per-user install"

    {
        printf '%s\n' .local/bin/Brimvale .local/bin/brimvale-render \
            ".local/share/Tavrel Audio/Brimvale/installed-files.txt" \
            .local/share/man/man1/Brimvale.1.gz .local/share/man/man1/brimvale-render.1.gz \
            .lv2/Brimvale.lv2/dsp.ttl .lv2/Brimvale.lv2/libBrimvale.so .lv2/Brimvale.lv2/manifest.ttl \
            .lv2/Brimvale.lv2/ui.ttl .vst3/Brimvale.vst3/Contents/x86_64-linux/Brimvale.so
        factory_presets | sed "s|^|.local/share/Tavrel Audio/presets/Brimvale/|"
    } | expect_files "$home"
    while IFS= read -r name; do
        cmp -s "$build/factory-presets/$name" "$presets/$name" || fail "the factory preset $name differs"
    done < <(factory_presets)
    # What the install wrote lies in that home only, so no step of it needed root.
    if cut -c67- "$home/.local/share/Tavrel Audio/Brimvale/installed-files.txt" | grep -v "^$home/"; then
        fail "the install wrote outside the user's home"
    fi

    [ "$("$home/.local/bin/brimvale-render" --version)" = "brimvale-render $version" ] ||
        fail "the installed renderer does not run or reports another version"
    BRIMVALE_VST3_BUNDLE="$home/.vst3/Brimvale.vst3" BRIMVALE_LV2_BUNDLE="$home/.lv2/Brimvale.lv2" "$host_tests" \
        --gtest_filter='HostVST3.LoadsWithItsParametersLatencyAndLayouts:HostLV2.LoadsWithItsParametersAudioAndLatencyPorts' \
        >"$work/host.log" 2>&1 || { cat "$work/host.log" >&2; fail "the installed plug-ins do not load"; }
    grep -q "PASSED  ] 2 tests" "$work/host.log" || { cat "$work/host.log" >&2; fail "the host tests did not run"; }

    # The uninstall needs nothing from the build and no root; as root, it runs as the user "nobody" on a copy
    # of its scripts. With no prefix it takes a user's own install: the same rule that made the install per-user.
    mkdir -p "$work/scripts"
    cp "$source/cmake/Uninstall.cmake" "$source/cmake/InstallLayout.cmake" "$work/scripts/"
    uninstall() {
        if [ "$(id -u)" -eq 0 ]; then
            chmod 755 "$work"
            chown -R nobody "$home"
            (cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups \
                env -u XDG_DATA_HOME -u DESTDIR HOME="$home" cmake -P "$work/scripts/Uninstall.cmake")
        else
            (cd / && env -u XDG_DATA_HOME -u DESTDIR HOME="$home" cmake -P "$work/scripts/Uninstall.cmake")
        fi >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log" >&2; fail "the uninstall failed"; }
    }

    printf 'Brimvale\n0\n' >"$presets/Mine.tvp"
    printf 'Brimvale\n0\n' >"$presets/Tape Wash.tvp"
    uninstall
    printf '%s\n' ".local/share/Tavrel Audio/presets/Brimvale/Mine.tvp" \
        ".local/share/Tavrel Audio/presets/Brimvale/Tape Wash.tvp" | expect_files "$home"

    # Installed and uninstalled again, with no file of the user's, nothing is left but empty standard folders.
    rm "$presets/Mine.tvp" "$presets/Tape Wash.tvp"
    env -u XDG_DATA_HOME -u DESTDIR HOME="$home" "${install[@]}" >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "the second install failed"; }
    uninstall
    expect_files "$home" </dev/null
    local left
    left="$(cd "$home" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')"
    [ "$left" = ".local .local/bin .local/share .lv2 .vst3 " ] || fail "the uninstall left folders behind: $left"
    echo "install test ($mode): installed, loaded and uninstalled in a temporary home"
}

staged() {
    DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "the staged install failed"; }
    grep -q "system-wide install staged in $work/stage:" "$work/install.log" ||
        fail "the install did not report a staged system-wide install"
    system_tree usr | expect_files "$work/stage"
    [ -x "$work/stage/usr/bin/Brimvale" ] && [ -x "$work/stage/usr/bin/brimvale-render" ] ||
        fail "the programs are not executable"
    echo "install test ($mode): the system-wide tree under DESTDIR"
}

package() {
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    local deb="$work/package/brimvale_${version}_amd64.deb"
    [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/package")"

    # dpkg-deb -c: permissions, owner, size, date, time, then the name (which may hold spaces).
    dpkg-deb -c "$deb" >"$work/contents"
    grep -v '^d' "$work/contents" | sed -E 's/^([^ ]+ +){5}//' >"$work/listed"
    mkdir -p "$work/listed-tree"
    while IFS= read -r path; do
        mkdir -p "$(dirname "$work/listed-tree/$path")"
        touch "$work/listed-tree/$path"
    done <"$work/listed"
    system_tree usr | expect_files "$work/listed-tree"
    if awk '{ print $2 }' "$work/contents" | grep -v '^root/root$'; then
        fail "files in the package are not owned by root"
    fi

    [ "$(dpkg-deb -f "$deb" Package)" = "brimvale" ] || fail "the package name is not brimvale"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package version is not $version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "amd64" ] || fail "the package is not for amd64"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the package has no description"
    local depends
    depends="$(dpkg-deb -f "$deb" Depends)"
    for library in libc6 libstdc++6 libfreetype6 libasound2; do
        [[ "$depends" == *"$library ("* ]] || fail "the dependencies ($depends) miss $library"
    done

    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log" >&2; fail "lintian reports errors or warnings"; }
    sed 's/^/    lintian: /' "$work/lintian.log"

    dpkg-deb -x "$deb" "$work/root"
    [ "$(LV2_PATH="$work/root/usr/lib/lv2" lv2ls)" = "$lv2_uri" ] || fail "lv2ls does not list the packaged LV2"
    expect_no_hosting_code "$work/root/usr/lib/vst3/Brimvale.vst3/Contents/x86_64-linux/Brimvale.so" \
        "$work/root/usr/lib/lv2/Brimvale.lv2/libBrimvale.so" "$work/root/usr/bin/Brimvale" \
        "$work/root/usr/bin/brimvale-render"
    echo "install test ($mode): $(basename "$deb"), Depends: $depends"
}

case "$mode" in
    per-user) per_user ;;
    staged) staged ;;
    package) package ;;
    *) fail "unknown mode; use per-user, staged or package" ;;
esac
