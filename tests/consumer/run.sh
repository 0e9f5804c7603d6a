#!/usr/bin/env bash
# Installs Telvora into a temporary prefix, then builds and runs the consumer
# programs against it twice: with find_package(Telvora) and with pkg-config.
#
#   run.sh shared BUILD_DIR CONSUMER_DIR CMAKE CXX GST
#       installs the build tree BUILD_DIR.
#   run.sh static SOURCE_DIR CONSUMER_DIR CMAKE CXX GST STATIC_BUILD_DIR
#       configures and builds SOURCE_DIR with static libraries (library only)
#       in STATIC_BUILD_DIR, kept between runs so a rerun builds only what
#       changed, and installs that.
#
# GST (ON or OFF): whether the install has telvora-gst, whose consumer is
# built and run as well. A shared install of a build tree with the telvora
# tool must hold the tool, and the tool must run from there without any
# test library (cpp-httplib serves only the tests).
set -euo pipefail
mode=$1 tree=$2 source=$3 cmake=$4 cxx=$5 gst=$6
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

step() {
  echo "[$SECONDS s] $*"
}

if [[ $mode == static ]]; then
  build=$7
  step "configuring the static build in $build"
  "$cmake" -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$cxx" \
    -DBUILD_SHARED_LIBS=OFF -DTELVORA_BUILD_TESTS=OFF -DTELVORA_BUILD_TOOLS=OFF \
    -DTELVORA_BUILD_BENCH=OFF -DTELVORA_BUILD_FUZZERS=OFF -DTELVORA_INSTALL=ON \
    -DTELVORA_BUILD_GST="$gst" >"$prefix/configure.log" || {
    cat "$prefix/configure.log"
    exit 1
  }
  step "building the static libraries"
  "$cmake" --build "$build" --parallel 2 >"$prefix/build.log" || {
    tail -50 "$prefix/build.log"
    exit 1
  }
  tree=$build
fi
"$cmake" --install "$tree" --prefix "$prefix" >/dev/null
step "installed into $prefix"

libdir=$(dirname "$(find "$prefix" -name telvora.pc | head -1)")/..
if [[ $mode == static ]]; then
  if [[ ! -f $libdir/libtelvora.a ]] || find "$prefix" -name '*.so*' | grep -q .; then
    echo "a static install holds libtelvora.a and no shared library" >&2
    exit 1
  fi
fi
if [[ $mode == shared && -x $tree/tools/telvora/telvora ]]; then
  tool=$prefix/bin/telvora
  if [[ ! -x $tool ]]; then
    echo "the build tree has the telvora tool, the install does not" >&2
    exit 1
  fi
  libraries=$(ldd "$tool")
  if grep -q "not found" <<<"$libraries"; then
    echo "the installed tool does not find its libraries:" >&2
    echo "$libraries" >&2
    exit 1
  fi
  if grep -qi httplib <<<"$libraries"; then
    echo "the installed tool links a test library:" >&2
    echo "$libraries" >&2
    exit 1
  fi
  # The bundled demo on its own origin and ad server, until the viewer
  # closes the first ad.
  "$tool" play --player sim --speed 20 --actions close@+1 >"$prefix/play.log" 2>&1 || {
    cat "$prefix/play.log"
    exit 1
  }
  step "the installed tool plays the demo without test libraries"
fi

gst_headers=OFF
if [[ -f $prefix/include/telvora/gst/VideoOutput.hpp ]]; then
  gst_headers=ON
fi
if [[ $gst_headers != "$gst" ]]; then
  echo "telvora-gst's headers are installed only with telvora-gst" >&2
  exit 1
fi

# find_package, with COMPONENTS gst when there is telvora-gst.
"$cmake" -S "$source" -B "$prefix/consumer-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCONSUMER_GST="$gst" >/dev/null
"$cmake" --build "$prefix/consumer-build" >/dev/null
"$prefix/consumer-build/consumer"
if [[ $gst == ON ]]; then
  "$prefix/consumer-build/consumer-gst"
fi
step "consumers built and run with find_package"

# A component the installation lacks fails the search, and says why.
expect_missing() {
  local component=$1 message=$2
  mkdir -p "$prefix/components-$component"
  cat >"$prefix/components-$component/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(TelvoraComponents LANGUAGES CXX)
find_package(Telvora REQUIRED COMPONENTS $component)
EOF
  local output
  if output=$("$cmake" -S "$prefix/components-$component" -B "$prefix/components-$component/b" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" 2>&1); then
    echo "find_package(Telvora COMPONENTS $component) succeeded" >&2
    exit 1
  fi
  if ! grep -qF "$message" <<<"$output"; then
    echo "find_package(Telvora COMPONENTS $component) failed without saying why:" >&2
    echo "$output" >&2
    exit 1
  fi
}
expect_missing nosuch 'Telvora has no component "nosuch"'
if [[ $gst != ON ]]; then
  expect_missing gst "this Telvora was built without telvora-gst"
fi

# pkg-config; --static for static libraries, whose dependencies come from
# the Requires.private and Libs.private lines.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pc=(pkg-config)
if [[ $mode == static ]]; then
  pc+=(--static)
fi
# shellcheck disable=SC2046
"$cxx" -std=c++20 "$source/main.cpp" -o "$prefix/consumer-pc" $("${pc[@]}" --cflags --libs telvora)
LD_LIBRARY_PATH="$libdir" "$prefix/consumer-pc"
if [[ $gst == ON ]]; then
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 "$source/gst_main.cpp" -o "$prefix/consumer-gst-pc" \
    $("${pc[@]}" --cflags --libs telvora-gst)
  LD_LIBRARY_PATH="$libdir" "$prefix/consumer-gst-pc"
fi
step "consumers built and run with pkg-config"
echo "$mode libraries: consumers built and ran with find_package and with pkg-config"
