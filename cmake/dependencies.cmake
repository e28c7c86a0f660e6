# Third-party libraries, as zarvo::* targets, so modules name one target whatever the platform.
# On Linux they come from Debian's packages. The Windows cross build takes header-only toml++ and
# nlohmann from a folder that holds only their headers, and static zstd, libarchive, libcurl
# (Schannel), pugixml and OpenSSL's libcrypto from ZARVO_WINDOWS_DEPS, the prefix scripts/windows-deps.sh builds.
if(CMAKE_CROSSCOMPILING)
    set(shim ${CMAKE_BINARY_DIR}/header-shim)
    file(MAKE_DIRECTORY ${shim})
    file(CREATE_LINK /usr/include/toml++ ${shim}/toml++ SYMBOLIC)
    file(CREATE_LINK /usr/include/nlohmann ${shim}/nlohmann SYMBOLIC)
    add_library(zarvo_toml INTERFACE)
    target_include_directories(zarvo_toml SYSTEM INTERFACE ${shim})
    target_compile_definitions(zarvo_toml INTERFACE TOML_HEADER_ONLY=1)
    add_library(zarvo_json INTERFACE)
    target_include_directories(zarvo_json SYSTEM INTERFACE ${shim})

    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

    set(ZARVO_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built Windows libraries (scripts/windows-deps.sh)")
    if(NOT EXISTS "${ZARVO_WINDOWS_DEPS}/.complete")
        message(FATAL_ERROR "ZARVO_WINDOWS_DEPS='${ZARVO_WINDOWS_DEPS}' holds no built libraries: "
                            "run scripts/windows-deps.sh and pass the prefix it prints")
    endif()
    function(zarvo_windows_library name)
        cmake_parse_arguments(arg "" "" "FILES;SYSTEM_LIBS;DEFINES" ${ARGN})
        add_library(${name} INTERFACE)
        target_include_directories(${name} SYSTEM INTERFACE ${ZARVO_WINDOWS_DEPS}/include)
        list(TRANSFORM arg_FILES PREPEND ${ZARVO_WINDOWS_DEPS}/lib/)
        target_link_libraries(${name} INTERFACE ${arg_FILES} ${arg_SYSTEM_LIBS})
        target_compile_definitions(${name} INTERFACE ${arg_DEFINES})
    endfunction()
    zarvo_windows_library(zarvo_zstd FILES libzstd.a)
    zarvo_windows_library(zarvo_archive FILES libarchive_static.a libzstd.a libz.a SYSTEM_LIBS bcrypt
                          DEFINES LIBARCHIVE_STATIC)
    zarvo_windows_library(zarvo_curl FILES libcurl.a libnghttp2.a libz.a
                          SYSTEM_LIBS ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi normaliz wldap32
                          DEFINES CURL_STATICLIB)
    zarvo_windows_library(zarvo_pugixml FILES libpugixml.a)
    zarvo_windows_library(zarvo_crypto FILES libcrypto.a SYSTEM_LIBS ws2_32 crypt32 advapi32 user32 bcrypt)
else()
    find_package(tomlplusplus 3.3 REQUIRED)
    find_package(nlohmann_json 3.11 REQUIRED)
    find_package(GTest REQUIRED)
    find_package(CURL REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(CLI11 2.1 REQUIRED)  # the tools' command lines
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # the dev server, TLS tests
    pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
    pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    add_library(zarvo_toml INTERFACE)
    target_link_libraries(zarvo_toml INTERFACE tomlplusplus::tomlplusplus)
    add_library(zarvo_json INTERFACE)
    target_link_libraries(zarvo_json INTERFACE nlohmann_json::nlohmann_json)
    add_library(zarvo_zstd INTERFACE)
    target_link_libraries(zarvo_zstd INTERFACE PkgConfig::ZSTD)
    add_library(zarvo_archive INTERFACE)
    target_link_libraries(zarvo_archive INTERFACE PkgConfig::LIBARCHIVE)
    add_library(zarvo_curl INTERFACE)
    target_link_libraries(zarvo_curl INTERFACE CURL::libcurl)
    add_library(zarvo_pugixml INTERFACE)
    target_link_libraries(zarvo_pugixml INTERFACE PkgConfig::PUGIXML)
    add_library(zarvo_crypto INTERFACE)
    target_link_libraries(zarvo_crypto INTERFACE OpenSSL::Crypto)
endif()
# Host tools: protoc makes the manifest fixtures, in the Windows lane too.
find_program(PROTOC protoc REQUIRED)

# The window: Qt 6 (with the static Qt for mingw-w64 and Debian's host tools when cross-building).
if(NOT ZARVO_CORE_ONLY)
    if(CMAKE_CROSSCOMPILING)
        # The static Qt for mingw-w64, with Debian's Qt 6 host tools (moc, rcc, qmlcachegen).
        set(ZARVO_WINDOWS_QT "" CACHE PATH "The static Qt for Windows (the folder scripts/windows-qt.sh prints)")
        if(NOT EXISTS "${ZARVO_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
            message(FATAL_ERROR "ZARVO_WINDOWS_QT='${ZARVO_WINDOWS_QT}' holds no Qt: "
                                "run scripts/windows-qt.sh and pass the folder it prints")
        endif()
        list(PREPEND CMAKE_PREFIX_PATH "${ZARVO_WINDOWS_QT}")
        list(PREPEND CMAKE_FIND_ROOT_PATH "${ZARVO_WINDOWS_QT}")
        set(QT_HOST_PATH /usr CACHE PATH "Qt's host tools")
        set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt's host tools' CMake files")
        enable_language(RC)
    endif()
    find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Network Qml Quick QuickTest Test)
    if(NOT WIN32)
        find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)  # the taskbar's progress on Linux desktops
    endif()
endif()

add_library(zarvo::toml ALIAS zarvo_toml)
add_library(zarvo::json ALIAS zarvo_json)
add_library(zarvo::zstd ALIAS zarvo_zstd)
add_library(zarvo::archive ALIAS zarvo_archive)
add_library(zarvo::curl ALIAS zarvo_curl)
add_library(zarvo::pugixml ALIAS zarvo_pugixml)
add_library(zarvo::crypto ALIAS zarvo_crypto)
