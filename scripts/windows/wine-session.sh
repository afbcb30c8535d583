# Sourced by the Windows scripts: a Wine of its own under BUILD_DIR (prefix, HOME, XDG folders),
# quiet, without desktop integration.
#   wine_session_setup BUILD_DIR   exports the environment
#   wine_session_start             creates the prefix when missing and starts a wineserver that
#                                  holds no descriptor of the caller's (test discovery runs
#                                  programs under Wine while the build runs; a server that kept
#                                  the build's pipe open would make the build wait for it)
#   wine_session_stop              ends the wineserver

wine_session_setup() {
  local base
  base=$(realpath -m "$1")
  export WINEPREFIX="$base/wine/prefix"
  export HOME="$base/wine/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_RUNTIME_DIR="$base/wine/run"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  export WINEARCH=win64
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX" "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

wine_session_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init </dev/null >/dev/null 2>&1
  fi
  # Fails when a server for this prefix runs already, which is as good.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_session_stop() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
}
