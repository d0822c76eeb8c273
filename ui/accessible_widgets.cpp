/*
 * Gives assistive tools a view of two widgets that paint their own content. Qt hands the
 * registered factory a class name and an object, and gets back an adapter that reads the widget's
 * state at each query, so nothing here has to be kept in step with it.
 */
#include "ui/accessible_widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "ui/circular_progress.h"
#include "ui/shimmer_label.h"

namespace lorv {
namespace {

class RingAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit RingAccessible(CircularProgress* ring) : QAccessibleWidget(ring, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast moves the pointer to the second base class; a plain this, passed through void*,
        // would point at the wrong base.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Value:
                // Follows the eased value, not the target, so it matches the painted number: 0.5
                // reads as 50%.
                return QStringLiteral("%1%").arg(ring()->shown_percent());
            case QAccessible::Description:
                return ring()->label();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QVariant currentValue() const override { return ring()->shown_percent(); }
    void setCurrentValue(const QVariant&) override {}  // the player reads it, never sets it
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    CircularProgress* ring() const { return static_cast<CircularProgress*>(widget()); }
};

class TitleAccessible : public QAccessibleWidget {
public:
    explicit TitleAccessible(ShimmerLabel* title) : QAccessibleWidget(title, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        // A name set on the widget wins; otherwise line breaks and runs of spaces in the title
        // collapse to single spaces.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<ShimmerLabel*>(widget())->text().simplified();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("lorv::CircularProgress"))
        return new RingAccessible(static_cast<CircularProgress*>(object));
    if (class_name == QLatin1String("lorv::ShimmerLabel"))
        return new TitleAccessible(static_cast<ShimmerLabel*>(object));
    // Null leaves other classes to Qt's remaining lookup.
    return nullptr;
}

}  // namespace

void install_accessible_widgets() {
    // The static's initialiser runs on the first call alone, however many widgets are made.
    static const bool installed = [] {
        QAccessible::installFactory(make_interface);
        return true;
    }();
    (void)installed;
}

}  // namespace lorv
