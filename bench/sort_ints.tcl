# Sort a million integers; prints the seconds the sort took.
expr {srand(1)}
set b {}
for {set i 0} {$i < 1000000} {incr i} { lappend b [expr {int(rand() * 2147483647) + 1}] }
set t [clock microseconds]
set b [lsort -integer $b]
puts [expr {([clock microseconds] - $t) / 1e6}]
