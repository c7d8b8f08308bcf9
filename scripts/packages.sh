# Debian 12 packages, by purpose. Sourced by the other scripts.
BUILD_PACKAGES=(
    cmake ninja-build ccache g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-qpa-plugins
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtquick-templates qml6-module-qtqml-workerscript qt6-image-formats-plugins libgl-dev
    qcoro-qt6-dev libboost-dev libssl-dev nlohmann-json3-dev libcups2-dev
    libqpdf-dev zlib1g-dev libcurl4-openssl-dev help2man libsimdjson-dev libqt6sql6-sqlite
)
RUN_PACKAGES=(
    cups-client fonts-inter fonts-material-design-icons-iconfont libqt6sql6-sqlite
    qt6-qpa-plugins qt6-image-formats-plugins qml6-module-qtquick qml6-module-qtquick-controls
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
)
TEST_PACKAGES=(
    clang-format
    cups cups-filters cups-ipp-utils cups-ppdc locales php-cli openssl python3 xvfb xauth poppler-utils
    libjpeg-dev
    qml6-module-qttest chromium gnome-keyring wmdocker dbus-daemon
    nghttp2-server xdotool
)
# Only for building the Debian package (scripts/package): CPack's DEB generator runs these.
PACKAGE_PACKAGES=(
    dpkg-dev file
)
# Only for the package test (tests/package): it runs lintian, reads the manual page, checks the
# user unit and asks the installed agent.
PACKAGE_TEST_PACKAGES=(
    systemd curl lintian man-db
)
# Fuzzing and the sanitizer build (scripts/fuzz, scripts/test --sanitize): clang, libFuzzer and
# the sanitizer runtimes.
FUZZ_PACKAGES=(
    clang libclang-rt-14-dev llvm
)
# Only for the benchmarks under bench/.
BENCH_PACKAGES=(
    hyperfine wrk
)

# Installs whatever of the named packages is missing; apt-get runs only when something is.
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        # Another install may hold dpkg's lock (a second checkout's build): wait for it, not fail.
        $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q \
            --no-install-recommends "${missing[@]}"
    fi
}
