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

# Stopped, the simulator removes the socket it made.
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=
check "the socket goes at exit" "gone" "$([ -e "$work/usbmuxd" ] && echo there || echo gone)"

# A path that holds a file of the user's is never taken for the socket.
echo "the user's notes" >"$work/notes"
timeout 20 "$simulator" --root "$work/root" --socket "$work/notes" --udid "$udid" >/dev/null 2>"$work/refused"
check "a regular file at the socket path is refused" refused "$([ $? -ne 0 ] && echo refused || echo started)"
check "and kept as it was" "the user's notes" "$(cat "$work/notes")"
check "with a reason" 1 "$(grep -c 'is not a socket' "$work/refused")"

# At exit only the socket it made goes: a file put at its path meanwhile stays.
"$simulator" --root "$work/root" --socket "$work/second" --udid "$udid" >"$work/states2" 2>>"$work/log" &
pid=$!
for _ in $(seq 100); do
  grep -qx ready "$work/states2" && break
  sleep 0.1
done
rm -f "$work/second"
echo "made later" >"$work/second"
kill -TERM "$pid"
wait "$pid" 2>/dev/null
pid=
check "a file put at the socket path meanwhile stays" "made later" "$(cat "$work/second" 2>/dev/null)"

[ $failed -eq 0 ] || { echo "--- simulator log"; cat "$work/log"; }
exit $failed
