# Warnings are errors on every target of ours; third-party headers come in as system includes.
# Code Qt generates for the QML module (type registrations, the plugin, cached QML) keeps the base
# set: it is not ours to fix.
add_library(zarvo_warnings_base INTERFACE)
target_compile_options(zarvo_warnings_base INTERFACE -Wall -Wextra -Werror)

add_library(zarvo_warnings INTERFACE)
target_link_libraries(zarvo_warnings INTERFACE zarvo_warnings_base)
target_compile_options(zarvo_warnings INTERFACE
    -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wpedantic -Wformat=2 -Wnull-dereference
    -Wnon-virtual-dtor -Woverloaded-virtual)
