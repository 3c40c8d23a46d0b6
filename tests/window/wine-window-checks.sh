# The checks of the updater's window under Wine that more than one test makes
# (tests/window/wine-window-test, tests/packaging/wine-installer-test), for a
# test to source once it has set `facts` to the product's facts
# (product-facts.json, which a native build writes). It sets `title`,
# `error_title` and `exe_name`, offers `fact`, counts failures in `failures`
# through `fail`, and needs an X display, wine, xdotool, ImageMagick,
# tesseract and python3.

# One fact, by its path in the JSON ("boxes.error_title", "boxes.images.0.missing").
fact() {
    python3 -c 'import json, sys
value = json.load(open(sys.argv[1]))
for key in sys.argv[2].split("."):
    value = value[int(key)] if isinstance(value, list) else value[key]
print(value)' "$facts" "$1"
}
title="$(fact window_title)"
error_title="$(fact boxes.error_title)"
exe_name=ToskelEffectorSystemUpdater.exe

# Wine hands its windows to a window manager and, on a bare X server with
# none, waits 2 s for one each time it hides a window: "Exit" then takes 10 s
# (the window and JUCE's four drop-shadow windows). Unmanaged windows, as
# Wine offers them, end the program in about a second, as on Windows.
unmanaged_wine_windows() {
    if ! grep -qs '^"Managed"="N"' "$WINEPREFIX/user.reg"; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
        wineserver -w
    fi
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What a failure leaves to read: every visible window by name, the whole
# screen, and the end of the program's own output.
show_scene() { # log screenshot
    echo "  visible windows:"
    local w
    for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null || true); do
        echo "    $w \"$(xdotool getwindowname "$w" 2>/dev/null || true)\""
    done
    import -window root "$2" 2>/dev/null && echo "  screen: $2" || true
    echo "  end of $1:"
    { grep -v '^ALSA lib' "$1" || true; } | tail -n 20 | sed 's/^/    /'
}

# Waits for a window named exactly $1; prints its id. Fails after $2 seconds
# or when a window named exactly $3 (if given) shows up first.
wait_for_window() {
    local name="$1" seconds="$2" unwanted="${3:-}" id
    for _ in $(seq 1 $((seconds * 4))); do
        if [ -n "$unwanted" ] && xdotool search --onlyvisible --name "^${unwanted}\$" >/dev/null 2>&1; then
            echo "unwanted:$(xdotool search --onlyvisible --name "^${unwanted}\$" | head -n 1)"
            return 1
        fi
        id="$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n 1 || true)"
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.25
    done
    return 1
}

# Waits until the window's size holds still, then for the first paint.
settle() {
    local last="" WIDTH HEIGHT
    for _ in $(seq 1 50); do
        eval "$(xdotool getwindowgeometry --shell "$1")"
        [ "$WIDTH x $HEIGHT" = "$last" ] && break
        last="$WIDTH x $HEIGHT"
        sleep 0.2
    done
    sleep 1
}

# The text in a screenshot, as tesseract reads it (enlarged, in grey).
read_text() {
    convert "$1" -colorspace Gray -resize 300% "$1.ocr.png"
    tesseract "$1.ocr.png" - --psm 6 2>/dev/null | sed "s/[‘’]/'/g"
}

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }

stop_app() {
    local pid="$1"
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" || true; return 0; }
        sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    return 1
}

# The panel (500 x 210) sits in the window's thin border under JUCE's own
# title bar; clicks "Exit" and waits for the program to end.
click_exit() {
    local window="$1" pid="$2" WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local border=$(( (WIDTH - 500) / 2 )) top=$(( HEIGHT - 210 - (WIDTH - 500) / 2 ))
    xdotool mousemove --window "$window" $((border + 450)) $((top + 182)) click 1
    local clicked_ms gone_ms=""
    clicked_ms=$(date +%s%3N)
    # When the window goes and when the process ends, apart: the time between
    # is the program's shutdown and Wine's ending of the process.
    for _ in $(seq 1 300); do
        xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1 || { gone_ms=$(date +%s%3N); break; }
        sleep 0.05
    done
    if stop_app "$pid"; then
        echo "  \"Exit\": window gone after $(( ${gone_ms:-$clicked_ms} - clicked_ms )) ms, process ended after $(( $(date +%s%3N) - clicked_ms )) ms"
    else
        fail "the updater did not end after \"Exit\""
    fi
}

check_main_window() {
    local window="$1" shot="$2" WIDTH HEIGHT
    settle "$window"
    import -window "$window" "$shot"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local border=$(( (WIDTH - 500) / 2 )) top=$(( HEIGHT - 210 - (WIDTH - 500) / 2 ))
    echo "  window $WIDTH x $HEIGHT, panel at ($border, $top); screenshot $shot"
    [ "$border" -ge 0 ] && [ "$border" -le 2 ] || fail "unexpected window width $WIDTH"
    # The grey panel and the empty silver progress bar, in panel coordinates.
    local p
    p="$(pixel "$shot" $((border + 5)) $((top + 5)))"
    [[ "$p" =~ ^s?rgba?\(211,211,211 ]] || fail "panel colour at (5,5) is $p, not light grey"
    p="$(pixel "$shot" $((border + 40)) $((top + 135)))"
    [[ "$p" =~ ^s?rgba?\(192,192,192 ]] || fail "progress bar colour at (40,135) is $p, not silver"
    local text
    text="$(read_text "$shot")"
    for word in Execute Exit; do
        grep -q "$word" <<<"$text" || fail "no \"$word\" read in the window (read: $(tr '\n' ' ' <<<"$text"))"
    done
}
