# The official BLAKE3 C implementation, built from the sources Debian ships with its Rust crate,
# with the x86-64 assembly kernels (SSE2, SSE4.1, AVX2, AVX-512) chosen at run time.
file(GLOB blake3_roots /usr/share/cargo/registry/blake3-*/c)
list(SORT blake3_roots)
list(POP_BACK blake3_roots BLAKE3_C_DIR)
if(NOT EXISTS ${BLAKE3_C_DIR}/blake3.h)
    message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()

if(WIN32)
    set(blake3_asm_suffix x86-64_windows_gnu.S)
else()
    set(blake3_asm_suffix x86-64_unix.S)
endif()
add_library(blake3 STATIC
    ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c ${BLAKE3_C_DIR}/blake3_portable.c
    ${BLAKE3_C_DIR}/blake3_sse2_${blake3_asm_suffix} ${BLAKE3_C_DIR}/blake3_sse41_${blake3_asm_suffix}
    ${BLAKE3_C_DIR}/blake3_avx2_${blake3_asm_suffix} ${BLAKE3_C_DIR}/blake3_avx512_${blake3_asm_suffix})
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
