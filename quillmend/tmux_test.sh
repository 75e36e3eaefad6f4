#!/bin/sh
# The program in a terminal, as a person uses it: keys typed into the field
# are fixed, and the undo chord (Control+Option+Z, sent as Alt+Control+Z)
# brings the word back; the first words typed while its settings window is
# in front are fixed too; started without permission, it waits for it.
set -eu
prog=$1
command -v tmux >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
base="qmd-test-$$"
sock=$base
cleanup() {
  for s in "$base" "$base-w" "$base-b"; do tmux -L "$s" kill-server 2>/dev/null || true; done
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

# Before typing into the editor while the window is in front: the undo chord
# pressed in the window (nothing to undo) has the program look at the front
# application just then, and see its window, as half a second after the
# window came to the front what it saw before is too old to be kept. So the
# first key comes well within the 400 ms in which it still sees its window.
look_at_window() {
  await 'Front app: Quillmend (its window is in the browser; typing goes to TextEdit)'
  sleep 0.5
  tmux -L "$sock" send-keys -t qmd M-C-z
}

# Each start below has a server of its own: the last one exits with its last
# session, and a new session may reach it while it is going away. One copy
# runs per data folder, so the last must have ended.
next_start() {
  tmux -L "$sock" kill-server
  await_end "$pid"
  sock="$1"
}

# Started as a new user starts it, with its settings window opened at start
# and in front (no browser here): the first keys typed go into the editor,
# and the first words are fixed like any others, none lost or out of order.
# The first key waits for a person's click into the editor, which the
# program sees within 400 ms.
next_start "$base-w"
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 120 -y 30 \
  "exec env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color BROWSER=true '$prog'"
pid=$(tmux -L "$sock" display-message -p -t qmd '#{pane_pid}')
look_at_window
tmux -L "$sock" send-keys -t qmd -l 'I recieve teh letter from my freind and i think its definately wierd '
await '^ > I receive the letter from my friend and I think its definitely weird ▏$'
await 'On · 6 fixed since it started'
# "Open Quillmend…" brings the window back to the front; then typing at a
# person's pace, a key every 150 ms.
tmux -L "$sock" send-keys -t qmd F2
await '▸ Open Quillmend…'
tmux -L "$sock" send-keys -t qmd Enter
look_at_window
for k in t e h Space f r e i n d Space; do
  tmux -L "$sock" send-keys -t qmd "$k"
  sleep 0.15
done
await '^ > I receive .* weird the friend ▏$'
await 'On · 8 fixed since it started'

# Started without Accessibility permission, it waits until the user grants it
# (F9 here), then fixes typing.
next_start "$base-b"
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 120 -y 30 \
  "env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color '$prog' --background --untrusted"
await 'Waiting for permission'
tmux -L "$sock" send-keys -t qmd F9
await 'On · 0 fixed since it started'
tmux -L "$sock" send-keys -t qmd t e h Space
await '^ > the ▏$'
echo "ok"
