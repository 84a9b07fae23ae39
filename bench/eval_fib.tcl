proc fib {n} { if {$n < 2} { return $n } ; return [expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}] }
set t [clock microseconds]
for {set i 0} {$i < 10} {incr i} { fib 20 }
puts [expr {([clock microseconds] - $t) / 1e6}]
