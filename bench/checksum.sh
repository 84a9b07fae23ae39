# SHA-1 of 100 MB by sha1sum, from a file made once and read from the page cache; prints the seconds.
file=${TMPDIR:-/tmp}/vantu-bench-100m.bin
[ -f "$file" ] || head -c 100000000 /dev/zero | tr '\0' x > "$file"
sha1sum "$file" >/dev/null
start=$(date +%s.%N)
sha1sum "$file" >/dev/null
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
