#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace jm {

// A group that shows or hides its content under a header: a chevron, then the header's own label
// widgets. The header is one checkable button, reachable by Tab and toggled by Space or a click; a
// screen reader hears its accessible name and whether it is expanded.
class DisclosureGroup : public QWidget {
    Q_OBJECT

public:
    DisclosureGroup(QWidget* label, QWidget* content, QWidget* parent = nullptr);

    bool isExpanded() const;
    // Shows or hides the content; emits expandedChanged only when the state changes.
    void setExpanded(bool expanded);
    QAbstractButton* header() const { return header_; }
    QWidget* content() const { return content_; }

signals:
    void expandedChanged(bool expanded);

private:
    QAbstractButton* header_;
    QWidget* content_;
};

} // namespace jm
