// The launcher's start-up steps, in the order main runs them.
#pragma once

#include "app/window_queue.h"

// Fills the username field and ticks "Recordar usuario" when a username is remembered; otherwise
// leaves both at the model's initial values.
void prefill_remembered_username(AppWindow& model);

// Installs the title bar's handlers: drag begin (records nothing), drag, minimise and quit.
void install_frame_handlers(AppWindow& model, const WeakWindow& handle);

// The whole start-up, from the first line of main to the end of the event loop.
int run_launcher(int argc, char** argv);
