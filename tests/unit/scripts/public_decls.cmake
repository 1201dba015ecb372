# Public headers carry only what other folders use: the report of public
# declarations with no user outside their folder, read from the tree and the
# kernel objects make built. Fails on a name beyond scripts/public_decls.allow.
find_program(VORNA_NM NAMES mips-linux-gnu-nm llvm-nm-14 llvm-nm REQUIRED)
add_test(NAME check.public_decls
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/scripts/public_decls.py --root ${VORNA_ROOT}
  --objects ${VORNA_BUILD}/kernel --nm ${VORNA_NM} --allowlist ${VORNA_ROOT}/scripts/public_decls.allow)
add_test(NAME host.public_decls_script
  COMMAND ${Python3_EXECUTABLE} ${VORNA_ROOT}/tests/unit/scripts/public_decls_test.py)
