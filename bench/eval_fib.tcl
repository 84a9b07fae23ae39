proc fib {n} { if {$n < 2} { return $n } ; return [expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}] }
set t [clock microseconds]
fib 25
puts [expr {([clock microseconds] - $t) / 1e6}]
