#!/usr/bin/env bash
# Writes the build settings that the version banner prints.
set -eu
cc=$1 ld=$2
release=$(cat "$(dirname "$0")/../VERSION" 2>/dev/null || echo 0.1.0)
compiler=$($cc --version | head -n 1 | sed 's/"/\\"/g')
linker=$($ld --version | head -n 1 | sed 's/"/\\"/g')
cat <<H
#pragma once
#define VORNA_RELEASE "$release"
#define VORNA_COMPILE_BY "$(id -un 2>/dev/null || echo builder)"
#define VORNA_COMPILE_HOST "$(hostname 2>/dev/null || echo localhost)"
#define VORNA_COMPILER "$compiler"
#define VORNA_LINKER "$linker"
#define VORNA_BUILD_NUMBER "1"
#define VORNA_COMPILE_TIME "$(date -u '+%a %b %e %H:%M:%S UTC %Y')"
H
