set t [clock microseconds]
set s ""
for {set i 1} {$i <= 200000} {incr i} { append s "abc" ; append s $i }
puts [expr {([clock microseconds] - $t) / 1e6}]
