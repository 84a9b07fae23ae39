# Canned loopback servers for the protocol tests: each listens on 127.0.0.1 at a free port,
# writes "name port" lines to the port file, logs what it received under the log folder,
# and the whole process ends by itself after the given lifetime in seconds.
# Usage: tclsh fake-servers.tcl PORTFILE LOGDIR ?LIFETIME?
set portfile [lindex $argv 0]
set logdir [lindex $argv 1]
set lifetime [expr {[llength $argv] > 2 ? [lindex $argv 2] : 30}]
after [expr {$lifetime * 1000}] {exit 0}
# The test removes the port file when it is done: the servers end with it.
proc watch {} {
    if {[file exists $::portfile]} { after 200 watch } else { exit 0 }
}
after 1000 watch

proc log {name text} {
    if {[catch {open [file join $::logdir $name.log] a} f]} return
    puts $f $text
    close $f
}
# A line without its CR LF; an error at end of input ends the session.
proc rl {chan} {
    while {1} {
        set n [gets $chan line]
        if {$n >= 0} { return [string trimright $line "\r"] }
        if {[eof $chan]} { return -code error eof }
        fileevent $chan readable [info coroutine]
        yield
        fileevent $chan readable {}
    }
}
proc rbytes {chan count} {
    set data ""
    while {[string length $data] < $count} {
        set part [read $chan [expr {$count - [string length $data]}]]
        append data $part
        if {[string length $data] >= $count} break
        if {[eof $chan]} { return -code error eof }
        fileevent $chan readable [info coroutine]
        yield
        fileevent $chan readable {}
    }
    return $data
}
proc rall {chan} {
    set data ""
    while {1} {
        append data [read $chan]
        if {[eof $chan]} { return $data }
        fileevent $chan readable [info coroutine]
        yield
        fileevent $chan readable {}
    }
}
proc wl {chan text} { puts -nonewline $chan "$text\r\n"; flush $chan }
proc session {proto chan} {
    if {[catch {$proto $chan} problem] && $problem ne "eof"} { log errors "$proto: $problem" }
    catch {close $chan}
}
proc accept {proto chan addr port} {
    fconfigure $chan -translation binary -blocking 0 -buffering none
    coroutine co$chan session $proto $chan
}
set ports {}
proc listen {proto} {
    set s [socket -server [list accept $proto] -myaddr 127.0.0.1 0]
    lappend ::ports "$proto [lindex [fconfigure $s -sockname] 2]"
}

proc finger {chan} {
    set who [rl $chan]
    log finger $who
    wl $chan "Login: $who"
    wl $chan "Plan: none"
}
proc whois {chan} {
    set who [rl $chan]
    wl $chan "Domain: $who"
    wl $chan "Status: active"
}
proc daytime {chan} { wl $chan "Fri Dec 18 12:00:00 2026" }

proc http {chan} {
    set request [rl $chan]
    log http $request
    set headers {}
    while {[set line [rl $chan]] ne ""} { lappend headers $line; log http $line }
    set path [lindex $request 1]
    regsub {^http://[^/]*} $path {} path
    set body ""
    foreach h $headers {
        if {[regexp -nocase {^content-length: *([0-9]+)} $h -> n]} { set body [rbytes $chan $n] }
    }
    set me "http://127.0.0.1:[lindex [fconfigure $chan -sockname] 2]"
    switch -glob -- $path {
        /len {
            set text "hello with a length\nsecond line\n"
            puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: [string length $text]\r\nLast-Modified: Wed, 01 Mar 2000 12:00:00 GMT\r\n\r\n$text"
        }
        /chunked {
            puts -nonewline $chan "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nchunk \r\nb;x=1\r\nis decoded\n\r\n0\r\n\r\n"
        }
        /crlf { puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\na\r\nb\r\n" }
        /chunked-crlf { puts -nonewline $chan "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\r\n\r\n\r\n1\r\nx\r\n0\r\n\r\n" }
        /close { puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n[string repeat "close-delimited " 300]end" }
        /continue { puts -nonewline $chan "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nafter" }
        /redirect { puts -nonewline $chan "HTTP/1.0 302 Found\r\nLocation: len\r\n\r\n" }
        /absolute { puts -nonewline $chan "HTTP/1.0 301 Moved\r\nLocation: $me/len\r\n\r\n" }
        /loop-a { puts -nonewline $chan "HTTP/1.0 302 Found\r\nLocation: /loop-b\r\n\r\n" }
        /loop-b { puts -nonewline $chan "HTTP/1.0 307 Again\r\nLocation: $me/loop-a\r\n\r\n" }
        /hops-* {
            # /hops-K-N redirects to /hops-K-(N+1) until N is K; /hops-0-N never arrives
            regexp {^/hops-([0-9]+)-([0-9]+)$} $path -> k n
            if {$k > 0 && $n >= $k} {
                puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\narrived"
            } else {
                puts -nonewline $chan "HTTP/1.0 302 Found\r\nLocation: /hops-$k-[expr {$n + 1}]\r\n\r\n"
            }
        }
        /to-file { puts -nonewline $chan "HTTP/1.0 302 Found\r\nLocation: file:///etc/hostname\r\n\r\n" }
        /post {
            set text "posted: $body"
            puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Length: [string length $text]\r\n\r\n$text"
        }
        /echo* {
            set text "[join [concat [list $request] $headers] \n]\n"
            puts -nonewline $chan "HTTP/1.0 200 OK\r\nContent-Length: [string length $text]\r\n\r\n$text"
        }
        default { puts -nonewline $chan "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found" }
    }
    flush $chan
}

set files(readme.txt) "Read me\nplease\n"
set files(data.bin) "\x00\x01\x02binary\xff"
# A hostile server's listing: names that lead out of the directory, control bytes in names,
# a size past the integers, a day that does not exist; the last two lines are sound.
set hostile ""
foreach name {../evil.txt /abs/path.txt x/../../y.txt "cr\rname.txt" "tab\tname.txt" .. .} {
    append hostile "-rw-r--r--   1 ftp      ftp             5 Mar  1  2000 $name\r\n"
}
append hostile "-rw-r--r--   1 ftp      ftp      99999999999999999999 Mar  1  2000 huge.bin\r\n"
append hostile "-rw-r--r--   1 ftp      ftp             5 Feb 30  2000 feb30.txt\r\n"
append hostile "-rw-r--r--   1 ftp      ftp             5 Mar  1  2000 good name.txt\r\n"
append hostile "drwxr-xr-x   2 ftp      ftp          4096 Mar  1  2000 sub\r\n"
proc ftp {chan} {
    wl $chan "220-Fake FTP"
    wl $chan "220 ready"
    set data ""
    while {1} {
        set line [rl $chan]
        log ftp $line
        set verb [string toupper [lindex [split $line] 0]]
        set arg [string trimleft [string range $line [expr {[string length $verb] + 1}] end] /]
        switch -- $verb {
            USER { wl $chan "331 password please" }
            PASS { if {$arg eq "wrong"} { wl $chan "530 no" } else { wl $chan "230 logged in" } }
            SYST { wl $chan "215 UNIX Type: L8" }
            PWD { wl $chan "257 \"/\" is current" }
            CWD { wl $chan "250 ok" }
            TYPE { wl $chan "200 type $arg" }
            PORT { wl $chan "500 active mode refused" }
            EPSV { wl $chan "500 no" }
            PASV {
                set ::ftpdata($chan) {}
                set s [socket -server [list ftpdata $chan] -myaddr 127.0.0.1 0]
                set p [lindex [fconfigure $s -sockname] 2]
                set ::ftplisten($chan) $s
                wl $chan "227 Entering Passive Mode (127,0,0,1,[expr {$p / 256}],[expr {$p % 256}])"
            }
            SIZE {
                if {[info exists ::files($arg)]} { wl $chan "213 [string length $::files($arg)]" } else { wl $chan "550 no" }
            }
            MDTM { wl $chan "213 20000301120000" }
            LIST - NLST {
                wl $chan "150 listing"
                set d [ftpwait $chan]
                if {$verb eq "LIST" && [string match hostile* $arg]} {
                    puts -nonewline $d $::hostile
                } elseif {$verb eq "LIST"} {
                    puts -nonewline $d "-rw-r--r--   1 ftp      ftp            15 Mar  1  2000 readme.txt\r\n-rw-r--r--   1 ftp      ftp            10 Mar  1  2000 data.bin\r\ndrwxr-xr-x   2 ftp      ftp          4096 Mar  1  2000 pub\r\n"
                } else { puts -nonewline $d "readme.txt\r\ndata.bin\r\npub\r\n" }
                close $d
                wl $chan "226 done"
            }
            RETR {
                if {![info exists ::files($arg)]} { wl $chan "550 no such file"; continue }
                wl $chan "150 sending"
                set d [ftpwait $chan]
                puts -nonewline $d $::files($arg)
                close $d
                wl $chan "226 done"
            }
            STOR {
                wl $chan "150 receiving"
                set d [ftpwait $chan]
                set got [rall $d]
                close $d
                set ::files($arg) $got
                log ftp "STORED $arg [string length $got]"
                wl $chan "226 stored"
            }
            QUIT { wl $chan "221 bye"; return }
            default { wl $chan "502 not here" }
        }
    }
}
proc ftpdata {cmd chan addr port} {
    fconfigure $chan -translation binary -blocking 1 -buffering full
    set ::ftpdata($cmd) $chan
    close $::ftplisten($cmd)
    if {[info exists ::ftpwaiter($cmd)]} { $::ftpwaiter($cmd) }
}
proc ftpwait {cmd} {
    while {$::ftpdata($cmd) eq ""} { set ::ftpwaiter($cmd) [info coroutine]; yield }
    unset -nocomplain ::ftpwaiter($cmd)
    return $::ftpdata($cmd)
}

proc smtp {chan} {
    wl $chan "220 fake smtp"
    while {1} {
        set line [rl $chan]
        log smtp $line
        switch -glob -- [string toupper $line] {
            HELO* { wl $chan "250 hello" }
            EHLO* { wl $chan "250-fake"; wl $chan "250-AUTH CRAM-MD5 PLAIN"; wl $chan "250 8BITMIME" }
            "AUTH CRAM-MD5" { wl $chan "334 PDEyMzQ1QGZha2U+" ; log smtp [rl $chan]; wl $chan "235 ok" }
            "RCPT TO:*REFUSED@*" { wl $chan "550 no such user" }
            MAIL* - RCPT* { wl $chan "250 ok" }
            DATA {
                wl $chan "354 go on"
                while {[set l [rl $chan]] ne "."} { log smtp "> $l" }
                wl $chan "250 queued"
            }
            QUIT { wl $chan "221 bye"; return }
            default { wl $chan "500 what" }
        }
    }
}

set messages [list "From: a@example.com\r\nSubject: one\r\n\r\nfirst body\r\n..dotted line\r\n" "From: b@example.com\r\nSubject: two\r\n\r\nsecond body\r\n"]
proc pop {chan} {
    set msgs $::messages
    wl $chan "+OK fake pop <1896.697170952@127.0.0.1>"
    while {1} {
        set line [rl $chan]
        log pop $line
        set verb [string toupper [lindex $line 0]]
        switch -- $verb {
            USER - APOP { wl $chan "+OK" }
            PASS { if {[lindex $line 1] eq "wrong"} { wl $chan "-ERR bad password" } else { wl $chan "+OK" } }
            STAT {
                set total 0
                foreach m $msgs { incr total [string length $m] }
                wl $chan "+OK [llength $msgs] $total"
            }
            LIST {
                wl $chan "+OK"
                set i 0
                foreach m $msgs { incr i; if {$m ne ""} { wl $chan "$i [string length $m]" } }
                wl $chan "."
            }
            RETR {
                set m [lindex $msgs [expr {[lindex $line 1] - 1}]]
                wl $chan "+OK"
                puts -nonewline $chan $m
                wl $chan "."
            }
            DELE { lset msgs [expr {[lindex $line 1] - 1}] ""; wl $chan "+OK deleted" }
            QUIT { wl $chan "+OK bye"; return }
            default { wl $chan "-ERR unknown" }
        }
    }
}

proc hex {bytes} { binary scan $bytes H* h; return $h }
# Both proxies, once the handshake is done, answer as the daytime server would.
proc socks4 {chan} {
    set head [rbytes $chan 8]
    set user ""
    while {[set c [rbytes $chan 1]] ne "\x00"} { append user $c }
    log socks4 "[hex $head] user=$user"
    puts -nonewline $chan "\x00\x5a\x00\x00\x00\x00\x00\x00"
    flush $chan
    daytime $chan
}
proc socks5 {chan} {
    set hello [rbytes $chan 4]
    log socks5 "hello [hex $hello]"
    puts -nonewline $chan "\x05\x02"; flush $chan
    set version [rbytes $chan 1]
    binary scan [rbytes $chan 1] cu n
    set user [rbytes $chan $n]
    binary scan [rbytes $chan 1] cu n
    set pass [rbytes $chan $n]
    log socks5 "auth $user $pass"
    puts -nonewline $chan "\x01\x00"; flush $chan
    set request [rbytes $chan 5]
    binary scan [string index $request 4] cu n
    set host [rbytes $chan $n]
    set port [rbytes $chan 2]
    log socks5 "request [hex $request] $host [hex $port]"
    puts -nonewline $chan "\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x0d"; flush $chan
    daytime $chan
}

proc nntp {chan} {
    wl $chan "200 fake news"
    set authed 0
    set current 0
    while {1} {
        set line [rl $chan]
        log nntp $line
        switch -glob -- $line {
            HELP { wl $chan "100 help follows"; wl $chan "  MODE READER"; wl $chan "  ARTICLE"; wl $chan "." }
            "MODE READER" { wl $chan "200 reader" }
            "GROUP *" {
                if {!$authed} { wl $chan "480 authentication required"; continue }
                set current 1
                wl $chan "211 2 1 2 [lindex $line 1]"
            }
            "AUTHINFO USER *" { wl $chan "381 more" }
            "AUTHINFO PASS *" { set authed 1; wl $chan "281 ok" }
            LIST { wl $chan "215 groups"; wl $chan "local.test 2 1 y"; wl $chan "local.other 0 1 y"; wl $chan "." }
            NEXT {
                if {$current >= 2} { wl $chan "421 no next article"; continue }
                incr current
                wl $chan "223 $current <$current@fake>"
            }
            "ARTICLE*" {
                set n [lindex $line 1]
                if {$n eq ""} { set n $current }
                if {$n ni {1 2}} { wl $chan "423 no such article"; continue }
                wl $chan "220 $n <$n@fake>"; wl $chan "Subject: article $n"; wl $chan ""; wl $chan "..body $n"; wl $chan "."
            }
            POST {
                wl $chan "340 send it"
                while {[set l [rl $chan]] ne "."} { log nntp "> $l" }
                wl $chan "240 posted"
            }
            QUIT { wl $chan "205 bye"; return }
            default { wl $chan "500 what" }
        }
    }
}
proc imap {chan} {
    wl $chan "* OK fake imap"
    set msgs [list "Subject: first\r\n\r\nimap one\r\n" "Subject: second\r\n\r\nimap two\r\n"]
    while {1} {
        set line [rl $chan]
        log imap $line
        set tag [lindex $line 0]
        switch -glob -- [string toupper [lrange $line 1 end]] {
            CAPABILITY { wl $chan "* CAPABILITY IMAP4rev1 AUTH=CRAM-MD5"; wl $chan "$tag OK done" }
            "AUTHENTICATE CRAM-MD5" {
                wl $chan "+ PDEyMzQ1QGZha2U+"
                log imap "response [rl $chan]"
                wl $chan "$tag OK authenticated"
            }
            LOGIN* { wl $chan "$tag OK logged in" }
            SELECT* { wl $chan "* [llength $msgs] EXISTS"; wl $chan "* OK \[UIDVALIDITY 7\]"; wl $chan "$tag OK selected" }
            "FETCH * RFC822" {
                set m [lindex $msgs [expr {[lindex $line 2] - 1}]]
                puts -nonewline $chan "* [lindex $line 2] FETCH (RFC822 {[string length $m]}\r\n$m)\r\n"
                wl $chan "$tag OK fetched"
            }
            default { wl $chan "$tag BAD what" }
        }
        if {[string match "Q1 LOGOUT" $line]} { catch {wl $chan "* BYE"}; return }
    }
}

foreach proto {finger whois daytime http ftp smtp pop socks4 socks5 nntp imap} { listen $proto }
set f [open $portfile.part w]
puts $f [join $ports \n]
close $f
file rename -force $portfile.part $portfile
vwait forever
