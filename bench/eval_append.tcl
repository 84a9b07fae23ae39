set t [clock microseconds]
set b {}
for {set i 1} {$i <= 1000000} {incr i} { lappend b $i }
puts [expr {([clock microseconds] - $t) / 1e6}]
