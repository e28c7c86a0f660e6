# ZARVO_SANITIZE=address,undefined or thread instruments every target of ours.
if(ZARVO_SANITIZE)
    set(flags -fsanitize=${ZARVO_SANITIZE} -fno-omit-frame-pointer)
    if(ZARVO_SANITIZE MATCHES "undefined")
        list(APPEND flags -fno-sanitize-recover=all)
    endif()
    add_compile_options(${flags})
    add_link_options(${flags})
endif()
