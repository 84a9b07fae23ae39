# Sort 100,000 strings of 12 letters; prints the seconds the sort took.
expr {srand(1)}
set chars "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
set b {}
for {set i 0} {$i < 100000} {incr i} {
    set s ""
    for {set k 0} {$k < 12} {incr k} { append s [string index $chars [expr {int(rand() * 52)}]] }
    lappend b $s
}
set t [clock microseconds]
set b [lsort $b]
puts [expr {([clock microseconds] - $t) / 1e6}]
