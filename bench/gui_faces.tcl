# Benchmark peer: 200 Tk labels in a 20 x 10 grid, all recoloured and updated 100 times.
package require Tk
wm geometry . 400x200+10+10
for {set k 0} {$k < 200} {incr k} {
    label .l$k -background black -width 2 -height 1 -borderwidth 0
    grid .l$k -row [expr {$k / 20}] -column [expr {$k % 20}] -padx 1 -pady 1
}
update
set t [clock microseconds]
for {set n 1} {$n <= 100} {incr n} {
    set colour [format "#%02x%02x%02x" [expr {($n * 2) % 256}] [expr {255 - $n}] 128]
    for {set k 0} {$k < 200} {incr k} { .l$k configure -background $colour }
    update
}
puts [expr {([clock microseconds] - $t) / 1e6}]
exit
