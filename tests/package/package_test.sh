#!/usr/bin/env bash
# Builds the Debian package with CPack, unpacks it into a temporary root and runs the
# programs from there. Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=${1:?build folder}
version=${2:?version}
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/morvane_*_amd64.deb "$work"/out/morvane_*.deb 2>/dev/null | head -1)
[ -f "$deb" ] || { echo "no package made"; cat "$work/cpack.log"; exit 1; }
dpkg-deb -x "$deb" "$work/root"

fail=0
for file in usr/bin/morvane usr/bin/morvane-cli usr/share/applications/morvane.desktop \
            usr/share/icons/hicolor/48x48/apps/morvane.png usr/share/icons/hicolor/256x256/apps/morvane.png \
            usr/share/man/man1/morvane-cli.1 usr/share/metainfo/morvane.metainfo.xml \
            usr/share/bash-completion/completions/morvane-cli usr/share/zsh/vendor-completions/_morvane-cli \
            usr/share/fish/vendor_completions.d/morvane-cli.fish; do
  [ -f "$work/root/$file" ] || { echo "missing in the package: /$file"; fail=1; }
done

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libjpeg62-turbo zlib1g libwmf-0.2-7 librsvg2-2 fonts-urw-base35; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || { echo "not declared: $dep (Depends: $depends)"; fail=1; }
done

for program in morvane-cli morvane; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/$program" --version)
  [ "$out" = "$program $version" ] || { echo "$program --version said '$out', not '$program $version'"; fail=1; }
done
# The installed program finds its SVG renderer where the package puts it.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="3"/>' >"$work/p.svg"
"$work/root/usr/bin/morvane-cli" decode "$work/p.svg" "$work/p.bmp" || { echo "the packaged program cannot draw SVG"; fail=1; }
# The bash completion loads and offers the commands.
words=$(bash -c 'source "$1"; COMP_WORDS=(morvane-cli e); COMP_CWORD=1; _morvane_cli; echo "${COMPREPLY[*]}"' _ \
  "$work/root/usr/share/bash-completion/completions/morvane-cli")
[ "$words" = "extract" ] || { echo "bash completion of 'morvane-cli e' gave '$words'"; fail=1; }
exit $fail
