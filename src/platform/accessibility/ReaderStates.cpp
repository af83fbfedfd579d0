#include "platform/accessibility/ReaderStates.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace jm::platform {

namespace {

// An element as the accessibility bus names it: the connection that serves it and its object path.
struct ElementReference {
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ElementReference& element)
{
    argument.beginStructure();
    argument << element.service << element.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ElementReference& element)
{
    argument.beginStructure();
    argument >> element.service >> element.path;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace jm::platform

Q_DECLARE_METATYPE(jm::platform::ElementReference)

namespace jm::platform {

namespace {

// Qt's bridge opens its connection to the accessibility bus under this name and serves every
// element under these paths, each named by the element's id.
const QString bridgeConnection = QStringLiteral("a11y");
const QString elementPathPrefix = QStringLiteral("/org/a11y/atspi/accessible/");
const QString applicationPath = QStringLiteral("/org/a11y/atspi/accessible/root");

} // namespace

void reportReaderState(QObject* object, const QString& state, bool on)
{
    if (!object || !QAccessible::isActive())
        return;
    QDBusConnection bus(bridgeConnection);
    if (!bus.isConnected())
        return;
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(object);
    if (!element || element->role() == QAccessible::Application)
        return;
    static const QMetaType registered = qDBusRegisterMetaType<ElementReference>();
    Q_UNUSED(registered)

    const QString path = elementPathPrefix + QString::number(QAccessible::uniqueId(element));
    const ElementReference source {bus.baseService(), QDBusObjectPath(path)};
    const ElementReference application {bus.baseService(), QDBusObjectPath(applicationPath)};
    QDBusMessage event = QDBusMessage::createSignal(
        path, QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("StateChanged"));
    event << state << int(on) << 0 << QVariant::fromValue(QDBusVariant(QVariant::fromValue(source)))
          << QVariant::fromValue(application);
    bus.send(event);
}

} // namespace jm::platform
