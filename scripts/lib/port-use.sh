# shellcheck shell=bash
# Who uses a TCP port of this machine, in words, for the demo's messages
# (sourced, not run). Linux: iproute2's ss (scripts/install-deps demo installs
# it); without it, or for another account's programs, it says what it cannot
# tell.
#
#   port_listeners PORT    "python3 (pid 1234)", one per line, for the
#                          programs that listen on PORT; "a program of
#                          another account" for one whose process ss cannot
#                          see
#   port_connections PORT  the same for the connections whose local port is
#                          PORT (not listening; TIME-WAIT left out: it does
#                          not keep the bridge from binding)
#   port_in_use PORT       status 0 when any socket but a TIME-WAIT one has
#                          PORT as its local port
#   ephemeral_range        "32768-60999": the ports that Linux lends to
#                          outgoing connections; nothing where unknown
#   have_ss                status 0 when ss is there

have_ss() { command -v ss >/dev/null 2>&1; }

# The programs of ss's lines on standard input, one per line.
programs_of_ss_lines() {
  local line names unseen="a program of another account"
  while IFS= read -r line; do
    names=$(printf '%s\n' "$line" | grep -o '"[^"]*",pid=[0-9]*' |
      sed -E 's/^"([^"]*)",pid=([0-9]+)$/\1 (pid \2)/' | sort -u | paste -sd, - | sed 's/,/, /g')
    printf '%s\n' "${names:-$unseen}"
  done | sort -u
}

port_listeners() {
  have_ss || return 0
  ss -Htlnp "sport = :$1" 2>/dev/null | programs_of_ss_lines
}

port_connections() {
  have_ss || return 0
  ss -Htanp "sport = :$1" 2>/dev/null | grep -v -e '^LISTEN' -e '^TIME-WAIT' | programs_of_ss_lines
}

port_in_use() {
  have_ss || return 1
  local sockets
  # Read to the end (grep -q would stop ss early, which pipefail counts).
  sockets=$(ss -Htan "sport = :$1" 2>/dev/null | grep -v '^TIME-WAIT') || true
  [ -n "$sockets" ]
}

ephemeral_range() {
  local low high
  read -r low high 2>/dev/null </proc/sys/net/ipv4/ip_local_port_range || return 0
  echo "$low-$high"
}
