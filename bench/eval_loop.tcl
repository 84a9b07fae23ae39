set i 0; set sum 0
while {$i < 1000000} { set sum [expr {$sum + 3}]; incr i }
puts $sum
