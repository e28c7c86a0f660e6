// What the window exposes to assistive technology, read through Qt's accessibility interfaces.
#include <QAccessible>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/launcher_window.h"

namespace {

// A plain copy of what one accessible element reported at the moment of the walk. Holding copies
// rather than interface pointers lets a test keep a result while it changes the model and walks
// the tree again.
struct Node {
    QAccessible::Role role;
    std::string name;
    std::string value;
    bool enabled;
    bool checked;
};

// Walks depth first and records a parent before its children, so the output follows the order of
// the tree. The node passed in is not recorded itself, only what lies beneath it; a null node adds
// nothing.
void collect(QAccessibleInterface* node, std::vector<Node>& out) {
    if (node == nullptr) return;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr) continue;
        // The state flags are bit fields, so each is compared with zero to get a bool; `disabled`
        // is inverted to become `enabled`.
        out.push_back({child->role(), child->text(QAccessible::Name).toStdString(),
                       child->text(QAccessible::Value).toStdString(), child->state().disabled == 0,
                       child->state().checked != 0});
        collect(child, out);
    }
}

struct Exposed : ::testing::Test {
    std::unique_ptr<LauncherWindow> window;

    void SetUp() override {
        auto created = create_window();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
        // `window`.
        ASSERT_TRUE(created.ok()) << created.error();
        window = std::move(created).value();
        window->window->show();
    }

    // Event rounds run first so that pending model changes can reach the interface before it is
    // read. The result is a snapshot: after another model change, call this again, directly or
    // through `texts()` or `inputs()`.
    std::vector<Node> nodes() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        std::vector<Node> out;
        collect(QAccessible::queryAccessibleInterface(window->window.get()), out);
        return out;
    }

    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& node : nodes()) {
            if (node.role == QAccessible::StaticText) out.push_back(node.name);
        }
        return out;
    }

    // Keeps the tree's order, which the login test relies on when it takes index 0 as the username
    // and index 1 as the second field.
    std::vector<Node> inputs() {
        std::vector<Node> out;
        for (const auto& node : nodes()) {
            if (node.role == QAccessible::EditableText) out.push_back(node);
        }
        return out;
    }
};

// Matches a whole name, not a part of one: "ZARVO" is not found by way of "ZARVO LAUNCHER".
bool has(const std::vector<std::string>& all, const std::string& text) {
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Texts and the two inputs; the title bar's two controls, and on the login panel also the check
// box and the button a keyboard reaches with Tab, so a screen reader names what has the focus.
TEST_F(Exposed, TextsInputsAndTheTwoPanelControls) {
    for (int page : {0, 1}) {
        window->model->set_page(page);
        std::vector<std::string> controls;
        for (const auto& node : nodes()) {
            if (node.role == QAccessible::CheckBox || node.role == QAccessible::Button) {
                controls.push_back(node.name + (node.checked ? " (checked)" : ""));
                continue;
            }
            // Any role not named here fails the test, and a progress bar is accepted on page 0
            // only.
            EXPECT_TRUE(node.role == QAccessible::StaticText || node.role == QAccessible::EditableText ||
                        (page == 0 && node.role == QAccessible::ProgressBar))
                << "role " << node.role << " " << node.name;
        }
        // The comparison covers order as well as content: the panel's own controls must come
        // before the title bar's two.
        EXPECT_EQ(controls, page == 0 ? (std::vector<std::string>{"Minimizar", "Cerrar"})
                                      : (std::vector<std::string>{"Recordar usuario", "Entrar al mundo",
                                                                  "Minimizar", "Cerrar"}));
    }
    // The loop left the window on page 1, where the check box is.
    window->model->set_remember_me(true);
    std::vector<std::string> boxes;
    for (const auto& node : nodes()) {
        if (node.role == QAccessible::CheckBox)
            boxes.push_back(node.name + (node.checked ? " (checked)" : ""));
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"Recordar usuario (checked)"});
}

TEST_F(Exposed, TheUpdateScreen) {
    window->model->set_sync_status("Descargando a.pak");
    // 42.5 percent must appear as "43%" below; a label that cut off the fraction would show "42%"
    // and fail.
    window->model->set_sync_progress(0.425f);
    auto all = texts();
    for (const char* text : {"ZARVO LAUNCHER", "\xe2\x9c\x95", "ACTUALIZANDO", "Descargando a.pak", "43%",
                             "v" ZARVO_VERSION "  \xc2\xb7  Zarvo Online", "\xe2\x9a\x94", "ZARVO", "ONLINE",
                             "El mundo te aguarda"}) {
        EXPECT_TRUE(has(all, text)) << text;
    }
    EXPECT_FALSE(has(all, "Reintentar"));
    window->model->set_sync_error(true);
    // The texts are read afresh, since `all` still holds the names from before the error was set.
    EXPECT_TRUE(has(texts(), "Reintentar"));
    std::vector<std::string> buttons;
    for (const auto& node : nodes()) {
        if (node.role == QAccessible::Button) buttons.push_back(node.name);
    }
    EXPECT_EQ(buttons, (std::vector<std::string>{"Reintentar", "Minimizar", "Cerrar"}));
    EXPECT_TRUE(inputs().empty());
}

TEST_F(Exposed, TheLoginPanel) {
    window->model->set_page(1);
    window->model->set_username_value("ana");
    auto all = texts();
    // Two literals are split after a hex escape because the next letter, "A" or "a", is itself a
    // hex digit and would be read as part of the escape. "\x93N" needs no split, as N is not one.
    for (const char* text : {"INICIAR SESI\xc3\x93N", "USUARIO",
                             "CONTRASE\xc3\x91"
                             "A",
                             "Introduce tu contrase\xc3\xb1"
                             "a",
                             "Recordar usuario", "Entrar al mundo"}) {
        EXPECT_TRUE(has(all, text)) << text;
    }
    // Hidden elements are not exposed: the username's placeholder, the check mark, the message line.
    EXPECT_FALSE(has(all, "Introduce tu usuario"));
    EXPECT_FALSE(has(all, "\xe2\x9c\x93"));
    EXPECT_FALSE(has(all, ""));

    auto fields = inputs();
    // Fatal, because the lines after it index both fields.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].value, "ana");
    EXPECT_EQ(fields[1].value, "");
    EXPECT_TRUE(fields[0].enabled);
    EXPECT_TRUE(fields[1].enabled);

    window->model->set_is_loading(true);
    window->model->set_remember_me(true);
    window->model->set_status_is_error(true);
    window->model->set_status_message("Error 401: no");
    all = texts();
    EXPECT_TRUE(has(all, "Conectando al servidor..."));
    EXPECT_TRUE(has(all, "\xe2\x9c\x93"));
    EXPECT_TRUE(has(all, "Error 401: no"));
    fields = inputs();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FALSE(fields[0].enabled);
    EXPECT_FALSE(fields[1].enabled);
    // Disabling a field must not clear what it holds.
    EXPECT_EQ(fields[0].value, "ana");
    EXPECT_EQ(fields[1].value, "");

    // Only loading is reset; the error message stays set, so the fields must become usable again
    // while it is there.
    window->model->set_is_loading(false);
    fields = inputs();
    EXPECT_TRUE(fields[0].enabled);
    EXPECT_TRUE(fields[1].enabled);
}

}  // namespace
