// The window's graphics back end: the one the settings remember, else the platform's default.
// When it cannot draw the window (its scene graph fails to start, or no frame comes), the
// launcher records the next one (Direct3D 11, then OpenGL, then software on Windows; OpenGL,
// then software elsewhere) and starts again with it, handing it to the new process directly as
// well, so that a back end that cannot be recorded never brings the failed one back. A back end
// the player set through Qt's own variables (QSG_RHI_BACKEND, QT_QUICK_BACKEND) is never
// overridden.
#pragma once

#include <QQuickWindow>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

struct RendererChoice {
    std::string current;  // one of config::renderers
    bool chosen_by_player = false;
};

// The back end after `failed` on this platform, if any.
std::optional<std::string_view> next_renderer(std::string_view failed);

// Picks the back end and tells Qt Quick to use it; call before the window is created.
RendererChoice choose_renderer(const config::SessionFile& settings);

// Watches the window's start: on a failure, records the next back end, writes one "[config]"
// line, lets `release` give up what the new process needs (the single-instance claim), starts
// the launcher again and ends this process. Without a next one, or with the player's choice,
// the failure is fatal and says why.
void fall_back_on_failure(QQuickWindow& window, const RendererChoice& choice, std::function<void()> release);
