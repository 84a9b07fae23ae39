#!/usr/bin/env bash
# Keeps the source tree's rules: the core (src/interp) includes no header of another subsystem
# and no system header for files, sockets, terminals, libraries, OpenSSL or X11; only src/ports
# and src/gui include POSIX or X11 headers; no static constructor registers anything.
# Usage: check.sh SOURCE_ROOT. Prints each breach and fails when there is one.
set -u
root=${1:-.}
cd "$root" || exit 2
status=0
report() { echo "layout: $1"; status=1; }

posix='unistd\.h|fcntl\.h|sys/[a-z_/]*\.h|termios\.h|dlfcn\.h|netinet/[a-z_]*\.h|arpa/[a-z_]*\.h|netdb\.h|dirent\.h|poll\.h|signal\.h|csignal|pwd\.h|grp\.h|spawn\.h|sched\.h|pthread\.h|syslog\.h|ifaddrs\.h|net/[a-z_]*\.h|X11/[A-Za-z_/]*\.h'
core_only='ffi\.h|termcap\.h|term\.h|curses\.h|ncurses\.h|openssl/[a-z_0-9]*\.h|ft2build\.h|agg_[a-z_0-9]*\.h|jpeglib\.h|alsa/[a-z_]*\.h|fontconfig/[a-z_]*\.h'

while IFS= read -r line; do
    report "core includes another subsystem's header: $line"
done < <(grep -rnE '#include *"(ports|crypt|gui|draw)/' src/interp)

while IFS= read -r line; do
    report "core includes a system header it must reach through the host: $line"
done < <(grep -rnE "#include *<($posix|$core_only)>" src/interp)

while IFS= read -r line; do
    report "POSIX or X11 header outside src/ports and src/gui: $line"
done < <(grep -rnE "#include *<($posix)>" src --include='*.cpp' --include='*.h' | grep -vE '^src/(ports|gui)/')

# Registration happens in the subsystem init functions, never before main: no object defined
# with its struct (`static struct X { X() {...} } x;`), no constructor attribute, no flag
# initialised by an assignment to a hook.
while IFS= read -r line; do
    report "static constructor: $line"
done < <(grep -rnE '^\} *[A-Za-z_]+ *;$' src --include='*.cpp';
         grep -rnE '__attribute__ *\(\( *constructor|^(static )?(const )?(bool|int) [A-Za-z_]+ *= *\([A-Za-z_:]+ *= ' src --include='*.cpp')

exit $status
