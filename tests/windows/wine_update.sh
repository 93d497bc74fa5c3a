#!/usr/bin/env bash
# The update check of the Windows program under Wine against the test HTTPS server of
# tests/update (update_server.py, a test CA, Ed25519 signing keys), inside sandbox.sh --xvfb:
# the server offers a newer version whose installer (a stand-in that notes its start) is
# signed with the publisher's key, or with another key. Signed right, the installer is
# downloaded, started from a folder of its own under %TEMP%, and the program ends by itself
# with exit code 0; signed wrong, the installer is fetched but not started, and the program
# goes on until WM_CLOSE ends it (exit code 0).
#
#   wine_update.sh WIN_BUILD LINUX_BUILD EXE
. "$(dirname "${BASH_SOURCE[0]}")/wine_common.sh"

keys=$work/keys
root=$work/served
mkdir -p "$keys" "$root/web"
(
  cd "$keys"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
    -out ca.pem -days 2 -subj '/CN=Kestova Test CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
    -out server.csr -subj /CN=127.0.0.1
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out server.pem
  openssl genpkey -algorithm ed25519 -out sign.key
  openssl genpkey -algorithm ed25519 -out other.key
) >"$work/keys.log" 2>&1 || fail "the test keys"
# The DER form of an Ed25519 public key ends with the 32 raw key bytes.
public_key=$(openssl pkey -in "$keys/sign.key" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')

python3 -u "$src/tests/update/update_server.py" "$root" "$keys/server.pem" "$keys/server.key" 8201 \
  >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq $((100 * scale))); do grep -q ready "$work/server.log" && break; sleep 0.1; done
grep -q ready "$work/server.log" || fail "the test update server did not start"

version=$(sed -n 's/^project(kestova_live VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
newer=${version%.*}.$((${version##*.} + 1))
printf '{"version": "%s", "url": "https://127.0.0.1:8201/Trelvanix.exe", "note": 1}' "$newer" \
  >"$root/web/CheckUpdate"
cp "$win_build/installer_stand_in.exe" "$root/Trelvanix.exe"
marker=$drive_c/kestova-installer-ran.txt

# name | key the installer is signed with | started
cases=(
  "signed by the publisher|sign.key|yes"
  "signed with another key|other.key|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name key started <<<"$c"
  rm -f "$marker" "$root/requests.log"
  openssl pkeyutl -sign -rawin -inkey "$keys/$key" -in "$root/Trelvanix.exe" \
    -out "$root/Trelvanix.exe.sig" || fail "$name: signing"
  dir=$work/${key%.key}
  mkdir -p "$dir"
  cp "$exe" "$dir/"
  cp "$keys/ca.pem" "$dir/"
  printf '[onvif]\nsID=4711\n[Update]\nHost=127.0.0.1\nPublicKey=%s\nCACert=ca.pem\n' \
    "$public_key" >"$dir/onvif.ini"
  start_program "$dir/$(basename "$exe")" 90

  if [ -n "$started" ]; then
    for _ in $(seq $((200 * scale))); do [ -s "$marker" ] && break; sleep 0.1; done
    [ -s "$marker" ] || fail "$name: the installer was not started"
    ran=$(cat "$marker")
    echo "$name: the installer ran as $ran"
    [[ $ran == *'\Temp\kestova-update.'*'\Trelvanix.exe' ]] ||
      fail "$name: the installer ran from $ran"
    # Once the installer runs, the program ends by itself, through its teardown.
    for _ in $(seq $((150 * scale))); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$program_pid" 2>/dev/null && fail "$name: the program did not end after starting the installer"
    rc=0
    wait "$program_pid" || rc=$?
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc after starting the installer"
  else
    # The installer is checked as soon as it is in: once the server has had its request, and
    # then a while (2 s times the scale), it must not have run, and the program goes on.
    for _ in $(seq $((200 * scale))); do
      grep -q $'^/Trelvanix.exe\t' "$root/requests.log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q $'^/Trelvanix.exe.sig\t' "$root/requests.log" && grep -q $'^/Trelvanix.exe\t' "$root/requests.log" ||
      fail "$name: the installer and its signature were not fetched"
    sleep $((2 * scale))
    [ ! -e "$marker" ] || fail "$name: the installer was started"
    kill -0 "$program_pid" 2>/dev/null || fail "$name: the program ended"
    close_program
  fi
  echo "$name: passed"
done
echo "the update check under Wine passed"
