# The bare baseline of run_log_bench: the same Text widget, fed the same lines in
# the same batches, with the same insert, trim, scroll and redraw per batch, and
# nothing else.
#
# Usage: wish8.6 run_log_bench.tcl <batch> <lines> [<batch> <lines> ...]
# Prints, per batch size, "wish_batch_<batch> <seconds per line>", the best of five
# rounds.
wm geometry . 900x500
text .log -height 10 -wrap word -state disabled -font {Consolas 9} \
    -background #211f20 -foreground #d5ddea -relief flat -borderwidth 0 \
    -highlightthickness 0 -yscrollcommand {.bar set}
ttk::scrollbar .bar -orient vertical -command {.log yview}
pack .bar -side right -fill y
pack .log -side left -fill both -expand 1
update

set max_lines 20000
set message "RUNNING \u00b7 castle 4/12 \u00b7 gathering Food, level 5 march 2"

# Fills the log to its limit, so every later batch also trims.
proc fill {} {
    global max_lines message
    set stamp [clock format [clock seconds] -format %H:%M:%S]
    set block ""
    for {set i 0} {$i < $max_lines} {incr i} {
        append block "\[$stamp\] $message #$i\n"
    }
    .log configure -state normal
    .log delete 1.0 end
    .log insert end $block
    .log configure -state disabled
    update
}

# One batch as the run log writes it: stamped lines, one insert, one delete of
# the oldest lines, scrolled to the end and drawn.
proc batch {size} {
    global message
    # One stamp per batch: Tcl's clock format is slow, and the baseline should
    # measure the Text, not the clock.
    set stamp [clock format [clock seconds] -format %H:%M:%S]
    set block ""
    for {set i 0} {$i < $size} {incr i} {
        append block "\[$stamp\] $message #$i\n"
    }
    .log configure -state normal
    .log delete 1.0 [expr {$size + 1}].0
    .log insert end $block
    .log configure -state disabled
    .log see end
    update
}

foreach {size lines} $argv {
    set rounds [expr {max(1, $lines / $size)}]
    set best ""
    for {set rep 0} {$rep < 5} {incr rep} {
        fill
        set micros [lindex [time {batch $size} $rounds] 0]
        set per_line [expr {$micros / 1e6 / $size}]
        if {$best eq "" || $per_line < $best} {
            set best $per_line
        }
    }
    puts "wish_batch_$size $best"
}
exit 0
