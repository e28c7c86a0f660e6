# ZARVO_SANITIZE=address,undefined or thread instruments every target of ours.
if(ZARVO_SANITIZE)
    set(flags -fsanitize=${ZARVO_SANITIZE} -fno-omit-frame-pointer)
    if(ZARVO_SANITIZE MATCHES "undefined")
        list(APPEND flags -fno-sanitize-recover=all)
    endif()
    add_compile_options(${flags})
    if(ZARVO_SANITIZE MATCHES "thread")
        # Qt's headers use atomic_thread_fence, which TSan cannot model; GCC warns about each use.
        add_compile_options(-Wno-tsan)
    endif()
    add_link_options(${flags})
endif()

if(ZARVO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
