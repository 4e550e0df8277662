#!/bin/sh
# Builds the Go peer (main.go) into the given path, offline, from Debian's
# Go packages (installed when missing): golang-go and client_golang.
set -eu

out=$1
here=$(cd "$(dirname "$0")" && pwd)
missing=""
for p in golang-go golang-github-prometheus-client-golang-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
cache=$(mktemp -d)
trap 'rm -rf "$cache"' EXIT
cd "$here"
# Debian's Go libraries live under /usr/share/gocode, in GOPATH form.
GOPATH=/usr/share/gocode GO111MODULE=off GOCACHE="$cache" \
  go build -o "$out" main.go
