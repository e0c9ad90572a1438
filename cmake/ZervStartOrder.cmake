# zerv_start_order(target [library...]): links a plugin executable with LLVM's linker and
# cmake/start-order.txt as its symbol ordering file, so that what runs from exec to the handshake line and through
# GetProviderSchema and the stop lies together at the front of the text (scripts/start_order.sh
# writes the list). The kernel maps executable text 64 KiB around every fault; scattered over all of
# the text, the few megabytes a start runs made most of the executable resident. The executable's
# own sources and the given libraries are compiled with a section per function, so the linker can
# move single functions; archives from the system move by whole object files.
#
# Only for native builds without sanitizers or fuzzing (their runtime layout is not what is measured),
# and only with ld.lld installed; otherwise the target links as before. Names in the list that the
# program lacks are ignored, functions it does not list follow in the usual order.
set(ZERV_START_ORDER_FILE "${PROJECT_SOURCE_DIR}/cmake/start-order.txt")
find_program(ZERV_LLD_PROGRAM ld.lld)
set(ZERV_START_ORDER OFF)
if(ZERV_LLD_PROGRAM AND EXISTS "${ZERV_START_ORDER_FILE}" AND NOT CMAKE_CROSSCOMPILING
   AND NOT ZERV_SANITIZE AND NOT ZERV_FUZZ)
  set(ZERV_START_ORDER ON)
elseif(NOT ZERV_LLD_PROGRAM)
  message(STATUS "No ld.lld: the provider links without its start-up order")
endif()

function(zerv_start_order target)
  if(ZERV_START_ORDER)
    foreach(t ${target} ${ARGN})
      target_compile_options(${t} PRIVATE -ffunction-sections)
    endforeach()
    target_link_options(${target} PRIVATE -fuse-ld=lld "-Wl,--symbol-ordering-file=${ZERV_START_ORDER_FILE}"
                        -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${ZERV_START_ORDER_FILE}")
  endif()
endfunction()
