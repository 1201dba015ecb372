# The early scan, reserved memory and unflattening on trees dtc compiles here,
# over the real boot memory map.
set(OF_DTB_DIR ${CMAKE_CURRENT_BINARY_DIR}/of_dtb)
set(OF_DTBS)
foreach(pair malta:arch/mips/boot/dts/malta.dts early:tests/unit/drivers/of/early.dts
    rsv:tests/unit/drivers/of/rsv.dts irq:tests/unit/drivers/of/irq.dts)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 src)
  add_custom_command(OUTPUT ${OF_DTB_DIR}/${name}.dtb
    COMMAND ${CMAKE_COMMAND} -E make_directory ${OF_DTB_DIR}
    COMMAND dtc -q -I dts -O dtb -o ${OF_DTB_DIR}/${name}.dtb ${VORNA_ROOT}/${src}
    DEPENDS ${VORNA_ROOT}/${src})
  list(APPEND OF_DTBS ${OF_DTB_DIR}/${name}.dtb)
endforeach()
add_custom_target(of_test_blobs DEPENDS ${OF_DTBS})

vorna_test(of_fdt
  SOURCES tests/unit/drivers/of/of_fdt_test.cpp tests/unit/drivers/of/of_env.cpp tests/unit/arch/mips/mti-malta/malta_dtshim_env.cpp
  LIBS k_arch_mips_malta k_drivers_base k_drivers_of k_kernel_dma k_kernel_locking k_lib k_lib_fdt k_mm)
add_dependencies(of_fdt of_test_blobs)
target_compile_definitions(of_fdt PRIVATE OF_DTB_DIR="${OF_DTB_DIR}")

# Device-tree interrupts on a tree of controllers, maps and devices; the domain
# layer is recorded by the test.
vorna_test(of_irq
  SOURCES tests/unit/drivers/of/of_irq_test.cpp tests/unit/drivers/of/of_env.cpp tests/unit/arch/mips/mti-malta/malta_dtshim_env.cpp
  LIBS k_arch_mips_malta k_drivers_base k_drivers_of k_kernel_dma k_kernel_locking k_lib k_lib_fdt k_mm)
add_dependencies(of_irq of_test_blobs)
target_compile_definitions(of_irq PRIVATE OF_DTB_DIR="${OF_DTB_DIR}")
