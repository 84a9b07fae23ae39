#!/usr/bin/env bash
# Keeps the source tree's rules: each folder includes only the folders below it (the core,
# src/interp, none at all), however the include is spelled; the core includes no system header
# for files, sockets, terminals, libraries, OpenSSL or X11; only src/ports and src/gui include
# POSIX or X11 headers; no static constructor registers anything; each header declares the
# functions of one prefix.
# Usage: check.sh SOURCE_ROOT. Prints each breach and fails when there is one.
set -u
root=${1:-.}
cd "$root" || exit 2
status=0
report() { echo "layout: $1"; status=1; }

# The folders each folder may include; its own is always allowed.
declare -A may_include=(
    [interp]=""
    [ports]="interp"
    [crypt]="interp ports"
    [gui]="interp ports"
    [draw]="interp ports gui"
    [boot]="interp main"
    [main]="interp ports crypt gui draw boot"
)

posix='unistd\.h|fcntl\.h|sys/[a-z_/]*\.h|termios\.h|dlfcn\.h|netinet/[a-z_]*\.h|arpa/[a-z_]*\.h|netdb\.h|dirent\.h|poll\.h|signal\.h|csignal|pwd\.h|grp\.h|spawn\.h|sched\.h|pthread\.h|syslog\.h|ifaddrs\.h|net/[a-z_]*\.h|X11/[A-Za-z_/]*\.h'
core_only='ffi\.h|termcap\.h|term\.h|curses\.h|ncurses\.h|openssl/[a-z_0-9]*\.h|ft2build\.h|agg_[a-z_0-9]*\.h|jpeglib\.h|alsa/[a-z_]*\.h|fontconfig/[a-z_]*\.h'

# Every include directive as "file:line:target", a blank after `#` or not.
includes() {
    grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' src --include='*.cpp' --include='*.h' --include='*.c' |
        sed -E 's/^([^:]*:[0-9]+:)[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1\2/'
}

# A quoted include names a folder of src/ as "folder/..." or relative as "../folder/...".
while IFS=: read -r file line target; do
    from=${file#src/}; from=${from%%/*}
    [[ -n ${may_include[$from]+set} ]] || continue
    path=$target
    if [[ $path == ../* || $path == ./* ]]; then
        path=$(realpath -m --relative-to=src "$(dirname "$file")/$path")
    fi
    [[ $path == */* ]] || continue
    to=${path%%/*}
    [[ $to == "$from" || -z ${may_include[$to]+set} ]] && continue
    [[ " ${may_include[$from]} " == *" $to "* ]] ||
        report "src/$from includes a header of src/$to: $file:$line: $target"
done < <(includes)

while IFS=: read -r file line target; do
    [[ $target =~ ^($posix|$core_only)$ ]] &&
        report "core includes a system header it must reach through the host: $file:$line: $target"
done < <(includes | grep '^src/interp/')

while IFS=: read -r file line target; do
    [[ $target =~ ^($posix)$ ]] &&
        report "POSIX or X11 header outside src/ports and src/gui: $file:$line: $target"
done < <(includes | grep -vE '^src/(ports|gui)/')

# Registration happens in the subsystem init functions, never before main: no object defined
# with its struct (`static struct X { X() {...} } x;`, on one line or several), no constructor
# attribute, no flag initialised by an assignment to a hook.
while IFS= read -r line; do
    report "static constructor: $line"
done < <(grep -rnE '^\} *[A-Za-z_]+ *;$' src --include='*.cpp';
         grep -rnE 'struct [A-Za-z_]+ *\{ *[A-Za-z_]+ *\( *\) *\{.*\} *\} *[A-Za-z_]+ *;' src --include='*.cpp';
         grep -rnE '__attribute__ *\(\( *constructor|^(static )?(const )?(bool|int) [A-Za-z_]+ *= *\([A-Za-z_:]+ *= ' src --include='*.cpp')

# A header declares the functions of one module, under one prefix. Beside them any header may
# declare what its module adds to the shared sets, named by the set: natives (native_),
# datatype handlers (type_), scheme handlers (sch_) and the makers and readers of its values
# (val_).
# The build-time tools of src/boot qualify their helpers by namespace instead (pack::,
# boot_script::). The headers below still carry the second prefix named; none is added to
# the list.
roles='native|type|sch|val'
declare -A second_prefix_known=(
    [src/interp/function.h]=ref     # ref_on, called by most natives
)
# "file name" for each function declared at file scope (namespace blocks are not indented).
header_functions() {
    grep -rHE '^(template *<[^>]*> *)?(\[\[[a-z]+\]\] *)?[A-Za-z_][A-Za-z_0-9:<>,* &]*[ *&][a-z][a-z0-9]*_[a-z0-9_]*\(' \
            src --include='*.h' --exclude-dir=boot |
        grep -vE '^[^:]*:(return|typedef|static_assert|using|namespace|else|case|delete)\b' |
        sed -E 's/^([^:]*):(template *<[^>]*> *)?(\[\[[a-z]+\]\] *)?[A-Za-z_][A-Za-z_0-9:<>,* &]*[ *&]([a-z][a-z0-9]*_[a-z0-9_]*)\(.*/\1 \4/'
}
while read -r file prefixes; do
    known=${second_prefix_known[$file]:-}
    [[ -n $known ]] && prefixes=$(tr ' ' '\n' <<<"$prefixes" | grep -vE "^$known:" | tr '\n' ' ')
    [[ $(wc -w <<<"$prefixes") -gt 1 ]] &&
        report "header declares functions of more than one prefix: $file: $prefixes"
done < <(header_functions | awk -v roles="^($roles)$" '
    { prefix = $2; sub(/_.*/, "", prefix); if (prefix ~ roles) next
      key = $1 SUBSEP prefix; if (!(key in seen)) { seen[key] = $2; files[$1] = files[$1] " " prefix ":" $2 } }
    END { for (f in files) print f files[f] }')

exit $status
