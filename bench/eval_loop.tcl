set t [clock microseconds]
set i 0; set sum 0
while {$i < 1000000} { set sum [expr {$sum + 3}]; incr i }
puts [expr {([clock microseconds] - $t) / 1e6}]
