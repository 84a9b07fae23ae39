#!/usr/bin/env bash
# A sound played when the audio process is started past the descriptors a select() set holds
# (more than 1,100 files open first): the device gets every sample, and the wait for the end
# of the playing returns when the audio process says so, not at its time limit. The device is
# ALSA's file plugin, set up in this test's own home, capturing what it was given.
# Usage: sound_descriptors.sh <path of vantu>
set -u
VANTU=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
PYTHON=/usr/bin/python3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY ALSA_CONFIG_PATH
if ! ulimit -n 4096 2>/dev/null; then
    echo "FAIL: the descriptor limit cannot be raised to 4096 (hard limit $(ulimit -Hn))"
    exit 1
fi
cat >"$HOME/.asoundrc" <<EOF
pcm.capture { type file slave.pcm "null" file "$WORK/captured.wav" format "wav" }
pcm.convert { type plug slave { pcm "capture" format S16_LE } }
pcm.!default "convert"
EOF
"$PYTHON" - "$WORK/played.wav" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(11025)
w.writeframes(struct.pack("<4000h", *[(i * 7919) % 65536 - 32768 for i in range(4000)]))
w.close()
PY
cd "$WORK" || exit 1
out=$(timeout 60 "$VANTU" -q -w -v -s --do '
    write %x.txt "x"
    held: copy []
    loop 1100 [append held open/read/direct %x.txt]
    s: load %played.wav
    p: open sound://
    insert p s
    t0: now/precise
    print same? p wait [p 30]
    print (difference now/precise t0) < 0:00:20
    close p' 2>&1 </dev/null)
status=$?
if [ $status != 0 ] || [ "$out" != $'true\ntrue' ]; then
    echo "FAIL: status $status: $out"
    exit 1
fi
check=$("$PYTHON" - "$WORK/played.wav" "$WORK/captured.wav" <<'PY'
import sys, wave
try:
    a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
except Exception as e:
    print("no capture:", e); sys.exit()
x, y = a.readframes(a.getnframes()), b.readframes(b.getnframes())
print("same" if x == y else "differ: %d bytes against %d" % (len(x), len(y)))
PY
)
[ "$check" = same ] || { echo "FAIL: the capture: $check"; exit 1; }
echo "sound past a set's size: passed"
