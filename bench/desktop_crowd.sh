#!/usr/bin/env bash
# The desktop program with a crowd in its channel: the window's CPU and memory while 200
# parlavox-cli users are in the root channel with it (4 of them talking: a steady tone),
# and again after they all left.
#
#   bench/desktop_crowd.sh [BUILD_DIR] [USERS] [TALKERS] [ROUNDS]
#
# BUILD_DIR defaults to build/release (cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
# -DPARLAVOX_BENCH=ON; cmake --build build/release -j4 --target parlavox parlavox-server
# parlavox-cli), USERS to 200, TALKERS to 4, ROUNDS to 2.
#
# It starts parlavox-server on ports of 127.0.0.1 that the system picks, the desktop program
# `parlavox --virtual-sound --mic SILENCE` on the offscreen platform (QT_QPA_PLATFORM=offscreen,
# PARLAVOX_HOME a temporary folder) connected to it through a host file on its command line,
# then the users (`--transmit never`; the talkers `--mic TONE --transmit always`), and prints:
#   alone:   the window's CPU (% of one core, from /proc/PID/stat over 10 s), its RSS, and the
#            share of those 10 s in which its (virtual) speaker played sound, before anybody came,
#   crowd N: the same with the users in (measured once every user is logged in and 5 s more),
#   after N: the same 10 s after they all left (ended with SIGTERM: each says quit),
# for each of ROUNDS rounds of the same users coming and going (a second round tells memory
# kept for good from memory the first round left for reuse).
# Every process it started is ended on exit (also on Ctrl-C or a failure); every wait is
# bounded.
set -euo pipefail

BUILD=${1:-build/release}
USERS=${2:-200}
TALKERS=${3:-4}
ROUNDS=${4:-2}
MEASURE_S=10
SETTLE_S=5

find_program() {
    local found
    found=$(find "$BUILD" -maxdepth 3 -type f -name "$1" -perm -u+x | head -n 1)
    [[ -n $found ]] || { echo "desktop_crowd: no $1 under $BUILD (build it first)" >&2; exit 2; }
    echo "$found"
}
DESKTOP=$(find_program parlavox)
SERVER=$(find_program parlavox-server)
CLI=$(find_program parlavox-cli)

WORK=$(mktemp -d /tmp/parlavox-crowd.XXXXXX)
PIDS=()
# The PIDs given that are still children of this script, one a line. A child that ended may
# have been reaped and its number given to another process (the numbers wrap quickly on a
# busy machine): such a number is left out.
still_mine() {
    local children
    children=" $(ps -o pid= --ppid $$ | tr -s ' \n' ' ') "
    local pid
    for pid in "$@"; do
        [[ $children == *" $pid "* ]] && echo "$pid"
    done
    return 0
}
# signal_mine SIGNAL PID...: signals those of the PIDs that are still children of this script.
signal_mine() {
    local signal=$1
    shift
    local pid
    for pid in $(still_mine "$@"); do
        kill "-$signal" "$pid" 2>/dev/null || true
    done
}
# any_mine PID...: one of the PIDs is still a child of this script.
any_mine() { [[ -n $(still_mine "$@") ]]; }
cleanup() {
    signal_mine TERM "${PIDS[@]}"
    # Bounded: whatever still runs after 5 s is killed.
    for _ in $(seq 50); do
        any_mine "${PIDS[@]}" || break
        sleep 0.1
    done
    signal_mine KILL "${PIDS[@]}"
    [[ -n ${PARLAVOX_CROWD_KEEP:-} ]] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_until SECONDS WHAT COMMAND...: runs COMMAND (a function that looks anew each time)
# every 0.2 s until it succeeds.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local tries=$((seconds * 5))
    for _ in $(seq "$tries"); do
        if "$@"; then
            return 0
        fi
        sleep 0.2
    done
    echo "desktop_crowd: $what did not happen within ${seconds} s" >&2
    exit 1
}

# Mono 16-bit 16 kHz WAVE files: a 400 Hz tone of 4 minutes and 2 s of silence. A cli's --mic
# file plays once, so the tone lasts longer than the measurements take.
python3 - "$WORK/tone.wav" "$WORK/silence.wav" <<'EOF'
import math, struct, sys, wave
period = b"".join(struct.pack("<h", int(32767 * 0.4 * math.sin(2 * math.pi * i / 40))) for i in range(40))
for path, frames in ((sys.argv[1], period * (400 * 240)), (sys.argv[2], bytes(2 * 32000))):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(frames)
EOF

"$SERVER" --bind-address 127.0.0.1 --host-port 0 --sound-port 0 --name "Crowd" > "$WORK/server.log" 2>&1 &
PIDS+=($!)
wait_until 10 "the server's start" grep -q "listening on 127.0.0.1 TCP port" "$WORK/server.log"
read -r HOST_PORT SOUND_PORT < <(sed -n 's/.*listening on 127.0.0.1 TCP port \([0-9]*\) and UDP port \([0-9]*\).*/\1 \2/p' \
    "$WORK/server.log" | head -n 1)

logins() { grep -c "login id=" "$WORK/server.log" || true; }
# at_least_logins N: the server logged N logins or more (the window's is the first).
at_least_logins() { (($(logins) >= $1)); }

mkdir -p "$WORK/home"
cat > "$WORK/crowd.xml" <<EOF
<?xml version="1.0" ?>
<parlavox version="1.1">
<host name="crowd">
<address>127.0.0.1</address><password></password><port>$HOST_PORT</port><soundport>$SOUND_PORT</soundport>
</host>
</parlavox>
EOF
PARLAVOX_HOME=$WORK/home QT_QPA_PLATFORM=offscreen \
    "$DESKTOP" --virtual-sound --mic "$WORK/silence.wav" --speaker "$WORK/heard.wav" "$WORK/crowd.xml" > "$WORK/desktop.log" 2>&1 &
WINDOW=$!
PIDS+=("$WINDOW")
wait_until 30 "the window's login" at_least_logins 1

TICKS=$(getconf CLK_TCK)
# cpu_ticks PID: user + system time of the process so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# heard_share FROM TO: the share (%) of the 100 ms blocks between those byte offsets of the
# window's speaker file (16-bit mono) that hold sound, not silence.
heard_share() {
    python3 - "$WORK/heard.wav" "$1" "$2" <<'EOF'
import array, struct, sys
with open(sys.argv[1], "rb") as wav:
    header = wav.read(44)
    rate = struct.unpack("<I", header[24:28])[0]
    start, end = (max(44, int(offset)) for offset in sys.argv[2:4])
    wav.seek(start - (start - 44) % 2)
    samples = array.array("h")
    samples.frombytes(wav.read((end - start) // 2 * 2))
block = rate // 10
blocks = [samples[i:i + block] for i in range(0, len(samples) - block + 1, block)]
loud = sum(1 for b in blocks if max(abs(x) for x in b) > 1000)
print(f"{100 * loud / max(1, len(blocks)):.0f}")
EOF
}
# measure LABEL: the window's CPU over MEASURE_S seconds, its RSS after them, and how much of
# that time its speaker played the talkers.
measure() {
    local before after heard_from
    heard_from=$(stat -c %s "$WORK/heard.wav")
    before=$(cpu_ticks "$WINDOW")
    sleep "$MEASURE_S"
    after=$(cpu_ticks "$WINDOW")
    printf '%-8s window CPU %5.1f %% of a core, RSS %6.1f MiB, sound heard %3s %% of the time\n' "$1:" \
        "$(echo "($after - $before) * 100 / ($TICKS * $MEASURE_S)" | bc -l)" \
        "$(echo "$(rss_kib "$WINDOW") / 1024" | bc -l)" "$(heard_share "$heard_from" "$(stat -c %s "$WORK/heard.wav")")"
}

sleep "$SETTLE_S"
measure alone

# The users read commands from standard input and end at its end: a FIFO that this script
# keeps open (and never writes to) holds them in.
mkfifo "$WORK/input"
exec 3<>"$WORK/input"
for round in $(seq "$ROUNDS"); do
    CLIENTS=()
    for i in $(seq "$USERS"); do
        if ((i <= TALKERS)); then
            voice=(--mic "$WORK/tone.wav" --transmit always)
        else
            voice=(--transmit never)
        fi
        "$CLI" 127.0.0.1 --port "$HOST_PORT" --sound-port "$SOUND_PORT" --nick "user$i" "${voice[@]}" \
            < "$WORK/input" > "$WORK/cli$i.log" 2>&1 &
        PIDS+=($!)
        CLIENTS+=($!)
    done
    wait_until 120 "the logins of $USERS users" at_least_logins $((round * USERS + 1))
    sleep "$SETTLE_S"
    measure "crowd $round"

    signal_mine TERM "${CLIENTS[@]}"
    for _ in $(seq 300); do
        any_mine "${CLIENTS[@]}" || break
        sleep 0.1
    done
    sleep "$MEASURE_S"
    measure "after $round"
done
any_mine "$WINDOW" || { echo "desktop_crowd: the window ended" >&2; exit 1; }
