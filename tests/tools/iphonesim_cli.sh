#!/usr/bin/env bash
# The simulated iPhone as Debian's libimobiledevice command-line tools see
# it: the device list holds its UDID and lockdown answers its name.
#   iphonesim_cli.sh SIMULATOR
set -u
simulator=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait; rm -rf "$work"' EXIT
failed=0
check() { # what, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; failed=1; else echo "PASS: $1"; fi
}

mkdir -p "$work/root/DCIM/100APPLE"
udid=00008030-0019283A1E22802E
"$simulator" --root "$work/root" --socket "$work/usbmuxd" --name "Ana's iPhone" --udid "$udid" \
  --product-version 15.7 >"$work/states" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/states" && break
  sleep 0.1
done
check "the simulator is ready" ready "$(head -1 "$work/states")"
export USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd"

check "idevice_id lists the UDID" "$udid" "$(idevice_id -l)"
check "ideviceinfo reads the name" "Ana's iPhone" "$(ideviceinfo -k DeviceName)"
check "ideviceinfo reads the version" "15.7" "$(ideviceinfo -u "$udid" -k ProductVersion)"
check "ideviceinfo reads the UDID" "$udid" "$(ideviceinfo -k UniqueDeviceID)"

kill -USR1 "$pid"
for _ in $(seq 100); do
  grep -qx detached "$work/states" && break
  sleep 0.1
done
check "an unplugged device is not listed" "" "$(idevice_id -l)"
kill -USR2 "$pid"
for _ in $(seq 100); do
  grep -qx attached "$work/states" && break
  sleep 0.1
done
check "a device plugged in again is listed" "$udid" "$(idevice_id -l)"
check "and answers again" "Ana's iPhone" "$(ideviceinfo -k DeviceName)"

[ $failed -eq 0 ] || { echo "--- simulator log"; cat "$work/log"; }
exit $failed
