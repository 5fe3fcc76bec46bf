#!/usr/bin/env bash
# The Debian package as users get it, on this machine (as root): built by
# scripts/package, installed with dpkg -i, its files, the helper's group,
# mode and capabilities checked, a few packets captured through the
# installed vantor-cli by a member of the group (in a network namespace of
# the test's own), then purged, leaving no file of it behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "package test: needs root (dpkg, namespaces); skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' vantor 2>/dev/null | grep -q 'install ok'; then
  echo "package test: a vantor package is installed already; skipped so it stays"
  exit 77
fi

ns_a="vantor-$$-pkg-a"
ns_b="vantor-$$-pkg-b"
user="vt-pkg-$$"
work=$(mktemp -d)
fail() { echo "package test: $*" >&2; exit 1; }
cleanup() {
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  userdel "$user" 2>/dev/null || true
  dpkg --purge vantor >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

deb=$("$root/scripts/package" | tail -n 1)
[[ -f $deb ]] || fail "scripts/package made no package"
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"

helper=/usr/lib/vantor/vantor-capture
for file in /usr/bin/vantor /usr/bin/vantor-cli /usr/lib/vantor/vantor /usr/lib/vantor/vantor-cli \
  "$helper" /usr/lib/vantor/LTDns.so /usr/share/applications/vantor.desktop \
  /usr/share/icons/hicolor/scalable/apps/vantor.svg /usr/share/icons/hicolor/64x64/apps/vantor.png \
  /usr/share/metainfo/org.vantor.Vantor.metainfo.xml /usr/share/man/man1/vantor.1.gz \
  /usr/share/man/man1/vantor-cli.1.gz /usr/share/doc/vantor/copyright; do
  [[ -e $file ]] || fail "$file is missing"
done
getent group vantor >/dev/null || fail "the group vantor was not made"
[[ $(stat -c '%G %a' "$helper") == "vantor 750" ]] || fail "helper: $(stat -c '%G %a' "$helper")"
getcap "$helper" | grep -q 'cap_net_admin,cap_net_raw=eip' || fail "helper: $(getcap "$helper")"
for program in /usr/lib/vantor/vantor /usr/lib/vantor/vantor-cli; do
  [[ -z $(getcap "$program") ]] || fail "$program holds capabilities"
done

# A member of the group captures a ping in a namespace pair of its own.
useradd --no-create-home --shell /usr/sbin/nologin --groups vantor "$user"
ip netns add "$ns_a"
ip netns add "$ns_b"
for ns in "$ns_a" "$ns_b"; do
  # No IPv6: nothing but the ping and ARP on the link.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
done
ip link add vpa netns "$ns_a" type veth peer name vpb netns "$ns_b"
ip -n "$ns_a" addr add 10.231.254.1/24 dev vpa
ip -n "$ns_b" addr add 10.231.254.2/24 dev vpb
ip -n "$ns_a" link set vpa up
ip -n "$ns_b" link set vpb up
chmod 0755 "$work"
ip netns exec "$ns_a" setpriv --reuid="$user" --regid="$user" --init-groups --inh-caps=-all \
  env HOME="$work" XDG_CONFIG_HOME="$work" vantor-cli -i vpa -s 4 --json - >"$work/out.json" \
  2>"$work/err" &
capture=$!
sleep 1.5
ip netns exec "$ns_b" ping -c 3 -i 0.2 -W 1 10.231.254.1 >/dev/null || fail "the ping failed"
wait "$capture" || fail "vantor-cli failed: $(cat "$work/err")"
grep -q '"Package Sent 3, Received 3"' "$work/out.json" ||
  fail "the ping was not counted: $(cat "$work/out.json" "$work/err")"
# Without the group the helper refuses.
useradd --no-create-home --shell /usr/sbin/nologin "$user-x"
if ip netns exec "$ns_a" setpriv --reuid="$user-x" --regid="$user-x" --clear-groups \
  --inh-caps=-all env HOME="$work" XDG_CONFIG_HOME="$work" vantor-cli -i vpa -s 1 \
  >/dev/null 2>"$work/refused"; then
  userdel "$user-x"
  fail "a user outside the group captured"
fi
userdel "$user-x"

listed=$(dpkg -L vantor)
dpkg --purge vantor >/dev/null || fail "dpkg --purge failed"
while read -r path; do
  [[ -z $path || -d $path ]] && continue
  [[ ! -e $path && ! -L $path ]] || fail "$path is left behind"
done <<<"$listed"
[[ ! -e /usr/lib/vantor ]] || fail "/usr/lib/vantor is left behind"
! getent group vantor >/dev/null || fail "the group vantor is left behind"
echo "package test: passed"
