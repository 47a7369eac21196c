# The vDSO images: each is a small shared object compiled from the C files
# here with the host compiler for its ABI, linked with vdso-layout.lds.S,
# stripped, and turned by tools/vdso2c into a generated source that embeds
# it in the kernel as its vdso_image record.
set(VDSO_DIR ${CMAKE_SOURCE_DIR}/arch/x86/entry/vdso)
set(VDSO_OUT ${CMAKE_BINARY_DIR}/generated/vdso)

add_executable(vdso2c tools/vdso2c/main.cpp tools/vdso2c/vdso2c.cpp)
target_compile_options(vdso2c PRIVATE -std=c++20 -O1 -Wall -Wextra)
if(KOVRA_WERROR)
  target_compile_options(vdso2c PRIVATE -Werror)
endif()

# The release code of the image's note: major << 16 | minor << 8 | patch.
math(EXPR VDSO_RELEASE_CODE
  "(${PROJECT_VERSION_MAJOR} << 16) | (${PROJECT_VERSION_MINOR} << 8) | ${PROJECT_VERSION_PATCH}"
  OUTPUT_FORMAT HEXADECIMAL)

set(VDSO_CFLAGS -std=gnu11 -O2 -ffreestanding -fPIC -fno-stack-protector -fcf-protection=none
    -fno-common -fno-builtin -nostdlib -DKOVRA_VDSO -DKOVRA_VDSO_RELEASE=${VDSO_RELEASE_CODE}
    -I${CMAKE_SOURCE_DIR}/arch/x86/include -Wall -Wextra -Wno-unused-parameter)
if(KOVRA_WERROR)
  list(APPEND VDSO_CFLAGS -Werror)
endif()
set(VDSO_LDFLAGS -shared -Wl,--hash-style=both -Wl,--build-id=sha1 -Wl,-Bsymbolic
    -Wl,-z,noexecstack -Wl,--no-undefined)

set(VDSO_IMAGE_SOURCES)
# kovra_vdso(<suffix> <ABI flag> <layout define> <soname> <sources...>)
function(kovra_vdso suffix abi define soname)
  set(lds ${VDSO_OUT}/vdso${suffix}.lds)
  set(dbg ${VDSO_OUT}/vdso${suffix}.so.dbg)
  set(so ${VDSO_OUT}/vdso${suffix}.so)
  set(out ${VDSO_OUT}/vdso-image-${suffix}.cpp)
  list(TRANSFORM ARGN PREPEND ${VDSO_DIR}/ OUTPUT_VARIABLE srcs)
  add_custom_command(OUTPUT ${lds}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VDSO_OUT}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x c -D${define} ${VDSO_DIR}/vdso-layout.lds.S -o ${lds}
    DEPENDS ${VDSO_DIR}/vdso-layout.lds.S
    COMMENT "Preprocessing the vDSO layout (${suffix})")
  add_custom_command(OUTPUT ${dbg}
    COMMAND ${CMAKE_C_COMPILER} ${abi} ${VDSO_CFLAGS} ${VDSO_LDFLAGS} -Wl,-T,${lds}
            -Wl,-soname=${soname} ${srcs} -o ${dbg}
    DEPENDS ${lds} ${srcs} ${VDSO_DIR}/vdso.h ${CMAKE_SOURCE_DIR}/arch/x86/include/asm/vgtod.h
            ${CMAKE_SOURCE_DIR}/arch/x86/include/asm/cpufeatures.h
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the vDSO image (${suffix})")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_OBJCOPY} -S ${dbg} ${so}
    COMMAND vdso2c ${dbg} ${so} vdso_image_${suffix} ${out}
    DEPENDS ${dbg} vdso2c
    COMMENT "Embedding the vDSO image (${suffix})")
  set(VDSO_IMAGE_SOURCES ${VDSO_IMAGE_SOURCES} ${out} PARENT_SCOPE)
endfunction()

kovra_vdso(64 -m64 VDSO_64 kovra-vdso.so.1 vclock_gettime.c vgetcpu.c note.c)
kovra_vdso(x32 -mx32 VDSO_X32 kovra-vdso.so.1 vclock_gettime.c vgetcpu.c note.c)
kovra_vdso(32 -m32 VDSO_32 kovra-gate.so.1 vclock_gettime.c note.c vdso32-entry.c)

# For the tool's host test, which reads the linked images.
add_custom_target(vdso_images DEPENDS ${VDSO_IMAGE_SOURCES})
