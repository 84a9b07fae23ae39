#!/usr/bin/env bash
# Sounds played through the real device layer: ALSA's file plugin, set up by an ALSA
# configuration in this test's own home, captures what the device was given, and the capture
# is compared with the WAV file that was loaded (made by Python's wave module and by sox, read
# back by both). Also: no device, and the audio process never outliving the interpreter or
# lingering unreaped.
# Usage: sound_device.sh <path of vantu>
set -u
VANTU=$1
PYTHON=/usr/bin/python3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export HOME=$WORK/home
mkdir -p "$HOME"
unset DISPLAY ALSA_CONFIG_PATH
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in "$PYTHON" sox; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup-deps.sh installs it)"; exit 1; }
done

vantu() { timeout 60 "$VANTU" -q -w -v -s --do "$1" 2>&1; }

# The device: whatever it is given goes through ALSA's converter into a 16-bit WAV capture.
# A first argument "stereo" makes a device of exactly two channels.
device() {
    local front=convert
    cat >"$HOME/.asoundrc" <<EOF
pcm.capture { type file slave.pcm "null" file "$WORK/captured.wav" format "wav" }
pcm.convert { type plug slave { pcm "capture" format S16_LE } }
pcm.twochannels {
    type multi
    slaves.a { pcm "convert" channels 2 }
    bindings.0 { slave a channel 0 }
    bindings.1 { slave a channel 1 }
}
EOF
    [ "${1:-}" = stereo ] && front=twochannels
    echo "pcm.!default \"$front\"" >>"$HOME/.asoundrc"
    rm -f "$WORK/captured.wav"
}

play() {   # file
    vantu "s: load %$1 p: open sound:// r: insert p s wait p close p print [r s/rate s/channels s/bits]"
}

# ---- a 16-bit mono file written by Python, of samples across the whole range ----
"$PYTHON" - "$WORK/python.wav" <<'EOF'
import struct, sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1); w.setsampwidth(2); w.setframerate(11025)
samples = [(i * 7919) % 65536 - 32768 for i in range(5000)] + [-32768, 32767, 0, -1, 1]
w.writeframes(struct.pack("<%dh" % len(samples), *samples))
w.close()
EOF
device
out=$(play "$WORK/python.wav")
[ "$out" = "0 11025 1 16" ] || fail "16-bit mono: the interpreter said: $out"
check=$("$PYTHON" - "$WORK/python.wav" "$WORK/captured.wav" <<'EOF'
import sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
if (a.getnchannels(), a.getframerate()) != (b.getnchannels(), b.getframerate()):
    print("format", b.getparams()); sys.exit()
x, y = a.readframes(a.getnframes()), b.readframes(b.getnframes())
print("same" if x == y else "differ: %d bytes against %d, first at %s" %
      (len(x), len(y), next((i for i in range(min(len(x), len(y))) if x[i] != y[i]), "the end")))
EOF
)
[ "$check" = same ] || fail "16-bit mono capture: $check"
# sox reads the capture as the same sound
sox "$WORK/python.wav" -t raw "$WORK/python.raw"
sox "$WORK/captured.wav" -t raw -e signed-integer -b 16 -L "$WORK/captured.raw" 2>/dev/null
cmp -s "$WORK/python.raw" "$WORK/captured.raw" || fail "16-bit mono: sox reads another sound from the capture"

# ---- an 8-bit stereo file made by sox: the device took 8-bit samples, widened by ALSA ----
sox -n -r 8000 -c 2 -b 8 -e unsigned-integer "$WORK/sox.wav" synth 0.25 sine 300 sine 2000 2>/dev/null
device
out=$(play "$WORK/sox.wav")
[ "$out" = "0 8000 2 8" ] || fail "8-bit stereo: the interpreter said: $out"
check=$("$PYTHON" - "$WORK/sox.wav" "$WORK/captured.wav" <<'EOF'
import struct, sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
x = a.readframes(a.getnframes())
want = struct.pack("<%dh" % len(x), *[(v - 128) * 256 for v in x])
got = b.readframes(b.getnframes())
print("same" if (b.getnchannels(), b.getsampwidth(), got) == (2, 2, want) else
      "differ: %s, %d bytes against %d" % (b.getparams(), len(got), len(want)))
EOF
)
[ "$check" = same ] || fail "8-bit stereo capture: $check"

# ---- a device of two channels: the mono sound is made stereo before it is sent ----
device stereo
out=$(vantu "s: load %$WORK/python.wav p: open sound:// insert p s close p print [s/channels length? s/data]")
[ "$out" = "2 20020" ] || fail "forced stereo: the interpreter said: $out"
check=$("$PYTHON" - "$WORK/python.wav" "$WORK/captured.wav" <<'EOF'
import sys, wave
a, b = wave.open(sys.argv[1]), wave.open(sys.argv[2])
x = a.readframes(a.getnframes())
want = b"".join(x[i:i + 2] * 2 for i in range(0, len(x), 2))
got = b.readframes(b.getnframes())
print("same" if (b.getnchannels(), got) == (2, want) else "differ: %s" % (b.getparams(),))
EOF
)
[ "$check" = same ] || fail "forced stereo capture: $check"

# ---- the OSS device: /dev/dsp as ALSA's OSS emulation (aoss) gives it, here through the
# pcm it plays to (dsp0); ALSA's own default device is left undefined, so only the OSS back
# end can play ----
AOSS=/usr/lib/x86_64-linux-gnu/libaoss.so
if [ ! -e "$AOSS" ]; then
    fail "$AOSS is missing (scripts/setup-deps.sh installs alsa-oss)"
else
    cat >"$HOME/.asoundrc" <<EOF
pcm.capture { type file slave.pcm "null" file "$WORK/captured.wav" format "wav" }
pcm.dsp0 { type plug slave { pcm "capture" format S16_LE } }
EOF
    rm -f "$WORK/captured.wav"
    sox -n -r 16000 -c 2 -b 16 -e signed-integer "$WORK/oss.wav" synth 0.2 sine 440 sine 880 2>/dev/null
    # The preloaded library is not the sanitizer's first one: let that pass.
    out=$(LD_PRELOAD=$AOSS ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 play "$WORK/oss.wav")
    [ "$out" = "0 16000 2 16" ] || fail "OSS: the interpreter said: $out"
    sox "$WORK/oss.wav" -t raw "$WORK/oss.raw"
    check=$("$PYTHON" - "$WORK/oss.raw" "$WORK/captured.wav" <<'EOF'
import sys, wave
b = wave.open(sys.argv[2])
want, got = open(sys.argv[1], "rb").read(), b.readframes(b.getnframes())
print("same" if (b.getnchannels(), b.getframerate(), got) == (2, 16000, want) else "differ: %s" % (b.getparams(),))
EOF
)
    [ "$check" = same ] || fail "OSS capture: $check"
fi

# ---- no device: the format question is answered "E" ----
rm -f "$HOME/.asoundrc"
out=$(vantu "s: load %$WORK/python.wav p: open sound:// e: disarm try [insert p s] print e/code")
[ "$out" = 500 ] || fail "no device: wanted cannot-open, the interpreter said: $out"

# ---- the audio process ends with the interpreter and is never left a zombie ----
children_of() { ps -o pid= --ppid "$1" 2>/dev/null | tr -d ' '; }
state_of() { ps -o stat= -p "$1" 2>/dev/null | cut -c1; }
wait_file() { for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done; return 1; }
# The audio process is the later of the interpreter's two children.
audio_of() { children_of "$1" | sort -n | tail -1; }

device
rm -f "$WORK"/ready "$WORK"/go "$WORK"/done "$WORK"/end
"$VANTU" -q -w -v -s --do "
    write %$WORK/ready {} s: load %$WORK/python.wav p: open sound://
    ; no wait and no output until done: both collect ended children by themselves
    t: now/precise until [any [exists? %$WORK/go (difference now/precise t) > 0:00:10]]
    r: either error? set/any 'e try [insert p s] [get in disarm e 'code] [e]
    write %$WORK/done {}
    n: 0 until [wait 0.05 n: n + 1 any [exists? %$WORK/end n > 200]]
    print [{insert:} r]
" >"$WORK/out" 2>&1 &
PID=$!
if wait_file "$WORK/ready" && sleep 0.2 && audio=$(audio_of "$PID") && [ -n "$audio" ]; then
    kill -KILL "$audio"
    touch "$WORK/go"
    if wait_file "$WORK/done"; then
        state=$(state_of "$audio")
        [ -z "$state" ] || fail "a dead audio process is left as state $state while the interpreter runs"
    else
        fail "the interpreter did not get past the insert: $(cat "$WORK/out")"
    fi
else
    fail "the interpreter did not start with its audio process: $(cat "$WORK/out")"
fi
touch "$WORK/end"
wait "$PID"
grep -q "^insert: 500" "$WORK/out" || fail "an insert with the audio process gone: $(cat "$WORK/out")"

# A fatal exit (a refused access under the quit policy) while a sound is playing: exit 20,
# and the audio process is gone with it, collected by the interpreter itself.
sox -n -r 44100 -c 1 -b 16 "$WORK/long.wav" synth 20 sine 440 2>/dev/null
rm -f "$WORK"/ready
"$VANTU" -q -w -v -s --do "
    s: load %$WORK/long.wav p: open sound:// insert p s
    write %$WORK/ready {} wait 0.5 secure [file quit] read %$WORK/long.wav
" >"$WORK/out" 2>&1 &
PID=$!
audio=
wait_file "$WORK/ready" && audio=$(audio_of "$PID")
for _ in $(seq 100); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$PID" 2>/dev/null
wait "$PID"
status=$?
[ "$status" = 20 ] || fail "fatal exit: status $status, wanted 20: $(cat "$WORK/out")"
if [ -n "$audio" ]; then
    [ -z "$(state_of "$audio")" ] || fail "fatal exit: the audio process $audio is still there ($(state_of "$audio"))"
else
    fail "fatal exit: no audio process seen"
fi

[ $failures = 0 ] && echo "sound device: all passed" || exit 1
