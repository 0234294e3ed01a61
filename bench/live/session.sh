# What the live benchmarks share (sourced): the player and module to use, an
# X server of their own, and the clean-up of both on any way out.
#   NAME=script-name NEEDS="more tools"; source bench/live/session.sh PLAYER MODULE
# Sets player, module, DISPLAY, player_pid (for the caller to fill: the
# processes to end on the way out, separated by spaces) and tmp.
player=${1:-build/app/vozivezivu}
module=${2:-../shared/modules/mindflux.rad}
for tool in Xvfb ${NEEDS:-}; do
  command -v "$tool" >/dev/null || { echo "$NAME: needs $tool" >&2; exit 1; }
done
[ -x "$player" ] || { echo "$NAME: no player at $player" >&2; exit 1; }
[ -f "$module" ] || { echo "$NAME: no module at $module" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb_pid=
player_pid=
cleanup() {
  # shellcheck disable=SC2086
  [ -n "$player_pid" ] && kill $player_pid 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server writes its display number to the pipe once it takes clients;
# -noreset keeps it up between the sessions of one run.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 800x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$dfd" number || { echo "$NAME: Xvfb did not start" >&2; exit 1; }
exec {dfd}<&-
export DISPLAY=":$number"
