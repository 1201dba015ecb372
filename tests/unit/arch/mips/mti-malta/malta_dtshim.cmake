# The Malta device-tree shim on the board's tree, compiled by dtc here.
set(MALTA_DTB_DIR ${CMAKE_CURRENT_BINARY_DIR}/malta_dtb)
foreach(pair malta:arch/mips/boot/dts/malta.dts walk:tests/unit/lib/fdt/walk.dts)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 src)
  add_custom_command(OUTPUT ${MALTA_DTB_DIR}/${name}.dtb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MALTA_DTB_DIR}
    COMMAND dtc -q -I dts -O dtb -o ${MALTA_DTB_DIR}/${name}.dtb ${VORNA_ROOT}/${src}
    DEPENDS ${VORNA_ROOT}/${src})
endforeach()
add_custom_target(malta_dtshim_blobs DEPENDS ${MALTA_DTB_DIR}/malta.dtb ${MALTA_DTB_DIR}/walk.dtb)

vorna_test(malta_dtshim
  SOURCES tests/unit/arch/mips/mti-malta/malta_dtshim_test.cpp tests/unit/arch/mips/mti-malta/malta_dtshim_env.cpp
  LIBS k_arch_mips_malta k_lib k_lib_fdt k_mm)
add_dependencies(malta_dtshim malta_dtshim_blobs)
target_compile_definitions(malta_dtshim PRIVATE MALTA_DTB_DIR="${MALTA_DTB_DIR}")
