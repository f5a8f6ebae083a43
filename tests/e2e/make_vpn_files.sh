#!/bin/sh
# Makes a throwaway OpenVPN server and the client configuration that dials
# it, for the end-to-end tests and the demo. The server listens on
# 127.0.0.1:PORT (UDP), checks a user name and password, and pushes
# addresses from 10.87.0.0/24 (the first client gets 10.87.0.2). Its
# certificates are made here, with openssl, valid for two days.
#
# usage: make_vpn_files.sh SERVER_DIR CLIENT_DIR PORT USER < PASSWORD
#   SERVER_DIR  receives server.conf, the certificates and the credential
#               check (only the password's SHA-256 is kept)
#   CLIENT_DIR  receives ovpn.ovpn and ca.crt (a plug-in's config folder)
# The password is read from the first line of standard input, so that it
# shows in no process list.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 SERVER_DIR CLIENT_DIR PORT USER < PASSWORD" >&2; exit 2; }
server_dir=$1 client_dir=$2 port=$3 user=$4
IFS= read -r password || [ -n "${password:-}" ]

mkdir -p "$server_dir" "$client_dir"
server_dir=$(cd "$server_dir" && pwd)
umask 077

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key "$server_dir/ca.key"
openssl req -x509 -new -key "$server_dir/ca.key" -out "$server_dir/ca.crt" -days 2 \
  -subj /CN=kavo-e2e-ca 2>/dev/null
key "$server_dir/server.key"
openssl req -new -key "$server_dir/server.key" -out "$server_dir/server.csr" \
  -subj /CN=kavo-e2e-server 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
  > "$server_dir/server.ext"
openssl x509 -req -in "$server_dir/server.csr" -CA "$server_dir/ca.crt" -CAkey "$server_dir/ca.key" \
  -CAcreateserial -out "$server_dir/server.crt" -days 2 -extfile "$server_dir/server.ext" 2>/dev/null

printf '%s\n' "$user" > "$server_dir/user"
printf '%s' "$password" | openssl dgst -sha256 -r | cut -d' ' -f1 > "$server_dir/password.sha256"
cat > "$server_dir/check_credentials.sh" <<'CHECK'
#!/bin/sh
# $1: a file holding the client's user name and password, one a line. The
# user name must be the stored one and the password's SHA-256 the stored one.
dir=$(dirname "$0")
{ IFS= read -r user && IFS= read -r password; } < "$1" || exit 1
[ "$user" = "$(cat "$dir/user")" ] || exit 1
[ "$(printf '%s' "$password" | openssl dgst -sha256 -r | cut -d' ' -f1)" = "$(cat "$dir/password.sha256")" ]
CHECK
chmod 700 "$server_dir/check_credentials.sh"

cat > "$server_dir/server.conf" <<CONF
dev tun
proto udp
local 127.0.0.1
port $port
topology subnet
server 10.87.0.0 255.255.255.0
ca $server_dir/ca.crt
cert $server_dir/server.crt
key $server_dir/server.key
dh none
verify-client-cert none
username-as-common-name
script-security 2
auth-user-pass-verify $server_dir/check_credentials.sh via-file
tmp-dir $server_dir
verb 3
CONF

# The plug-in points the remote line at the server and port it is given.
# No other line may hold the word "remote": the plug-in would rewrite it.
cp "$server_dir/ca.crt" "$client_dir/ca.crt"
umask 022
cat > "$client_dir/ovpn.ovpn" <<CONF
client
dev tun
proto udp
remote server.invalid 1
nobind
ca ca.crt
verify-x509-name kavo-e2e-server name
auth-user-pass
verb 3
CONF
