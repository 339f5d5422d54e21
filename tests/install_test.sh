#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR and runs the installed ovik3ctl
# and ovik3-sim against each other.
set -euo pipefail
build=$1
root=$(mktemp -d /tmp/ovik3-install-XXXXXX)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/ovik3Steuerung usr/bin/ovik3ctl usr/bin/ovik3-sim usr/bin/ovik3-forward \
    usr/share/man/man1/ovik3-forward.1.gz usr/lib/systemd/system/ovik3-forward.service \
    usr/bin/ovik3-witness usr/share/man/man1/ovik3-witness.1.gz \
    usr/lib/systemd/system/ovik3-witness.service \
    usr/share/doc/ovik3/plant.md usr/share/doc/ovik3/examples/mosquitto.conf \
    usr/share/doc/ovik3/examples/mosquitto.acl \
    usr/share/applications/ovik3Steuerung.desktop \
    usr/share/icons/hicolor/48x48/apps/ovik3Steuerung.png \
    usr/share/man/man1/ovik3Steuerung.1.gz usr/share/man/man1/ovik3ctl.1.gz \
    usr/share/man/man1/ovik3-sim.1.gz usr/share/doc/ovik3/copyright \
    usr/share/doc/ovik3/Bedienungsanleitung.md usr/share/doc/ovik3/Bedienungsanleitung.html \
    usr/share/doc/ovik3/images/guide/2-scan.png \
    usr/share/doc/ovik3/examples/ovik3.conf \
    usr/share/doc/ovik3/examples/ser2net.yaml; do
    [ -e "$root/$file" ] || { echo "not installed: /$file"; exit 1; }
done
[ -n "$(find "$root" -path '*/etc/logrotate.d/ovik3')" ] || { echo "not installed: the log rotation"; exit 1; }
grep -q '<img src="images/guide/2-scan.png"' "$root/usr/share/doc/ovik3/Bedienungsanleitung.html" ||
    { echo "the guide's page shows no pictures"; exit 1; }
grep -q 'man ovik3ctl' "$root/usr/share/doc/ovik3/Bedienungsanleitung.html" ||
    { echo "the Linux guide's page left out what Linux has"; exit 1; }
version=$("$root/usr/bin/ovik3ctl" --version)
[ "$version" = "ovik3ctl $("$root/usr/bin/ovik3-sim" --version | cut -d' ' -f2)" ] ||
    { echo "versions differ: $version"; exit 1; }
echo "$version"

coproc SIM { exec "$root/usr/bin/ovik3-sim" --no-pacing --device 2 --link "$root/line"; }
sim_pid=$SIM_PID
read -r -t 10 pty <&"${SIM[0]}"
echo "simulator on $pty"
id=$(OVIK3_SYSTEM_CONF=/nonexistent XDG_CONFIG_HOME=/nonexistent \
    "$root/usr/bin/ovik3ctl" --device "$root/line" id 2)
[ "$id" = "ZEB-OVIK3-SIM-2" ] || { echo "id 2 gave '$id'"; exit 1; }
echo "installed ovik3ctl read $id from the installed ovik3-sim"

# A purge takes the logs and their folder, and keeps (and says) anything else.
logs="$root/var-log-ovik3"
purge() { sed "s|/var/log/ovik3|$logs|g" "$(dirname "$0")/../packaging/debian/postrm" | sh -s purge; }
mkdir "$logs" && touch "$logs/line.log" "$logs/line.log.1" "$logs/line.log.2.gz"
purge
[ ! -e "$logs" ] || { echo "a purge left $(ls "$logs")"; exit 1; }
mkdir "$logs" && touch "$logs/line.log" "$logs/ovik3-2026-12-16.jsonl"
said=$(purge 2>&1)
[ "$(ls "$logs")" = ovik3-2026-12-16.jsonl ] || { echo "a purge took a record or left a log"; exit 1; }
case "$said" in *kept*) ;; *) echo "a purge kept a file and said nothing"; exit 1 ;; esac
echo "a purge takes the logs and keeps a record"
# The forwarder's and the witness's users stay, as Debian keeps them, and the
# purge says so (as if the package had made them here).
said=$(sed -e "s|/var/log/ovik3|$logs|g" -e 's|getent passwd "$user"|true|' \
    "$(dirname "$0")/../packaging/debian/postrm" | sh -s purge 2>&1)
for user in ovik3-forward ovik3-witness; do
    case "$said" in *"system user $user is kept"*) ;; *)
        echo "a purge kept the user $user and said nothing: $said"
        exit 1
        ;;
    esac
done
echo "a purge keeps the forwarder's and the witness's users and says so"
