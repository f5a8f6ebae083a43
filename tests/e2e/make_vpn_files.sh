#!/bin/sh
# Makes a throwaway OpenVPN server and the client configuration that dials
# it, for the end-to-end tests and the demo. The server listens on
# 127.0.0.1:PORT (UDP), checks the client's certificate and a user name
# and password, wraps its control channel with a tls-crypt key, and pushes
# addresses from 10.87.0.0/24 (the first client gets 10.87.0.2), and
# pushes its keepalive (ping and ping-restart), as providers' servers do,
# so that a client notices a server that has gone. Its certificates are
# made here, with openssl, valid for two days.
#
# The client configuration is the kind VPN providers hand out: one file
# with its CA certificate, its own certificate and key and the tls-crypt
# key inline, and `remote-cert-tls server`, which the dial-up keeps.
#
# usage: make_vpn_files.sh SERVER_DIR CLIENT_DIR PORT USER [KEEPALIVE] < PASSWORD
#   SERVER_DIR  receives server.conf, the certificates and the credential
#               check (only the password's SHA-256 is kept), and what the
#               tests of refused dial-ups use:
#                 impostor.crt, impostor.key: a certificate of the same CA
#                   in the server's name without the key usages of a server
#                 other-ca.conf: the server with a certificate in its own
#                   name and usages from another CA (other-ca-server.crt)
#                 expired-server.conf: the server with a certificate of
#                   the right CA that expired in 2020
#                 tcp.conf: the server on TCP
#                 expired-cert.ovpn: the client's config with a
#                   certificate of the right CA that expired in 2020
#                 tcp.ovpn: the client's config on TCP
#                 bad-option.ovpn: the client's config with an option that
#                   no engine knows
#               and what the servers of everyday trouble need, each the
#               server with a difference (see "Everyday trouble" below):
#                 pushes-unknown.conf, pushes-engine-words.conf,
#                 wordy-subject.conf, aes-only.conf, web-login.conf,
#                 busy-once.conf, reneg-refuses.conf, inactive.conf,
#                 route-error.conf, halt.conf (with its management socket,
#                 management.sock), and the clients chacha.ovpn,
#                 tcp-retry-once.ovpn, interact.ovpn
#   CLIENT_DIR  receives ovpn.ovpn (a plug-in's config folder)
#   KEEPALIVE   the server's "keepalive PING RESTART" seconds (default
#               "10 60"; the tests take "2 10")
# The password is read from the first line of standard input, so that it
# shows in no process list.
set -eu
[ $# -eq 4 ] || [ $# -eq 5 ] ||
  { echo "usage: $0 SERVER_DIR CLIENT_DIR PORT USER [KEEPALIVE] < PASSWORD" >&2; exit 2; }
server_dir=$1 client_dir=$2 port=$3 user=$4 keepalive=${5:-10 60}
IFS= read -r password || [ -n "${password:-}" ]

mkdir -p "$server_dir" "$client_dir"
server_dir=$(cd "$server_dir" && pwd)
umask 077

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# make_ca NAME SUBJECT: NAME.key and NAME.crt, a CA of its own.
make_ca() {
  key "$server_dir/$1.key"
  openssl req -x509 -new -key "$server_dir/$1.key" -out "$server_dir/$1.crt" -days 2 -subj "$2" 2>/dev/null
}
make_ca ca /CN=kavo-e2e-ca
make_ca other-ca /CN=kavo-e2e-other-ca
# issue_by CA NAME SUBJECT EXTENSIONS...: NAME.key and NAME.crt, signed by CA
# and valid for two days from now.
issue_by() {
  ca=$1 name=$2 subject=$3
  shift 3
  key "$server_dir/$name.key"
  openssl req -new -key "$server_dir/$name.key" -out "$server_dir/$name.csr" -subj "$subject" 2>/dev/null
  printf '%s\n' basicConstraints=CA:FALSE "$@" > "$server_dir/$name.ext"
  openssl x509 -req -in "$server_dir/$name.csr" -CA "$server_dir/$ca.crt" -CAkey "$server_dir/$ca.key" \
    -CAcreateserial -out "$server_dir/$name.crt" -days 2 -extfile "$server_dir/$name.ext" 2>/dev/null
}
issue() { issue_by ca "$@"; }
issue server /CN=kavo-e2e-server keyUsage=digitalSignature extendedKeyUsage=serverAuth
issue client /CN=kavo-e2e-client keyUsage=digitalSignature extendedKeyUsage=clientAuth
issue_by other-ca other-ca-server /CN=kavo-e2e-server keyUsage=digitalSignature extendedKeyUsage=serverAuth
# Certificates of the right CA whose validity ended in 2020: openssl x509
# takes no dates, openssl ca takes them outright.
mkdir -p "$server_dir/expired-ca"
: > "$server_dir/expired-ca/index.txt"
echo 01 > "$server_dir/expired-ca/serial"
cat > "$server_dir/expired-ca/ca.cnf" <<CNF
[ca]
default_ca = expired
[expired]
database = $server_dir/expired-ca/index.txt
unique_subject = no
new_certs_dir = $server_dir/expired-ca
serial = $server_dir/expired-ca/serial
certificate = $server_dir/ca.crt
private_key = $server_dir/ca.key
default_md = sha256
policy = anything
[anything]
commonName = supplied
[serverAuth]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = serverAuth
[clientAuth]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
CNF
# issue_expired NAME SUBJECT USAGE: NAME.key and NAME.crt, valid in 2020.
issue_expired() {
  key "$server_dir/$1.key"
  openssl req -new -key "$server_dir/$1.key" -out "$server_dir/$1.csr" -subj "$2" 2>/dev/null
  openssl ca -batch -notext -config "$server_dir/expired-ca/ca.cnf" -extensions "$3" -in "$server_dir/$1.csr" \
    -out "$server_dir/$1.crt" -startdate 20200101000000Z -enddate 20200102000000Z 2>/dev/null
}
issue_expired expired-client /CN=kavo-e2e-client clientAuth
issue_expired expired-server /CN=kavo-e2e-server serverAuth
# A client certificate without key usages, as older PKIs issue them: TLS
# itself takes it for a server's, only `remote-cert-tls server` does not.
issue impostor /CN=kavo-e2e-server
# The server's certificate again, with the engine's words in its subject.
issue wordy-server "/O=process restarting VERIFY ERROR AUTH_FAILED/OU=Initialization Sequence Completed/CN=kavo-e2e-server" \
  keyUsage=digitalSignature extendedKeyUsage=serverAuth
engine=$(command -v openvpn || echo /usr/sbin/openvpn)
"$engine" --genkey tls-crypt "$server_dir/tls-crypt.key"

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

# server_conf CERT [PROTO] [CHECK]: the server's config, with CERT.crt and
# CERT.key, on udp or PROTO, checking logins with CHECK (a script of the
# server's folder).
server_conf() {
  cat <<CONF
dev tun
proto ${2:-udp}
local 127.0.0.1
port $port
topology subnet
server 10.87.0.0 255.255.255.0
ca $server_dir/ca.crt
cert $server_dir/$1.crt
key $server_dir/$1.key
dh none
tls-crypt $server_dir/tls-crypt.key
verify-client-cert require
remote-cert-tls client
username-as-common-name
script-security 2
auth-user-pass-verify $server_dir/${3:-check_credentials.sh} via-file
tmp-dir $server_dir
keepalive $keepalive
verb 3
CONF
}
server_conf server > "$server_dir/server.conf"
server_conf other-ca-server > "$server_dir/other-ca.conf"
server_conf expired-server > "$server_dir/expired-server.conf"
server_conf server tcp-server > "$server_dir/tcp.conf"

# ---- Everyday trouble -------------------------------------------------------
# Logins: web-login.sh asks for a web login that the plug-in cannot do (a
# pending auth); busy-once.sh refuses the first login for now
# ("TEMP[backoff 3]") and checks the later ones; reneg-refuses.sh takes the
# first login and refuses the next (the one of the renegotiation).
cat > "$server_dir/web-login.sh" <<'CHECK'
#!/bin/sh
printf '60\nwebauth\nWEB_AUTH::https://login.invalid/\n' > "$auth_pending_file"
exit 2
CHECK
cat > "$server_dir/busy-once.sh" <<'CHECK'
#!/bin/sh
dir=$(dirname "$0")
if [ ! -e "$dir/busy-once.seen" ]; then
  : > "$dir/busy-once.seen"
  printf 'TEMP[backoff 3]: server busy' > "$auth_failed_reason_file"
  exit 1
fi
exec "$dir/check_credentials.sh" "$1"
CHECK
cat > "$server_dir/reneg-refuses.sh" <<'CHECK'
#!/bin/sh
dir=$(dirname "$0")
[ -e "$dir/reneg-refuses.seen" ] && exit 1
: > "$dir/reneg-refuses.seen"
exec "$dir/check_credentials.sh" "$1"
CHECK
chmod 700 "$server_dir/web-login.sh" "$server_dir/busy-once.sh" "$server_dir/reneg-refuses.sh"
{ server_conf server; printf '%s\n' 'push "no-such-option 1"' 'push "block-outside-dns"'; } \
  > "$server_dir/pushes-unknown.conf"
{ server_conf server; printf '%s\n' 'push "setenv-safe FOO VERIFY ERROR"' \
    'push "dhcp-option DOMAIN Auth username is empty"' 'push "setenv-safe FOO ifconfig 10.66.66.66"' \
    'push "setenv-safe BAR SIGUSR1[hard] received process restarting"' \
    'push "setenv-safe QUX AUTH: Received control message: AUTH_FAILED"' \
    'push "setenv-safe BAZ Initialization Sequence Completed"'; } > "$server_dir/pushes-engine-words.conf"
server_conf wordy-server > "$server_dir/wordy-subject.conf"
{ server_conf server; echo "data-ciphers AES-256-GCM"; } > "$server_dir/aes-only.conf"
server_conf server udp web-login.sh > "$server_dir/web-login.conf"
server_conf server udp busy-once.sh > "$server_dir/busy-once.conf"
{ server_conf server udp reneg-refuses.sh; echo "reneg-sec 5"; } > "$server_dir/reneg-refuses.conf"
{ server_conf server; echo 'push "inactive 6"'; } > "$server_dir/inactive.conf"
# A route through a gateway that the client cannot reach.
{ server_conf server; echo 'push "route 192.0.2.0 255.255.255.0 198.51.100.1"'; } > "$server_dir/route-error.conf"
{ server_conf server; echo "management $server_dir/management.sock unix"; } > "$server_dir/halt.conf"

# The plug-in points the remote lines at the server and port it is given
# (the comment naming them too); it keeps `remote-cert-tls server`, whose
# check the engine's log shows ("VERIFY EKU OK"), and every byte of the
# inline blocks.
# client_conf CERT [PROTO]: the client config, with CERT.crt and CERT.key
# inline, on udp or PROTO.
client_conf() {
  cat <<CONF
client
dev tun
proto ${2:-udp}
# remote server list: one server
remote server.invalid 1
nobind
remote-cert-tls server
verify-x509-name kavo-e2e-server name
auth-user-pass
verb 3
CONF
  printf '<ca>\n'; cat "$server_dir/ca.crt"; printf '</ca>\n'
  printf '<cert>\n'; cat "$server_dir/$1.crt"; printf '</cert>\n'
  printf '<key>\n'; cat "$server_dir/$1.key"; printf '</key>\n'
  printf '<tls-crypt>\n'; cat "$server_dir/tls-crypt.key"; printf '</tls-crypt>\n'
}
client_conf client > "$client_dir/ovpn.ovpn"
client_conf expired-client > "$server_dir/expired-cert.ovpn"
client_conf client tcp-client > "$server_dir/tcp.ovpn"
{ client_conf client; echo "no-such-option 1"; } > "$server_dir/bad-option.ovpn"
{ client_conf client; echo "data-ciphers CHACHA20-POLY1305"; } > "$server_dir/chacha.ovpn"
{ client_conf client tcp-client; echo "connect-retry-max 1"; } > "$server_dir/tcp-retry-once.ovpn"
{ client_conf client; echo "auth-retry interact"; } > "$server_dir/interact.ovpn"
