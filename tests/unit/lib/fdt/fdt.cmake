# The flattened-device-tree layer against the real libfdt, on blobs dtc makes here.
set(FDT_BLOB_DIR ${CMAKE_CURRENT_BINARY_DIR}/fdt_blobs)
set(FDT_BLOBS)
# name:source:format version (the older formats only as dtc writes them, for
# the header check's refusal and the oldest version we read).
foreach(blob walk:tests/unit/lib/fdt/walk.dts:17 malta:arch/mips/boot/dts/malta.dts:17
    walk16:tests/unit/lib/fdt/walk.dts:16 walk3:tests/unit/lib/fdt/walk.dts:3
    walk2:tests/unit/lib/fdt/walk.dts:2)
  string(REPLACE ":" ";" blob ${blob})
  list(GET blob 0 name)
  list(GET blob 1 src)
  list(GET blob 2 version)
  add_custom_command(OUTPUT ${FDT_BLOB_DIR}/${name}.dtb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FDT_BLOB_DIR}
    COMMAND dtc -q -I dts -O dtb -V ${version} -o ${FDT_BLOB_DIR}/${name}.dtb ${VORNA_ROOT}/${src}
    DEPENDS ${VORNA_ROOT}/${src}
    COMMENT "Compiling ${name}.dtb (format version ${version}) for the device-tree tests")
  list(APPEND FDT_BLOBS ${FDT_BLOB_DIR}/${name}.dtb)
endforeach()
add_custom_target(fdt_test_blobs DEPENDS ${FDT_BLOBS})

vorna_test(libfdt_layer
  SOURCES tests/unit/lib/fdt/fdt_test.cpp tests/unit/lib/fdt/fdt_ref.cpp tests/unit/lib/fdt/fdt_ours.cpp tests/unit/lib/fdt/fdt_dump.cpp
  LIBS k_lib_fdt fdt)
add_dependencies(libfdt_layer fdt_test_blobs)
target_compile_definitions(libfdt_layer PRIVATE FDT_BLOB_DIR="${FDT_BLOB_DIR}")
