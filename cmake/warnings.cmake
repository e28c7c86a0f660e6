# Warnings are errors on every target of ours; third-party headers come in as system includes.
add_library(zarvo_warnings INTERFACE)
target_compile_options(zarvo_warnings INTERFACE -Wall -Wextra -Werror)
