#!/bin/sh
# The program started as a person starts it: the settings window's address
# it shows serves the page, and the JSON interface answers with the key and
# refuses without it.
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

# No browser: the address is only shown.
tmux -L "$sock" -f /dev/null new-session -d -s qmd -x 200 -y 30 \
  "env HOME='$home' LANG=C.UTF-8 TERM=xterm-256color BROWSER=true '$prog' 2>'$home/err'"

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
echo "ok"
