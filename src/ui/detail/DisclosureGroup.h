#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace jm {

// A disclosure's clickable header: paints the chevron and the focus ring; its label widgets let
// the pointer through. Its own class name lets the screen reader's element of a disclosure, not
// Qt's check box, read it.
class DisclosureHeader : public QAbstractButton {
    Q_OBJECT

public:
    explicit DisclosureHeader(QWidget* label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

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
