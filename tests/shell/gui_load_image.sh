#!/usr/bin/env bash
# load-image of a URL against a loopback file server answers as load-image of a file holding
# the same bytes: a picture, data that is no image, and a picture whose data is broken (the
# error, which layout reports as "Invalid image:" with the URL). Only a download that fails
# answers none.
# Usage: gui_load_image.sh <path of vantu>
source "$(dirname "$0")/peers/common.bash"
PEER=$(dirname "$0")/peers/cache_peer.py

mkdir -p "$WORK/root"
start peer "$WORK/peer.port" $PY "$PEER" "$WORK/peer.port" "$WORK/peer.log" "$WORK/root"

cat >"$WORK/checks.vn" <<EOF2
port: $(cat "$WORK/peer.port")
work: %$WORK/
EOF2
cat >>"$WORK/checks.vn" <<'EOF2'
site: func [path] [to url! rejoin ["http://127.0.0.1:" port path]]
; what load-image gives: the image's size, none, or the error's id
outcome: func [source /update /local r] [
    if error? set/any 'r try [either update [load-image/update source] [load-image source]] [
        return get in disarm r 'id
    ]
    either image? :r [r/size] [:r]
]
printed: func [specs [block!] /local log keep] [
    log: copy []
    keep: :print
    print: func [value] [append log reform value]
    error? try [layout specs]
    print: :keep
    log
]

save/png work/root/pic.png make image! [3x2 255.0.0]
write work/root/text.png "no picture here"
write/binary work/root/broken.png #{89504E470D0A1A0A0000000D49484452}   ; a PNG cut short
foreach [name wanted] [
    %pic.png 3x2
    %text.png #[none]
    %broken.png bad-image
] [
    file: rejoin [work %root/ name]
    url: site join "/" name
    check [wanted = outcome file]
    check [wanted = outcome url]
    check [wanted = outcome/update url]
]
check [none? outcome site "/missing/pic.png"]
check [none? outcome/update site "/missing/pic.png"]
check ['cannot-open = outcome work/root/no-such.png]

; layout reports a URL that holds no readable image as it does a file
url: site "/broken.png"
check [(printed compose [image (url)]) = reduce [join "Invalid image: " mold url]]
check [(printed compose [image (work/root/broken.png)]) = reduce [join "Invalid image: " mold work/root/broken.png]]
check [empty? printed compose [image (site "/pic.png")]]
EOF2

run_checks "$WORK/checks.vn"
