# What the browser probes' test programs are given, as their test runs give it (sourced, bash):
# web_test_environment <test program> exports the display's platform, the built resources beside
# the program, drawing without a GPU, a resolver that knows only this machine's loopback, and no
# sandbox when run as root.
web_test_environment() {
    export QT_QPA_PLATFORM=xcb
    export QV_RESOURCES_DIR=${QV_RESOURCES_DIR:-$(dirname "$1")/../../../resources}
    export QTWEBENGINE_CHROMIUM_FLAGS='--disable-gpu --host-resolver-rules="MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"'
    if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
}
