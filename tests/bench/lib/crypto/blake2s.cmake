# BLAKE2s against hashlib.blake2s: the peer runs in an embedded Python (Debian's
# libpython3-dev, whose interpreter has the hash built in).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PYTHON_EMBED REQUIRED IMPORTED_TARGET python3-embed)
vorna_benchmark(blake2s_bench SOURCES tests/bench/lib/crypto/blake2s_bench.cpp LIBS k_lib_crypto)
target_link_libraries(blake2s_bench PRIVATE PkgConfig::PYTHON_EMBED)
