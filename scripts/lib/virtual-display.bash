# A virtual X display for the scripts (sourced, bash).
#
# start_virtual_display WxH [XVFB_ARG...] starts Xvfb on a display number it picks itself
# (-displayfd: two runs started together never get the same one), waits until the display answers
# and exports DISPLAY. The server never resets when its last client leaves (-noreset): a client
# that connects while it resets can wait for ever for its answer, as a test run one after another
# on the display would. Xvfb's own messages go to a log, shown only when it does not come up.
# stop_virtual_display ends it and removes its files, quietly.

virtual_display_dir=
virtual_display_pid=

start_virtual_display() {
    local size=$1 number= attempt
    shift
    for attempt in 1 2 3; do
        virtual_display_dir=$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX")
        mkfifo "$virtual_display_dir/number"
        Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "$@" \
            3>"$virtual_display_dir/number" >"$virtual_display_dir/xvfb.log" 2>&1 &
        virtual_display_pid=$!
        number=
        read -r -t 120 number <"$virtual_display_dir/number" || true
        if [ -n "$number" ]; then
            export DISPLAY=":$number"
            # Up to a minute for a cold start on a loaded machine; a server that ends meanwhile
            # is replaced.
            local _
            for _ in $(seq 600); do
                kill -0 "$virtual_display_pid" 2>/dev/null || break
                timeout 10 xprop -root _XKB_RULES_NAMES >/dev/null 2>&1 && return 0
                sleep 0.1
            done
        fi
        echo "virtual display: Xvfb did not come up (attempt $attempt):" >&2
        cat "$virtual_display_dir/xvfb.log" >&2
        stop_virtual_display
    done
    return 1
}

stop_virtual_display() {
    if [ -n "$virtual_display_pid" ]; then
        kill "$virtual_display_pid" 2>/dev/null || true
        wait "$virtual_display_pid" 2>/dev/null || true
        virtual_display_pid=
    fi
    if [ -n "$virtual_display_dir" ]; then
        rm -rf "$virtual_display_dir"
        virtual_display_dir=
    fi
}
