# shellcheck shell=bash
# Shared by scripts/test-windows and scripts/package-windows (sourced, not
# run): the Wine set-up of the Windows suite and of the packaging.
#
#   wine_setup BUILD_DIR   exports what Wine needs: the caller's WINEPREFIX
#                          when given, else a prefix of the build's own
#                          (BUILD_DIR/wine-prefix), so a developer's Wine setup
#                          stays untouched; no debug noise; no .NET or Gecko
#                          installers; a UTF-8 locale, which Wine needs to name
#                          Unix files beyond ASCII (a fresh Debian sets none)
#   wine_server_start LOG  starts a persistent Wine server for the prefix
#                          unless one runs there already (a developer's),
#                          which is then used as it is; its output goes to LOG
#   wine_server_stop       ends the server only if wine_server_start started it
#
# The server starts with its input and output elsewhere: Wine's helper
# processes would otherwise hold a caller's output pipe open and stall it.

# The 64-bit Wine loader, for the scripts that source this file.
# shellcheck disable=SC2034
WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
wine_server_started=

wine_setup() {
  export WINEPREFIX=${WINEPREFIX:-$1/wine-prefix}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  unset LANGUAGE
  mkdir -p "$WINEPREFIX"
}

wine_server_start() {
  # Status 0: started here; 2: one runs for this prefix already.
  if "$WINESERVER" -p </dev/null >"$1" 2>&1; then
    wine_server_started=1
  fi
}

wine_server_stop() {
  if [ -n "$wine_server_started" ]; then
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    wine_server_started=
  fi
}
