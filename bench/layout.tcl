# Benchmark peer: 300 Tk widgets of mixed kinds (labels, frames, images, and buttons, entries,
# checkbuttons, scales as the VANTU side has them) placed in rows of 15 and shown, ten times.
package require Tk
set kinds [split [lindex $argv 0] ,]
image create photo img -width 16 -height 16
img put #0080ff -to 0 0 16 16
wm geometry . 1000x740+0+0
update
set t [clock microseconds]
for {set n 0} {$n < 10} {incr n} {
    set top [toplevel .w$n]
    for {set k 1} {$k <= 300} {incr k} {
        set kind [lindex $kinds [expr {($k - 1) % [llength $kinds]}]]
        set w $top.f$k
        switch $kind {
            text { label $w -text "Text $k" }
            box { frame $w -width 20 -height 16 -background [format "#%02x80c8" [expr {$k % 256}]] }
            image { label $w -image img -borderwidth 0 }
            button { button $w -text "B$k" }
            field { entry $w -width 8; $w insert 0 "F$k" }
            check { checkbutton $w }
            slider { scale $w -orient horizontal -length 60 -showvalue 0 }
        }
        grid $w -row [expr {($k - 1) / 15}] -column [expr {($k - 1) % 15}] -padx 4 -pady 4
    }
    update
    destroy $top
    update
}
puts [expr {([clock microseconds] - $t) / 1e6}]
exit
