# Sourced by the scripts that run window sessions under an X server of their
# own (tests/e2e/start_signals.sh, bench/midi/stop_in_burst.sh):
#
#   . scripts/own-display.sh
#   trap own_display_stop EXIT
#   own_display_start "$work" || { echo "...: Xvfb did not start"; exit 1; }
#
# own_display_start FOLDER starts an Xvfb that picks a free display number
# (written to FOLDER/display) and exports DISPLAY for it, with a session that
# reads no settings of the machine's user (HOME=FOLDER, no XDG_CONFIG_HOME)
# and plays on no sound device (SDL_AUDIODRIVER=dummy). The server keeps its
# state when its last client leaves (-noreset): one that starts afresh drops
# a connection that comes in meanwhile, and these scripts start one program
# after another. False when it did not start within ten seconds.
# own_display_stop ends it (safe to call when none was started).
own_display_pid=
own_display_start() {
  local folder=$1
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$folder/display" 2>/dev/null &
  own_display_pid=$!
  for _ in $(seq 200); do [ -s "$folder/display" ] && break; sleep 0.05; done
  [ -s "$folder/display" ] || return 1
  DISPLAY=":$(head -n1 "$folder/display")"
  HOME=$folder
  SDL_AUDIODRIVER=dummy
  export DISPLAY HOME SDL_AUDIODRIVER
  unset XDG_CONFIG_HOME
}
own_display_stop() {
  [ -n "$own_display_pid" ] && kill "$own_display_pid" 2>/dev/null && wait "$own_display_pid" 2>/dev/null
  own_display_pid=
}
