#!/bin/sh
# The program in a terminal, as a person uses it: keys typed into the field
# are fixed, and the undo chord (Control+Option+Z, sent as Alt+Control+Z)
# brings the word back.
set -eu
prog=$1
command -v tmux >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
sock="qmd-test-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  tmux -L "$sock-b" kill-server 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

# exec: the pane's process is the program itself, so its end can be awaited.
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 120 -y 30 \
  "exec env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color '$prog' --background"
pid=$(tmux -L "$sock" display-message -p -t qmd '#{pane_pid}')

# Waits until the process has ended (or is a zombie, which holds nothing).
await_end() {
  i=0
  while [ "$i" -lt 100 ]; do
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
    case "$state" in '' | Z) return 0 ;; esac
    sleep 0.1
    i=$((i + 1))
  done
  echo "The program $1 did not end"
  exit 1
}

# Waits for a line of the pane to match; the program answers in well under
# a second, the limit only keeps a broken run from hanging.
await() {
  i=0
  while [ "$i" -lt 300 ]; do
    if tmux -L "$sock" capture-pane -p -t qmd | grep -q -- "$1"; then return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "The pane never showed: $1"
  tmux -L "$sock" capture-pane -p -t qmd
  exit 1
}

await 'On · 0 fixed since it started'
tmux -L "$sock" send-keys -t qmd t e h Space
await '^ > the ▏$'
await 'On · 1 fixed since it started'
tmux -L "$sock" send-keys -t qmd M-C-z
await '^ > teh ▏$'

# Started without Accessibility permission, it waits until the user grants it
# (F9 here), then fixes typing. A server of its own: the first one exits with
# its last session, and a new session may reach it while it is going away.
# One copy runs per data folder, so the first must have ended.
tmux -L "$sock" kill-server
await_end "$pid"
sock="$sock-b"
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 120 -y 30 \
  "env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color '$prog' --background --untrusted"
await 'Waiting for permission'
tmux -L "$sock" send-keys -t qmd F9
await 'On · 0 fixed since it started'
tmux -L "$sock" send-keys -t qmd t e h Space
await '^ > the ▏$'
echo "ok"
