/*
 * Registers a factory with Qt that gives Quick items an accessible interface whose state adds the
 * disabled flag when the item is not enabled. For any other object, or an item without the
 * Accessible type, the factory returns null, which leaves it to the other factories.
 */
#include "app/detail/accessibility.h"

#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>
#include <QAccessible>

namespace {

class ItemWithEnabledState : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) state.disabled = true;
        return state;
    }
};

// Same choice as Qt Quick's own factory: only items that use the Accessible attached type.
QAccessibleInterface* quick_item_factory(const QString& /*class_name*/, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item == nullptr || !QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new ItemWithEnabledState(item);
}

}  // namespace

void install_accessibility_factory() {
    // The static's initialiser runs once per process, so repeated calls cannot stack up factories.
    static const bool installed = [] {
        QAccessible::installFactory(quick_item_factory);
        return true;
    }();
    (void)installed;
}
