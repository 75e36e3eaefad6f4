#!/bin/bash
# The program started as a person starts it: the settings window's address
# it shows serves the page, and the JSON interface answers with the key and
# refuses without it. Then, with a stand-in opener: the window opened again
# while the window's connection and a client's half-sent request are open
# hands the opener nothing of the program's, and a fresh page when the last
# one's folder was removed; after Quit both connections end and the page is
# gone.
set -eu
prog=$1
command -v tmux >/dev/null 2>&1 || exit 77
command -v curl >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
sock="qmd-window-$$"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT INT TERM

# No browser: the address is only shown. exec: the pane's process is the
# program itself, so its end can be awaited.
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 200 -y 30 \
  "exec env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color BROWSER=true '$prog' 2>'$home/err'"
pid=$(tmux -L "$sock" display-message -p -t qmd '#{pane_pid}')

# The program answers in well under a second; the limit only keeps a broken
# run from hanging.
i=0
url=""
while [ "$i" -lt 300 ]; do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?k=[0-9a-f]*' "$home/err" 2>/dev/null | head -n 1 || true)
  [ -n "$url" ] && break
  sleep 0.1
  i=$((i + 1))
done
if [ -z "$url" ]; then
  echo "no settings window address"
  cat "$home/err"
  exit 1
fi
addr=${url#http://}
addr=${addr%%/*}
key=${url##*k=}


page=$(curl -s "$url")
echo "$page" | grep -q '<title>Quillmend' || { echo "no page at $url: $page"; exit 1; }
code=$(curl -s -o /dev/null -w '%{http_code}' "http://$addr/?k=0000")
[ "$code" = 403 ] || { echo "a wrong key got $code"; exit 1; }
state=$(curl -s -H "X-QMD-Key: $key" "http://$addr/api/state")
echo "$state" | grep -q '^{"msg":"","ok":true,"state":{"app":"Quillmend"' || { echo "state: $state"; exit 1; }
set=$(curl -s -H "X-QMD-Key: $key" -d '{"key":"minLength","value":7}' "http://$addr/api/set")
echo "$set" | grep -q '"ok":true' || { echo "set: $set"; exit 1; }
grep -q '"minLength": 7' "$home/Library/Application Support/Quillmend/settings.json" ||
  { echo "settings.json was not written"; exit 1; }

# --- The opener ---------------------------------------------------------------
# One copy runs per data folder: the next starts once this one has ended (or
# is a zombie, which holds nothing).
tmux -L "$sock" kill-server
i=0
while [ "$i" -lt 100 ]; do
  state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -c1)
  case "$state" in '' | Z) break ;; esac
  sleep 0.1
  i=$((i + 1))
done
case "$state" in '' | Z) ;; *) echo "the first program did not end"; exit 1 ;; esac
sock="$sock-b"
bin="$home/bin"
run="$home/run"
mkdir -p "$bin"
mkdir -m 700 "$run"
# Each run lists its descriptors, then stays as one that started a browser
# does, until the test ends.
printf '%s\n' '#!/bin/sh' \
  'n=0' \
  'while [ -e "$0.fds-$n" ]; do n=$((n + 1)); done' \
  'printf "%s" "$1" >"$0.page-$n"' \
  'ls -l /proc/$$/fd >"$0.fds-$n.tmp" && mv "$0.fds-$n.tmp" "$0.fds-$n"' \
  'while [ -e "$0" ] && [ ! -e "$0.end" ]; do sleep 0.1; done' >"$bin/xdg-open"
chmod 700 "$bin/xdg-open"
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  touch "$bin/xdg-open.end"
  sleep 0.3
  rm -rf "$home"
}
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 200 -y 30 \
  "env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color PATH='$bin:$PATH' XDG_RUNTIME_DIR='$run' '$prog' 2>'$home/err.2'"

await_file() {
  i=0
  while [ ! -e "$1" ] && [ "$i" -lt 300 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  [ -e "$1" ] || { echo "never came: $1"; cat "$home/err.2"; exit 1; }
}

# Nothing but /dev/null, and the shell's own hold on its script and listing.
check_opener() {
  held=$(sed -n 's/.* \([0-9]*\) -> \(.*\)$/\1 \2/p' "$1" |
    grep -v -e ' /dev/null$' -e " $bin/xdg-open" || true)
  [ -z "$held" ] || { echo "the opener held: $held"; exit 1; }
  grep -q ' 0 -> /dev/null$' "$1" || { echo "the opener's input is not /dev/null"; cat "$1"; exit 1; }
}

await_file "$bin/xdg-open.fds-0"
check_opener "$bin/xdg-open.fds-0"
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/?k=[0-9a-f]*' "$home/err.2" | head -n 1)
addr=${url#http://}
addr=${addr%%/*}
key=${url##*k=}
page=$(cat "$bin/xdg-open.page-0")
case "$page" in
  "$run"/quillmend-*/settings-window.html) ;;
  *) echo "the page is not in its place: $page"; exit 1 ;;
esac

# The window's own connection, kept alive, and a client's half-sent request.
exec 3<>"/dev/tcp/127.0.0.1/${addr#*:}"
printf 'GET /api/state HTTP/1.1\r\nHost: %s\r\nX-QMD-Key: %s\r\n\r\n' "$addr" "$key" >&3
exec 4<>"/dev/tcp/127.0.0.1/${addr#*:}"
printf 'GET / HTTP/1.1\r\nHo' >&4
sleep 0.3

# A clean-up of temporary files took the page's folder; then "Open
# Quillmend…", the menu's first item.
rm -rf "$(dirname "$page")"
tmux -L "$sock" send-keys -t qmd F2
sleep 0.3
tmux -L "$sock" send-keys -t qmd Enter
await_file "$bin/xdg-open.fds-1"
check_opener "$bin/xdg-open.fds-1"
again=$(cat "$bin/xdg-open.page-1")
grep -qF "url=$url\"" "$again" || { echo "no page leading to the window at $again"; exit 1; }

# Quit: both connections end, though the openers still run.
tmux -L "$sock" send-keys -t qmd C-c
timeout 5 cat <&3 >/dev/null || { echo "the window's connection did not end"; exit 1; }
timeout 5 cat <&4 >/dev/null || { echo "the half-sent request's connection did not end"; exit 1; }
[ ! -e "$(dirname "$again")" ] || { echo "the page was left behind"; exit 1; }
echo "ok"
