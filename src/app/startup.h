// The launcher's start-up steps, in the order main runs them.
#pragma once

#include <string>
#include <string_view>

#include "app/window_queue.h"
#include "signature/signature.h"

// Fills the username field and ticks "Recordar usuario" when a username is remembered; otherwise
// leaves both at the model's initial values.
void prefill_remembered_username(AppWindow& model);

// Installs the title bar's handlers: drag begin (records nothing), drag, minimise and quit.
void install_frame_handlers(AppWindow& model, const WeakWindow& handle);

// Installs the retry handler: queue the update screen's reset, then start a worker without the
// self-update phase.
void install_retry_handler(AppWindow& model, const WeakWindow& handle, std::string sync_url,
                           std::string releases_host, signature::Keys trusted_keys);

// The whole start-up, from the first line of main to the end of the event loop, after which the
// process ends with status 0 without waiting for any worker. `content_public_keys` is the build's
// own (compiled in, never read from settings): "" or one or two keys of 64 hex digits.
[[noreturn]] void run_launcher(int argc, char** argv, std::string_view content_public_keys);
