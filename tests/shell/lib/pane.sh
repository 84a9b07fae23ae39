# Waiting on a terminal pane, for the shell tests that drive the console in tmux. Source it after
# defining screen (prints the pane's text).
#   wait_for TEXT   polls the pane for the text, at most 15 s (a loaded machine is slow)
wait_for() {
    for _ in $(seq 150); do
        case $(screen) in *"$1"*) return 0;; esac
        sleep 0.1
    done
    return 1
}
